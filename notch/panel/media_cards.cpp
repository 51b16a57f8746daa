#include "media_cards.h"

#include "panel_kit.h"
#include "qv/url.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::View;

std::string chat_path(std::string_view session_id) {
  auto segment = path_segment(session_id);
  return segment ? "/chat/" + *segment : std::string("/chat");
}

namespace {

View label_row(const std::string& symbol, const std::string& title) {
  return ui::hstack(ui::VAlign::center, 5, {ui::symbol(symbol), ui::text(title)});
}

// One picture load, replaced by the next: a late reply of an older one never lands.
struct ImageLoad {
  http::CancelPtr request;
  ui::ImageDecoder::Job job;
};

// A card's column in a vertical scroll view, so the card takes the height it is given: taller than that, the
// column scrolls there rather than make the card taller than its parent can hold (the voice tab's focus view
// is often shorter than a file or page card).
View scrolling(View column, ui::Alignment alignment) {
  return ui::scroll_view(ui::Axis::vertical,
                         column.padding(12).frame_flex(std::nullopt, ui::kInfinity, std::nullopt,
                                                       std::nullopt, alignment))
      .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity, ui::Alignment::top_leading())
      .background(ui::color(Ink::card()));
}

}  // namespace

View AuthImage(const CardServices& services, const std::string& session_id, const std::string& filename,
               bool fit) {
  return ui::component([services, session_id, filename, fit](ui::Scope& s) {
    auto image = s.state<std::optional<ui::Image>>(std::nullopt);
    auto load = s.state<std::shared_ptr<ImageLoad>>(nullptr);
    auto start = [services, session_id, image, load](const std::string& name) {
      if (auto old = *load; old && old->request) old->request->cancel();
      auto mine = std::make_shared<ImageLoad>();
      load.set(mine);
      std::weak_ptr<ImageLoad> weak = mine;
      ui::ImageDecoder& images = services.images;
      mine->request =
          services.store.media(session_id, name, [weak, image, &images](std::optional<std::string> bytes) {
            auto self = weak.lock();
            // No bytes (a failed request) leave the picture as it is.
            if (!self || !bytes) return;
            self->job = images.decode(std::move(*bytes), [weak, image](qv::Result<ui::Image> decoded) {
              if (weak.expired()) return;
              // Bytes that are no picture (or too large a one) leave the spinner.
              image.set(decoded ? std::optional<ui::Image>(std::move(*decoded)) : std::nullopt);
            });
          });
    };
    auto stop = [load] {
      if (auto old = *load; old && old->request) old->request->cancel();
      load.set(nullptr);
    };
    View shown = *image ? ui::image(**image, true, fit ? ui::ContentMode::fit : ui::ContentMode::fill)
                        : ui::progress_spinner(16);
    const std::string open = chat_path(session_id);
    VeskStore& store = services.store;
    return ui::zstack(ui::Alignment::center(), {ui::color(Color::white(0.05)), shown})
        .content_shape(ui::Shape::rect())
        .on_tap([&store, open] { store.open_web(open); }, 2)
        .help("Dois cliques: abrir a conversa no painel")
        .on_appear([start, filename] { start(filename); })
        .on_change(filename, [start](const std::string&, const std::string& now) { start(now); })
        .on_disappear(stop);
  });
}

View FileCard(const CardServices& services, const std::string& filename, const std::string& session_id) {
  VeskStore& store = services.store;
  const std::string open = chat_path(session_id);
  View column = ui::vstack(
      ui::HAlign::center, 8,
      {ui::symbol("doc.fill").font(Font::system(26)).foreground(Ink::dim()),
       ui::text(filename)
           .font(Font::system(12, FontWeight::medium))
           .line_limit(2)
           .multiline_alignment(ui::TextAlignment::center),
       ui::button(
           ui::text("Abrir no painel"), [&store, open] { store.open_web(open); }, PillButtonStyle(false))
           .id("open")});
  return scrolling(column, ui::Alignment::center());
}

std::optional<std::string> artifact_address(std::string_view server, std::string_view id) {
  auto segment = path_segment(id);
  if (!segment) return std::nullopt;
  auto url = Url::parse(std::string(server) + "/a/" + *segment + "/");
  if (!url) return std::nullopt;
  return url->href();
}

View ArtifactCard(const CardServices& services, const std::string& id,
                  const std::optional<std::string>& title) {
  VeskStore& store = services.store;
  sys::Workspace& workspace = services.workspace;
  View column =
      ui::vstack(ui::HAlign::leading, 8,
                 {label_row("doc.richtext.fill", title.value_or("Artefato"))
                      .font(Font::system(13, FontWeight::semibold))
                      .line_limit(2),
                  ui::text("Página publicada pelo Vesk").font(Font::system(11)).foreground(Ink::dim()),
                  ui::button(
                      label_row("arrow.up.right", "Abrir a página"),
                      [&store, &workspace, id] {
                        // Read when pressed: the server may have changed since the card was built.
                        if (auto address = artifact_address(store.server(), id)) workspace.open_url(*address);
                      },
                      PillButtonStyle(true))
                      .id("open")});
  return scrolling(column, ui::Alignment::leading());
}

View CodeCard(const CardServices& services, const std::string& lang, const std::string& code, bool big) {
  return ui::component([services, lang, code, big](ui::Scope& s) {
    auto copied = s.state<bool>(false);
    sys::Clipboard& clipboard = services.clipboard;
    Scheduler& scheduler = services.scheduler;
    auto copy = [&clipboard, &scheduler, code, copied] {
      clipboard.set_text(code);
      copied.set(true);
      // Each press waits on its own; none cancels another, so the first to end shows "Copiar" again.
      scheduler.post_after(kCopiedFor, [copied] { copied.set(false); });
    };
    const bool on = *copied;
    View copy_label =
        ui::hstack(ui::VAlign::center, 4,
                   {ui::symbol(on ? "checkmark" : "doc.on.doc"), ui::text(on ? "Copiado" : "Copiar")})
            .font(Font::system(10, FontWeight::semibold))
            .foreground(on ? VeskOrbView::green() : Ink::dim());
    View header = ui::hstack(ui::VAlign::center, 8,
                             {ui::text(lang.empty() ? "código" : lang)
                                  .font(Font::system(10, FontWeight::semibold, ui::FontDesign::monospaced))
                                  .foreground(Ink::faint()),
                              ui::spacer(), ui::button(copy_label, copy).id("copy")});
    View body = ui::text(code)
                    .font(Font::system(11, FontWeight::regular, ui::FontDesign::monospaced))
                    .fixed_size()
                    .text_selection()
                    .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt,
                                ui::Alignment::top_leading());
    View area = ui::scroll_view_both(body, true);
    // Big, the area takes whatever height the card is given and scrolls inside it: sized to the whole code,
    // it could never scroll and would push its parent's other rows out.
    if (!big) area = area.frame_flex(std::nullopt, std::nullopt, std::nullopt, 80);
    return ui::vstack(ui::HAlign::leading, 6, {header, area.id("code")})
        .padding(10)
        .background(ui::fill(ui::Shape::rounded_rect(10), Color::white(0.06)));
  });
}

}  // namespace qv::notch
