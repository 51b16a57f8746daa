// The chat tab in the real notch panel on an X server (Xvfb, 1600 × 1200, no window manager), against the
// fake Vesk server, driven by real X input: a click opens the panel on the chat, a click into the field, a
// typed prompt and Return send it; the answer streams in, first as typing dots, then as text, and the
// conversation scrolls to its end; a second, long answer is stopped with the stop button. Screenshots go to
// build/notch/chat_gui/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel_rig.h"
#include "qv/testing/fake_vesk.h"
#include "xtest_input.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

const std::filesystem::path kOut = std::filesystem::path(QV_NOTCH_TEST_OUT) / "chat_gui";

using gui::find_text_view;
using gui::spin_for;
using gui::spin_until;
using gui::xdisplay;

// A click into the panel's window, which takes the pointer only once it has seen the pointer come in
// (until then a click falls through it): the press waits for that.
void click_at(GtkWidget* into, int x, int y) {
  xtest_move(x, y);
  EXPECT_TRUE(spin_until([&] { return gui::takes_pointer_at(into, x, y); }))
      << "the window never took the pointer at " << x << "," << y;
  XTestFakeButtonEvent(xdisplay(), 1, True, 0);
  XTestFakeButtonEvent(xdisplay(), 1, False, 0);
  XFlush(xdisplay());
}
void key(KeySym sym) {
  const KeyCode code = XKeysymToKeycode(xdisplay(), sym);
  XTestFakeKeyEvent(xdisplay(), code, True, 0);
  XTestFakeKeyEvent(xdisplay(), code, False, 0);
  XFlush(xdisplay());
  spin_for(15);
}
void type(const std::string& text) {
  for (char c : text) key(c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str()));
}

GtkWidget* text_view_on_screen() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next) found = find_text_view(GTK_WIDGET(l->data));
  g_list_free(tops);
  return found;
}

class ChatGui : public ::testing::Test {
 protected:
  ChatGui() {
    EXPECT_TRUE(gui::open_notch_display());
    vesk.set_history("nova-1", R"({"items":[{"id":"u1","kind":"user","text":"qual o total"},
        {"id":"a1","kind":"assistant","text":"O total foi R$ 184,2 mil."}]})");
    rig = std::make_unique<gui::PanelRig>(gui::PanelRig::Options{.server = vesk.origin()});
    rig->model->set_tab(NotchTab::chat);
  }

  // Once signed in, a click on the closed notch opens the panel on the chat, and one into its field.
  void open_into_the_field() {
    ASSERT_TRUE(
        spin_until([&] { return rig->store->logged_in() && rig->drawn(); }, std::chrono::seconds(10)));
    click_at(panel_window(), 800, 16);
    ASSERT_TRUE(spin_until([&] { return rig->model->open(); }));
    spin_for(600);  // the panel's opening spring
    const auto [fx, fy] = on_screen("chat.field");
    click_at(panel_window(), fx, fy);
    spin_for(200);
  }
  // The centre on the screen of the view with explicit id `id` in the panel.
  std::pair<int, int> on_screen(const std::string& id) {
    const auto p = rig->on_screen(id);
    EXPECT_TRUE(p) << id;
    return p ? std::pair{int(p->x), int(p->y)} : std::pair{0, 0};
  }
  GtkWidget* panel_window() { return GTK_WIDGET(rig->panel().native_window()); }
  void shot(const std::string& name) { g_object_unref(gui::screenshot(kOut, name)); }
  std::size_t posts(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : vesk.requests_to(path)) n += r.method == "POST";
    return n;
  }
  // The anchor at the end of the conversation shows above the input row.
  bool scrolled_to_end() {
    auto& rt = rig->runtime();
    const auto end = rt.frame_of("fim");
    const auto field = rt.frame_of("chat.field");
    return end && field && end->max_y() <= field->y && end->y > field->y - 60;
  }

  testing::FakeVesk vesk;
  std::unique_ptr<gui::PanelRig> rig;
};

TEST_F(ChatGui, TypingAPromptSendsItTheAnswerStreamsInAndStopInterruptsTheNext) {
  auto stream = vesk.stream("nova-1");
  ASSERT_NO_FATAL_FAILURE(open_into_the_field());
  type("qual o total");
  auto draft = [&] {
    const auto fields = rig->runtime().text_fields();
    return fields.empty() ? std::string() : fields[0].text.get();
  };
  ASSERT_TRUE(spin_until([&] { return draft() == "qual o total"; })) << draft();
  shot("typed");
  key(XK_Return);
  ASSERT_TRUE(spin_until([&] { return posts("/admin/api/conversations") == 1; }));
  EXPECT_EQ(draft(), "");
  EXPECT_EQ(vesk.requests_to("/admin/api/conversations").back().body, R"({"prompt":"qual o total"})");
  ASSERT_TRUE(spin_until([&] { return stream->connections() >= 1; }));
  ASSERT_TRUE(spin_until([&] { return rig->store->live_running(); }));
  spin_for(300);
  EXPECT_TRUE(rig->runtime().frame_of("chat.dots")) << "dots while no text has come";
  shot("dots");

  std::string answer;
  for (int i = 1; i <= 40; ++i) {
    const std::string part = "Linha " + std::to_string(i) + " da resposta.\\n";
    stream->push_event(R"({"type":"text_delta","text":")" + part + R"("})");
    answer += "Linha " + std::to_string(i) + " da resposta.\n";
  }
  ASSERT_TRUE(spin_until([&] { return rig->store->live_text() == answer; }));
  spin_for(300);
  EXPECT_FALSE(rig->runtime().frame_of("chat.dots")) << "the text takes the dots' place";
  EXPECT_TRUE(spin_until([&] { return scrolled_to_end(); }, std::chrono::milliseconds(2000)))
      << rig->runtime().frame_of("fim").value_or(ui::Rect{}).y << " "
      << rig->runtime().frame_of("chat.field").value_or(ui::Rect{}).y;
  shot("answer");
  stream->push_event(R"({"type":"done"})");
  stream->close();
  ASSERT_TRUE(spin_until([&] { return !rig->store->live_running() && rig->store->history().size() == 2; }));

  // Shift+Return adds lines; past three the field keeps its height and scrolls.
  const double one_line = rig->runtime().frame_of("chat.field")->height;
  type("um");
  for (const char* line : {"dois", "tres", "quatro", "cinco"}) {
    XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), XK_Shift_L), True, 0);
    key(XK_Return);
    XTestFakeKeyEvent(xdisplay(), XKeysymToKeycode(xdisplay(), XK_Shift_L), False, 0);
    type(line);
  }
  ASSERT_TRUE(spin_until([&] {
    const auto fields = rig->runtime().text_fields();
    return !fields.empty() && fields[0].text.get() == "um\ndois\ntres\nquatro\ncinco";
  }));
  spin_for(300);
  const ui::Rect field = *rig->runtime().frame_of("chat.field");
  EXPECT_NEAR(field.height, 3 * one_line, 3);
  GtkAllocation shown;
  gtk_widget_get_allocation(gtk_widget_get_parent(text_view_on_screen()), &shown);
  EXPECT_LE(shown.height, int(field.height) + 1) << "the hosted field stays at three lines";
  shot("five-lines");
  // Emptied by hand, then a second prompt, whose long answer is stopped.
  for (int i = 0; i < 24; ++i) key(XK_BackSpace);
  type("e agora");
  key(XK_Return);
  ASSERT_TRUE(spin_until([&] { return posts("/admin/api/conversations/nova-1/messages") == 1; }));
  ASSERT_TRUE(spin_until([&] { return stream->connections() >= 2; }));
  ASSERT_TRUE(spin_until([&] { return rig->store->live_running(); }));
  stream->push_event(R"({"type":"text_delta","text":"Vou listar tudo, um item de cada vez..."})");
  spin_for(300);
  const auto [sx, sy] = on_screen("chat.stop");
  shot("second");
  click_at(panel_window(), sx, sy);
  ASSERT_TRUE(spin_until([&] { return posts("/admin/api/conversations/nova-1/interrupt") == 1; }));
}

// A link in an answer, clicked in the panel's window, reaches the system's handler of links.
TEST_F(ChatGui, ALinkInTheAnswerOpensThroughTheWorkspace) {
  vesk.set_history("nova-1", R"json({"items":[{"id":"u1","kind":"user","text":"onde"},
      {"id":"a1","kind":"assistant","text":"[relatorio](https://vesk.example/r?x=1)"}]})json");
  auto stream = vesk.stream("nova-1");
  ASSERT_NO_FATAL_FAILURE(open_into_the_field());
  type("onde");
  key(XK_Return);
  ASSERT_TRUE(spin_until([&] { return stream->connections() >= 1; }));
  stream->push_event(R"json({"type":"text_delta","text":"[relatorio](https://vesk.example/r?x=1)"})json");
  stream->push_event(R"({"type":"done"})");
  stream->close();
  // The answer has moved from the live line into the history.
  ASSERT_TRUE(spin_until([&] {
    return !rig->store->live_running() && rig->store->live_text().empty() &&
           rig->store->history().size() == 2;
  }));
  // Its link is read where the panel shows it once it shows only once and two reads a little apart agree.
  std::optional<ui::Rect> link, before;
  ASSERT_TRUE(spin_until([&] {
    before = std::exchange(link, std::nullopt);
    int shown = 0;
    for (const auto& n : rig->runtime().accessibility_tree())
      if (n.label == "relatorio") {
        link = n.frame;
        ++shown;
      }
    if (shown == 1 && link == before) return true;
    if (shown != 1) link.reset();
    spin_for(50);
    return false;
  })) <<
      [&] {
        std::string all;
        for (const auto& n : rig->runtime().accessibility_tree()) all += n.role + ": " + n.label + "\n";
        return all;
      }();
  // The tree gives where the answer's line is laid out; it is drawn and hit where its entrance animation
  // has brought it, which takes about a second to end.
  spin_for(1200);
  const ui::Rect panel = rig->panel().frame();
  click_at(panel_window(), int(panel.x + link->x + 4), int(panel.y + link->mid_y()));
  EXPECT_TRUE(spin_until([&] { return !rig->workspace.opened.empty(); })) << "the link reached nothing" <<
      [&] {
        std::string all =
            "; clicked " + std::to_string(link->x + 4) + "," + std::to_string(link->mid_y()) + "\n";
        for (const auto& n : rig->runtime().accessibility_tree())
          all += n.role + ": " + n.label + " " + std::to_string(n.frame.x) + "," + std::to_string(n.frame.y) +
                 " " + std::to_string(n.frame.width) + "x" + std::to_string(n.frame.height) + "\n";
        return all + "selected: " + rig->runtime().selected_text();
      }();
  EXPECT_EQ(rig->workspace.opened, std::vector<std::string>{"https://vesk.example/r?x=1"});
}

}  // namespace
}  // namespace qv::notch
