#include "notch_window.h"

#include "notch_geometry.h"
#include "panel_kit.h"
#include "qv/ui/animation.h"

namespace qv::notch {

using ui::Animation;

NotchWindowController::NotchWindowController(Scheduler& scheduler, NotchModel& model, VeskStore& store,
                                             VoiceController& voice, sys::Screens& screens,
                                             const PanelFactory& make_panel, NotchRootView::Parts parts)
    : scheduler_(scheduler),
      model_(model),
      store_(store),
      root_(model, store, voice, std::move(parts)),
      screens_(screens) {
  panel_ = make_panel(scheduler_, [this] { return root_.body(); });
  voice.set_host(panel_->web_host());
  position();

  std::weak_ptr<bool> alive = alive_;
  presses_ = screens_.on_button_press([this, alive](const sys::PointerPress& press) {
    // Only clicks that other windows receive count here; ours reach the views. The wheel and the middle
    // button never count.
    if (press.own_window) return;
    if (press.button != sys::MouseButton::left && press.button != sys::MouseButton::right) return;
    scheduler_.post([this, alive] {
      if (!alive.lock()) return;
      global_click();
      wake();
    });
  });
  motions_ = screens_.on_pointer_motion([this, alive] {
    if (alive.lock()) wake();
  });
  store_slot_ = store_.changed().connect([this](VeskStore::Field f) {
    if (f == VeskStore::Field::notch_enabled) wake();
  });
  screens_changed_ = screens_.on_change([this, alive] {
    scheduler_.post([this, alive] {
      if (!alive.lock()) return;
      position();
      wake();
    });
  });
  panel_->on_resign_key([this, alive] {
    scheduler_.post([this, alive] {
      if (alive.lock()) model_.set_typing(false);
    });
  });
  model_slot_ = model_.changed().connect([this](NotchModel::Field f) {
    using F = NotchModel::Field;
    // A panel that opens takes the keyboard, whoever opened it (a click into the notch, a line, a drop).
    if (f == F::open && model_.open()) panel_->make_key();
    if (f == F::open || f == F::hover || f == F::notch_width || f == F::notch_height) update_drawn_area();
    if (f == F::open || f == F::notch_width || f == F::notch_height) update_paint_area();
    if (f == F::open || f == F::hidden_until) wake();
  });
  update_drawn_area();
  update_paint_area();
  wake();
}

NotchWindowController::~NotchWindowController() {
  alive_.reset();
  if (timer_) scheduler_.cancel(timer_);
  if (expiry_timer_) model_.wall().cancel(expiry_timer_);
  if (paint_timer_) scheduler_.cancel(paint_timer_);
  model_.changed().disconnect(model_slot_);
  store_.changed().disconnect(store_slot_);
}

void NotchWindowController::wake() {
  quiet_ticks_ = 0;
  if (!timer_) schedule_tick();
}

void NotchWindowController::schedule_tick() {
  std::weak_ptr<bool> alive = alive_;
  timer_ = scheduler_.post_after(kTrackInterval, [this, alive] {
    if (!alive.lock()) return;
    timer_ = 0;
    track_mouse();
    // A pointer at rest changes nothing: sleep until it moves or something else happens.
    if (++quiet_ticks_ < kQuietTicks) schedule_tick();
  });
}

ui::Rect NotchWindowController::hot_rect() const {
  return notch::hot_rect(panel_->frame(), model_.open(), model_.hover(), model_.notch_width(),
                         model_.notch_height());
}

void NotchWindowController::position() {
  const auto placement = place_panel(screens_.screens(), screens_.main_screen());
  if (!placement) return;  // no screen: the panel stays where it is
  model_.set_has_notch(placement->has_notch);
  model_.set_notch_width(placement->notch_width);
  model_.set_notch_height(placement->notch_height);
  panel_->set_frame(placement->panel_frame);
  mouse_area_known_ = false;  // the area is relative to the frame
}

void NotchWindowController::update_drawn_area() {
  const NotchLook look =
      notch_look(model_.open(), model_.hover(), model_.notch_width(), model_.notch_height());
  const double x = (kPanelSize.width - look.width) / 2;
  panel_->set_drawn_shape(notch_outline({x, 0, look.width, look.height}, look.bottom_radius, look.top_radius)
                              .transformed(ui::Transform::translation(x, 0)));
}

void NotchWindowController::update_paint_area() {
  if (paint_timer_) scheduler_.cancel(paint_timer_);
  paint_timer_ = 0;
  if (model_.open()) {
    panel_->set_paint_area(std::nullopt);
    return;
  }
  // The hovered notch with its glow, whether or not it is hovered now, so hovering needs no full repaint.
  const NotchLook look = notch_look(false, true, model_.notch_width(), model_.notch_height());
  const ui::Rect around{(kPanelSize.width - look.width) / 2 - kShadowReach, 0, look.width + 2 * kShadowReach,
                        look.height + kShadowReach};
  std::weak_ptr<bool> alive = alive_;
  paint_timer_ = scheduler_.post_after(kCloseSettle, [this, alive, around] {
    if (!alive.lock()) return;
    paint_timer_ = 0;
    panel_->set_paint_area(around);
  });
}

void NotchWindowController::set_mouse_area(std::optional<ui::Rect> area) {
  if (mouse_area_known_ && mouse_area_ == area) return;
  mouse_area_known_ = true;
  mouse_area_ = area;
  const ui::Rect frame = panel_->frame();
  panel_->set_mouse_area(area ? std::optional(area->offset(-frame.x, -frame.y)) : std::nullopt);
}

void NotchWindowController::track_mouse() {
  // The hidden time counts on while the machine sleeps, so it runs on the model's wall clock.
  Scheduler& wall = model_.wall();
  if (model_.hidden_at(wall.now())) {
    if (panel_->visible()) panel_->order_out();
    // The notch shows again at the first tick after the hidden time; make sure one comes then.
    const TimePoint until = *model_.hidden_until();
    if (until != NotchModel::kDistantFuture && expiry_at_ != until) {
      if (expiry_timer_) wall.cancel(expiry_timer_);
      expiry_at_ = until;
      std::weak_ptr<bool> alive = alive_;
      expiry_timer_ = wall.post_after(until - wall.now(), [this, alive] {
        if (!alive.lock()) return;
        expiry_timer_ = 0;
        expiry_at_.reset();
        wake();
      });
    }
    return;
  }
  if (!store_.notch_enabled()) {
    if (panel_->visible()) panel_->order_out();
    return;
  }
  if (!panel_->visible()) panel_->order_front();
  const ui::Rect hot = hot_rect();
  const ui::Point pointer = screens_.pointer_location();
  if (pointer != last_pointer_) quiet_ticks_ = 0;
  last_pointer_ = pointer;
  const bool inside = hot.contains(pointer);
  // Outside the hot area every click falls through to whatever lies below.
  set_mouse_area(inside ? std::optional(hot) : std::nullopt);
  const bool hover = inside && !model_.open();
  if (hover != model_.hover())
    ui::with_animation(Animation::spring(0.28, 0.55), [&] { model_.set_hover(hover); });
}

void NotchWindowController::global_click() {
  const bool inside = hot_rect().contains(screens_.pointer_location());
  if (model_.open()) {
    if (!inside) close_panel();
  } else if (inside && store_.notch_enabled()) {
    open_panel();
  }
}

void NotchWindowController::open_panel() {
  model_.set_hidden_until(std::nullopt);
  panel_->order_front();
  const bool was_open = model_.open();
  ui::with_animation(Animation::spring(0.35, 0.78), [&] { model_.set_open(true); });
  // A panel that opens takes the keyboard through the model's change; one already open takes it here.
  if (was_open) panel_->make_key();
}

void NotchWindowController::close_panel() {
  model_.set_typing(false);
  ui::with_animation(Animation::spring(0.3, 0.9), [&] { model_.set_open(false); });
}

}  // namespace qv::notch
