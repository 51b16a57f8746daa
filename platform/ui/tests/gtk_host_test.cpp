// The GTK host in a real window under Xvfb: real X input through XTest — a click on a button, typing
// into the text field, a file dragged from another window onto a drop target — then the results, the
// accessibility tree and a screenshot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "gtk_test_loop.h"
#include "qv/manual_scheduler.h"
#include "qv/testing/drag_source.h"
#include "qv/ui/gtk_host.h"
#include "qv/ui/offscreen.h"
#include "xtest_input.h"

using namespace qv::ui;

namespace {

// Real pointer and keyboard input through the X server.
struct X {
  void move(Point p) { xtest_move(int(p.x), int(p.y)); }
  void button(bool down) { xtest_button(down); }
  void click(Point p) {
    move(p);
    pump(60);
    button(true);
    pump(60);
    button(false);
    pump(60);
  }
  void key(const char* name, bool shift = false) {
    xtest_key(name, shift);
    pump(30);
  }
};

void collect_names(AtkObject* o, std::vector<std::string>& out, int depth = 0) {
  if (!o || depth > 12) return;
  if (const char* n = atk_object_get_name(o); n && *n) out.emplace_back(n);
  for (int i = 0; i < atk_object_get_n_accessible_children(o); ++i) {
    AtkObject* c = atk_object_ref_accessible_child(o, i);
    collect_names(c, out, depth + 1);
    if (c) g_object_unref(c);
  }
}

// The object named `name` in the accessible tree under `o` (a reference the caller drops), or null.
AtkObject* find_named(AtkObject* o, const std::string& name, int depth = 0) {
  if (!o || depth > 12) return nullptr;
  if (const char* n = atk_object_get_name(o); n && n == name) return ATK_OBJECT(g_object_ref(o));
  for (int i = 0; i < atk_object_get_n_accessible_children(o); ++i) {
    AtkObject* c = atk_object_ref_accessible_child(o, i);
    AtkObject* found = find_named(c, name, depth + 1);
    if (c) g_object_unref(c);
    if (found) return found;
  }
  return nullptr;
}

// The texts of the labels in the mapped pop-up windows (tooltips, menus): what GTK lays out for us.
void collect_labels(GtkWidget* w, std::vector<std::string>& out) {
  if (GTK_IS_LABEL(w)) {
    out.emplace_back(gtk_label_get_text(GTK_LABEL(w)));
    return;
  }
  if (!GTK_IS_CONTAINER(w)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* c = children; c; c = c->next) collect_labels(GTK_WIDGET(c->data), out);
  g_list_free(children);
}
std::vector<std::string> pop_up_labels() {
  std::vector<std::string> out;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    GtkWidget* top = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(top) && gtk_window_get_window_type(GTK_WINDOW(top)) == GTK_WINDOW_POPUP)
      collect_labels(top, out);
  }
  g_list_free(tops);
  return out;
}

}  // namespace

TEST(GtkHost, ClickTypeDropAndLook) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  int clicks = 0;
  std::vector<std::string> dropped;
  State<bool> targeted = State<bool>::detached(false);
  State<std::string> draft = State<std::string>::detached("");
  std::vector<std::string> submitted;
  auto root = [&] {
    ButtonStyle pill{[](const ButtonConfiguration& c) {
      return c.label.font(Font::system(12, FontWeight::semibold))
          .padding(EdgeInsets::horizontal(12))
          .frame(std::nullopt, 28)
          .background(fill(Shape::capsule(), Color::white(c.pressed ? 0.2 : 0.12)))
          .opacity(c.pressed ? 0.8 : 1);
    }};
    return vstack(
               HAlign::leading, 12,
               {hstack(VAlign::center, 8,
                       {symbol("sparkles").font(Font::system(14)).foreground(Color::rgb(0.62, 0.52, 0.98)),
                        text("Painel de teste").font(Font::system(15, FontWeight::semibold)), spacer(),
                        button(
                            text("Cliques: " + std::to_string(clicks)), [&] { ++clicks; }, pill)
                            .id("button")}),
                text(targeted.get() ? "Solte aqui!" : (dropped.empty() ? "Arraste um arquivo" : dropped[0]))
                    .foreground(Color::white(0.6))
                    .frame_flex(std::nullopt, kInfinity, 60, 60)
                    .background(fill(Shape::rounded_rect(12), Color::white(targeted.get() ? 0.15 : 0.07)))
                    .on_drop(
                        [&](const DropInfo& d) {
                          dropped = d.uris;
                          return true;
                        },
                        targeted)
                    .id("drop"),
                text_field(draft, {.placeholder = "Pergunte algo…",
                                   .max_lines = 3,
                                   .on_submit =
                                       [&] {
                                         submitted.push_back(draft.get());
                                         draft.set("");
                                       }})
                    .padding(8)
                    .background(fill(Shape::rounded_rect(10), Color::white(0.07)))
                    .id("field")})
        .padding(16)
        .background(fill(Shape::rounded_rect(20), Color::black()))
        .frame(400, 240);
  };
  GtkViewWindow win(*sched, root, {.title = "ui-test", .size = {400, 240}, .decorated = false});
  // Redraws follow the observed values the test changes by hand.
  auto refresh = [&] { win.runtime().invalidate(); };
  win.move({100, 100});
  win.show();
  gtk_window_present(GTK_WINDOW(win.native_window()));
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  pump(200);
  const Point at = origin_of(static_cast<GtkWidget*>(win.native_window()));
  X x;

  // A click on the button.
  const Rect button = win.runtime().frame_of("button").value();
  x.click(at + button.center());
  refresh();
  EXPECT_TRUE(pump_until([&] { return clicks == 1; }));

  // Typing into the field (a real GtkTextView at the field's frame), Return submits.
  const Rect field = win.runtime().frame_of("field").value();
  x.click(at + field.center());
  pump(100);
  for (const char* k : {"o", "l", "a"}) x.key(k);
  EXPECT_TRUE(pump_until([&] { return draft.get() == "ola"; }))
      << draft.get() << " focus " << gtk_window_has_toplevel_focus(GTK_WINDOW(win.native_window()));
  x.key("Return");
  EXPECT_TRUE(pump_until([&] { return submitted.size() == 1; }));
  EXPECT_EQ(submitted.empty() ? "" : submitted[0], "ola");

  // A file dragged from another window (a file manager stands in) onto the drop target.
  auto source = qv::testing::DragSourceWindow::uris(600, 100, {"file:///tmp/relatorio%20final.pdf"});
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source.window()); }));
  pump(200);
  const Point src{double(source.centre().first), double(source.centre().second)};
  const Point dst = at + win.runtime().frame_of("drop").value().center();
  x.move(src);
  pump(50);
  x.button(true);
  pump(50);
  for (int i = 1; i <= 20; ++i) {
    x.move(lerp(src, dst, i / 20.0));
    pump(30);
  }
  EXPECT_TRUE(pump_until([&] { return targeted.get(); }, 2000))
      << "the drop target is targeted while over it";
  x.button(false);
  EXPECT_TRUE(pump_until([&] { return !dropped.empty(); }));
  EXPECT_EQ(dropped, (std::vector<std::string>{"file:///tmp/relatorio%20final.pdf"}));
  EXPECT_FALSE(targeted.get());
  refresh();
  pump(300);

  // The views reach the accessibility tree.
  std::vector<std::string> names;
  collect_names(gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window())), names);
  EXPECT_NE(std::find(names.begin(), names.end(), "Painel de teste"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Cliques: 1"), names.end());

  // An idle window draws nothing more.
  pump(200);
  EXPECT_FALSE(win.runtime().needs_frame());
  const int frames = win.frames_drawn();
  pump(500);
  EXPECT_EQ(win.frames_drawn(), frames);

  // A screenshot of the real window.
  GdkWindow* root_window = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root_window, int(at.x), int(at.y), 400, 240);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot, QV_UI_TEST_OUT "/gtk_host_window.png", "png", nullptr, nullptr));
  g_object_unref(shot);
}

// Frames in which only drawing changes (a timeline animating) leave the accessible tree as it was; a label
// built anew gives it again, with the new name.
TEST(GtkHost, OnlyFramesThatChangeWhatItHoldsUpdateTheAccessibleTree) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  State<std::string> label;
  auto root = [&] {
    return vstack({timeline_view(1.0 / 60, false,
                                 [](const TimelineContext& c) {
                                   return color(Color::white(0.5 + 0.4 * std::sin(c.date * 6))).frame(40, 40);
                                 }),
                   component([&](Scope& s) {
                     label = s.state<std::string>("Pronto");
                     return text(label.get());
                   })});
  };
  GtkViewWindow win(*sched, root, {.title = "Acessível", .size = {200, 120}});
  win.show();
  auto names = [&] {
    std::vector<std::string> out;
    collect_names(gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window())), out);
    return out;
  };
  auto has = [&](const std::string& name) {
    const auto all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
  };
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 2 && has("Pronto"); }));
  const int syncs = win.accessibility_syncs();
  const int frames = win.frames_drawn();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() >= frames + 10; }));
  EXPECT_EQ(win.accessibility_syncs(), syncs) << "the timeline's frames only draw";

  AtkObject* before =
      find_named(gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window())), "Pronto");
  ASSERT_NE(before, nullptr);
  label.set("Respondendo");
  EXPECT_TRUE(pump_until([&] { return has("Respondendo"); }));
  EXPECT_FALSE(has("Pronto"));
  EXPECT_EQ(win.accessibility_syncs(), syncs + 1);
  // The label keeps its object, renamed, as a screen reader expects of a label whose text changes.
  EXPECT_STREQ(atk_object_get_name(before), "Respondendo");
  g_object_unref(before);
}

// A window that goes takes its accessible objects with it: each of them holds its parent, which holds
// them, so without the window breaking that cycle neither would ever be freed.
TEST(GtkHost, AWindowThatGoesFreesItsAccessibleObjects) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  GWeakRef node_ref, area_ref;
  {
    GtkViewWindow win(*sched, [] { return text("Pronto"); }, {.title = "Vai embora", .size = {200, 60}});
    win.show();
    AtkObject* top = gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window()));
    AtkObject* node = nullptr;
    ASSERT_TRUE(pump_until([&] { return (node = find_named(top, "Pronto")) != nullptr; }));
    g_weak_ref_init(&node_ref, node);
    g_weak_ref_init(&area_ref, atk_object_get_parent(node));
    g_object_unref(node);
  }
  pump(100);
  for (GWeakRef* ref : {&node_ref, &area_ref}) {
    auto* alive = static_cast<GObject*>(g_weak_ref_get(ref));
    EXPECT_EQ(alive, nullptr) << (alive ? G_OBJECT_TYPE_NAME(alive) : "");
    if (alive) g_object_unref(alive);
    g_weak_ref_clear(ref);
  }
}

// A tree that changes on every frame (a streamed answer) reaches a screen reader at most ten times a
// second, and its last change always does, once the interval has passed.
TEST(GtkHost, TheAccessibleTreeFollowsAtMostTenTimesASecondAndTakesTheLastChange) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  qv::ManualScheduler sched;
  State<std::string> label;
  auto root = [&] {
    return component([&](Scope& s) {
      label = s.state<std::string>("Pronto");
      return text(label.get());
    });
  };
  GtkViewWindow win(sched, root, {.title = "Ritmo", .size = {200, 80}});
  win.show();
  auto has = [&](const std::string& name) {
    std::vector<std::string> all;
    collect_names(gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window())), all);
    return std::find(all.begin(), all.end(), name) != all.end();
  };
  // The host's timers run on the test's clock; GTK's frames on their own.
  auto pump_until_with = [&](const std::function<bool()>& done) {
    return pump_until([&] {
      sched.run_ready();
      return done();
    });
  };
  ASSERT_TRUE(pump_until_with([&] { return has("Pronto"); }));
  sched.advance(std::chrono::seconds(1));
  const int syncs = win.accessibility_syncs();

  label.set("Um");
  ASSERT_TRUE(pump_until_with([&] { return has("Um"); })) << "a change after a quiet spell is given at once";
  EXPECT_EQ(win.accessibility_syncs(), syncs + 1);

  // Two more changes within the interval, each drawn in its own frame: the tree waits.
  for (const char* word : {"Dois", "Três"}) {
    const int frames = win.frames_drawn();
    label.set(word);
    ASSERT_TRUE(pump_until_with([&] { return win.frames_drawn() > frames; }));
    pump(50);
    sched.run_ready();
  }
  EXPECT_TRUE(has("Um"));
  EXPECT_EQ(win.accessibility_syncs(), syncs + 1);

  sched.advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(has("Três")) << "the last change arrives once the interval has passed";
  EXPECT_FALSE(has("Dois"));
  EXPECT_EQ(win.accessibility_syncs(), syncs + 2);
}

// Scrolling moves the views inside on screen without laying them out again; a screen reader is still told
// where they now are, whichever way the scroll came: the wheel, a scroll to a view, the end followed as the
// text grows. Still at most ten times a second, and the last position always arrives.
TEST(GtkHost, TheAccessibleExtentsFollowEveryScroll) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  qv::ManualScheduler sched;
  ScrollProxy* proxy = nullptr;
  State<int> lines;
  auto root = [&] {
    return scroll_reader([&](ScrollProxy& p) {
      proxy = &p;
      return scroll_view(Axis::vertical, component([&, p = &p](Scope& s) {
                           lines = s.state(30);
                           std::vector<View> rows;
                           for (int i = 0; i < lines.get(); ++i)
                             rows.push_back(text("Linha " + std::to_string(i))
                                                .frame(180, 20, Alignment::leading())
                                                .id("linha " + std::to_string(i)));
                           rows.push_back(color(Color::clear()).frame(180, 1).id("fim"));
                           return vstack(HAlign::leading, 0, std::move(rows))
                               .on_change(std::to_string(lines.get()),
                                          [p](const std::string&, const std::string&) {
                                            p->scroll_to("fim", UnitPoint::bottom());
                                          });
                         }))
          .frame(200, 100);
    });
  };
  GtkViewWindow win(sched, root, {.title = "Rolagem", .size = {200, 100}});
  win.move({100, 100});
  win.show();
  AtkObject* top = gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window()));
  // Where the views lay "Linha 5" out now, and what a screen reader is told (window coordinates).
  auto laid_out_y = [&]() -> std::optional<int> {
    for (const auto& n : win.runtime().accessibility_tree())
      if (n.label == "Linha 5") return int(n.frame.y);
    return std::nullopt;
  };
  auto told_y = [&]() -> std::optional<int> {
    AtkObject* o = find_named(top, "Linha 5");
    if (!o) return std::nullopt;
    gint x = 0, y = 0, w = 0, h = 0;
    atk_component_get_extents(ATK_COMPONENT(o), &x, &y, &w, &h, ATK_XY_WINDOW);
    g_object_unref(o);
    return y;
  };
  auto pump_until_with = [&](const std::function<bool()>& done, int ms = 5000) {
    return pump_until(
        [&] {
          sched.run_ready();
          return done();
        },
        ms);
  };
  ASSERT_TRUE(pump_until_with([&] { return told_y() && told_y() == laid_out_y(); }));
  ASSERT_NE(proxy, nullptr);
  const Point centre = origin_of(static_cast<GtkWidget*>(win.native_window())) + Point{100, 50};
  xtest_move(int(centre.x), int(centre.y));
  pump(60);

  struct Case {
    const char* name;
    std::function<void()> scroll;
  };
  const std::vector<Case> cases{
      {"the wheel", [] { xtest_wheel(true); }},
      {"a scroll to a view", [&] { proxy->scroll_to("linha 20"); }},
      {"the end followed as the text grows", [&] { lines.set(40); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sched.advance(std::chrono::seconds(1));
    const auto before = laid_out_y();
    c.scroll();
    ASSERT_TRUE(pump_until_with([&] { return laid_out_y() != before; })) << "the view did not scroll";
    // Text built and then scrolled to comes in two frames: the second waits for the interval.
    sched.advance(std::chrono::milliseconds(100));
    EXPECT_TRUE(pump_until_with([&] { return told_y() == laid_out_y(); }, 2000))
        << "told " << told_y().value_or(-1) << ", shown at " << laid_out_y().value_or(-1);
  }

  // Another scroll within the interval waits for it, and then arrives.
  const int syncs = win.accessibility_syncs();
  const auto told = told_y();
  xtest_wheel(false);
  ASSERT_TRUE(pump_until_with([&] { return laid_out_y() != told; }));
  pump(50);
  sched.run_ready();
  EXPECT_EQ(told_y(), told);
  EXPECT_EQ(win.accessibility_syncs(), syncs);
  sched.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(told_y(), laid_out_y()) << "the last position arrives once the interval has passed";
  EXPECT_EQ(win.accessibility_syncs(), syncs + 1);
}

// Changes that come faster than frames (the words of a streamed answer) and a timeline's ticks share one
// update a frame while the window shows: the tree is not built and laid out again for each of them.
TEST(GtkHost, ChangesBetweenTwoFramesShareOneUpdate) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  struct Words : Observable {
    int n = 0;
  } words;
  auto root = [&] {
    return vstack({timeline_view(1.0 / 60, false,
                                 [](const TimelineContext& c) {
                                   return color(Color::white(0.5 + 0.4 * std::sin(c.date * 6))).frame(40, 40);
                                 }),
                   component([&](Scope& s) {
                     s.observe(words);
                     return text("Palavras: " + std::to_string(words.n));
                   })});
  };
  GtkViewWindow win(*sched, root, {.title = "Palavras", .size = {200, 120}});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 2; }));
  // A word every 2 ms, from a timer of the loop, as a stream's deltas come.
  const guint feed = g_timeout_add(
      2,
      [](gpointer w) -> gboolean {
        auto* m = static_cast<Words*>(w);
        ++m->n;
        m->changed();
        return G_SOURCE_CONTINUE;
      },
      &words);
  const int builds = win.runtime().build_count(), frames = win.frames_drawn(), sent = words.n;
  pump(600);
  g_source_remove(feed);
  const int built = win.runtime().build_count() - builds, drawn = win.frames_drawn() - frames;
  ASSERT_GT(words.n - sent, 2 * drawn) << "the words come faster than frames";
  EXPECT_LE(built, drawn + 2) << built << " updates for " << drawn << " frames and " << words.n - sent
                              << " words";
}

// Frames whose work outlasts their period (a slow drawing) still let what is posted to the scheduler (stream
// lines, replies) run between them: a post waits for at most the frame under way and the next.
TEST(GtkHost, PostsRunBetweenFramesThatOutlastTheirPeriod) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  int frames = 0;
  auto root = [&] {
    return timeline_view(1.0 / 60, false, [&](const TimelineContext& c) {
      return canvas_view([&, date = c.date](Canvas& canvas, Size s) {
               ++frames;
               // Real work, not a sleep: the frame clock sees a frame that takes 30 ms.
               const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
               while (std::chrono::steady_clock::now() < until) {
               }
               canvas.fill(Path::rect({0, 0, s.width, s.height}),
                           Color::white(0.5 + 0.4 * std::sin(date * 6)));
             })
          .frame(40, 40);
    });
  };
  GtkViewWindow win(*sched, root, {.title = "Lento", .size = {120, 80}});
  win.show();
  // One iteration of the loop at a time: while frames come back to back the loop never runs dry.
  auto run_until = [](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
    return done();
  };
  ASSERT_TRUE(run_until([&] { return frames > 3; }));
  const int posted_at = frames;
  int ran_at = -1;
  sched->post([&] { ran_at = frames; });
  run_until([&] { return ran_at >= 0 || frames > posted_at + 20; });
  ASSERT_GE(ran_at, 0) << "the post waited behind " << frames - posted_at << " frames";
  EXPECT_LE(ran_at - posted_at, 2);
  EXPECT_TRUE(run_until([&] { return frames > ran_at + 2; })) << "frames go on after the post";
}

// Two things animating far apart are drawn again box by box; the window then shows exactly what a whole
// frame of the same tree, drawn offscreen, shows.
TEST(GtkHost, TwoAnimationsFarApartLeaveTheWindowAsAWholeFrameDrawsIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  double wall = 0;
  const auto orb = [](const TimelineContext& c) {
    return color(Color::rgb(0.9, std::fmod(0.15 * c.date, 1.0), 0.4)).frame(12, 12);
  };
  auto root = [&] {
    return zstack(Alignment::center(), {color(Color::rgb(0.1, 0.3, 0.2)).frame(200, 140),
                                        timeline_view(1.0 / 60, false, orb).offset(-80, -50),
                                        timeline_view(1.0 / 60, false, orb).offset(80, 50)});
  };
  const Size size{240, 160};
  GtkViewWindow win(*sched, root, {.title = "Dois orbes", .size = size});
  win.runtime().set_wall_clock([&] { return wall; });
  win.move({100, 100});
  win.show();
  // The orbs draw anew only when the date moves them: each step below is a frame of its own.
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  const int first = win.frames_drawn();
  for (int step = 1; step <= 4; ++step) {
    wall = step;
    pump(120);
  }
  const int frames = win.frames_drawn();
  pump(200);
  ASSERT_GE(frames - first, 4);

  const auto whole = render(win.runtime(), 1, Color::black());
  ASSERT_TRUE(whole);
  EXPECT_EQ(pixels_unlike(static_cast<GtkWidget*>(win.native_window()), *whole), 0);
}

namespace {

void find_text_view(GtkWidget* w, gpointer out) {
  if (GTK_IS_TEXT_VIEW(w)) *static_cast<GtkWidget**>(out) = w;
  if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), find_text_view, out);
}

std::string buffer_text(GtkWidget* view) {
  GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter a, b;
  gtk_text_buffer_get_bounds(buf, &a, &b);
  gchar* text = gtk_text_buffer_get_text(buf, &a, &b, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

}  // namespace

// A hosted field draws nothing of its text or focus in the tree, so the views setting them damage nothing;
// its widget still takes the text and the keyboard.
TEST(GtkHost, AHostedFieldTakesTheTextAndFocusTheViewsGiveIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  State<std::string> draft;
  State<bool> focused;
  auto root = [&] {
    return component([&](Scope& s) {
      draft = s.state<std::string>("Oi");
      focused = s.state(false);
      return text_field(draft, {.placeholder = "Pergunte algo…", .focused = focused})
          .frame(220, std::nullopt)
          .padding(10)
          .background(Color::black());
    });
  };
  GtkViewWindow win(*sched, root, {.title = "Campo", .size = {240, 60}});
  win.move({100, 100});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0; }));
  pump(150);
  GtkWidget* view = nullptr;
  find_text_view(static_cast<GtkWidget*>(win.native_window()), &view);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(buffer_text(view), "Oi");
  draft.set("Olá, tudo bem?");
  EXPECT_TRUE(pump_until([&] { return buffer_text(view) == "Olá, tudo bem?"; }, 2000)) << buffer_text(view);
  focused.set(true);
  EXPECT_TRUE(
      pump_until([&] { return gtk_window_get_focus(GTK_WINDOW(win.native_window())) == view; }, 2000));
}

// ATK takes names as C strings: a NUL in a text (JSON lets a server send U+0000) reaches a screen reader
// as U+FFFD, with what follows it.
TEST(GtkHost, ANulInATextDoesNotCutItsAccessibleName) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  State<std::string> label;
  auto root = [&] {
    return component([&](Scope& s) {
      label = s.state<std::string>(std::string("a\0b c fim", 9));
      return text(label.get());
    });
  };
  GtkViewWindow win(*sched, root, {.title = "Nome", .size = {200, 60}});
  win.show();
  AtkObject* top = gtk_widget_get_accessible(static_cast<GtkWidget*>(win.native_window()));
  auto named = [&](const std::string& name) {
    AtkObject* o = find_named(top, name);
    if (o) g_object_unref(o);
    return o != nullptr;
  };
  EXPECT_TRUE(pump_until([&] { return named("a\uFFFDb c fim"); }));
  // A renamed object takes the new name whole as well.
  label.set(std::string("x\0y fim", 7));
  EXPECT_TRUE(pump_until([&] { return named("x\uFFFDy fim"); }));
}

// GTK's clipboard keeps a C string: a text holding a NUL (JSON lets a server send U+0000), selected with a
// triple click and copied with Ctrl+C, goes whole, the NUL as U+FFFD, to the clipboard and to the primary
// selection alike.
TEST(GtkHost, CopyingATextWithANulCopiesAllOfIt) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  qv::ManualScheduler sched;  // the three clicks count together on the test's clock
  const std::string held("antes\0depois do nulo", 20);
  auto root = [&] { return text(held).text_selection().id("t").padding(10); };
  GtkViewWindow win(sched, root, {.title = "Copiar", .size = {240, 60}});
  win.move({100, 100});
  win.show();
  win.focus();
  auto pump_until_with = [&](const std::function<bool()>& done) {
    return pump_until([&] {
      sched.run_ready();
      return done();
    });
  };
  ASSERT_TRUE(pump_until_with([&] { return win.frames_drawn() > 0 && win.runtime().frame_of("t"); }));
  pump(100);
  const Point at =
      origin_of(static_cast<GtkWidget*>(win.native_window())) + win.runtime().frame_of("t")->center();
  xtest_move(int(at.x), int(at.y));
  pump(60);
  for (int i = 0; i < 3; ++i) {
    xtest_button(true);
    pump(30);
    xtest_button(false);
    pump(30);
  }
  ASSERT_TRUE(pump_until_with([&] { return win.runtime().selected_text() == held; }))
      << win.runtime().selected_text();
  xtest_chord("Control_L", "c");

  // The bytes offered as UTF-8 text, as a program pasting them asks for them.
  auto offered = [](GdkAtom selection) {
    std::string out;
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(gtk_clipboard_get(selection),
                                                             gdk_atom_intern_static_string("UTF8_STRING"));
    if (!data) return out;
    if (const guchar* bytes = gtk_selection_data_get_data(data);
        bytes && gtk_selection_data_get_length(data) > 0)
      out.assign(reinterpret_cast<const char*>(bytes), std::size_t(gtk_selection_data_get_length(data)));
    gtk_selection_data_free(data);
    return out;
  };
  const std::string copied = "antes\uFFFDdepois do nulo";
  std::string clipboard;
  EXPECT_TRUE(pump_until_with([&] {
    clipboard = offered(GDK_SELECTION_CLIPBOARD);
    return clipboard == copied;
  })) << clipboard;
  EXPECT_EQ(offered(GDK_SELECTION_PRIMARY), copied) << "the primary selection holds the same text";
}

// A help text can be a server's (an error message it sent), and so can a menu item's title: GTK lays those
// out with Pango too, so they reach it with the controls of a paragraph that nests too deep flattened into
// word joiners, as the kit's own texts do.
TEST(GtkHost, TooltipsAndMenuItemsGetDeeplyNestedBidiControlsFlattened) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  std::string deep = "\u05d0\u05d1\u05d2", flat = deep;
  for (int i = 0; i < 63; ++i) {
    deep += "\u202a\u2067\u0661\u2069 ";
    flat += "\u2060\u2060\u0661\u2060 ";
  }
  auto root = [&] {
    return text("ajuda").padding(20).id("t").help(deep).context_menu([&] {
      return std::vector<MenuItem>{{deep, [] {}}};
    });
  };
  GtkViewWindow win(*sched, root, {.title = "Ajuda", .size = {200, 100}});
  win.move({100, 100});
  win.show();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0 && win.runtime().frame_of("t"); }));
  const Point at =
      origin_of(static_cast<GtkWidget*>(win.native_window())) + win.runtime().frame_of("t")->center();
  auto shown = [&](const std::string& label) {
    const auto labels = pop_up_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
  };
  xtest_move(int(at.x), int(at.y));
  pump(60);
  xtest_move(int(at.x) + 2, int(at.y));
  EXPECT_TRUE(pump_until([&] { return shown(flat); })) << "the tooltip";
  EXPECT_FALSE(shown(deep));

  xtest_button(true, 3);
  pump(30);
  xtest_button(false, 3);
  EXPECT_TRUE(pump_until([&] {
    GList* tops = gtk_window_list_toplevels();
    bool menu = false;
    for (GList* l = tops; l; l = l->next)
      menu = menu ||
             (gtk_widget_get_mapped(GTK_WIDGET(l->data)) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(l->data))));
    g_list_free(tops);
    return menu && shown(flat);
  })) << "the menu item";
  EXPECT_FALSE(shown(deep));
  xtest_key("Escape", false);
  pump(60);
}

// The two presses of a double click, made a few milliseconds apart by the X server's clock, are handled
// 400 ms apart: the tap of the first keeps the main loop busy that long, as a heavy update does. They still
// count as a double click, by the events' own times: the word is selected and the double tap runs.
TEST(GtkHost, APressHandledLateCountsByTheTimeItWasMade) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto sched = qv::make_glib_scheduler();
  std::vector<std::string> taps;
  auto root = [&] {
    return text("alpha beta gamma")
        .font(Font::system(14, FontWeight::regular, FontDesign::monospaced))
        .fixed_size()
        .id("t")
        .text_selection()
        .on_tap([&] {
          taps.push_back("one");
          g_usleep(400 * 1000);  // busy
        })
        .on_tap([&] { taps.push_back("two"); }, 2)
        .padding(20);
  };
  GtkViewWindow win(*sched, root, {.title = "Cliques", .size = {240, 60}});
  win.move({100, 100});
  win.show();
  win.focus();
  ASSERT_TRUE(pump_until([&] { return win.frames_drawn() > 0 && win.runtime().frame_of("t"); }));
  pump(100);
  const Rect t = *win.runtime().frame_of("t");
  const Point at =
      origin_of(static_cast<GtkWidget*>(win.native_window())) + Point{t.x + t.width * 7.5 / 16, t.mid_y()};
  xtest_move(int(at.x), int(at.y));
  pump(60);
  // Sent together: the server stamps them within a few milliseconds; the window reads them as they come.
  for (bool down : {true, false, true, false}) xtest_button(down);
  EXPECT_TRUE(pump_until([&] { return taps.size() >= 2; }));
  EXPECT_EQ(taps, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(win.runtime().selected_text(), "beta");
}
