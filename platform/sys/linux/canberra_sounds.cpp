// System sounds through libcanberra's PulseAudio driver. The context connects on the first play and, when
// that fails (no sound server), again at a later one; every failure is silent by design.
#include <canberra.h>

#include <string>

#include "qv/sys/sounds.h"

namespace qv::sys {
namespace {

class CanberraSounds final : public Sounds {
 public:
  explicit CanberraSounds(const std::string& application_name) {
    if (ca_context_create(&context_) != CA_SUCCESS) {
      context_ = nullptr;
      return;
    }
    // The default lets libcanberra fall back to ALSA, which prints every failure on standard error.
    ca_context_set_driver(context_, "pulse");
    ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, application_name.c_str(), nullptr);
  }
  ~CanberraSounds() override {
    if (context_) ca_context_destroy(context_);
  }
  CanberraSounds(const CanberraSounds&) = delete;
  CanberraSounds& operator=(const CanberraSounds&) = delete;

 protected:
  void play_impl(SystemSound sound) override {
    if (!context_) return;
    const std::string event(sound_theme_event(sound));
    const std::string name(system_sound_name(sound));
    ca_context_play(context_, 0, CA_PROP_EVENT_ID, event.c_str(), CA_PROP_EVENT_DESCRIPTION, name.c_str(),
                    nullptr);
  }

 private:
  ca_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<Sounds> make_canberra_sounds(const std::string& application_name) {
  return std::make_unique<CanberraSounds>(application_name);
}

}  // namespace qv::sys
