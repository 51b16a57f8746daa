#include "notch_model.h"

#include <memory>

#include "qv/ui/animation.h"

namespace qv::notch {

NotchModel::NotchModel(Scheduler& scheduler, sys::UserDefaults& defaults, Scheduler* wall)
    : scheduler_(scheduler), wall_(wall ? *wall : scheduler), defaults_(defaults) {
  if (auto saved = defaults_.string(kTabKey)) tab_ = notch_tab_from_raw(*saved).value_or(NotchTab::home);
  // A value of another type (a string, a number) counts as absent: sounds on.
  sound_on_ = defaults_.boolean(kSoundKey).value_or(true);
}

NotchModel::~NotchModel() {
  for (TaskId id : swallow_tasks_) scheduler_.cancel(id);
}

void NotchModel::set_tab(NotchTab v) {
  assign(tab_, v, Field::tab);
  defaults_.set_string(kTabKey, raw_value(v));
}

void NotchModel::set_sound_on(bool v) {
  assign(sound_on_, v, Field::sound_on);
  defaults_.set_bool(kSoundKey, v);
}

void NotchModel::swallow() {
  ui::with_animation(ui::Animation::spring(0.35, 0.7), [this] {
    set_open(true);
    set_tab(NotchTab::drop);
    set_swallowing(true);
  });
  // Each drop ends its own animation, as a task of its own would.
  auto id = std::make_shared<TaskId>(0);
  *id = scheduler_.post_after(kSwallowTime, [this, id] {
    swallow_tasks_.erase(*id);
    ui::with_animation(ui::Animation::spring(0.3, 1.0), [this] { set_swallowing(false); });
  });
  swallow_tasks_.insert(*id);
}

}  // namespace qv::notch
