/*
 * Turns start at login on and off through a `.desktop` file in the `autostart` folder under the
 * XDG config home. Checking, writing and removing derive the path from the identifier alone, so an
 * entry is found again only under the identifier it was written with. No state is kept in memory:
 * the file is the setting.
 */
#include "qv/shell/autostart_entry.h"

#include <cstdint>
#include <sstream>
#include <system_error>

#include "qv/atomic_file.h"
#include "qv/desktop_entry.h"
#include "qv/xdg.h"

namespace qv::shell {

namespace {

Result<std::filesystem::path> own_program() {
  std::error_code ec;
  // The kernel keeps this link to the running binary, so the result depends neither on argv[0] nor
  // on the working directory.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("caminho do programa desconhecido: " + ec.message());
  return path;
}

// The entry the app writes is a few lines; one past this is not read.
constexpr std::uint64_t kMaxEntryBytes = 1024 * 1024;

// The whole line must match: "Hidden=true" does, "Hidden = true" does not.
bool line_is(const std::string& line, std::string_view key, std::string_view value) {
  return line == std::string(key) + "=" + std::string(value);
}

}  // namespace

std::filesystem::path autostart_entry_path(std::string_view identifier) {
  return xdg::config_home() / "autostart" / (std::string(identifier) + ".desktop");
}

std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         desktop_entry::escape_value(name) + "\nExec=" + desktop_entry::exec_line({program.string()}) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> autostart_entry_enabled(std::string_view identifier) {
  const auto path = autostart_entry_path(identifier);
  std::error_code ec;
  // exists() returns false for a missing file and for a failed check alike; only the latter sets
  // `ec`. A missing entry therefore means "off", not an error.
  if (!std::filesystem::exists(path, ec)) {
    if (ec) return fail("não foi possível ler " + path.string() + ": " + ec.message());
    return false;
  }
  if (!std::filesystem::is_regular_file(path, ec)) return fail(path.string() + " não é um arquivo");
  auto text = read_file(path, kMaxEntryBytes);
  if (!text) return fail(text.error());
  // An entry that a desktop's settings switched off stays on disk with one of these marks.
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line_is(line, "Hidden", "true") || line_is(line, "X-GNOME-Autostart-enabled", "false")) return false;
  }
  return true;
}

Status write_autostart_entry(std::string_view identifier, std::string_view name) {
  auto program = own_program();
  if (!program) return fail(program.error());
  // A line break cannot be written in an Exec line at all.
  if (program->string().find_first_of("\n\r") != std::string::npos)
    return fail("o caminho do programa tem uma quebra de linha");
  const auto path = autostart_entry_path(identifier);
  std::error_code ec;
  // A folder that already exists is no error here, so enabling again simply replaces the entry.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("não foi possível criar " + path.parent_path().string() + ": " + ec.message());
  return write_file_atomically(path, autostart_entry_text(name, *program));
}

Status remove_autostart_entry(std::string_view identifier) {
  const auto path = autostart_entry_path(identifier);
  std::error_code ec;
  // Removing a missing file leaves `ec` clear, so disabling twice succeeds.
  std::filesystem::remove(path, ec);
  if (ec) return fail("não foi possível remover " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace qv::shell
