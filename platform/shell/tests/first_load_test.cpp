// A window's first load and the navigations asked for meanwhile, driven as the GTK backend drives them:
// which address each step loads, and whether the engine's error page is held back after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "first_load.h"

namespace qv::shell::gtk {
namespace {

enum class Do {
  open,      // the window is created loading `url`
  navigate,  // navigate(url)
  end,       // the first load committed or ended, its web process ended, or the policy refused it
};

struct Step {
  Do what;
  std::string url;
  std::string loads;  // what the view is told to load at this step; empty: nothing
  bool waiting;       // a navigation waits for the first load after this step
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(FirstLoad, ANavigationAskedForDuringTheFirstLoadIsLoadedOnceWhenThatLoadEnds) {
  const Case cases[] = {
      {"a navigation during the first load waits for its end",
       {{Do::open, "a", "a", false}, {Do::navigate, "b", "", true}, {Do::end, "", "b", false}}},
      {"of several waiting navigations the last one is loaded",
       {{Do::open, "a", "a", false},
        {Do::navigate, "b", "", true},
        {Do::navigate, "c", "", true},
        {Do::end, "", "c", false}}},
      {"a second end (a load report after the web process ended) loads nothing again",
       {{Do::open, "a", "a", false},
        {Do::navigate, "b", "", true},
        {Do::end, "", "b", false},
        {Do::end, "", "", false}}},
      {"after the end navigations load at once",
       {{Do::open, "a", "a", false},
        {Do::navigate, "b", "", true},
        {Do::end, "", "b", false},
        {Do::navigate, "c", "c", false}}},
      {"an end with nothing waiting ends the hold all the same",
       {{Do::open, "a", "a", false}, {Do::end, "", "", false}, {Do::navigate, "b", "b", false}}},
      {"a window created without a page holds nothing",
       {{Do::navigate, "b", "b", false}, {Do::end, "", "", false}, {Do::navigate, "c", "c", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FirstLoad first_load;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      std::string loads;
      switch (step.what) {
        case Do::open:
          first_load.started();
          loads = step.url;
          break;
        case Do::navigate:
          if (!first_load.defer(step.url)) loads = step.url;
          break;
        case Do::end:
          loads = first_load.take().value_or("");
          break;
      }
      EXPECT_EQ(loads, step.loads);
      EXPECT_EQ(first_load.waiting(), step.waiting);
    }
  }
}

}  // namespace
}  // namespace qv::shell::gtk
