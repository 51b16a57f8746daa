// Input routed by the runtime: taps and counts, pressed state, hover, drops, menus, help, scrolling,
// text fields and accessibility.
#include <gtest/gtest.h>

#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "view_host.h"

using namespace qv::ui;
using namespace std::chrono_literals;

namespace {

using qv::ui::testing::Host;

// A solid view of known size that tests can aim at by id; being painted, it takes clicks where a
// bare spacer would not.
View box(double w, double h) {
  return color(Color::white()).frame(w, h);
}

}  // namespace

// The body and its handlers capture `log` by reference, so `log` is declared before the host and
// outlives it. The same order holds for the captured variables in the tests below.
TEST(Input, TapsGoToTheInnermostHandlerAndCount) {
  std::vector<std::string> log;
  Host h([&] {
    return hstack(VAlign::center, 0,
                  {box(40, 40).on_tap([&] { log.push_back("inner"); }).id("inner"), box(40, 40).id("plain")})
        .on_tap([&] { log.push_back("outer"); })
        .on_tap([&] { log.push_back("double"); }, 2);
  });
  h.click(h.center("inner"));
  // This box has no handler of its own, so the tap rises to the row. It follows the click on
  // "inner" at once, yet must log "outer" and not "double": a tap that the inner view took does
  // not count towards the row's pair.
  h.click(h.center("plain"));
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "outer"}));
  log.clear();
  // Moves the manual clock on so that the earlier click on "plain" cannot count as the first of
  // the next pair.
  h.sched.advance(1s);
  h.click(h.center("plain"));
  h.click(h.center("plain"));
  // The single-tap handler does not wait to see whether a second click comes: the first click logs
  // "outer" at once, and the second logs "double" without another "outer".
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "double"}));
  log.clear();
  h.sched.advance(1s);
  h.click(h.center("plain"));
  EXPECT_EQ(log, (std::vector<std::string>{"outer"})) << "a slow second tap counts as one";
}

TEST(Input, ReleasingOutsideIsNoTap) {
  int taps = 0;
  Host h([&] {
    return hstack(VAlign::center, 0, {box(40, 40).on_tap([&] { ++taps; }).id("a"), box(40, 40).id("b")});
  });
  // Press and release are sent separately so that one gesture spans two views. A tap needs both
  // ends over the view that holds the handler.
  h.rt.pointer_down(h.center("a"));
  h.rt.pointer_up(h.center("b"));
  EXPECT_EQ(taps, 0);
}

TEST(Input, ButtonsSeeTheirPressedState) {
  // Gets one entry for each run of the style's body, so `back()` is the state of the latest build.
  // How many builds happen is left open.
  std::vector<bool> bodies;
  int presses = 0;
  ButtonStyle style{[&](const ButtonConfiguration& c) {
    bodies.push_back(c.pressed);
    return c.label;
  }};
  Host h([&] {
    return button(
               box(60, 20), [&] { ++presses; }, style)
        .id("b");
  });
  h.rt.pointer_down(h.center("b"));
  // The pressed look comes from building the style again, so the host must settle before the last
  // entry is read; until then it may be the one from before the press.
  h.settle();
  EXPECT_TRUE(bodies.back());
  h.rt.pointer_up(h.center("b"));
  h.settle();
  EXPECT_FALSE(bodies.back());
  EXPECT_EQ(presses, 1);
}

TEST(Input, HitTestingOffAndContentShape) {
  // One counter tells two views apart: the box with hit testing off would add 1, the dot adds 10.
  // An `over` of exactly 10 therefore means that only the dot was hit, and once.
  int under = 0, over = 0;
  Host h([&] {
    return zstack(
        Alignment::center(),
        {box(100, 100).on_tap([&] { ++under; }).id("under"),
         box(100, 100).on_tap([&] { ++over; }).allows_hit_testing(false),
         // A spacer draws nothing and takes no click, unless given a shape.
         spacer().frame(20, 20).content_shape(Shape::circle()).on_tap([&] { over += 10; }).id("dot")});
  });
  // The dot is centred and covers 40 to 60 of the 100-wide box, so a point 5 in from the corner
  // misses it. There the topmost box has hit testing off, and the click must fall through to
  // "under".
  const Point corner = h.rt.frame_of("under")->origin() + Point{5, 5};
  h.click(corner);
  EXPECT_EQ(under, 1);
  EXPECT_EQ(over, 0);
  h.click(h.center("dot"));
  EXPECT_EQ(over, 10);
  // The circle's corner is outside the shape.
  Rect dot = h.rt.frame_of("dot").value();
  // Inside the dot's frame but outside its circle: the point is 9 across and 9 down from the
  // centre, about 12.7 away, and the radius is 10. The click goes on down to "under".
  h.click({dot.x + 1, dot.y + 1});
  EXPECT_EQ(under, 2);
}

TEST(Input, HoverEntersAndLeaves) {
  std::vector<std::string> log;
  Host h([&] {
    return hstack(VAlign::center, 0,
                  {box(40, 40).on_hover([&](bool in) { log.push_back(in ? "a+" : "a-"); }).id("a"),
                   box(40, 40).id("b")});
  });
  h.rt.pointer_move(h.center("a"));
  // A move within the same view must add nothing to the log; only crossing its edge does.
  h.rt.pointer_move(h.center("a") + Point{1, 1});
  h.rt.pointer_move(h.center("b"));
  h.rt.pointer_move(h.center("a"));
  // Leaving the window must end the hover as a move to another view does, which gives the last
  // "a-".
  h.rt.pointer_leave();
  EXPECT_EQ(log, (std::vector<std::string>{"a+", "a-", "a+", "a-"}));
}

TEST(Input, DropTargetsSetTheirTargetedBindingAndTakeFiles) {
  // Held by the test and not by a component, so it can be read directly after each drag event.
  State<bool> targeted = State<bool>::detached(false);
  std::vector<std::string> got;
  Host h([&] {
    return hstack(VAlign::center, 0,
                  {box(40, 40)
                       .on_drop(
                           [&](const DropInfo& d) {
                             got = d.uris;
                             return true;
                           },
                           targeted)
                       .id("drop"),
                   box(40, 40).id("other")});
  });
  EXPECT_TRUE(h.rt.drag_motion(h.center("drop"), {"file:///tmp/a.txt"}));
  EXPECT_TRUE(targeted.get());
  EXPECT_FALSE(h.rt.drag_motion(h.center("other"), {"file:///tmp/a.txt"}));
  EXPECT_FALSE(targeted.get());
  EXPECT_FALSE(h.rt.drop(h.center("other"), {"file:///tmp/a.txt"}));
  // Puts the binding back to true first. Without this step it would still be false from the move
  // over "other", and the last check would pass even if a drop cleared nothing.
  h.rt.drag_motion(h.center("drop"), {"file:///tmp/a.txt"});
  EXPECT_TRUE(h.rt.drop(h.center("drop"), {"file:///tmp/a.txt", "file:///tmp/b.png"}));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_FALSE(targeted.get()) << "a finished drop clears the binding";
}

TEST(Input, ADropTargetHearsADragComeAndGoOnce) {
  std::vector<std::string> log;
  Host h([&] {
    return hstack(VAlign::center, 0,
                  {box(40, 40)
                       .on_drop(
                           [&](const DropInfo& d) {
                             log.push_back("drop " + d.uris.at(0));
                             return true;
                           },
                           [&](bool over) { log.push_back(over ? "over" : "gone"); })
                       .id("drop"),
                   box(40, 40).id("other")});
  });
  const std::vector<std::string> file{"file:///tmp/a.txt"};
  h.rt.drag_motion(h.center("drop"), file);
  h.rt.drag_motion(h.center("drop") + Point{2, 2}, file);  // still over it: nothing new
  h.rt.drag_motion(h.center("other"), file);
  h.rt.drag_motion(h.center("drop"), file);
  h.rt.drag_leave();
  h.rt.drag_leave();  // already gone
  h.rt.drag_motion(h.center("drop"), file);
  h.rt.drop(h.center("drop"), file);
  // On a drop, the target hears "gone" before its handler gets the files, so the handler runs with
  // the drag already over.
  EXPECT_EQ(log, (std::vector<std::string>{"over", "gone", "over", "gone", "over", "gone",
                                           "drop file:///tmp/a.txt"}));
}

TEST(Input, MenusHelpAndScrolling) {
  // Each string is both the row's text and its key in `for_each`, which is why `frame_of("linha
  // 5")` finds a row. Twenty rows of 20 make 400 of content in a port of 80, so the offset runs
  // from 0 to 320.
  std::vector<std::string> rows;
  for (int i = 0; i < 20; ++i) rows.push_back("linha " + std::to_string(i));
  ScrollProxy* proxy = nullptr;
  Host h([&] {
    return vstack(HAlign::center, 0,
                  {box(200, 20)
                       .help("Abrir")
                       .context_menu([] {
                         return std::vector<MenuItem>{{"Sair", [] {}}};
                       })
                       .id("top"),
                   scroll_reader([&](ScrollProxy& p) {
                     // Kept from inside the body so that the test can scroll by row id once the
                     // tree stands; a later build sets it again.
                     proxy = &p;
                     return scroll_view(
                                Axis::vertical,
                                vstack(HAlign::leading, 0,
                                       for_each(
                                           rows, [](const std::string& r) { return r; },
                                           [](const std::string& r) { return text(r).frame(200, 20); })))
                         .frame(200, 80)
                         .id("scroll");
                   })});
  });
  EXPECT_EQ(h.rt.tooltip_at(h.center("top")), "Abrir");
  auto menu = h.rt.context_menu_at(h.center("top"));
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].title, "Sair");
  EXPECT_TRUE(h.rt.context_menu_at(h.center("scroll")).empty());
  const double first_y = h.rt.frame_of("linha 0").value().y;
  h.rt.scroll(h.center("scroll"), 0, 30);
  h.settle();
  // A positive scroll moves the content up, so the row's y falls by the same 30.
  EXPECT_EQ(h.rt.frame_of("linha 0").value().y, first_y - 30);
  h.rt.scroll(h.center("scroll"), 0, 10000);
  h.settle();
  Rect last = h.rt.frame_of("linha 19").value();
  Rect port = h.rt.frame_of("scroll").value();
  EXPECT_EQ(last.max_y(), port.max_y()) << "scrolling stops at the end";
  ASSERT_NE(proxy, nullptr);
  // Row 5 starts at 5 × 20 = 100, which is within the range of 320, so its top can meet the top of
  // the port exactly.
  proxy->scroll_to("linha 5", UnitPoint::top());
  h.settle();
  EXPECT_EQ(h.rt.frame_of("linha 5").value().y, port.y);
  // Putting row 0's bottom at the port's bottom would need an offset of 20 - 80 = -60. It is held
  // at 0, so the row stays at the top.
  proxy->scroll_to("linha 0", UnitPoint::bottom());
  h.settle();
  EXPECT_EQ(h.rt.frame_of("linha 0").value().y, port.y) << "cannot scroll before the start";
}

TEST(Input, TextFieldTakesTypingAndSubmitsOnReturn) {
  State<std::string> draft = State<std::string>::detached("");
  State<bool> focused = State<bool>::detached(false);
  int submits = 0;
  Host h([&] {
    return text_field(draft, {.placeholder = "Pergunte algo…",
                              .min_lines = 1,
                              .max_lines = 3,
                              .on_submit = [&] { ++submits; },
                              .focused = focused})
        .frame(160, std::nullopt)
        .id("field");
  });
  // Measured while the draft is empty, as the unit for the heights below. Those are compared with
  // a small tolerance, since they need not be exact multiples.
  const double one_line = h.rt.frame_of("field")->height;
  h.click(h.center("field"));
  EXPECT_TRUE(focused.get());
  h.rt.type_text("olá");
  // One backspace takes away the whole "á", which is two bytes in UTF-8; dropping a single byte
  // would leave broken text.
  h.rt.key_backspace();
  EXPECT_EQ(draft.get(), "ol");
  // With `true`, return puts a line break in the draft and does not submit; the final count of one
  // submit, after the plain return, confirms it.
  h.rt.key_return(true);
  h.rt.type_text("mundo");
  EXPECT_EQ(draft.get(), "ol\nmundo");
  // The draft lives outside any component, so the test itself asks for a new build before it
  // measures the field.
  h.rt.invalidate();
  h.settle();
  EXPECT_NEAR(h.rt.frame_of("field")->height, 2 * one_line, 2) << "grows a line";
  draft.set("a\nb\nc\nd\ne");
  h.rt.invalidate();
  h.settle();
  EXPECT_NEAR(h.rt.frame_of("field")->height, 3 * one_line, 3) << "at most three lines";
  h.rt.key_return();
  EXPECT_EQ(submits, 1);
  ASSERT_EQ(h.rt.text_fields().size(), 1u);
  EXPECT_TRUE(h.rt.text_fields()[0].focused);
}

TEST(Input, SettingAFocusBindingGivesItsFieldTheKeyboard) {
  // These are empty until the component's body has run, since its scope makes the states. The
  // copies share their value with the field's own, so setting one here reaches the field.
  std::optional<State<bool>> first_focus, second_focus;
  std::optional<State<std::string>> second_text;
  Host h([&] {
    return component([&](Scope& s) {
      auto first = s.state<std::string>("");
      auto second = s.state<std::string>("");
      first_focus = s.state(false);
      second_focus = s.state(false);
      second_text = second;
      return vstack(HAlign::leading, 10,
                    {text_field(first, {.focused = first_focus}).frame(160, std::nullopt).id("first"),
                     text_field(second, {.focused = second_focus}).frame(160, std::nullopt).id("second"),
                     box(40, 40).id("elsewhere")});
    });
  });
  second_focus->set(true);
  h.settle();
  h.rt.type_text("oi");
  EXPECT_EQ(second_text->get(), "oi") << "the keyboard went to the field whose binding was set";
  // Only the first binding is set. The second must be cleared by the runtime when the keyboard
  // moves, not by the test.
  first_focus->set(true);
  h.settle();
  EXPECT_FALSE(second_focus->get()) << "the field that lost the keyboard hears it";
  ASSERT_EQ(h.rt.text_fields().size(), 2u);
  EXPECT_TRUE(h.rt.text_fields()[0].focused);
  // A click on a view that takes no typing removes the keyboard from both fields, and the bindings
  // show it without a settle.
  h.click(h.center("elsewhere"));
  EXPECT_FALSE(first_focus->get());
  EXPECT_FALSE(second_focus->get());
}

TEST(Input, AccessibilityTreeSkipsHiddenSubtrees) {
  Host h([&] {
    return vstack({text("Início"), text("Segredo").accessibility_hidden(), button(text("Enviar"), [] {}),
                   box(10, 10).accessibility_label("Orbe")});
  });
  std::vector<std::string> seen;
  for (const auto& n : h.rt.accessibility_tree()) seen.push_back(n.role + ":" + n.label);
  // The button's inner text does not appear as a node of its own; it serves only as the button's
  // name.
  EXPECT_EQ(seen, (std::vector<std::string>{"text:Início", "button:Enviar", "group:Orbe"}));
}

TEST(Input, EveryTextButtonAndFieldIsNamedByDefault) {
  struct Case {
    const char* name;
    // A function and not a finished view, because the host takes a body that it can build from.
    std::function<View()> view;
    std::vector<std::string> expected;  // role:label
  };
  State<std::string> draft = State<std::string>::detached("");
  auto pill = [](View label) { return button(std::move(label), [] {}); };
  const std::vector<Case> cases{
      {"a text by its string", [] { return text("Conversas recentes"); }, {"text:Conversas recentes"}},
      {"styled runs read as one string",
       [] {
         AttributedString s;
         s.runs = {{.text = "Setembro fechou em "}, {.text = "R$ 184,2 mil", .strong = true}};
         return text(s);
       },
       {"text:Setembro fechou em R$ 184,2 mil"}},
      {"a button by its label's texts",
       [&] {
         // The symbol adds nothing to the name, and the two texts are joined with a space.
         return pill(hstack({symbol("arrow.up.right"), text("Abrir"), text("painel")}));
       },
       {"button:Abrir painel"}},
      {"a bare symbol button by its help text",
       [&] { return pill(symbol("gearshape.fill")).help("Configurações"); },
       {"button:Configurações"}},
      {"help given to the symbol inside the label",
       [&] { return pill(symbol("mic.fill").help("Conversar por voz nesta conversa")); },
       {"button:Conversar por voz nesta conversa"}},
      {"help around a row names each bare button in it",
       [&] {
         // Help passes down only to a button that has no name of its own; the text beside it keeps
         // its string.
         return hstack({pill(symbol("mic.fill")), text("Linha")}).help("Dois cliques: abrir");
       },
       {"button:Dois cliques: abrir", "text:Linha"}},
      {"a button with text keeps its text over its help",
       [&] { return pill(text("Limpar")).help("Tira os arquivos"); },
       {"button:Limpar"}},
      {"a text field by its placeholder",
       [&] { return text_field(draft, {.placeholder = "Pergunte algo…"}); },
       {"text field:Pergunte algo…"}},
      {"a label on a button wins",
       [&] { return pill(text("OK")).accessibility_label("Confirmar"); },
       {"button:Confirmar"}},
      {"a label around a field names the field",
       [&] {
         // With a single field inside, the label goes through the padding to the field, which
         // keeps its role. Around several views, as in the next case, it replaces them with one
         // group node.
         return text_field(draft, {.placeholder = "Pergunte"}).padding(8).accessibility_label("Pergunta");
       },
       {"text field:Pergunta"}},
      {"a label around several views names them as a group",
       [&] {
         return hstack({text("a"), text("b")}).accessibility_label("Par");
       },
       {"group:Par"}},
      {"a label on a drawing names it",
       [] { return canvas_view([](Canvas&, Size) {}).accessibility_label("Orbe"); },
       {"group:Orbe"}},
      {"hidden views are left out",
       [&] {
         return vstack({text("Início"), text("Segredo").accessibility_hidden(), pill(text("Enviar"))});
       },
       {"text:Início", "button:Enviar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each case, so no tree or focus carries over from the one before.
    Host h(c.view, {300, 200});
    std::vector<std::string> seen;
    for (const auto& n : h.rt.accessibility_tree()) seen.push_back(n.role + ":" + n.label);
    EXPECT_EQ(seen, c.expected);
  }
  // A field's node carries the field's id, so a host can name its own widget for it.
  Host h([&] { return text_field(draft, {.placeholder = "Pergunte"}); });
  ASSERT_EQ(h.rt.text_fields().size(), 1u);
  // The size checks stop the test before `[0]` could read an empty list.
  ASSERT_EQ(h.rt.accessibility_tree().size(), 1u);
  EXPECT_EQ(h.rt.accessibility_tree()[0].field, h.rt.text_fields()[0].id);
}

TEST(Input, ScrollingBothWaysWithIndicators) {
  std::string code;
  for (int i = 0; i < 30; ++i)
    code += "linha " + std::to_string(i) + " de um código bem comprido que não quebra\n";
  Host h([&] {
    // `fixed_size` keeps the lines at their natural width, so the content is wider than the port
    // and there is something to scroll sideways.
    return scroll_view_both(text(code).font(Font::system(11).monospaced()).fixed_size().id("code"), true)
        .frame(150, 80)
        .id("port");
  });
  const Rect start = h.rt.frame_of("code").value();
  const Rect port = h.rt.frame_of("port").value();
  EXPECT_GT(start.width, port.width) << "lines never wrap";
  h.rt.scroll(port.center(), 40, 25);
  h.settle();
  Rect moved = h.rt.frame_of("code").value();
  EXPECT_EQ(moved.x, start.x - 40);
  EXPECT_EQ(moved.y, start.y - 25);
  // Each axis is limited by itself: far too much to the left stops at the start, far too much down
  // stops at the end.
  h.rt.scroll(port.center(), -1000, 100000);
  h.settle();
  moved = h.rt.frame_of("code").value();
  EXPECT_EQ(moved.x, port.x);
  EXPECT_EQ(moved.max_y(), port.max_y());
  // Scrolled to the bottom-left: the vertical bar sits at the bottom of the trailing edge, the horizontal
  // one at the start of the bottom edge.
  auto img = *render(h.rt, 1);
  // At scale 1 a frame coordinate is also a pixel index. The alpha shows whether a bar was painted
  // there; the next check reads the same column near the top, where the bar must be absent.
  EXPECT_GT(img.pixel(int(port.max_x() - 3.5), int(port.max_y() - 8)).alpha, 0.2);
  EXPECT_EQ(img.pixel(int(port.max_x() - 3.5), int(port.y + 2)).alpha, 0);
  EXPECT_GT(img.pixel(int(port.x + 6), int(port.max_y() - 3.5)).alpha, 0.2);
}
