// A representative open panel for benchmarks: a navigation row, a card with status and progress,
// a list of recent conversations and a grid of shortcuts — about 150 views, most of them text.
#pragma once

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "qv/manual_scheduler.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "qv/ui/view.h"

namespace qv::ui::bench {

// A circle that breathes on a timeline at 60 frames per second, as the orb of a running answer does.
inline View breathing_orb() {
  return timeline_view(1.0 / 60, false, [](const TimelineContext& t) {
    const double phase = std::fmod(t.date, 2.0) * M_PI;
    return canvas_view([phase](Canvas& c, Size s) {
      const double r = s.width / 2 * (0.8 + 0.2 * std::sin(phase));
      c.fill(Path::ellipse({s.width / 2 - r, s.height / 2 - r, 2 * r, 2 * r}), Color::rgb(0.24, 0.72, 0.47));
    });
  });
}

// One frame 1/60 s after the last: the runtime brought up to date and drawn whole into `img`.
inline void next_frame(qv::ManualScheduler& sched, ViewRuntime& rt, const OffscreenImage& img) {
  sched.advance(std::chrono::microseconds(16667));
  rt.update();
  Canvas c = img.canvas();
  rt.draw(c);
}

// The open panel on a chat, 660 × 300 points: a title row with the breathing orb above `conversation`.
inline View open_chat(View conversation) {
  return vstack(HAlign::leading, 8,
                {hstack(VAlign::center, 8,
                        {breathing_orb().frame(20, 20),
                         text("Conversa").font(Font::system(12, FontWeight::semibold)), spacer()}),
                 std::move(conversation)})
      .padding(12)
      .frame(660, 300)
      .background(fill(Shape::rounded_rect(26), Color::black()));
}

inline View panel_tree(int generation) {
  const Color faint = Color::white(0.35), dim = Color::white(0.6), card = Color::white(0.07);
  std::vector<View> nav;
  for (const char* s : {"house.fill", "list.bullet", "bubble.left.fill", "tray.and.arrow.down", "waveform"})
    nav.push_back(symbol(s).font(Font::system(13)).foreground(faint).frame(28, 28));
  nav.push_back(spacer());
  nav.push_back(text("Vesk").font(Font::system(12, FontWeight::semibold)));
  std::vector<View> rows;
  for (int i = 0; i < 12; ++i) {
    rows.push_back(
        hstack(VAlign::center, 8,
               {symbol("bubble.left").font(Font::system(11)).foreground(faint),
                vstack(HAlign::leading, 2,
                       {text("Conversa número " + std::to_string(i + generation % 3)).line_limit(1),
                        text("Última mensagem de exemplo com algum texto para medir")
                            .font(Font::system(11))
                            .foreground(dim)
                            .line_limit(1)}),
                spacer(), text(std::to_string(i + 1) + " min").font(Font::system(10)).foreground(faint)})
            .padding(EdgeInsets::vertical(4))
            .id("row" + std::to_string(i)));
  }
  std::vector<View> shortcuts;
  for (int i = 0; i < 6; ++i)
    shortcuts.push_back(vstack(HAlign::center, 4,
                               {symbol("sparkles").font(Font::system(14)),
                                text("Atalho " + std::to_string(i)).font(Font::system(10))})
                            .frame_flex(std::nullopt, kInfinity, 48, 48)
                            .background(fill(Shape::rounded_rect(10), card)));
  View status = hstack(VAlign::center, 10,
                       {canvas_view([](Canvas& c, Size s) {
                          c.fill(Path::ellipse({0, 0, s.width, s.height}), Color::rgb(0.24, 0.72, 0.47));
                        }).frame(36, 36),
                        vstack(HAlign::leading, 4,
                               {text("Respondendo…").font(Font::system(13, FontWeight::semibold)),
                                text("Lendo **arquivos** e `código`").foreground(dim).line_limit(2),
                                color(Color::rgb(0.24, 0.72, 0.47)).frame(120 + generation % 40, 4)}),
                        spacer()})
                    .padding(12)
                    .background(fill(Shape::rounded_rect(14), card));
  return vstack(HAlign::leading, 10,
                {hstack(VAlign::center, 4, nav), status,
                 hstack(VAlign::top, 12,
                        {scroll_view(Axis::vertical, vstack(HAlign::leading, 0, rows)).frame(330, 190),
                         vgrid(2, 8, 8, shortcuts)})})
      .padding(16)
      .frame(660, 300)
      .background(fill(Shape::rounded_rect(26), Color::black()))
      .foreground(Color::white());
}

}  // namespace qv::ui::bench
