// The mascot view as a view of the view kit: per-identity brain and clock, the timeline, the canvas.
#include <memory>

#include "mascot_view.h"
#include "qv/ui/view.h"

namespace qv::quenzo {

ui::View MascotView::view() const {
  const MascotView self = *this;
  const Size box = frame_size();
  return ui::component([self, box](ui::Scope& scope) {
    // Kept for this view's identity: rebuilding the value (new state, level, ...) keeps brain and clock.
    const std::shared_ptr<MascotViewState> st = *scope.state(std::make_shared<MascotViewState>());
    const auto canvas_of = [self](const MascotRig& pose) {
      return ui::canvas_view([self, pose](ui::Canvas& c, Size) { self.paint(c, pose); });
    };
    ui::View content;
    if (self.runs_timeline()) {
      content = ui::timeline_view(
          self.min_interval(), false,
          [self, st, canvas_of](const ui::TimelineContext& t) { return canvas_of(self.frame(*st, t.date)); });
    } else {
      content = canvas_of(self.frame(*st, 0));
    }
    return content.frame(box.width, box.height).accessibility_label(std::string(self.accessibility_label()));
  });
}

}  // namespace qv::quenzo
