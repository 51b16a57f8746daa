/*
 * Checks the notch's state holder on a manual clock and in-memory defaults: what it restores at
 * creation, what it announces, what it saves and how its timed states end. The fixture's make()
 * builds a model on the shared defaults and records each announced field, so a test can compare
 * both the announcements and the stored values. Making a second model on the same defaults stands
 * for the next launch. Time moves only when a test advances the scheduler, which lets the limits
 * be checked to the millisecond.
 */
#include "notch_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qv/manual_scheduler.h"
#include "qv/ui/animation.h"

namespace qv::notch {
namespace {

using Field = NotchModel::Field;

// Writes a value with the setter for the type it holds. get_if returns null for the other types,
// so one call writes at most once, and the tables below can save a value of the wrong type.
void store(sys::UserDefaults& d, std::string_view key, const sys::UserDefaults::Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) d.set_string(key, *s);
  if (auto* b = std::get_if<bool>(&v)) d.set_bool(key, *b);
  if (auto* n = std::get_if<double>(&v)) d.set_number(key, *n);
}

class NotchModelTest : public ::testing::Test {
 protected:
  ManualScheduler scheduler;
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();

  // The observer is connected after construction, so what the constructor does is not recorded.
  std::unique_ptr<NotchModel> make() {
    auto m = std::make_unique<NotchModel>(scheduler, *defaults);
    m->changed().connect([this](Field f) { heard.push_back(f); });
    return m;
  }
  // Announced fields in order, from each model the test makes.
  std::vector<Field> heard;
};

TEST_F(NotchModelTest, StartsWithTheDefaultsAndWritesNothing) {
  auto m = make();
  EXPECT_FALSE(m->open());
  EXPECT_EQ(m->notch_width(), 200);
  EXPECT_EQ(m->notch_height(), 32);
  EXPECT_TRUE(m->has_notch());
  EXPECT_EQ(m->tab(), NotchTab::home);
  EXPECT_FALSE(m->card_expanded());
  EXPECT_FALSE(m->dizzy());
  EXPECT_FALSE(m->swallowing());
  EXPECT_FALSE(m->chat_new());
  EXPECT_FALSE(m->typing());
  EXPECT_FALSE(m->hidden_until());
  EXPECT_FALSE(m->hover());
  EXPECT_TRUE(m->sound_on());
  EXPECT_FALSE(defaults->string(NotchModel::kTabKey)) << "creation does not write the tab back";
  EXPECT_FALSE(defaults->boolean(NotchModel::kSoundKey));
}

// Only an exact saved name is restored. Wrong case, an empty string, a number, a bool or nothing
// at all falls back to home.
TEST_F(NotchModelTest, RestoresTheSavedTab) {
  struct Case {
    std::optional<sys::UserDefaults::Value> saved;
    NotchTab tab;
  } cases[] = {
      {std::string("voice"), NotchTab::voice},
      {std::string("drop"), NotchTab::drop},
      {std::string("Voice"), NotchTab::home},
      {std::string(""), NotchTab::home},
      {3.0, NotchTab::home},
      {true, NotchTab::home},
      {std::nullopt, NotchTab::home},
  };
  for (const auto& c : cases) {
    // New defaults for each case; otherwise the case that saves nothing would read the previous
    // case's value.
    defaults = sys::make_memory_defaults();
    if (c.saved) store(*defaults, NotchModel::kTabKey, *c.saved);
    EXPECT_EQ(make()->tab(), c.tab);
  }
}

// Only a stored bool false turns sounds off. The number 0.0 and the string "no" are not read as
// false and leave them on.
TEST_F(NotchModelTest, RestoresTheSoundSwitch) {
  struct Case {
    std::optional<sys::UserDefaults::Value> saved;
    bool on;
  } cases[] = {
      {false, false}, {true, true}, {std::string("no"), true}, {0.0, true}, {std::nullopt, true},
  };
  for (const auto& c : cases) {
    defaults = sys::make_memory_defaults();
    if (c.saved) store(*defaults, NotchModel::kSoundKey, *c.saved);
    EXPECT_EQ(make()->sound_on(), c.on);
  }
}

TEST_F(NotchModelTest, AnnouncesOnlyRealChanges) {
  auto m = make();
  // These four calls assign the values the model already has.
  m->set_open(false);
  m->set_hover(false);
  m->set_notch_width(200);
  m->set_hidden_until(std::nullopt);
  EXPECT_TRUE(heard.empty());

  const TimePoint later = scheduler.now() + std::chrono::hours(1);
  m->set_hidden_until(later);
  m->set_hidden_until(later);
  m->set_open(true);
  m->set_open(true);
  m->set_notch_height(37);
  m->set_notch_height(37);
  // Six assignments, three announcements: the second of each pair repeats the stored value.
  EXPECT_EQ(heard, (std::vector<Field>{Field::hidden_until, Field::open, Field::notch_height}));
  EXPECT_TRUE(m->open()) << "the observer sees the stored value";

  heard.clear();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  m->set_notch_width(nan);
  m->set_notch_width(nan);
  EXPECT_EQ(heard, (std::vector<Field>{Field::notch_width, Field::notch_width})) << "NaN never equals itself";
  EXPECT_TRUE(std::isnan(m->notch_width()));
}

TEST_F(NotchModelTest, TabAndSoundAreSavedOnEveryAssignment) {
  auto m = make();
  m->set_tab(NotchTab::home);
  EXPECT_TRUE(heard.empty()) << "the same tab tells no observer";
  EXPECT_EQ(defaults->string(NotchModel::kTabKey), "home") << "but is written";
  m->set_tab(NotchTab::chat);
  EXPECT_EQ(defaults->string(NotchModel::kTabKey), "chat");
  m->set_sound_on(true);
  EXPECT_EQ(defaults->boolean(NotchModel::kSoundKey), true);
  m->set_sound_on(false);
  EXPECT_EQ(defaults->boolean(NotchModel::kSoundKey), false);
  // Of the four assignments only chat and false differ from the value before them; the other two
  // were saved without an announcement.
  EXPECT_EQ(heard, (std::vector<Field>{Field::tab, Field::sound_on}));
  EXPECT_EQ(make()->tab(), NotchTab::chat) << "the next launch restores it";
}

// hidden_at compares the given moment with the stored one, so hiding ends by the passing of time
// alone and the stored moment stays.
TEST_F(NotchModelTest, HiddenUntilAMomentInTheFuture) {
  auto m = make();
  const TimePoint now = scheduler.now();
  EXPECT_FALSE(m->hidden_at(now));
  m->set_hidden_until(now + std::chrono::hours(1));
  EXPECT_TRUE(m->hidden_at(now));
  EXPECT_TRUE(m->hidden_at(now + std::chrono::minutes(59)));
  EXPECT_FALSE(m->hidden_at(now + std::chrono::hours(1))) << "a moment in the past counts as not hidden";
  EXPECT_TRUE(m->hidden_until()) << "and is not reset";
  m->set_hidden_until(NotchModel::kDistantFuture);
  EXPECT_TRUE(m->hidden_at(now + std::chrono::hours(24 * 365 * 100)));
}

TEST_F(NotchModelTest, SwallowOpensOnTheDropTabFor065Seconds) {
  auto m = make();
  std::vector<std::optional<ui::Animation>> animations;
  // Reads the animation in force at the moment of each announcement, which shows that the change
  // is made inside the transaction.
  m->changed().connect([&](Field) { animations.push_back(ui::current_transaction()); });
  m->swallow();
  EXPECT_TRUE(m->open());
  EXPECT_EQ(m->tab(), NotchTab::drop);
  EXPECT_TRUE(m->swallowing());
  EXPECT_EQ(defaults->string(NotchModel::kTabKey), "drop");
  // The order counts: the panel opens and changes tab before the swallowing starts.
  EXPECT_EQ(heard, (std::vector<Field>{Field::open, Field::tab, Field::swallowing}));
  ASSERT_EQ(animations.size(), 3u);
  for (const auto& a : animations) EXPECT_EQ(a, ui::Animation::spring(0.35, 0.7));

  // One millisecond short of the 650 ms; the next step reaches it exactly.
  scheduler.advance(std::chrono::milliseconds(649));
  EXPECT_TRUE(m->swallowing());
  scheduler.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(m->swallowing());
  EXPECT_TRUE(m->open());
  EXPECT_EQ(m->tab(), NotchTab::drop);
  // The end is announced too, under a spring of its own.
  EXPECT_EQ(animations.back(), ui::Animation::spring(0.3, 1.0));
  EXPECT_EQ(scheduler.pending_timers(), 0u);
}

TEST_F(NotchModelTest, AModelThatGoesCancelsItsSwallowTimer) {
  auto m = make();
  m->swallow();
  EXPECT_EQ(scheduler.pending_timers(), 1u);
  m.reset();
  EXPECT_EQ(scheduler.pending_timers(), 0u);
  // Goes past the 0.65 s mark, where a timer still pending would call into the destroyed model.
  scheduler.advance(std::chrono::seconds(1));
}

}  // namespace
}  // namespace qv::notch
