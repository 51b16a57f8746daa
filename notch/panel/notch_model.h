// NotchModel: the observed state of the notch panel — open or hovered, the tab and the tabs' small flags,
// whether the notch is hidden and until when, whether sounds are on, and the size of the notch the panel
// sits on. One instance lives as long as the app; everything touches it on the main thread.
//
// Assignment: a setter stores the value and, only when it really changed, tells the observers of that
// field at once (inside any animation the caller wrapped around the setter). The tab and the sound switch
// are written to the user defaults on every assignment, changed or not.
#pragma once

#include <optional>
#include <set>

#include "change_signal.h"
#include "panel_kit.h"
#include "qv/clock.h"
#include "qv/sys/user_defaults.h"

namespace qv::notch {

class NotchModel {
 public:
  enum class Field {
    open,
    notch_width,
    notch_height,
    has_notch,
    tab,
    card_expanded,
    dizzy,
    swallowing,
    chat_new,
    typing,
    hidden_until,
    hover,
    sound_on,
  };

  static constexpr std::string_view kTabKey = "notch.tab";
  static constexpr std::string_view kSoundKey = "notch.sound";
  // "Hidden with no time limit" (the line "hide").
  static constexpr TimePoint kDistantFuture = TimePoint::max();
  static constexpr Duration kSwallowTime = std::chrono::milliseconds(650);

  // Reads the saved tab and sound switch. `wall` is the clock of the hidden time, one that counts on while
  // the machine sleeps ("hide for an hour" means an hour of the user's time); without it, `scheduler`'s
  // own. The schedulers and the defaults must outlive the model.
  NotchModel(Scheduler& scheduler, sys::UserDefaults& defaults, Scheduler* wall = nullptr);
  ~NotchModel();
  NotchModel(const NotchModel&) = delete;
  NotchModel& operator=(const NotchModel&) = delete;

  bool open() const { return open_; }
  double notch_width() const { return notch_width_; }
  double notch_height() const { return notch_height_; }
  bool has_notch() const { return has_notch_; }
  NotchTab tab() const { return tab_; }
  bool card_expanded() const { return card_expanded_; }
  bool dizzy() const { return dizzy_; }
  bool swallowing() const { return swallowing_; }
  bool chat_new() const { return chat_new_; }
  bool typing() const { return typing_; }
  // On the clock of wall(); a moment already past counts as not hidden and is never reset by itself.
  const std::optional<TimePoint>& hidden_until() const { return hidden_until_; }
  bool hover() const { return hover_; }
  bool sound_on() const { return sound_on_; }

  void set_open(bool v) { assign(open_, v, Field::open); }
  void set_notch_width(double v) { assign_number(notch_width_, v, Field::notch_width); }
  void set_notch_height(double v) { assign_number(notch_height_, v, Field::notch_height); }
  void set_has_notch(bool v) { assign(has_notch_, v, Field::has_notch); }
  void set_tab(NotchTab v);
  void set_card_expanded(bool v) { assign(card_expanded_, v, Field::card_expanded); }
  void set_dizzy(bool v) { assign(dizzy_, v, Field::dizzy); }
  void set_swallowing(bool v) { assign(swallowing_, v, Field::swallowing); }
  void set_chat_new(bool v) { assign(chat_new_, v, Field::chat_new); }
  void set_typing(bool v) { assign(typing_, v, Field::typing); }
  void set_hidden_until(std::optional<TimePoint> v) { assign(hidden_until_, v, Field::hidden_until); }
  void set_hover(bool v) { assign(hover_, v, Field::hover); }
  void set_sound_on(bool v);

  // Whether tracking keeps the notch out of sight at `now` (on the clock of wall()).
  bool hidden_at(TimePoint now) const { return hidden_until_ && *hidden_until_ > now; }
  // The clock that counts through sleep: the hidden time's, and that of other limits in the user's time.
  Scheduler& wall() const { return wall_; }

  // Dropped files: opens the panel on the drop tab with the swallow animation, which ends 0.65 s later.
  void swallow();

  // Called with the field after each real change.
  ChangeSignal<Field>& changed() { return changed_; }

 private:
  template <class T>
  void assign(T& field, T value, Field f) {
    if (field == value) return;
    field = std::move(value);
    changed_.emit(f);
  }
  // A number that is not a number never equals anything, so assigning it always counts as a change.
  void assign_number(double& field, double value, Field f) {
    if (field == value) return;
    field = value;
    changed_.emit(f);
  }

  Scheduler& scheduler_;
  Scheduler& wall_;
  sys::UserDefaults& defaults_;
  ChangeSignal<Field> changed_;
  std::set<TaskId> swallow_tasks_;

  bool open_ = false;
  double notch_width_ = 200;
  double notch_height_ = 32;
  bool has_notch_ = true;
  NotchTab tab_ = NotchTab::home;
  bool card_expanded_ = false;
  bool dizzy_ = false;
  bool swallowing_ = false;
  bool chat_new_ = false;
  bool typing_ = false;
  std::optional<TimePoint> hidden_until_;
  bool hover_ = false;
  bool sound_on_ = true;
};

}  // namespace qv::notch
