// The notch's context menu: which rows it holds in each state that changes them, and what each does.
#include <gtest/gtest.h>

#include "notch_context_menu.h"
#include "panel_fixture.h"

namespace qv::notch {
namespace {

using V = VoiceController::State;
using U = UpdaterStatus::Kind;

// "—" for a separator, "[x] " or "[ ] " before a toggle.
std::vector<std::string> describe(const std::vector<MenuRow>& rows) {
  // Only kind, tick and title reach the text. A row's action is not compared here; the tests
  // further down run the actions.
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r.kind == MenuRow::Kind::separator) {
      out.push_back("—");
    } else if (r.kind == MenuRow::Kind::toggle) {
      // The tick is part of the text, so a toggle with the right title but the wrong state fails
      // the comparison.
      out.push_back((r.on ? "[x] " : "[ ] ") + r.title);
    } else {
      out.push_back(r.title);
    }
  }
  return out;
}

// Calls context_menu_rows on hand-built inputs, with no model or store. Whole lists are compared,
// so a row out of order fails just as a lacking one does.
TEST(ContextMenuRows, EachCombinationThatChangesThem) {
  // Each expected list ends with these rows. The tail brings its own separator, so a head must not
  // end with one.
  const std::vector<std::string> tail{"—", "Esconder por 1 hora", "Sair do Vesk no notch"};
  // The head is taken by value and the joined copy returned, so signed_in_closed stays unchanged
  // and calls can be nested, as in the "signed in, closed" case.
  auto with = [](std::vector<std::string> head, const std::vector<std::string>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // Ends with a separator because the sound and settings rows follow it.
  const std::vector<std::string> signed_in_closed{
      "Abrir o notch",  "Nova conversa",       "Conversas", "Falar com o Vesk", "—",
      "Abrir o painel", "Abrir o app do Vesk", "—"};
  // The second member is the version, which the restart row repeats in its title: "Reiniciar para
  // atualizar (1.4.0)".
  const UpdaterStatus ready{U::ready, "1.4.0"};
  // Inputs a case does not name keep their defaults: sounds on, and no signed-in rows. An update
  // that is ready gives the restart row inside or outside a bundle. The row that looks for updates
  // needs the bundle, and shows while checking and after a failure. Embedded, or without an
  // updater, neither row appears.
  struct Case {
    const char* name;
    ContextMenuInputs in;
    std::vector<std::string> expected;
  } cases[] = {
      {"signed out", {.logged_in = false}, with({"[x] Sons", "Configurações…"}, tail)},
      {"signed out, sounds off",
       {.logged_in = false, .sound_on = false},
       with({"[ ] Sons", "Configurações…"}, tail)},
      {"signed in, closed",
       {.logged_in = true},
       with(with(signed_in_closed, {"[x] Sons", "Configurações…"}), tail)},
      {"signed in, open",
       {.logged_in = true, .open = true},
       with({"Fechar o notch", "Nova conversa", "Conversas", "Falar com o Vesk", "—", "Abrir o painel",
             "Abrir o app do Vesk", "—", "[x] Sons", "Configurações…"},
            tail)},
      {"voice muted",
       {.logged_in = true, .voice = V::muted},
       with({"Abrir o notch", "Nova conversa", "Conversas", "Encerrar a conversa por voz", "—",
             "Abrir o painel", "Abrir o app do Vesk", "—", "[x] Sons", "Configurações…"},
            tail)},
      {"voice error",
       {.logged_in = true, .voice = V::error},
       with({"Abrir o notch", "Nova conversa", "Conversas", "Encerrar a conversa por voz", "—",
             "Abrir o painel", "Abrir o app do Vesk", "—", "[x] Sons", "Configurações…"},
            tail)},
      {"alone from a bundle, update ready",
       {.updater = ready, .runs_from_bundle = true},
       with({"[x] Sons", "Configurações…", "Reiniciar para atualizar (1.4.0)"}, tail)},
      {"alone outside a bundle, update ready",
       {.updater = ready, .runs_from_bundle = false},
       with({"[x] Sons", "Configurações…", "Reiniciar para atualizar (1.4.0)"}, tail)},
      {"alone from a bundle, checking",
       {.updater = UpdaterStatus{U::checking}, .runs_from_bundle = true},
       with({"[x] Sons", "Configurações…", "Procurar atualização"}, tail)},
      {"alone from a bundle, failed",
       {.updater = UpdaterStatus{U::failed, "x"}, .runs_from_bundle = true},
       with({"[x] Sons", "Configurações…", "Procurar atualização"}, tail)},
      {"alone outside a bundle, idle",
       {.updater = UpdaterStatus{U::idle}, .runs_from_bundle = false},
       with({"[x] Sons", "Configurações…"}, tail)},
      {"embedded, update ready",
       {.updater = ready, .embedded = true, .runs_from_bundle = true},
       with({"[x] Sons", "Configurações…"}, tail)},
      {"no updater",
       {.updater = std::nullopt, .runs_from_bundle = true},
       with({"[x] Sons", "Configurações…"}, tail)},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(context_menu_rows(c.in)), c.expected) << c.name;
}

// Runs the actions against the fixture's real model, store and voice controller, and reads the
// effects back from them.
class ContextMenuTest : public PanelTest {
 protected:
  // Builds a new menu at each call. Tests that replace callbacks in services do so before calling
  // this, so the menu they use is made with the replacements.
  NotchContextMenu menu() { return NotchContextMenu(*model, *store, *voice, services); }
};

TEST_F(ContextMenuTest, OpenCloseNewConversationAndConversations) {
  model->set_tab(NotchTab::home);
  menu().perform(MenuAction::toggle_open);
  EXPECT_TRUE(model->open());
  EXPECT_EQ(model->tab(), NotchTab::home);  // opens on the tab it last showed
  // The first row's title is derived from the model through inputs(), so it must have turned from
  // "Abrir" to "Fechar" after the opening.
  EXPECT_EQ(describe(context_menu_rows(menu().inputs()))[0], "Fechar o notch");
  menu().perform(MenuAction::toggle_open);
  EXPECT_FALSE(model->open());

  // Expanded beforehand, so that finding it collapsed afterwards shows that the action did it.
  model->set_card_expanded(true);
  // The fixture starts with a live conversation; without one, the check that it is gone would
  // prove nothing.
  ASSERT_TRUE(store->live_session_id());
  menu().perform(MenuAction::new_conversation);
  EXPECT_FALSE(store->live_session_id());
  EXPECT_EQ(store->live_title(), "");
  EXPECT_EQ(model->tab(), NotchTab::chat);
  EXPECT_FALSE(model->card_expanded());
  EXPECT_TRUE(model->open());

  // Closed again, since the previous action left the panel open and would hide a failure to open
  // it.
  model->set_open(false);
  menu().perform(MenuAction::conversations);
  EXPECT_EQ(model->tab(), NotchTab::list);
  EXPECT_TRUE(model->open());
}

// One action works both ways: with voice off it starts the conversation and shows its tab,
// otherwise it ends the conversation.
TEST_F(ContextMenuTest, VoiceStartsAndOpensOrOnlyStops) {
  menu().perform(MenuAction::voice);
  EXPECT_NE(voice->state(), V::off);
  EXPECT_EQ(model->tab(), NotchTab::voice);
  EXPECT_TRUE(model->open());
  // Closed and moved to another tab first, so that a stop which opened the panel or switched to
  // the voice tab would be noticed.
  model->set_open(false);
  model->set_tab(NotchTab::home);
  menu().perform(MenuAction::voice);
  EXPECT_EQ(voice->state(), V::off);
  EXPECT_FALSE(model->open());  // the panel stays as it was
  EXPECT_EQ(model->tab(), NotchTab::home);
}

TEST_F(ContextMenuTest, WebAndDesktopAppGoThroughTheStore) {
  // The fixture's store runs embedded as owner: both reach the desktop app as lines.
  menu().perform(MenuAction::open_web);
  // Both actions send the same text, so the check below counts the lines but cannot tell which
  // action sent which.
  menu().perform(MenuAction::open_desktop_app);
  EXPECT_EQ(lines, (std::vector<std::string>{"open /", "open /"}));
}

TEST_F(ContextMenuTest, SoundsSettingsAndUpdates) {
  std::vector<std::string> calls;
  // Both callbacks write to one list, which also shows that neither action triggers the other.
  services.check_update = [&] { calls.push_back("check"); };
  services.install_update = [&] { calls.push_back("install"); };
  ASSERT_TRUE(model->sound_on());
  menu().perform(MenuAction::sound);
  EXPECT_FALSE(model->sound_on());
  // The switch is checked in the model and in the saved defaults, because the next launch reads
  // the latter.
  EXPECT_EQ(defaults->boolean(NotchModel::kSoundKey), false);
  menu().perform(MenuAction::sound);
  EXPECT_TRUE(model->sound_on());
  EXPECT_EQ(defaults->boolean(NotchModel::kSoundKey), true);

  menu().perform(MenuAction::settings);
  EXPECT_EQ(settings_shown, 1);
  menu().perform(MenuAction::check_update);
  menu().perform(MenuAction::install_update);
  EXPECT_EQ(calls, (std::vector<std::string>{"check", "install"}));
}

TEST_F(ContextMenuTest, HideForAnHourClosesFirstThenHides) {
  model->set_open(true);
  // Moves the clock off its starting point, so the hour must be counted from the moment of
  // choosing.
  sched.advance(std::chrono::seconds(42));
  const TimePoint chosen = sched.now();
  menu().perform(MenuAction::hide_for_an_hour);
  EXPECT_FALSE(model->open());
  EXPECT_EQ(model->hidden_until(), chosen + std::chrono::seconds(3600));
  EXPECT_TRUE(model->hidden_at(chosen + std::chrono::seconds(3599)));
  // The end is exclusive: still hidden at 3599 s, shown again at exactly 3600 s.
  EXPECT_FALSE(model->hidden_at(chosen + std::chrono::seconds(3600)));

  // Closed, it only sets the time.
  sched.advance(std::chrono::seconds(10));
  // A second choice replaces the first instead of adding to it: 10 s later plus 3600 s gives 3610
  // s after the first choice.
  menu().perform(MenuAction::hide_for_an_hour);
  EXPECT_EQ(model->hidden_until(), chosen + std::chrono::seconds(3610));
}

TEST_F(ContextMenuTest, QuitSaysDesligarFirstWhenEmbedded) {
  // Shared by both callbacks, so the order of the line and the termination can be compared.
  std::vector<std::string> order;
  services.send = [&](std::string_view line) { order.emplace_back(line); };
  services.terminate = [&] { order.emplace_back("terminate"); };
  services.embedded = true;
  menu().perform(MenuAction::quit);
  EXPECT_EQ(order, (std::vector<std::string>{"desligar", "terminate"}));
  order.clear();
  // Not embedded, no line is sent and only the termination remains.
  services.embedded = false;
  menu().perform(MenuAction::quit);
  EXPECT_EQ(order, (std::vector<std::string>{"terminate"}));
}

TEST_F(ContextMenuTest, TheHostsItemsCarryTheRowsAndTheirActions) {
  // Sounds are on by default; turning them off makes the unticked item below a real check.
  model->set_sound_on(false);
  // The items' actions point into the menu that made them, so it outlives them, as the panel's own does.
  const NotchContextMenu kept = menu();
  const auto items = kept.items();
  ASSERT_EQ(items.size(), context_menu_rows(kept.inputs()).size());
  // Returns a copy of the item. An unknown title is recorded as a failure and yields an empty
  // item.
  auto find = [&](const std::string& title) {
    for (const auto& it : items)
      if (it.title == title) return it;
    ADD_FAILURE() << title;
    return ui::MenuItem{};
  };
  const ui::MenuItem sons = find("Sons");
  EXPECT_TRUE(sons.checkable);
  EXPECT_FALSE(sons.checked);
  sons.action();
  EXPECT_TRUE(model->sound_on());
  // Signed in, four rows come before the first separator: open, new conversation, conversations
  // and voice.
  EXPECT_TRUE(items[4].separator);
  find("Conversas").action();
  EXPECT_EQ(model->tab(), NotchTab::list);
}

TEST_F(ContextMenuTest, ASecondaryClickOnTheNotchShowsTheMenuClosedAndOpen) {
  host();
  // Toggles give their bare title here, with no tick mark, hence plain "Sons" at the end.
  auto titles = [](const std::vector<ui::MenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.separator ? "—" : it.title);
    return out;
  };
  const auto closed = titles(runtime->context_menu_at({360, 16}));
  // Stops the test here, since front() on an empty list is undefined.
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.front(), "Abrir o notch");
  model->set_open(true);
  settle_view();
  const auto open = titles(runtime->context_menu_at({360, 200}));
  ASSERT_FALSE(open.empty());
  EXPECT_EQ(open.front(), "Fechar o notch");
  sign_out();
  // Signed out, the conversation and panel rows are gone, so the sound switch comes first.
  EXPECT_EQ(titles(runtime->context_menu_at({360, 200})).front(), "Sons");
}

}  // namespace
}  // namespace qv::notch
