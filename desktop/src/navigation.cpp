/*
 * Decides whether server paths open in the member or the admin area, and moves the main window to
 * them. A finished page load records its area in the settings; in_member_area prefers the page now
 * on show and falls back on that record. open_main_at joins the path to the server by that answer.
 */
#include "navigation.h"

#include "main_window.h"
#include "settings_store.h"
#include "state.h"

namespace qv::desktop {

std::optional<Url> configured_server(const shell::App& app) {
  auto state = app_state(app);
  auto copy = state->settings.with([](Settings& s) { return s.server_url; });
  if (!copy) return std::nullopt;  // poisoned: no server
  return parse_server_url(*copy);
}

bool in_member_area(shell::App& app) {
  auto server = configured_server(app);
  auto window = app.get_window(kMainWindow);
  if (server && window) {
    if (auto current = window->url(); current) {
      if (auto address = Url::parse(*current); address) {
        switch (classify_url(*server, *address)) {
          case UrlArea::Admin:
            return false;
          case UrlArea::Member:
            return true;
          case UrlArea::Neutral:
            break;
        }
      }
    }
  }
  auto stored = app_state(app)->settings.with([](Settings& s) { return s.member_area; });
  // Settings that cannot be read count as the admin area.
  return stored.value_or(false);
}

Url local_start_url() {
  static const Url url = Url::parse(shell::app_url("index.html")).value();
  return url;
}

void open_main_at(shell::App& app, std::string_view path) {
  // Must precede show_main_window: the focus it requests would otherwise open the remembered
  // notification's page over this path.
  clear_pending_notification(app);
  auto window = app.get_window(kMainWindow);
  if (auto server = configured_server(app)) {
    const bool member = in_member_area(app);
    auto target = server_join(*server, member, path);
    // When the join gives no target, the window keeps its page but is still brought forward.
    if (window && target) (void)window->navigate(target->href());
  } else if (window) {
    (void)window->navigate(local_start_url().href());
  }
  show_main_window(app);
}

void clear_pending_notification(shell::App& app) {
  if (auto pending = pending_notification_state(app)) {
    pending->remembered.with_or_die("PendingNotification", [](auto& remembered) { remembered.reset(); });
  }
}

void on_page_load(shell::Window window, const shell::PageLoadEvent& event) {
  if (event.kind != shell::PageLoad::finished) return;
  shell::App& app = window.app();
  auto server = configured_server(app);
  if (!server) return;
  auto address = Url::parse(event.url);
  if (!address) return;
  const UrlArea area = classify_url(*server, *address);
  // A neutral page keeps the last definite area: a stored true stays true.
  if (area == UrlArea::Neutral) return;
  const bool member = area == UrlArea::Member;
  app_state(app)->settings.with([&](Settings& s) {
    // Moving between pages of one area saves nothing.
    if (s.member_area == member) return;
    s.member_area = member;
    (void)save_settings(app, s);  // no one to answer; the line on standard error tells
  });
}

}  // namespace qv::desktop
