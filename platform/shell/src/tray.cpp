/*
 * Checks a tray's options, hands them to the backend as a spec, and routes later events to the
 * app's handler by tray id. The id links the two halves, so it must be unique among the registered
 * handlers. An event for an unknown id, or one with an empty handler, is ignored.
 */
#include "qv/shell/tray.h"

#include <algorithm>

#include "app_core.h"
#include "qv/shell/status_item.h"

namespace qv::shell {

namespace {

bool valid_icon(const Icon& icon) {
  return valid_status_icon({StatusPixmap{icon.width, icon.height, icon.rgba}});
}

}  // namespace

Icon template_icon_for_panels(const Icon& icon) {
  StatusPixmap shown = template_pixmap(StatusPixmap{icon.width, icon.height, icon.rgba});
  return Icon{shown.width, shown.height, std::move(shown.rgba)};
}

Status build_tray(App& app, TrayOptions options) {
  AppCore& core = app.core();
  core.require_main("build_tray");
  if (!plain_name(options.id)) return fail("id de bandeja inválido");
  if (!valid_icon(options.icon)) return fail("ícone da bandeja inválido");
  if (core.tray_handlers.count(options.id) != 0) return fail("já existe uma bandeja " + options.id);
  TraySpec spec;
  spec.id = options.id;
  spec.icon = options.icon_is_template ? template_icon_for_panels(options.icon) : std::move(options.icon);
  spec.tooltip = std::move(options.tooltip);
  spec.menu = std::move(options.menu);
  spec.menu_on_left_click = options.menu_on_left_click;
  if (auto made = core.backend().create_tray(spec); !made) return made;
  // Registered only after the backend succeeds, so a failed creation leaves the id free for
  // another try.
  core.tray_handlers.emplace(std::move(options.id), std::move(options.on_event));
  return {};
}

void AppCore::tray_event(std::string_view tray_id, const TrayEvent& event) {
  auto it = tray_handlers.find(tray_id);
  if (it == tray_handlers.end() || !it->second) return;
  // Called through a copy, so the handler stays alive even if its map entry changes during the
  // call.
  TrayEventHandler handler = it->second;
  handler(*app_, event);
}

}  // namespace qv::shell
