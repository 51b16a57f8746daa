/*
 * Draws the expanded answer from a LiveDetailValue snapshot, with buttons that call back into the
 * shared model, store and voice controller. LiveDetail builds the header and the steps panel
 * directly, but sizes the answer in a geometry reader once the available space is known. A scroll
 * reader inside it follows the text as it grows. ProgressBar is independent of the rest and relies
 * on progress_fill_width for a usable fill.
 */
#include "live_detail.h"

#include <cmath>

#include "markdown.h"
#include "panel_kit.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Animation;
using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::View;

// Positional initialization: the order must match the fields of LiveDetailValue, in which the
// title comes second and the text last.
LiveDetailValue live_detail_value(const VeskStore& store) {
  return {store.orb(), store.live_title(), store.live_running(), store.live_steps(), store.live_text()};
}

LiveDetailActions live_detail_actions(NotchModel& model, VeskStore& store, VoiceController& voice) {
  LiveDetailActions a;
  a.back = [&model] {
    ui::with_animation(Animation::spring(0.3, 1.0), [&] { model.set_card_expanded(false); });
  };
  a.stop = [&store] { store.interrupt(); };
  // Collapsing the card and changing the tab happen in one animated update. Clearing card_expanded
  // as well means that the home tab shows its cards, not this detail, when the user returns to it.
  a.chat = [&model] {
    ui::with_animation(Animation::default_animation(), [&] {
      model.set_card_expanded(false);
      model.set_tab(NotchTab::chat);
    });
  };
  a.voice = [&model, &store, &voice] {
    // The session id is read at the moment of the press and handed over before the tab changes, so
    // voice starts on the conversation that is live then. The home tile, in contrast, starts voice
    // without an id.
    voice.start(store.live_session_id());
    ui::with_animation(Animation::default_animation(), [&] {
      model.set_card_expanded(false);
      model.set_tab(NotchTab::voice);
    });
  };
  a.open_web = [&store] { store.open_in_panel(std::nullopt); };
  return a;
}

namespace {

View pill(const std::string& symbol, const std::string& title, std::function<void()> action,
          const std::string& id) {
  // An empty title yields the bare symbol, without the stack and its spacing. The caller has to
  // supply the accessibility label in that case, as the "open" button does.
  View label = title.empty()
                   ? ui::symbol(symbol)
                   : ui::hstack(ui::VAlign::center, 5, {ui::symbol(symbol), ui::text(title)}).fixed_size();
  return ui::button(label, std::move(action), PillButtonStyle(false)).id(id);
}

View step_row(const Step& step) {
  // Error is tested first, so a step that is both failed and done shows the red cross. Only a step
  // that is neither failed nor done gets the spinner. The fixed 14-point frame keeps the names
  // aligned whichever mark is drawn.
  View mark = step.error   ? ui::symbol("xmark.circle.fill").foreground(VeskOrbView::red())
              : !step.done ? ui::progress_spinner(10)
                           : ui::symbol("checkmark.circle.fill").foreground(VeskOrbView::green());
  return ui::hstack(ui::VAlign::center, 7,
                    {mark.font(Font::system(12)).frame(14, std::nullopt),
                     ui::text(step.name)
                         .font(Font::system(11, FontWeight::regular, ui::FontDesign::monospaced))
                         .line_limit(1)
                         .foreground(step.done ? Ink::dim() : Ink::fg())});
}

View panel(View content) {
  return content.padding(10).background(ui::fill(ui::Shape::rounded_rect(12), Ink::card()));
}

}  // namespace

View LiveDetail(const LiveDetailValue& value, const LiveDetailActions& actions) {
  std::vector<View> header{ui::button(ui::symbol("chevron.left")
                                          .font(Font::system(11, FontWeight::bold))
                                          .frame(22, 22)
                                          .content_shape(ui::Shape::rect()),
                                      actions.back)
                               .accessibility_label("Voltar")
                               .id("back"),
                           VeskOrbView{value.orb, 18, true}.view(),
                           ui::text(value.title.empty() ? "Conversa" : value.title)
                               .font(Font::system(13, FontWeight::semibold))
                               .line_limit(1),
                           ui::spacer()};
  // The stop button exists only while the answer runs; the ones after it are always present.
  if (value.running) header.push_back(pill("stop.fill", "Parar", actions.stop, "stop"));
  header.push_back(pill("bubble.left", "Continuar no chat", actions.chat, "chat"));
  header.push_back(pill("waveform", "Voz", actions.voice, "voice"));
  header.push_back(pill("arrow.up.right", "", actions.open_web, "open")
                       .help("Abrir no painel")
                       .accessibility_label("Abrir no painel"));

  std::vector<View> steps;
  // The placeholder and the step rows exclude each other, since an empty list yields no rows. The
  // "Pronto" row below is separate, so an answer finished without tools shows both the placeholder
  // and "Pronto".
  if (value.steps.empty())
    steps.push_back(ui::text(value.running ? "Pensando…" : "Sem ferramentas nesta resposta.")
                        .font(Font::system(11))
                        .foreground(Ink::faint()));
  for (View& row : ui::for_each(
           value.steps, [](const Step& s) { return "step-" + s.id; }, step_row))
    steps.push_back(std::move(row));
  if (!value.running && value.orb == MascotState::done)
    steps.push_back(ui::hstack(ui::VAlign::center, 5, {ui::symbol("checkmark.seal.fill"), ui::text("Pronto")})
                        .font(Font::system(11, FontWeight::semibold))
                        .foreground(VeskOrbView::green())
                        .id("done"));
  // The scroll view is 200 points wide and panel adds 10 on each side, which gives the 220 used in
  // the layout below. Change these numbers together.
  View steps_panel = panel(ui::scroll_view(ui::Axis::vertical,
                                           ui::vstack(ui::HAlign::leading, 6, std::move(steps))
                                               .frame_flex(std::nullopt, ui::kInfinity, std::nullopt,
                                                           std::nullopt, ui::Alignment::leading()),
                                           true)
                               .frame(200, std::nullopt));

  // The closures run after this call, when the value reference may be gone, so they carry their
  // own copy of the text. The id "fim" on the body must match the scroll_to target.
  const std::string text = value.text;
  View answer = ui::scroll_reader([text](ui::ScrollProxy& proxy) {
    View body =
        ui::text(markdown(text.empty() ? "…" : text))
            .font(Font::system(12))
            .text_selection()
            .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
            .id("fim");
    ui::ScrollProxy* p = &proxy;
    // Every change of the streamed text (not the first showing) keeps its end in sight.
    return ui::scroll_view(ui::Axis::vertical, body, true)
        .on_change(text, [p](const std::string&, const std::string&) {
          p->scroll_to("fim", ui::UnitPoint::bottom());
        });
  });

  // The answer takes what the steps panel (220 points with its padding) and the spacing leave. Its width is
  // fixed from the space at hand, so the stack never measures a long answer at widths it will not get.
  View content = ui::geometry_reader([steps_panel, answer](ui::Size size) {
    // At 600 points wide the answer gets 600 - 220 - 12 = 368, of which the panel's padding leaves
    // 348 for its content. Below 232 points the difference would be negative, so it stops at 0.
    const double answer_width = std::max(0.0, size.width - 220 - 12);
    return ui::hstack(ui::VAlign::top, 12,
                      {steps_panel.frame(220, size.height, ui::Alignment::top()),
                       panel(answer).frame(answer_width, size.height, ui::Alignment::top())});
  });
  return ui::vstack(ui::HAlign::leading, 10, {ui::hstack(ui::VAlign::center, 8, std::move(header)), content});
}

double progress_fill_width(double width, double value) {
  constexpr double kMost = 1e6;
  if (!std::isfinite(value) || !std::isfinite(width)) value = 0;
  // A width of 200 gives 75 points at 0.375, and the 4-point minimum at 0.01. The order of the
  // arguments matters: an infinite width times 0 is NaN, and std::max returns its first argument
  // when the comparison with NaN is false. A product that overflows to infinity is cut by the min
  // below.
  const double fill = std::max(4.0, width * value);
  return std::min(fill, kMost);
}

View ProgressBar(double value, const Color& color) {
  // The cleaned value also drives the animation. NaN never compares equal to itself, so passing it
  // on could look like a change on every rebuild.
  const double shown = std::isfinite(value) ? value : 0;
  return ui::geometry_reader([shown, color](ui::Size size) {
           return ui::zstack(ui::Alignment::leading(),
                             {ui::fill(ui::Shape::capsule(), Color::white(0.1)).frame(size.width, 4),
                              ui::fill(ui::Shape::capsule(), color)
                                  .frame(progress_fill_width(size.width, shown), 4)})
               .frame(size.width, 4, ui::Alignment::leading());
         })
      .frame(std::nullopt, 4)
      .animation(Animation::spring(0.4, 1.0), shown);
}

}  // namespace qv::notch
