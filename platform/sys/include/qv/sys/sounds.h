// The named system sounds the notch plays. On Linux each one is an event of the freedesktop sound theme,
// played through libcanberra (see docs/platform.md for the mapping). Playing starts and returns at once;
// a sound that the theme lacks, a missing theme or no sound server plays nothing and logs nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sys {

enum class SystemSound { glass, basso, hero };

// The sound's system name: "Glass", "Basso", "Hero".
std::string_view system_sound_name(SystemSound sound);
// The freedesktop sound theme event that stands for it: "complete", "dialog-error", "message-sent-instant".
std::string_view sound_theme_event(SystemSound sound);

class Sounds {
 public:
  virtual ~Sounds() = default;
  void play(SystemSound sound) { play_impl(sound); }

 protected:
  virtual void play_impl(SystemSound sound) = 0;
};

// For tests: remembers every sound played, in order, and plays nothing.
class RecordingSounds final : public Sounds {
 public:
  std::vector<SystemSound> played;

 protected:
  void play_impl(SystemSound sound) override { played.push_back(sound); }
};

// libcanberra through its PulseAudio driver (PulseAudio, or PipeWire's pulse server), so that a machine
// without a sound server stays silent instead of each play reaching ALSA, which prints its failures.
// `application_name` names the app to the sound server. Main thread.
std::unique_ptr<Sounds> make_canberra_sounds(const std::string& application_name);

}  // namespace qv::sys
