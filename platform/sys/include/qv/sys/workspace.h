// Handing things to the desktop: opening a web address in the user's default handler, finding and
// launching an installed application, and the system's MIME type for a file-name extension.
// Nothing here goes through a shell.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/result.h"

namespace qv::sys {

// An installed application: a desktop entry id ("com.example.app.desktop"), or a program to start.
struct AppRef {
  std::string desktop_id{};
  std::filesystem::path program{};

  bool operator==(const AppRef&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // Opens an http or https address with the default handler of its scheme; false when nothing took it.
  bool open_url(std::string_view url) { return open_url_impl(url); }
  // The application installed under `app_id` (a desktop entry "<app_id>.desktop"), or else
  // `fallback_program` when that is an executable file; nullopt when neither is there.
  std::optional<AppRef> find_app(std::string_view app_id, const std::filesystem::path& fallback_program) {
    return find_app_impl(app_id, fallback_program);
  }
  // Starts the application (or brings it forward, as it decides); false when it could not be started.
  bool launch(const AppRef& app) { return launch_impl(app); }
  // The preferred MIME type of the extension (without the dot, as in "pdf"); nullopt when unknown.
  std::optional<std::string> mime_type_for_extension(std::string_view extension) {
    return mime_type_impl(extension);
  }
  // Moves a file or folder to the user's Trash; the error is the system's description.
  Status move_to_trash(const std::filesystem::path& path) { return move_to_trash_impl(path); }

 protected:
  virtual bool open_url_impl(std::string_view url) = 0;
  virtual std::optional<AppRef> find_app_impl(std::string_view app_id,
                                              const std::filesystem::path& fallback_program) = 0;
  virtual bool launch_impl(const AppRef& app) = 0;
  virtual std::optional<std::string> mime_type_impl(std::string_view extension) = 0;
  virtual Status move_to_trash_impl(const std::filesystem::path& path) = 0;
};

// For tests: records what was opened and launched, knows only the applications and MIME types it is given.
class RecordingWorkspace final : public Workspace {
 public:
  std::vector<std::string> opened;
  std::vector<AppRef> launched;
  // Installed applications by id.
  std::map<std::string, AppRef, std::less<>> apps;
  // Known extensions (lower case) and their types.
  std::map<std::string, std::string, std::less<>> mime_types;
  // What was moved to the Trash; a path listed in `trash_failures` fails with that text instead.
  std::vector<std::filesystem::path> trashed;
  std::map<std::filesystem::path, std::string> trash_failures;

 protected:
  bool open_url_impl(std::string_view url) override;
  std::optional<AppRef> find_app_impl(std::string_view app_id,
                                      const std::filesystem::path& fallback_program) override;
  bool launch_impl(const AppRef& app) override;
  std::optional<std::string> mime_type_impl(std::string_view extension) override;
  Status move_to_trash_impl(const std::filesystem::path& path) override;
};

// GIO: default handlers, desktop entries, the shared MIME database, the freedesktop Trash.
std::unique_ptr<Workspace> make_gio_workspace();

}  // namespace qv::sys
