// The workspace on GIO: web addresses go to the default handler of their scheme, applications are found as
// desktop entries, MIME types come from the shared MIME database. Programs are started directly, never
// through a shell.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include "qv/log.h"
#include "qv/sys/workspace.h"
#include "qv/url.h"

namespace qv::sys {

namespace {

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using AppInfoPtr = std::unique_ptr<GDesktopAppInfo, ObjectUnref>;

void log_error(std::string_view what, GError* error) {
  log_line("workspace", std::string(what) + ": " + (error ? error->message : "falhou"));
  if (error) g_error_free(error);
}

class GioWorkspace final : public Workspace {
 protected:
  bool open_url_impl(std::string_view url) override {
    // Only web addresses: a file: or custom-scheme address would run whatever handles it.
    auto parsed = Url::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return false;
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(parsed->href().c_str(), nullptr, &error)) return true;
    log_error("não consegui abrir o endereço", error);
    return false;
  }

  std::optional<AppRef> find_app_impl(std::string_view app_id,
                                      const std::filesystem::path& fallback_program) override {
    std::string desktop_id = std::string(app_id) + ".desktop";
    if (AppInfoPtr info{g_desktop_app_info_new(desktop_id.c_str())}) return AppRef{desktop_id, {}};
    if (!fallback_program.empty() && fallback_program.is_absolute() &&
        access(fallback_program.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(fallback_program)) {
      return AppRef{{}, fallback_program};
    }
    return std::nullopt;
  }

  bool launch_impl(const AppRef& app) override {
    GError* error = nullptr;
    if (!app.desktop_id.empty()) {
      AppInfoPtr info{g_desktop_app_info_new(app.desktop_id.c_str())};
      if (!info) return false;
      if (g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error)) return true;
      log_error("não consegui abrir o aplicativo", error);
      return false;
    }
    if (app.program.empty()) return false;
    std::string program = app.program.string();
    gchar* argv[] = {program.data(), nullptr};
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
      return true;
    log_error("não consegui abrir o aplicativo", error);
    return false;
  }

  std::optional<std::string> mime_type_impl(std::string_view extension) override {
    if (extension.empty()) return std::nullopt;
    // Asked about the extension alone: a name like "README" or "Makefile" must not be guessed from.
    std::string name = "arquivo." + std::string(extension);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::optional<std::string> out;
    if (type && !uncertain) {
      if (gchar* mime = g_content_type_get_mime_type(type)) {
        out = std::string(mime);
        g_free(mime);
      }
    }
    g_free(type);
    return out;
  }

  Status move_to_trash_impl(const std::filesystem::path& path) override {
    std::unique_ptr<GFile, ObjectUnref> file{g_file_new_for_path(path.c_str())};
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return {};
    std::string text = error ? error->message : "falhou";
    if (error) g_error_free(error);
    return Unexpected{text};
  }
};

}  // namespace

std::unique_ptr<Workspace> make_gio_workspace() {
  return std::make_unique<GioWorkspace>();
}

}  // namespace qv::sys
