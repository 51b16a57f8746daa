// The settings file: whatever the reader accepts writes out and reads back as the same record, and any
// record (texts from the fuzzer) survives a write to the file and a read of it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "prefs.h"
#include "scratch_dir.h"
#include "utf8_text.h"

using qv::desktop::Settings;

namespace {

std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
  if (!in.ConsumeBool()) return std::nullopt;
  return in.ConsumeRandomLengthString(64);
}

bool texts_are_utf8(const Settings& s) {
  for (const auto* t : {&s.server_url, &s.shortcut_chat, &s.shortcut_voice}) {
    if (*t && !qv::desktop::utf8::valid(**t)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = qv::desktop::parse_settings(text)) {
    FUZZ_CHECK(qv::desktop::parse_settings(qv::desktop::format_settings(*read)) == read);
  }

  FuzzedDataProvider in(data, size);
  Settings s;
  s.server_url = maybe_text(in);
  s.shortcut_chat = maybe_text(in);
  s.shortcut_voice = maybe_text(in);
  s.manual_updates = in.ConsumeBool();
  s.notch_off = in.ConsumeBool();
  s.member_area = in.ConsumeBool();

  const std::filesystem::path file = scratch_dir() / "settings.json";
  FUZZ_CHECK(qv::desktop::write_settings_file(file, s).ok());
  // What was written is always a valid file; texts that were UTF-8 come back unchanged.
  const auto back = qv::desktop::parse_settings(qv::desktop::format_settings(s));
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(qv::desktop::read_settings_file(file) == *back);
  if (texts_are_utf8(s)) FUZZ_CHECK(*back == s);
  return 0;
}
