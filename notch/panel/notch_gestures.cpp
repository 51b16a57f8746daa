#include "notch_gestures.h"

#include <algorithm>

#include "qv/sys/file_uri.h"
#include "qv/ui/animation.h"

namespace qv::notch {

using ui::Animation;

namespace {
const Animation kOpening = Animation::spring(0.35, 0.78);
}  // namespace

TapCount count_tap(const std::vector<TimePoint>& taps, TimePoint now, bool open, bool dizzy) {
  TapCount out;
  for (TimePoint t : taps)
    if (now - t < kTapWindow) out.taps.push_back(t);
  out.taps.push_back(now);
  out.opens = !open;
  // While dizzy the taps keep being counted (and age out), but nothing more happens.
  if (out.taps.size() >= kDizzyTaps && !dizzy) {
    out.taps.clear();
    out.turns_dizzy = true;
  }
  return out;
}

std::optional<sys::SystemSound> orb_sound(MascotState from, MascotState to, bool sound_on) {
  if (!sound_on || from == to) return std::nullopt;
  if (to == MascotState::done) return sys::SystemSound::glass;
  if (to == MascotState::error) return sys::SystemSound::basso;
  return std::nullopt;
}

std::vector<std::filesystem::path> dropped_local_files(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> files;
  for (const auto& uri : uris)
    if (auto path = sys::local_file_from_uri(uri)) files.push_back(std::move(*path));
  return files;
}

NotchGestures::NotchGestures(Scheduler& scheduler, NotchModel& model, VeskStore& store,
                             const PanelServices& services)
    : scheduler_(scheduler), model_(model), store_(store), services_(services) {}

NotchGestures::~NotchGestures() = default;

void NotchGestures::poke(const NotchRootView::Context& ctx) {
  TapCount tap = count_tap(ctx.taps.get(), scheduler_.now(), model_.open(), model_.dizzy());
  ctx.taps.set(std::move(tap.taps));
  if (tap.opens) ui::with_animation(kOpening, [&] { model_.set_open(true); });
  if (!tap.turns_dizzy) return;
  ui::with_animation(Animation::default_animation(), [&] { model_.set_dizzy(true); });
  scheduler_.post_after(kDizzyTime, [this, alive = std::weak_ptr<char>(alive_)] {
    if (alive.expired()) return;
    ui::with_animation(Animation::default_animation(), [&] { model_.set_dizzy(false); });
  });
}

int NotchGestures::take_drop(const std::vector<std::string>& uris) {
  if (!store_.logged_in()) return 0;
  int swallowed = 0;
  for (auto& file : dropped_local_files(uris)) {
    const auto& waiting = store_.dropped_files();
    if (std::find(waiting.begin(), waiting.end(), file) == waiting.end()) {
      auto files = waiting;
      files.push_back(std::move(file));
      store_.set_dropped_files(std::move(files));
    }
    // A file that already waits is swallowed again.
    model_.swallow();
    ++swallowed;
  }
  return swallowed;
}

void NotchGestures::drag_over(bool entered) {
  // Only a drag arriving over the closed notch acts; leaving changes nothing, the panel stays open.
  if (!entered || model_.open() || !store_.logged_in()) return;
  ui::with_animation(kOpening, [&] {
    model_.set_tab(NotchTab::drop);
    model_.set_open(true);
  });
}

ui::View NotchGestures::attach(ui::View stack, const NotchRootView::Context& ctx) {
  const double orb = static_cast<double>(store_.orb());
  const double open = model_.open() ? 1 : 0;
  const ui::State<bool> wave = ctx.wave;
  const std::weak_ptr<char> alive = alive_;
  // The whole root view takes drops, also where nothing in it takes clicks.
  return stack.content_shape(ui::Shape::rect())
      .on_drop(
          [this](const ui::DropInfo& drop) {
            take_drop(drop.uris);
            return true;  // taken, whatever it held
          },
          [this](bool over) { drag_over(over); })
      .on_change(orb,
                 [this](double old, double now) {
                   // The store's own orb: voice states, the dizzy mascot and a logout play nothing.
                   const auto sound = orb_sound(static_cast<MascotState>(int(old)),
                                                static_cast<MascotState>(int(now)), model_.sound_on());
                   if (sound && services_.sounds) services_.sounds->play(*sound);
                 })
      .on_change(open, [this, wave, alive](double, double now) {
        if (now != 1) return;
        wave.set(true);
        // Every opening ends its own bounce; the first timer to fire ends it.
        scheduler_.post_after(kBounceTime, [wave, alive] {
          if (!alive.expired()) wave.set(false);
        });
      });
}

}  // namespace qv::notch
