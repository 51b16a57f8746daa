/*
 * Answers workspace calls from maps the test fills and logs the requests in public vectors,
 * without touching the desktop.
 */
#include "qv/sys/workspace.h"

namespace qv::sys {

bool RecordingWorkspace::open_url_impl(std::string_view url) {
  opened.emplace_back(url);
  return true;
}

std::optional<AppRef> RecordingWorkspace::find_app_impl(std::string_view app_id,
                                                        const std::filesystem::path&) {
  // The fallback program is ignored, so an id missing from the map gives nullopt even if that
  // program exists.
  auto it = apps.find(app_id);
  if (it == apps.end()) return std::nullopt;
  return it->second;
}

bool RecordingWorkspace::launch_impl(const AppRef& app) {
  launched.push_back(app);
  return true;
}

std::optional<std::string> RecordingWorkspace::mime_type_impl(std::string_view extension) {
  auto it = mime_types.find(extension);
  if (it == mime_types.end()) return std::nullopt;
  return it->second;
}

Status RecordingWorkspace::move_to_trash_impl(const std::filesystem::path& path) {
  // The failure check comes first, so a refused path never appears among the trashed ones.
  if (auto it = trash_failures.find(path); it != trash_failures.end()) return fail(it->second);
  trashed.push_back(path);
  return {};
}

}  // namespace qv::sys
