/*
 * Draws the notch, closed and open, as one view tree. `body` observes chosen fields of the model,
 * the store and the voice controller, `read` takes their values as one snapshot, and `tree` layers
 * the black shape, the panel content and, while closed, the ears on both sides of the notch. Which
 * orb, size and badge to show is decided by free functions of plain values. Input goes back to the
 * model directly or through the callbacks in `Parts`, each of which may be unset.
 */
#include "notch_root_view.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "field_watch.h"
#include "panel_kit.h"
#include "vesk_orb_view.h"
#include "voice_views.h"

namespace qv::notch {

using ui::Alignment;
using ui::Animation;
using ui::Color;
using ui::Font;
using ui::View;

namespace {

// The orb's state for each voice state, by the state's position (off, starting, listening, hearing,
// thinking, speaking, muted, error); the entry for off is never used.
constexpr std::array<MascotState, 8> kVoiceOrb{
    MascotState::idle,     MascotState::thinking,  MascotState::idle,    MascotState::answering,
    MascotState::thinking, MascotState::answering, MascotState::offline, MascotState::error,
};

}  // namespace

// The fields whose changes rebuild the tree; a new value in `read` needs its field here, or the
// view goes stale. `tab` is no part of `Inputs`, but watching it rebuilds the open content on a
// tab change. `sound_on` is left out: the context menu reads it for itself.
struct NotchRootView::Watches {
  Watches(NotchModel& m, VeskStore& s, VoiceController& v)
      : model(m.changed(),
              {NotchModel::Field::open, NotchModel::Field::hover, NotchModel::Field::notch_width,
               NotchModel::Field::notch_height, NotchModel::Field::dizzy, NotchModel::Field::tab}),
        store(s.changed(),
              {VeskStore::Field::logged_in, VeskStore::Field::orb, VeskStore::Field::conversations}),
        voice(v.fields(),
              {VoiceController::Field::state, VoiceController::Field::level, VoiceController::Field::muted}) {
  }
  FieldWatch<NotchModel::Field> model;
  FieldWatch<VeskStore::Field> store;
  FieldWatch<VoiceController::Field> voice;
};

// The first match wins: dizzy, then voice, then signed out, then the store's orb. A dizzy mascot
// therefore stays dizzy in the middle of a voice conversation.
MascotState root_orb_state(bool dizzy, VoiceController::State voice, bool logged_in, MascotState store_orb) {
  if (dizzy) return MascotState::dizzy;
  // The voice state is used as an index, so `kVoiceOrb` must follow the order of the enum and grow
  // with it; a ninth state would read past its end. Hearing, at position 3, gives answering.
  if (voice != VoiceController::State::off) return kVoiceOrb[static_cast<size_t>(voice)];
  if (!logged_in) return MascotState::offline;
  return store_orb;
}

// Open wins over hover and ignores the notch's size. For a notch of 200 by 32 the closed shape is
// 276 by 32, which is the notch plus two ears of 38, and hovering makes it 294 by 37. The 5 added
// to the height is repeated in `ears`, and 660 by 300 in `tree`; change them together.
NotchLook notch_look(bool open, bool hover, double notch_width, double notch_height) {
  if (open) return {660, 300, 26, 6, Color::black(0.45), 18, 0, 8};
  if (hover) return {notch_width + 94, notch_height + 5, 13, 6, VeskOrbView::green().opacity(0.45), 9, 0, 2};
  // The resting shadow has the hover's colour, radius and offset at zero opacity, so hovering
  // changes only how visible it is.
  return {notch_width + 76, notch_height, 10, 6, VeskOrbView::green().opacity(0), 9, 0, 2};
}

// The order is the priority: with two conversations running and the store's orb on error, the
// badge shows the 2, and the error mark appears only once nothing runs.
Badge right_badge_kind(VoiceController::State voice, bool logged_in, int running_count,
                       MascotState store_orb) {
  if (voice != VoiceController::State::off) return Badge::voice_bars;
  if (!logged_in) return Badge::signed_out;
  if (running_count > 0) return Badge::running;
  if (store_orb == MascotState::done) return Badge::done;
  if (store_orb == MascotState::error || store_orb == MascotState::offline) return Badge::problem;
  return Badge::sparkles;
}

NotchRootView::NotchRootView(NotchModel& model, VeskStore& store, VoiceController& voice, Parts parts)
    : model_(model), store_(store), voice_(voice), parts_(std::move(parts)) {
  watches_ = std::make_unique<Watches>(model_, store_, voice_);
}

NotchRootView::~NotchRootView() = default;

View NotchRootView::body() const {
  return ui::component([this](ui::Scope& scope) {
    scope.observe(watches_->model);
    scope.observe(watches_->store);
    scope.observe(watches_->voice);
    // The tap times and the bounce flag are state of the component's scope and not members of this
    // class; the context carries them to the gestures.
    const Context ctx{
        model_, store_, voice_, *this, scope.state<std::vector<TimePoint>>({}), scope.state(false)};
    return tree(ctx, read());
  });
}

// One snapshot serves the whole build, so the orb, the shape and the badge cannot disagree within
// it.
NotchRootView::Inputs NotchRootView::read() const {
  return {model_.open(),  model_.hover(),     model_.notch_width(), model_.notch_height(),
          model_.dizzy(), store_.logged_in(), store_.orb(),         store_.running_count(),
          voice_.state(), voice_.level(),     voice_.muted()};
}

View NotchRootView::orb(const Context& ctx, const Inputs& in, double size) const {
  const MascotState state = root_orb_state(in.dizzy, in.voice, in.logged_in, in.store_orb);
  // A closed notch at rest shows a still mascot; it moves only while open or in any other state.
  const VeskOrbView orb{state, size, in.open || state != MascotState::idle};
  // The gestures set this flag at each opening and clear it after `kBounceTime`. The number given
  // to the animation flips with it, so the orb springs both up to 1.25 and back.
  const bool wave = ctx.wave.get();
  return orb.view()
      .scale_effect(wave ? 1.25 : 1)
      .animation(Animation::spring(0.3, 0.4), wave ? 1.0 : 0.0)
      .content_shape(ui::Shape::circle())
      .on_tap([this, ctx] {
        if (parts_.poke) parts_.poke(ctx);
      });
}

View NotchRootView::tree(const Context& ctx, const Inputs& in) const {
  const bool open = in.open;
  const NotchLook look = notch_look(open, in.hover, in.notch_width, in.notch_height);

  std::vector<View> layers;
  layers.push_back(ui::fill(NotchShape(look.bottom_radius, look.top_radius), Color::black())
                       .shadow(look.shadow, look.shadow_radius, look.shadow_x, look.shadow_y));
  // The content is built while closed too, but is then transparent, takes no clicks and is hidden
  // from accessibility. It is laid out at the full 660 by 300 and cut by the outer frame, so
  // opening uncovers it without laying it out again at each size.
  View content = parts_.open_content ? parts_.open_content(ctx) : View();
  layers.push_back(ui::vstack(ui::HAlign::center, 0, {content})
                       .foreground(Ink::fg())
                       .frame(660, 300, Alignment::top())
                       .scale_effect(open ? 1 : 0.96, ui::UnitPoint::top())
                       .opacity(open ? 1 : 0)
                       .allows_hit_testing(open)
                       .accessibility_hidden(!open)
                       .frame(look.width, look.height, Alignment::top())
                       .clipped());
  // The ears exist only while closed and come last, on top of the invisible content.
  if (!open) layers.push_back(ears(ctx, in).transition(ui::Transition::opacity()));

  // Nothing is drawn farther than the shadow reaches; the clip also keeps the shadow's layer that small.
  View stack = ui::zstack(Alignment::top(), std::move(layers))
                   .frame(look.width, look.height, Alignment::top())
                   .padding(ui::EdgeInsets{0, kShadowReach, kShadowReach, kShadowReach})
                   .clipped()
                   .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity, Alignment::top());
  if (parts_.context_menu) stack = stack.context_menu([this, ctx] { return parts_.context_menu(ctx); });
  // The gestures are attached last, after the frame that fills the available space, so the drop
  // target covers the whole root view and not just the black shape.
  if (parts_.gestures) stack = parts_.gestures(stack, ctx);
  return stack;
}

// Both ears keep a fixed width of 38, so the orb growing from 18 to 21 on hover shifts nothing.
// The tap area is the whole strip, the gap over the notch included, and a tap there opens the
// panel without counting towards dizziness.
View NotchRootView::ears(const Context& ctx, const Inputs& in) const {
  const bool hover = in.hover;
  return ui::hstack(
             ui::VAlign::center, 0,
             {
                 orb(ctx, in, hover ? 21 : 18).frame(38, std::nullopt),
                 ui::spacer(in.notch_width),  // the notch itself lies behind it
                 right_badge(in.voice, in.level, in.muted, in.logged_in, in.running_count, in.store_orb)
                     .frame(38, std::nullopt),
             })
      .frame(std::nullopt, in.notch_height + (hover ? 5 : 0))
      .padding(ui::EdgeInsets::horizontal(6))
      .content_shape(ui::Shape::rect())
      .on_tap(
          [this] { ui::with_animation(Animation::spring(0.35, 0.78), [this] { model_.set_open(true); }); });
}

View right_badge(VoiceController::State voice, double level, bool muted, bool logged_in, int running_count,
                 MascotState store_orb) {
  switch (right_badge_kind(voice, logged_in, running_count, store_orb)) {
    case Badge::voice_bars:
      return VoiceBars{level, voice == VoiceController::State::speaking, muted}.view();
    case Badge::signed_out:
      return ui::symbol("person.crop.circle.badge.exclamationmark")
          .font(Font::system(12))
          .foreground(Ink::faint());
    case Badge::running:
      return ui::text(std::to_string(running_count))
          .font(Font::system(10, ui::FontWeight::bold, ui::FontDesign::rounded))
          .foreground(Color::black())
          .frame(16, 16)
          .background(ui::fill(ui::Shape::circle(), VeskOrbView::green()));
    case Badge::done:
      return ui::symbol("checkmark.circle.fill").font(Font::system(13)).foreground(VeskOrbView::green());
    case Badge::problem:
      return ui::symbol("exclamationmark.circle.fill").font(Font::system(13)).foreground(VeskOrbView::red());
    // Leaves the switch for the final return, which is the badge for a signed-in notch with
    // nothing to report.
    case Badge::sparkles:
      break;
  }
  return ui::symbol("sparkles").font(Font::system(11)).foreground(Ink::faint());
}

}  // namespace qv::notch
