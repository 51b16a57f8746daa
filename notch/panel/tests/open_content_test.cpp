// The open panel: what the content area shows, the navigation row's buttons and their names, the tab
// view's own state by identity, bringing up the desktop app, and stills of the panel on one contact sheet
// (build/notch/open_panel/contact_sheet.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "open_content.h"
#include "panel_fixture.h"
#include "qv/ui/offscreen.h"

namespace qv::notch {
namespace {

// Tests the open panel from its decisions to its look. The choice of content and the way the
// desktop app is brought up are checked as plain functions, the second against a recording
// workspace. The rest works through the panel fixture: host the view, open the panel, let the
// scheduler run, then find controls by id and tap their centres. Effects are read back from the
// model, the stored settings and the recorded services. The stills at the end draw one variation
// after another on the same model and store, so each starts by putting the common state back.
const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "open_panel";

TEST(PanelContent, FirstCaseThatHolds) {
  struct Case {
    bool logged_in, dizzy;
    PanelContent expected;
  } cases[] = {
      {false, false, PanelContent::sign_in_hint},
      {false, true, PanelContent::sign_in_hint},  // without a session the hint wins
      {true, true, PanelContent::dizzy},
      {true, false, PanelContent::tab},
  };
  for (const auto& c : cases) EXPECT_EQ(panel_content(c.logged_in, c.dizzy), c.expected);
}

TEST(OpenDesktopApp, EmbeddedByLineAloneByItsDesktopEntryElseNothing) {
  struct Case {
    const char* name;
    bool embedded;
    bool installed;
    std::vector<std::string> lines;
    std::size_t launches;
  } cases[] = {
      {"embedded", true, true, {"open /"}, 0},
      {"alone, installed", false, true, {}, 1},
      {"alone, not installed", false, false, {}, 0},
  };
  // Everything recorded is new for each case, so a launch or a line from one case can't count in
  // the next.
  for (const auto& c : cases) {
    sys::RecordingWorkspace workspace;
    // The entry's id ends in .desktop, while the workspace is asked by the bare app id. The two
    // forms differ on purpose in this test.
    const sys::AppRef app{"com.example.desktop.desktop", {}};
    if (c.installed) workspace.apps["com.example.desktop"] = app;
    std::vector<std::string> lines;
    PanelServices services;
    services.embedded = c.embedded;
    services.send = [&](std::string_view l) { lines.emplace_back(l); };
    services.workspace = &workspace;
    services.desktop_app_id = "com.example.desktop";
    open_desktop_app(services);
    // When embedded, the line is the whole effect: the app is installed in that case too, yet
    // nothing is launched.
    EXPECT_EQ(lines, c.lines) << c.name;
    // Stops the test on a wrong count, because the next check indexes the first launch.
    ASSERT_EQ(workspace.launched.size(), c.launches) << c.name;
    if (c.launches) {
      EXPECT_EQ(workspace.launched[0], app);
    }
    EXPECT_TRUE(workspace.opened.empty()) << c.name << ": no fallback to the web page";
  }
}

class OpenContentTest : public PanelTest {
 protected:
  // Needs host() first, since settling updates the runtime. The view must see the open state
  // before the clock moves, so that the second that passes belongs to the opening.
  void open_panel() {
    model->set_open(true);
    settle_view();
    pass(std::chrono::seconds(1));  // the opening settles
  }
  // An unknown id fails the test but yields an empty rectangle, so the remaining checks can still
  // run.
  ui::Rect frame(const std::string& id) {
    auto f = runtime->frame_of(id);
    EXPECT_TRUE(f) << id;
    return f.value_or(ui::Rect{});
  }
  ui::Point centre(const std::string& id) {
    const ui::Rect f = frame(id);
    return {f.x + f.width / 2, f.y + f.height / 2};
  }
};

TEST_F(OpenContentTest, TabButtonsSelectOnlyWhileSignedInAndCollapseTheCard) {
  // Both values are set so that the tap has something to change: another tab to leave and an
  // expanded card to collapse.
  model->set_tab(NotchTab::home);
  model->set_card_expanded(true);
  host();
  open_panel();
  tap(centre("nav.tab.drop"));
  EXPECT_EQ(model->tab(), NotchTab::drop);
  EXPECT_EQ(defaults->string(NotchModel::kTabKey), "drop");
  EXPECT_FALSE(model->card_expanded());
  // The selected button shows its title: it is wider than the others.
  pass(std::chrono::seconds(1));
  // The second that passed lets the widths settle. The margin of 20 asks for room for a title, not
  // a rounding difference.
  EXPECT_GT(frame("nav.tab.drop").width, frame("nav.tab.chat").width + 20);
  EXPECT_EQ(frame("nav.tab.drop").height, 24);

  model->set_card_expanded(true);
  tap(centre("nav.tab.drop"));  // the same tab again still collapses the card
  EXPECT_FALSE(model->card_expanded());

  sign_out();
  pass(std::chrono::seconds(1));
  // The button is still laid out after signing out, so its centre can be found, but the tap must
  // leave the tab as it was.
  tap(centre("nav.tab.chat"));
  EXPECT_EQ(model->tab(), NotchTab::drop);  // disabled
  // No tab looks selected: all five are as narrow as a symbol.
  for (const char* t : {"home", "list", "chat", "drop", "voice"})
    EXPECT_LT(frame(std::string("nav.tab.") + t).width, 30) << t;
  // The sound and settings buttons still work.
  tap(centre("nav.sound"));
  EXPECT_FALSE(model->sound_on());
  tap(centre("nav.settings"));
  EXPECT_EQ(settings_shown, 1);
}

TEST_F(OpenContentTest, TheSoundSwitchStoresItsSettingAndSaysWhichItIs) {
  host();
  open_panel();
  // The help text names the present state, not what a tap would do: it says ligados while sounds
  // are on and desligados once they are off.
  EXPECT_EQ(runtime->tooltip_at(centre("nav.sound")), "Sons ligados");
  tap(centre("nav.sound"));
  EXPECT_FALSE(model->sound_on());
  EXPECT_EQ(defaults->boolean(NotchModel::kSoundKey), false);
  EXPECT_EQ(runtime->tooltip_at(centre("nav.sound")), "Sons desligados");
  EXPECT_EQ(runtime->tooltip_at(centre("nav.settings")), "Configurações");
  EXPECT_EQ(runtime->tooltip_at(centre("nav.tab.list")), "Conversas");
}

// A screen reader reads every control of the row by name: its title, or its help text when it shows
// only a symbol.
TEST_F(OpenContentTest, EveryControlOfTheRowHasAName) {
  host();
  open_panel();
  std::vector<std::string> names;
  for (const auto& node : runtime->accessibility_tree())
    if (node.role == "button") names.push_back(node.label);
  // Exactly one of each, so a control that is missing and one that is read twice both fail.
  for (const char* name : {"Início", "Conversas", "Chat", "Arquivo", "Voz", "Sons ligados", "Configurações"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 0);
}

TEST_F(OpenContentTest, TheRowKeepsClearOfTheNotchAndFollowsItsHeight) {
  struct Case {
    double width, height, row_height;
  } cases[] = {{185, 32, 32}, {185, 24, 30}, {200, 38, 38}, {240, 32, 32}};
  // Each round hosts a new view on the same model, with the sizes set beforehand. The model stays
  // open from the round before, so from the second round on the view is built already open.
  for (const auto& c : cases) {
    model->set_notch_width(c.width);
    model->set_notch_height(c.height);
    host();
    open_panel();
    // The row is as high as the notch but not below 30: a notch of 24 gives 30, while 32 and 38
    // are kept.
    EXPECT_EQ(frame("nav").height, c.row_height) << c.height;
    const ui::Rect left = frame("nav.tab.drop"), right = frame("nav.tab.voice");
    // Drop is the button just left of the notch and voice the one just right of it. For a notch
    // 185 wide the gap between them must be at least 195.
    EXPECT_GE(right.x - (left.x + left.width), c.width + 10) << c.width;
    // Both sides stay inside the panel's 20-point margins.
    EXPECT_GE(frame("nav.tab.home").x, 30 + 20 + 19);
    // The panel is 660 wide in a 720-point view, so its right edge is at 690 and the margin leaves
    // 670. The half point allows for rounding.
    EXPECT_LE(frame("nav.settings").x + frame("nav.settings").width, 690 - 20 + 0.5);
  }
}

TEST_F(OpenContentTest, ATabViewKeepsItsStateWhileShownAndStartsAfreshAfterBeingReplaced) {
  // A handle on the home tab's counter, which lets the test write and read the state from outside
  // the view.
  std::optional<ui::State<int>> seen;
  host([&](NotchTab tab) {
    return ui::component([&, tab](ui::Scope& scope) {
      auto count = scope.state(0);
      // Taken again at each build, so once the tab has been replaced the handle points at the new
      // state and not the old one.
      if (tab == NotchTab::home) seen = count;
      return ui::text(std::to_string(*count));
    });
  });
  model->set_tab(NotchTab::home);
  open_panel();
  ASSERT_TRUE(seen);
  // Any value other than the initial 0 would do, since 0 is what a fresh state reads.
  seen->set(7);
  settle_view();

  model->set_open(false);  // closing and reopening keeps it
  pass(std::chrono::seconds(1));
  open_panel();
  EXPECT_EQ(seen->get(), 7);

  struct Step {
    const char* name;
    std::function<void()> away, back;
  } steps[] = {
      {"another tab", [&] { model->set_tab(NotchTab::list); }, [&] { model->set_tab(NotchTab::home); }},
      {"the dizzy message", [&] { model->set_dizzy(true); }, [&] { model->set_dizzy(false); }},
      {"the sign-in hint", [&] { store->logout(); }, [&] { store->demo("home"); }},
  };
  for (const auto& s : steps) {
    // The step before left the counter at 0, so without this the check would pass even if the
    // state survived.
    seen->set(7);
    settle_view();
    s.away();
    // The view has to be rebuilt without the tab before it comes back. With both changes in one
    // rebuild the tab would never leave the tree and would keep its state.
    settle_view();
    s.back();
    settle_view();
    EXPECT_EQ(seen->get(), 0) << s.name;
  }
}

// --- stills ---

class OpenPanelStills : public PanelTest {
 protected:
  ui::OffscreenImage still(const std::string& name) {
    host();
    model->set_open(true);
    settle_view();
    pass(std::chrono::seconds(2));
    // Scale 1 gives 720 × 380 pixels, which is just what a cell of 360 × 190 points holds on the
    // sheet at scale 2, so the stills aren't resampled.
    auto img = ui::render(*runtime, 1);
    EXPECT_TRUE(img.ok());
    std::filesystem::create_directories(kOut);
    EXPECT_TRUE(img->write_png(kOut / (name + ".png")).ok());
    return std::move(*img);
  }
};

TEST_F(OpenPanelStills, ContactSheet) {
  struct Case {
    const char* name;
    std::function<void()> set;
  } cases[] = {
      {"signed_out", [&] { store->logout(); }},
      {"signed_out_error",
       [&] {
         store->logout();
         // A failed send leaves its text in lastError; the hint shows it.
         store->ask("oi", false, {});
         // The failure arrives later than the call, so the still has to wait for it or it would
         // show the plain hint.
         run_until([&] { return store->last_error().has_value(); });
       }},
      {"dizzy", [&] { model->set_dizzy(true); }},
      {"tab_home", [&] { model->set_tab(NotchTab::home); }},
      {"tab_list", [&] { model->set_tab(NotchTab::list); }},
      {"tab_chat", [&] { model->set_tab(NotchTab::chat); }},
      {"tab_drop", [&] { model->set_tab(NotchTab::drop); }},
      {"tab_voice", [&] { model->set_tab(NotchTab::voice); }},
      {"sound_off", [&] { model->set_sound_on(false); }},
      {"notch_185", [&] { model->set_notch_width(185); }},
      {"notch_height_24", [&] { model->set_notch_height(24); }},
      {"notch_height_38", [&] { model->set_notch_height(38); }},
  };
  constexpr double kCellW = 360, kCellH = 190, kLabel = 16;
  // Two columns by six rows hold exactly the 12 cases. Another case needs another row here, or it
  // would be drawn below the sheet.
  auto sheet =
      ui::OffscreenImage::create({2 * kCellW, 6 * (kCellH + kLabel)}, 2, ui::Color::rgb(0.55, 0.55, 0.58));
  ASSERT_TRUE(sheet.ok());
  ui::Canvas canvas = sheet->canvas();
  int i = 0;
  for (const auto& c : cases) {
    // Each case changes one thing and leaves it changed, so all of them are put back first. The
    // demo call also signs in again after the signed-out cases.
    store->demo("home");
    model->set_dizzy(false);
    model->set_sound_on(true);
    model->set_tab(NotchTab::home);
    model->set_notch_width(200);
    model->set_notch_height(32);
    c.set();
    const auto img = still(c.name);
    // Cells fill row by row: case 5 goes to the second column, x = 360, of the third row, y = 2 ×
    // 206 = 412. The name takes the 16 points above the image.
    const double x = (i % 2) * kCellW, y = (i / 2) * (kCellH + kLabel);
    canvas.draw_image(img.to_image(), {x, y + kLabel, kCellW, kCellH});
    canvas.draw_text(c.name, ui::TextStyle{.font = ui::Font::system(11)}, {x + 4, y + 8},
                     ui::UnitPoint::leading());
    ++i;
  }
  EXPECT_TRUE(sheet->write_png(kOut / "contact_sheet.png").ok());
}

}  // namespace
}  // namespace qv::notch
