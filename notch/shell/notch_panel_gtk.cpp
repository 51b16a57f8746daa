// The notch panel as a GTK window of the view kit: undecorated, RGBA, kept above, sticky, out of the task
// bar and pager, not focused when mapped.
#include "notch_geometry.h"
#include "notch_panel.h"
#include "qv/ui/gtk_host.h"

namespace qv::notch {
namespace {

// Forwards to the view kit's window, keeping beside it the last requested frame, the resign
// callback and the web host.
class GtkNotchPanel final : public NotchPanel {
 public:
  // accept_focus is true while focus_on_map is false: showing the panel leaves the keyboard where
  // it was, yet make_key() can still take it.
  GtkNotchPanel(Scheduler& scheduler, std::function<ui::View()> root)
      : window_(scheduler, std::move(root),
                ui::GtkWindowOptions{.title = "Qel Vesk Notch",
                                     .size = kPanelSize,
                                     .decorated = false,
                                     .keep_above = true,
                                     .skip_taskbar = true,
                                     .all_workspaces = true,
                                     .accept_focus = true,
                                     .focus_on_map = false,
                                     .transparent = true}) {
    // Reads resign_key_ at each focus change, so on_resign_key() can set or replace the callback
    // later; until then losing focus does nothing.
    window_.set_focus_hook([this](bool focused) {
      if (!focused && resign_key_) resign_key_();
    });
    window_.set_input_region(ui::Rect{});  // nothing takes the pointer until tracking says so
  }

  ui::ViewRuntime& runtime() override { return window_.runtime(); }
  // Remembers the frame because order_front() moves the window to this origin again, and frame()
  // reports it without asking the window.
  void set_frame(const ui::Rect& frame) override {
    frame_ = frame;
    window_.move(frame.origin());
    window_.resize(frame.size());
  }
  ui::Rect frame() const override { return frame_; }
  bool visible() const override { return window_.visible(); }
  void order_front() override {
    window_.show();
    window_.move(frame_.origin());  // a window manager may have placed it when it was mapped
  }
  void order_out() override { window_.hide(); }
  // No area becomes an empty rectangle, which takes no clicks; set_paint_area() passes none
  // through unchanged, since there it means anywhere.
  void set_mouse_area(std::optional<ui::Rect> area) override {
    window_.set_input_region(area.value_or(ui::Rect{}));
  }
  void set_drawn_shape(const ui::Path& outline) override { window_.set_opaque_shape(outline); }
  void set_paint_area(std::optional<ui::Rect> area) override { window_.set_paint_region(area); }
  void make_key() override { window_.focus(); }
  void* native_window() const override { return window_.native_window(); }
  void on_resign_key(std::function<void()> f) override { resign_key_ = std::move(f); }
  std::shared_ptr<web::HostView> web_host() override { return web_host_; }

 private:
  ui::GtkViewWindow window_;
  ui::Rect frame_{0, 0, kPanelSize.width, kPanelSize.height};
  std::function<void()> resign_key_;
  // Must stay declared after window_: members initialise in declaration order, and this one needs
  // the window's container.
  std::shared_ptr<web::HostView> web_host_ = std::make_shared<web::HostView>(window_.native_container());
};

}  // namespace

PanelFactory gtk_panel_factory(std::function<void(const std::string&)> open_link) {
  // Holds its own copy of open_link, so one factory can make several panels with the same link
  // handler.
  return [open_link](Scheduler& scheduler, std::function<ui::View()> root) -> std::unique_ptr<NotchPanel> {
    auto panel = std::make_unique<GtkNotchPanel>(scheduler, std::move(root));
    panel->runtime().set_link_handler(open_link);
    return panel;
  };
}

}  // namespace qv::notch
