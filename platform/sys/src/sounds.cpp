#include "qv/sys/sounds.h"

namespace qv::sys {

std::string_view system_sound_name(SystemSound sound) {
  switch (sound) {
    case SystemSound::glass:
      return "Glass";
    case SystemSound::basso:
      return "Basso";
    case SystemSound::hero:
      return "Hero";
  }
  return {};
}

std::string_view sound_theme_event(SystemSound sound) {
  switch (sound) {
    case SystemSound::glass:
      return "complete";
    case SystemSound::basso:
      return "dialog-error";
    // The theme falls back along the name's dashes ("message-sent", "message") when it lacks this one.
    case SystemSound::hero:
      return "message-sent-instant";
  }
  return {};
}

}  // namespace qv::sys
