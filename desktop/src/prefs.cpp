#include "prefs.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "qv/atomic_file.h"
#include "qv/json.h"

namespace qv::desktop {
namespace {

using nlohmann::json;

// Keys in file order; also the order of the array form.
constexpr std::array<std::string_view, 6> kKeys = {"server_url",     "shortcut_chat", "shortcut_voice",
                                                   "manual_updates", "notch_off",     "member_area"};

std::string text_value(const std::optional<std::string>& text) {
  if (!text) return "null";
  // Texts come from parsed JSON or from page commands, so they are UTF-8; a stray invalid byte is
  // replaced rather than failing the whole save.
  return json(*text).dump(-1, ' ', false, json::error_handler_t::replace);
}

const char* flag_value(bool flag) {
  return flag ? "true" : "false";
}

// Applies one field's JSON value to the record; false when the type does not fit the field.
bool apply_field(Settings& s, std::size_t index, const json& value) {
  auto text = [&](std::optional<std::string>& field) {
    if (value.is_null()) {
      field.reset();
      return true;
    }
    if (!value.is_string()) return false;
    field = value.get_ref<const std::string&>();
    return true;
  };
  auto flag = [&](bool& field) {
    if (!value.is_boolean()) return false;
    field = value.get<bool>();
    return true;
  };
  switch (index) {
    case 0:
      return text(s.server_url);
    case 1:
      return text(s.shortcut_chat);
    case 2:
      return text(s.shortcut_voice);
    case 3:
      return flag(s.manual_updates);
    case 4:
      return flag(s.notch_off);
    case 5:
      return flag(s.member_area);
  }
  return false;
}

}  // namespace

std::optional<Settings> parse_settings(std::string_view text) {
  auto doc = qv::json::parse_strict(text);
  if (!doc || doc->trailing_text_at) return std::nullopt;
  const json& value = doc->value;
  Settings s;
  if (value.is_object()) {
    // Only a repetition of one of our own keys at the top level matters; unknown keys are skipped
    // together with whatever they hold.
    for (const auto& r : doc->repeated_keys) {
      if (r.object.empty() && std::find(kKeys.begin(), kKeys.end(), r.key) != kKeys.end())
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(std::string(kKeys[i]));
      if (it != value.end() && !apply_field(s, i, *it)) return std::nullopt;
    }
    return s;
  }
  if (value.is_array()) {
    if (value.empty() || value.size() > kKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!apply_field(s, i, value[i])) return std::nullopt;
    }
    return s;
  }
  return std::nullopt;
}

std::string format_settings(const Settings& s) {
  const std::array<std::string, 6> values = {text_value(s.server_url),     text_value(s.shortcut_chat),
                                             text_value(s.shortcut_voice), flag_value(s.manual_updates),
                                             flag_value(s.notch_off),      flag_value(s.member_area)};
  std::string out = "{\n";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    out += "  \"";
    out += kKeys[i];
    out += "\": ";
    out += values[i];
    out += i + 1 < kKeys.size() ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

Settings read_settings_file(const std::filesystem::path& path) {
  auto text = read_file(path, kMaxSettingsFileBytes);
  if (!text) return Settings{};
  return parse_settings(*text).value_or(Settings{});
}

namespace {

// Where a write in place would land: the file itself, or, for a symbolic link, the file it leads to
// (followed through a chain of links; the last one may lead nowhere yet).
Result<std::filesystem::path> write_target(std::filesystem::path path) {
  constexpr int kMaxLinks = 40;  // as the system's own limit on a path lookup
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
    if (ec) return fail("não consegui ler a ligação " + path.string() + ": " + ec.message());
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return fail("ligações simbólicas demais em " + path.string());
}

}  // namespace

Status write_settings_file(const std::filesystem::path& link_or_file, const Settings& settings) {
  // A link (a settings file kept elsewhere, say with the user's other dotfiles) is written through:
  // the link stays, and its target is replaced atomically in the target's own folder.
  auto target = write_target(link_or_file);
  if (!target) return fail(target.error());
  const std::filesystem::path& path = *target;
  // A rename would replace even a file that the user made read-only; honour that mark as a write in
  // place would, and keep the file's permissions otherwise.
  unsigned mode = 0644;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status)) {
    using std::filesystem::perms;
    const perms current = status.permissions();
    if ((current & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none) {
      return fail("o arquivo " + path.string() + " é somente leitura");
    }
    mode = static_cast<unsigned>(current & perms::mask);
  }
  return write_file_atomically(path, format_settings(settings), mode);
}

}  // namespace qv::desktop
