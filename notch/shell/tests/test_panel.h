// A notch panel without a window: the root view in a plain runtime, and a record of what the controller
// asked of the window.
#pragma once

#include "notch_geometry.h"
#include "notch_panel.h"

namespace qv::notch {

class TestPanel final : public NotchPanel {
 public:
  TestPanel(Scheduler& scheduler, std::function<ui::View()> root) : runtime_(scheduler, std::move(root)) {
    runtime_.set_size(kPanelSize);
  }

  ui::ViewRuntime& runtime() override { return runtime_; }
  void set_frame(const ui::Rect& f) override { frame_ = f; }
  ui::Rect frame() const override { return frame_; }
  bool visible() const override { return visible_; }
  void order_front() override {
    visible_ = true;
    ++fronts;
  }
  void order_out() override {
    visible_ = false;
    ++outs;
  }
  void set_mouse_area(std::optional<ui::Rect> a) override {
    area = a;
    ++area_sets;
  }
  void set_drawn_shape(const ui::Path& outline) override { drawn = outline; }
  void set_paint_area(std::optional<ui::Rect> a) override { paint = a; }
  void make_key() override { ++keys; }
  void on_resign_key(std::function<void()> f) override { resign_ = std::move(f); }
  std::shared_ptr<web::HostView> web_host() override { return host; }
  void resign_key() { resign_(); }

  std::optional<ui::Rect> area;  // in panel points
  ui::Path drawn;
  std::optional<ui::Rect> paint{ui::Rect{-1, -1, -1, -1}};  // never set
  std::shared_ptr<web::HostView> host = std::make_shared<web::HostView>();
  int area_sets = 0;
  int fronts = 0;
  int outs = 0;
  int keys = 0;

 private:
  ui::ViewRuntime runtime_;
  ui::Rect frame_{0, 0, kPanelSize.width, kPanelSize.height};
  bool visible_ = false;
  std::function<void()> resign_;
};

// A factory that hands the test the panel it makes.
inline PanelFactory test_panel_factory(TestPanel*& made) {
  return [&made](Scheduler& s, std::function<ui::View()> root) -> std::unique_ptr<NotchPanel> {
    auto p = std::make_unique<TestPanel>(s, std::move(root));
    made = p.get();
    return p;
  };
}

}  // namespace qv::notch
