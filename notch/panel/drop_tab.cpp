/*
 * Picks one of four views from the store's upload progress, the names of the last send and the
 * waiting list, and watches the model, the store and UnreadFiles for changes. The waiting list
 * lives in the store: pick appends to it, a chip's cross and "Limpar" take from it, and send
 * copies it before handing it to the store's ask with a callback. That callback first records the
 * unread paths and sets the names; a timer then clears the names and switches the tab.
 */
#include "drop_tab.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "live_detail.h"
#include "panel_kit.h"
#include "qv/sys/file_uri.h"
#include "qv/ui/animation.h"
#include "text_util.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Animation;
using ui::Color;
using ui::EdgeInsets;
using ui::Font;
using ui::FontWeight;
using ui::State;
using ui::View;
using Names = std::vector<std::string>;

namespace {

const Animation kSwallowSpring = Animation::spring(0.3, 0.4);
const Animation kToChat = Animation::spring(0.3, 1.0);

// The stack that fills the tab, centred in it.
View filling(View v) {
  return v.frame_flex(std::nullopt, ui::kInfinity, std::nullopt, ui::kInfinity);
}

View chip(const std::string& symbol, const std::string& label) {
  return ui::hstack(ui::VAlign::center, 4,
                    {ui::symbol(symbol).font(Font::system(9)),
                     ui::text(label).font(Font::system(11, FontWeight::medium))})
      .fixed_size()
      .padding(EdgeInsets::horizontal(9))
      .frame(std::nullopt, 22)
      .background(ui::fill(ui::Shape::capsule(), Ink::card()))
      .foreground(Ink::dim());
}

// A dashed border drawn inside the edge of an 18-point rounded rectangle.
View dashed_border() {
  // A stroke straddles its path, so the path sits 0.75 inside the edge: the radius becomes 18 -
  // 0.75 = 17.25 and the padding 0.75, which puts the line's outer side back on the 18-point
  // outline. The dashes repeat every 6 + 5 = 11 points.
  constexpr double kWidth = 1.5;
  const ui::StrokeStyle style{.width = kWidth,
                              .cap = ui::LineCap::butt,
                              .join = ui::LineJoin::miter,
                              .miter_limit = 10,
                              .dash = {6, 5},
                              .dash_phase = 0};
  // Inset by half the line, as a border inside the edge is; the corners shrink with it.
  return ui::stroke(ui::Shape::rounded_rect(18 - kWidth / 2), Color::white(0.22), style).padding(kWidth / 2);
}

bool is_space_or_tab(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

// Tests whether a progress is there, not its value, so an upload at 0.0 already counts as
// uploading. The order settles overlaps: with names to confirm and unread files still waiting, the
// confirmation wins, and the chooser comes back once the names are cleared.
DropView drop_view(std::optional<double> upload_progress, bool sent_empty, bool dropped_empty) {
  if (upload_progress) return DropView::uploading;
  if (!sent_empty) return DropView::ready;
  if (!dropped_empty) return DropView::choose;
  return DropView::zone;
}

// NaN is replaced before the clamp, because std::clamp would hand it through and converting NaN to
// int is undefined. In numbers, 0.125 gives 12.5 and so 13, 1.7 gives 100 and -0.2 gives 0.
int upload_percent(double progress) {
  // The store reports sent bytes of a known body; anything else must still give a whole number in range.
  const double p = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
  return static_cast<int>(std::round(100 * p));
}

std::string chooser_title(std::size_t files) {
  return files == 1 ? "Peguei o arquivo!" : "Peguei " + std::to_string(files) + " arquivos!";
}

std::string chooser_subtitle(std::size_t files) {
  return std::string("O que eu faço com ") + (files == 1 ? "ele" : "eles") + "?";
}

std::string question_placeholder(std::size_t files) {
  return std::string("Pergunte algo sobre ") + (files == 1 ? "o arquivo" : "os arquivos") + "…";
}

std::string ready_title(const Names& names) {
  if (names.size() == 1) return names.front() + " está pronto";
  return std::to_string(names.size()) + " arquivos prontos";
}

// An empty question has no character to find, so it gives false. This only dims and disables the
// button: the field's on_submit reaches send without it, and send makes its own check on the
// trimmed text.
bool can_ask(std::string_view question) {
  return std::any_of(question.begin(), question.end(), [](char c) { return !is_space_or_tab(c); });
}

// The entries point at string literals, which last for the whole program, and the array is built
// once, so callers may keep the reference. The symbol also ends the button's id in choose, so it
// must stay unique among the entries.
const std::array<QuickPrompt, 3>& quick_prompts() {
  static const std::array<QuickPrompt, 3> prompts{{
      {"Resumir", "text.alignleft", "Resuma este conteúdo em poucos tópicos."},
      {"Pontos importantes", "list.bullet", "Extraia os pontos importantes (datas, valores, nomes, prazos)."},
      {"Só guardar", "tray.and.arrow.down", "Guarde este arquivo e me diga do que se trata."},
  }};
  return prompts;
}

// The slot captures this, so the destructor has to disconnect it. Observers hear of a change in
// the waiting list only when prune removed something; other edits leave the unread files as they
// were.
UnreadFiles::UnreadFiles(VeskStore& store) : store_(store) {
  slot_ = store_.changed().connect([this](VeskStore::Field f) {
    if (f == VeskStore::Field::dropped_files && prune()) changed();
  });
}

UnreadFiles::~UnreadFiles() {
  store_.changed().disconnect(slot_);
}

// A send's callback may come long after its files were taken, so a file the user removed meanwhile
// is pruned right after it is added. Pushing only paths not yet held keeps a second failed send
// from listing a file twice.
void UnreadFiles::add(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files)
    if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
  prune();
  changed();
}

// Walks the store's list rather than files_, which gives the order, and skips a path already in
// the result: a list of a, b, a with a unread gives just a.
std::vector<std::filesystem::path> UnreadFiles::waiting() const {
  std::vector<std::filesystem::path> out;
  for (const auto& file : store_.dropped_files())
    if (std::find(files_.begin(), files_.end(), file) != files_.end() &&
        std::find(out.begin(), out.end(), file) == out.end())
      out.push_back(file);
  return out;
}

bool UnreadFiles::prune() {
  const auto& waiting = store_.dropped_files();
  return std::erase_if(files_, [&](const auto& file) {
           return std::find(waiting.begin(), waiting.end(), file) == waiting.end();
         }) > 0;
}

// Each watch lists the fields body reads from its object. A field newly read there has to be added
// here, or its changes will not reach the view.
DropTab::DropTab(NotchModel& model, VeskStore& store, DropTabServices services)
    : model_(model),
      store_(store),
      services_(services),
      model_watch_(std::make_unique<FieldWatch<NotchModel::Field>>(
          model.changed(), std::vector<NotchModel::Field>{NotchModel::Field::swallowing})),
      store_watch_(std::make_unique<FieldWatch<VeskStore::Field>>(
          store.changed(),
          std::vector<VeskStore::Field>{VeskStore::Field::dropped_files, VeskStore::Field::upload_progress,
                                        VeskStore::Field::last_error})),
      unread_(std::make_shared<UnreadFiles>(store)) {}

DropTab::~DropTab() = default;

View DropTab::body() const {
  return ui::component([this](ui::Scope& scope) {
    scope.observe(*model_watch_);
    scope.observe(*store_watch_);
    scope.observe(*unread_);
    const State<std::string> question = scope.state<std::string>("");
    const State<Names> sent = scope.state<Names>({});
    const auto progress = store_.upload_progress();
    // Progress was read once into a local, so the value judged here is the one dereferenced below,
    // and only in the branch where drop_view has seen it set.
    switch (drop_view(progress, sent.get().empty(), store_.dropped_files().empty())) {
      case DropView::uploading:
        return filling(drop_uploading(*progress)).id("drop.uploading");
      case DropView::ready:
        return filling(drop_ready(sent.get()))
            .transition(ui::Transition{{0, 0.00001, {}}, {0, 0.00001, {}}, ui::UnitPoint::center()})
            .id("drop.ready");
      case DropView::choose:
        return filling(choose(question, sent)).id("drop.choose");
      case DropView::zone:
        break;
    }
    return filling(ui::button(zone(), [this] { pick(); })).id("drop.zone");
  });
}

View DropTab::zone() const {
  const bool swallowing = model_.swallowing();
  View orb = VeskOrbView{swallowing ? MascotState::answering : MascotState::idle, 44, true}
                 .view()
                 .scale_effect(swallowing ? 1.35 : 1)
                 .animation(kSwallowSpring, swallowing ? 1.0 : 0.0);
  View stack = ui::vstack(
      ui::HAlign::center, 12,
      {orb, ui::text("Solte seus arquivos aqui").font(Font::system(15, FontWeight::semibold)),
       ui::hstack(ui::VAlign::center, 6,
                  {chip("doc.fill", "PDF"), chip("photo.fill", "Imagens"),
                   chip("chevron.left.forwardslash.chevron.right", "Código"), chip("doc.text.fill", "Docs")}),
       ui::text("ou clique para escolher").font(Font::system(11)).foreground(Ink::faint())});
  // The whole rounded rectangle takes the click, not only what is drawn in it.
  return filling(stack).background(dashed_border()).content_shape(ui::Shape::rounded_rect(18));
}

// Returns null where no icon resolved, and file_chip then draws a generic symbol. A failure is
// cached too, as an invalid image, so rebuilding the view does not ask for it again. The pointer
// leads into a std::map, whose entries stay in place when others come or go; it holds until its
// file has stopped waiting and a later miss sweeps it out.
const ui::Image* DropTab::icon(const std::filesystem::path& file) const {
  auto found = icons_.find(file);
  if (found == icons_.end()) {
    // Forget the icons of files that no longer wait, so the cache stays as small as the list.
    const auto& waiting = store_.dropped_files();
    std::erase_if(icons_, [&](const auto& entry) {
      return std::find(waiting.begin(), waiting.end(), entry.first) == waiting.end();
    });
    ui::Image image;
    // Twice the points, for sharp icons on a doubled screen; the view stretches it to 18 × 18.
    if (auto px = services_.icons ? services_.icons->icon(file, kFileIconSize * 2) : std::nullopt) {
      if (auto decoded = ui::Image::from_rgba(px->width, px->height, std::span(px->rgba))) image = *decoded;
    }
    found = icons_.emplace(file, std::move(image)).first;
  }
  return found->second.valid() ? &found->second : nullptr;
}

View DropTab::file_chip(const std::filesystem::path& file) const {
  const ui::Image* image = icon(file);
  View picture = image ? ui::image(*image, true) : ui::symbol("doc.fill").font(Font::system(14));
  View remove =
      ui::button(ui::symbol("xmark").font(Font::system(8, FontWeight::bold)).foreground(Ink::faint()),
                 [this, file] {
                   // Reads the list at the click, not at the build, so files that joined in
                   // between stay. The edit is made on a copy, which then replaces the store's
                   // list.
                   auto files = store_.dropped_files();
                   std::erase(files, file);
                   store_.set_dropped_files(std::move(files));
                 })
          .accessibility_label("Remover " + file.filename().string());
  return ui::hstack(ui::VAlign::center, 6,
                    {picture.frame(18, 18),
                     ui::text(file.filename().string()).font(Font::system(11)).line_limit(1), remove})
      .fixed_size()
      .padding(EdgeInsets::horizontal(8))
      .frame(std::nullopt, 28)
      .background(ui::fill(ui::Shape::capsule(), Ink::card()));
}

View DropTab::choose(const State<std::string>& question, const State<Names>& sent) const {
  const auto& files = store_.dropped_files();
  const std::size_t count = files.size();
  const bool swallowing = model_.swallowing();

  View header = ui::hstack(
      ui::VAlign::center, 10,
      {VeskOrbView{MascotState::idle, 30, true}
           .view()
           .scale_effect(swallowing ? 1.35 : 1)
           .animation(kSwallowSpring, swallowing ? 1.0 : 0.0),
       ui::vstack(ui::HAlign::leading, 2,
                  {ui::text(chooser_title(count)).font(Font::system(14, FontWeight::semibold)),
                   ui::text(chooser_subtitle(count)).font(Font::system(11)).foreground(Ink::dim())}),
       ui::spacer(),
       ui::button(
           ui::text("Limpar"), [this] { store_.set_dropped_files({}); }, PillButtonStyle(false))
           .id("drop.clear")});

  std::vector<View> chips = ui::for_each(
      files, [](const std::filesystem::path& f) { return "file:" + f.string(); },
      [this](const std::filesystem::path& f) { return file_chip(f); });
  // As high as its chips: a horizontal scroll view grows only along its axis.
  View file_row = ui::scroll_view(ui::Axis::horizontal, ui::hstack(ui::VAlign::center, 6, std::move(chips)))
                      .fixed_size(false, true);

  // One callback serves both the button and the field's submit. It holds the state handle and
  // reads the text when it runs, while enabled below is fixed at the build.
  auto ask = [this, question, sent] { send(question.get(), question, sent); };
  const bool enabled = can_ask(question.get());
  View field = ui::text_field(question, {.placeholder = question_placeholder(count), .on_submit = ask})
                   .font(Font::system(13))
                   .padding(EdgeInsets::horizontal(12))
                   .frame(std::nullopt, 32)
                   .background(ui::fill(ui::Shape::rounded_rect(16), Color::white(0.09)))
                   .id("drop.question");
  View ask_button = ui::button(ui::text("Perguntar"), ask, PillButtonStyle(true))
                        .opacity(enabled ? 1 : 0.5)
                        .allows_hit_testing(enabled)
                        .id("drop.ask");

  std::vector<View> quick;
  for (const QuickPrompt& q : quick_prompts()) {
    // Copied so that the button's callback owns its text. A quick prompt goes in place of the
    // typed question, and send empties the field all the same.
    const std::string prompt(q.prompt);
    quick.push_back(ui::button(
                        ui::hstack(ui::VAlign::center, 5,
                                   {ui::symbol(std::string(q.symbol)), ui::text(std::string(q.title))})
                            .fixed_size(),
                        [this, prompt, question, sent] { send(prompt, question, sent); },
                        PillButtonStyle(false))
                        .id("drop.quick." + std::string(q.symbol)));
  }

  const auto& error = store_.last_error();
  // The order of the push_back calls is the order on screen: header, chips, unread note, question,
  // quick prompts, store error. The two notes appear only when there is something to tell.
  std::vector<View> rows{header, file_row};
  // Under the chips it concerns, for as long as those files wait. Beside the store's error it gives up a
  // line, so that both fit in the tab with its controls.
  if (auto unread = unread_->waiting(); !unread.empty())
    rows.push_back(ErrorText(unread_files_text(unread), error ? 2 : 3).id("drop.unread"));
  rows.push_back(ui::hstack(ui::VAlign::center, 8, {field, ask_button}));
  rows.push_back(ui::hstack(ui::VAlign::center, 8, std::move(quick)));
  if (error) rows.push_back(ErrorText(*error).id("drop.error"));
  return ui::vstack(ui::HAlign::leading, 12, std::move(rows));
}

View drop_uploading(double progress) {
  return ui::vstack(ui::HAlign::center, 12,
                    {VeskOrbView{MascotState::thinking, 40, true}.view(),
                     ui::text("Enviando…").font(Font::system(14, FontWeight::semibold)),
                     ProgressBar(progress, VeskOrbView::green()).frame(280, std::nullopt),
                     ui::text(std::to_string(upload_percent(progress)) + "%")
                         .font(Font::system(12, FontWeight::semibold, ui::FontDesign::monospaced))
                         .foreground(Ink::dim())});
}

View drop_ready(const Names& names) {
  return ui::vstack(ui::HAlign::center, 10,
                    {VeskOrbView{MascotState::done, 40, true}.view(),
                     ui::text(ready_title(names)).font(Font::system(14, FontWeight::semibold)).line_limit(1),
                     ui::text("O Vesk já está olhando — a resposta chega no Chat.")
                         .font(Font::system(11))
                         .foreground(Ink::dim())});
}

void DropTab::pick() const {
  if (!services_.chooser) return;
  const auto chosen = services_.chooser->choose_files();
  if (!chosen) return;
  // Read after the dialog has returned, so files that joined while it was open are kept.
  auto files = store_.dropped_files();
  const std::size_t before = files.size();
  for (const auto& uri : *chosen) {
    auto path = sys::local_file_from_uri(uri);
    if (!path) continue;
    // One file named two ways ("a/./b", "a//b") is still one file.
    const auto same = [&](const std::filesystem::path& f) {
      return f.lexically_normal() == path->lexically_normal();
    };
    // Checked against the growing list, so a file chosen twice in one dialog also joins once. The
    // path is moved only after the test, since same reads it by reference. The comparison is of
    // text alone: symbolic links are not followed, and the path is stored as it was spelled.
    if (std::none_of(files.begin(), files.end(), same)) files.push_back(std::move(*path));
  }
  // The loop only appends, so a different size means something new; otherwise the store's list is
  // left alone.
  if (files.size() != before) store_.set_dropped_files(std::move(files));
  model_.swallow();
}

void DropTab::send(std::string_view prompt, const State<std::string>& question,
                   const State<Names>& sent) const {
  // A copy: the prompt may be the question's own text, which is emptied below.
  const std::string trimmed(trim_whitespace(prompt));
  if (trimmed.empty()) return;
  // A snapshot: the callback keeps one copy to work out the names, and the other is moved into ask
  // afterwards. Files dropped during the upload are thus not confirmed as sent.
  std::vector<std::filesystem::path> files = store_.dropped_files();
  question.set("");
  // The task keeps the shared objects and only a weak handle to the view's state: the view may be gone by
  // the time it ends, and the sound and the move to the chat tab still happen.
  auto done = [&model = model_, &scheduler = services_.scheduler, sounds = services_.sounds, files,
               weak = sent.weak(),
               unread = std::weak_ptr<UnreadFiles>(unread_)](VeskStore::AskOutcome outcome) {
    // Both outcomes carry an unread list, so it is taken before the return on failure; a failed
    // send still marks the files that could not be read.
    const auto& left = outcome.ok() ? outcome->unread : outcome.error().unread;
    if (auto keep = unread.lock(); keep && !left.empty()) keep->add(left);
    // This send's own outcome: the poll may set lastError during an upload that went through.
    if (!outcome.ok()) return;
    // Only the files that went are confirmed; those the store could not read stay waiting.
    Names names;
    // With a.pdf and b.pdf in the snapshot and b.pdf unread, names becomes just a.pdf.
    for (const auto& file : files) {
      const auto& unread = outcome->unread;
      if (std::find(unread.begin(), unread.end(), file) == unread.end())
        names.push_back(file.filename().string());
    }
    // Holds the weak handle by value, so the timer below can keep its own copy. With the view gone
    // the lock fails and nothing is set.
    auto show = [weak](Names value) {
      if (auto cell = weak.lock()) State<Names>(std::move(cell)).set(std::move(value));
    };
    show(std::move(names));
    if (model.sound_on() && sounds) sounds->play(sys::SystemSound::hero);
    // Runs after this callback has ended, so it may hold nothing of its frame: model refers to the
    // shared object itself, and show is a copy. The names are cleared outside the animation, just
    // before the tab changes.
    scheduler.post_after(kReadyTime, [&model, show] {
      show({});
      ui::with_animation(kToChat, [&model] { model.set_tab(NotchTab::chat); });
    });
  };
  store_.ask(trimmed, true, std::move(files), std::move(done));
}

}  // namespace qv::notch
