/*
 * Links a download's start to its end by URL: on_download stores the proposed destination on
 * request and takes it back at the finish to work out the name shown. The page event goes out
 * first, then the notification. File names may hold arbitrary bytes on Linux, so the name is
 * turned into valid UTF-8 before either uses it.
 */
#include "downloads.h"

#include <nlohmann/json.hpp>

#include "navigation.h"
#include "qv/shell/notification.h"
#include "qv/xdg.h"
#include "state.h"
#include "utf8_text.h"

namespace qv::desktop {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    if (utf8::decode(bytes, i)) {
      out.append(bytes.substr(start, i - start));
    } else {
      out.append(kReplacement);
      ++i;
    }
  }
  return out;
}

// Fills only the first "{}", so done_body nests two calls: "a.pdf" gives "a.pdf está na pasta
// {}.", and the outer call then puts in the folder.
std::string replaced(std::string_view text, std::string_view name) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, name);
  return out;
}

// Without a downloads folder of its own (XDG_DOWNLOAD_DIR set to the home folder), the file lands in the
// home folder, and the message says so instead of naming a Downloads folder that was not used.
std::string done_body(const std::string& name, const std::optional<std::filesystem::path>& path) {
  const std::filesystem::path home = xdg::home().lexically_normal();
  // Only the direct parent counts: with home /home/ana, /home/ana/a.pdf names the home folder, but
  // /home/ana/Downloads/a.pdf does not. The comparison is purely textual and resolves no symbolic
  // links.
  if (path && !home.empty() && path->parent_path().lexically_normal() == home) {
    return replaced(replaced("{} está na pasta {}.", name), home.string());
  }
  return replaced("{} está na pasta Downloads.", name);
}

}  // namespace

std::string download_file_name(const std::optional<std::filesystem::path>& path) {
  if (path) {
    const std::string last = path->filename().native();
    // A path ending in a slash has an empty last component and gets the fallback name too.
    if (!last.empty()) return replace_invalid_utf8(last);
  }
  return "arquivo";
}

void emit_download_event(shell::App& app, std::string_view url, std::string_view state,
                         const std::optional<std::string>& name) {
  // Built as JSON because it is pasted into a script: dump escapes quotes and backslashes, and its
  // replace handler avoids the exception that invalid UTF-8 would raise.
  nlohmann::ordered_json detail;
  detail["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json(nullptr);
  detail["state"] = state;
  detail["url"] = url;
  auto main = app.get_window(kMainWindow);
  if (!main) return;
  (void)main->eval("window.dispatchEvent(new CustomEvent('vesk-download',{detail:" +
                   detail.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}))");
}

bool on_download(shell::Window window, shell::DownloadEvent& event) {
  shell::App& app = window.app();
  auto downloads = downloads_state(app);
  switch (event.stage) {
    case shell::DownloadStage::requested:
      if (downloads) {
        // A repeated request for the same URL overwrites the earlier destination.
        downloads->by_url.with_or_die("Downloads", [&](auto& map) { map[event.url] = event.destination; });
      }
      emit_download_event(app, event.url, "started", std::nullopt);
      return true;
    case shell::DownloadStage::progress:
      return true;
    case shell::DownloadStage::finished:
      break;
  }
  std::optional<std::filesystem::path> remembered;
  if (downloads) {
    // The entry is erased on success and failure alike, so finished downloads do not pile up, and
    // the lock is released before the page or the notification is involved.
    remembered = downloads->by_url.with_or_die("Downloads", [&](auto& map) {
      std::optional<std::filesystem::path> kept;
      if (auto it = map.find(event.url); it != map.end()) {
        kept = it->second;
        map.erase(it);
      }
      return kept;
    });
  }
  std::optional<std::filesystem::path> path;
  // The destination reported at the end wins; the remembered one only fills in when that is empty.
  if (!event.destination.empty()) {
    path = event.destination;
  } else if (remembered) {
    path = remembered;
  }
  const std::string name = download_file_name(path);
  emit_download_event(app, event.url, event.success ? "done" : "failed", name);
  if (event.success) {
    (void)shell::notify(app, {"Download concluído", done_body(name, path)});
  } else {
    (void)shell::notify(app, {"Download não concluído", replaced("Não deu para baixar {}.", name)});
  }
  return true;
}

}  // namespace qv::desktop
