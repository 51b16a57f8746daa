#include "qv/shell/tray.h"

#include <algorithm>

#include "app_core.h"

namespace qv::shell {

namespace {

constexpr int kEdge = 2;  // width of the dark ring, in pixels

bool valid_icon(const Icon& icon) {
  return icon.width > 0 && icon.height > 0 &&
         icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
}

}  // namespace

Icon template_icon_for_panels(const Icon& icon) {
  if (!valid_icon(icon)) return icon;
  const int w = icon.width;
  const int h = icon.height;
  auto alpha = [&](int x, int y) -> std::uint8_t {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    return icon.rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
  };
  Icon out{w, h, std::vector<std::uint8_t>(icon.rgba.size())};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The ring: the strongest shape alpha within kEdge pixels.
      std::uint8_t ring = 0;
      for (int dy = -kEdge; dy <= kEdge; ++dy) {
        for (int dx = -kEdge; dx <= kEdge; ++dx) {
          if (dx * dx + dy * dy <= kEdge * kEdge) ring = std::max(ring, alpha(x + dx, y + dy));
        }
      }
      const std::uint8_t a = alpha(x, y);
      // White shape over a dark ring: the shape's own alpha decides how much white shows.
      const std::uint8_t grey = static_cast<std::uint8_t>(0x20 + (0xff - 0x20) * a / 255);
      std::uint8_t* p = &out.rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = p[1] = p[2] = grey;
      p[3] = std::max(a, ring);
    }
  }
  return out;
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
  core.tray_handlers.emplace(std::move(options.id), std::move(options.on_event));
  return {};
}

void AppCore::tray_event(std::string_view tray_id, const TrayEvent& event) {
  auto it = tray_handlers.find(tray_id);
  if (it == tray_handlers.end() || !it->second) return;
  TrayEventHandler handler = it->second;
  handler(*app_, event);
}

}  // namespace qv::shell
