/*
 * Builds the settings window's content as one component and has a factory make the hosting window
 * when it is first asked for. The body subscribes to watches on the model, the store and the
 * updater, and rebuilds its cards from their current values, while buttons and check boxes write
 * straight back to those same objects. The error text and the start-at-login switch are component
 * state instead, since none of the watches reports them. The context carries references and raw
 * pointers, so what they point at must outlive the view and the window.
 */
#include "settings_window.h"

#include "field_watch.h"
#include "qv/log.h"
#include "qv/shell/autostart_entry.h"
#include "vesk_orb_view.h"

namespace qv::notch {

using ui::Color;
using ui::Font;
using ui::FontWeight;
using ui::HAlign;
using ui::Shape;
using ui::VAlign;
using ui::View;

namespace {

// The window's light look: ink at an opacity over a light grey.
const Color kWindow = Color::rgb8(236, 236, 236);
const Color kPrimary = Color::rgb8(0, 0, 0);
const Color kSecondary = Color::rgb8(0, 0, 0, 0.5);
const Color kOrange = Color::rgb8(255, 149, 0);
const Color kRed = Color::rgb8(255, 59, 48);
const Color kAccent = Color::rgb8(0, 122, 255);

const Font kHeadline = Font::system(13, FontWeight::semibold);
const Font kSubheadline = Font::system(11, FontWeight::semibold);
const Font kBody = Font::system(13);
const Font kCallout = Font::system(12);
const Font kCaption = Font::system(10);

constexpr std::string_view kUpdateHint =
    "Ligado, a versão nova é instalada sozinha quando o notch estiver parado (fechado, sem voz e sem "
    "resposta "
    "em andamento). Desligado, você escolhe a hora em \u201cReiniciar para atualizar\u201d.";

// Keeps no on/off flag of its own: each call goes to the autostart entry, so a change made outside
// the app is seen at the next read.
class AutostartLaunchAtLogin final : public LaunchAtLogin {
 public:
  AutostartLaunchAtLogin(std::string identifier, std::string name)
      : identifier_(std::move(identifier)), name_(std::move(name)) {}
  bool enabled() override {
    // A failed read is logged and then counts as off, so callers cannot tell it from an entry that
    // is really off.
    auto on = shell::autostart_entry_enabled(identifier_);
    if (!on) log_line("notch", on.error());
    return on && *on;
  }
  Status set(bool on) override {
    return on ? shell::write_autostart_entry(identifier_, name_) : shell::remove_autostart_entry(identifier_);
  }

 private:
  std::string identifier_;
  std::string name_;
};

// The updater as an observed object: every change of its status, switch or package.
class UpdaterWatch : public ui::Observable {
 public:
  // A null updater is allowed and simply leaves this object silent, which lets the view observe it
  // without asking first.
  explicit UpdaterWatch(NotchUpdater* updater) : updater_(updater) {
    if (updater_ != nullptr) slot_ = updater_->changed.connect([this] { changed(); });
  }
  ~UpdaterWatch() override {
    // The connected callback holds `this`, so it has to go before the object does; the updater
    // must therefore still be alive here.
    if (updater_ != nullptr) updater_->changed.disconnect(slot_);
  }
  // A copy would hold the same slot number and disconnect it a second time, while the callback
  // still pointed at the first object.
  UpdaterWatch(const UpdaterWatch&) = delete;
  UpdaterWatch& operator=(const UpdaterWatch&) = delete;

 private:
  NotchUpdater* updater_;
  std::uint64_t slot_ = 0;
};

View label(std::string_view s, const Font& font, const Color& color) {
  return ui::text(std::string(s)).font(font).foreground(color);
}

// A text that keeps its ideal height, wrapping onto as many lines as it needs.
View full_height(View text) {
  return text.fixed_size(false, true);
}

// A bordered push button; a disabled one is dimmed and takes no clicks.
View push_button(std::string_view title, bool enabled, std::function<void()> action) {
  View face = label(title, kBody, kPrimary)
                  .fixed_size()
                  .padding(ui::EdgeInsets{3, 12, 3, 12})
                  .background(ui::fill(Shape::rounded_rect(5), Color::white()))
                  .overlay(ui::stroke_border(Shape::rounded_rect(5), Color::rgb8(0, 0, 0, 0.18), 1));
  // The disabled face is returned without a button around it, so `action` is dropped; the
  // accessibility label is set in both cases.
  if (!enabled) return face.opacity(0.45).accessibility_label(std::string(title));
  return ui::button(face, std::move(action)).accessibility_label(std::string(title));
}

// The platform's check box with its title to the right.
View check_box(std::string_view title, bool on, std::function<void(bool)> changed) {
  View box =
      on ? ui::zstack(
               ui::Alignment::center(),
               {ui::fill(Shape::rounded_rect(3), kAccent),
                ui::symbol("checkmark").font(Font::system(9, FontWeight::bold)).foreground(Color::white())})
         : ui::stroke_border(Shape::rounded_rect(3), Color::rgb8(0, 0, 0, 0.3), 1)
               .background(ui::fill(Shape::rounded_rect(3), Color::white()));
  View row = ui::hstack(VAlign::center, 6, {box.frame(14, 14), label(title, kBody, kPrimary)});
  // The handler gets the opposite of the value drawn: a box drawn with `on` true calls
  // changed(false). The box does not flip itself; the new mark appears once the handler has
  // changed something the component observes and the row is built again.
  return ui::button(row, [on, changed = std::move(changed)] { changed(!on); })
      .accessibility_label(std::string(title) + (on ? ": ligado" : ": desligado"));
}

// One titled card.
View card(std::string_view title, std::vector<View> content) {
  const Shape shape = Shape::rounded_rect(10, ui::CornerStyle::continuous);
  // The border is laid over the content, so it must let clicks through or it would cover the
  // card's buttons. Fill and border share one shape to keep their corners aligned.
  return ui::vstack(
      HAlign::leading, 8,
      {label(title, kSubheadline, kSecondary),
       ui::vstack(HAlign::leading, 12, std::move(content))
           .padding(14)
           .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt, ui::Alignment::leading())
           .background(ui::fill(shape, Color::rgb8(0, 0, 0, 0.05)))
           .overlay(ui::stroke_border(shape, Color::rgb8(0, 0, 0, 0.08), 1).allows_hit_testing(false))});
}

}  // namespace

std::unique_ptr<LaunchAtLogin> make_autostart_launch_at_login(std::string identifier, std::string name) {
  return std::make_unique<AutostartLaunchAtLogin>(std::move(identifier), std::move(name));
}

std::string role_name(Role role) {
  return role == Role::dono ? "Gestão" : "pessoa";
}

// Every role but `dono` gets the member page, so a role added to the enum lands there without a
// compiler error.
std::string account_path(Role role) {
  return role == Role::dono ? "/configuracoes/aparelho" : "/conta";
}

// Lists exactly the fields that body() reads. A field newly read there must be added here too, or
// the window keeps showing its old value until something else triggers a rebuild.
struct SettingsView::Watches {
  Watches(NotchModel& m, VeskStore& s, NotchUpdater* u)
      : model(m.changed(), {NotchModel::Field::sound_on}),
        store(s.changed(), {VeskStore::Field::logged_in, VeskStore::Field::role, VeskStore::Field::server,
                            VeskStore::Field::notch_enabled, VeskStore::Field::orb}),
        updater(u) {}
  FieldWatch<NotchModel::Field> model;
  FieldWatch<VeskStore::Field> store;
  UpdaterWatch updater;
};

SettingsView::SettingsView(SettingsContext context)
    : context_(context), watches_(std::make_unique<Watches>(context.model, context.store, context.updater)) {}

// Defined here because destroying the unique_ptr needs the complete Watches type, which the header
// only declares.
SettingsView::~SettingsView() = default;

// Needs a non-null `launch_at_login`; body() checks that first. The optional tells "not read yet"
// from "read as off". body() evaluates the initial value of its state on each run, so without this
// cache every rebuild would read the autostart entry again.
bool SettingsView::first_launch_at_login() const {
  if (!first_launch_at_login_) first_launch_at_login_ = context_.launch_at_login->enabled();
  return *first_launch_at_login_;
}

View SettingsView::body() const {
  // The closure holds `this`, so the view must stay at its address for as long as the component
  // can be rebuilt.
  return ui::component([this](ui::Scope& scope) {
    scope.observe(watches_->model);
    scope.observe(watches_->store);
    scope.observe(watches_->updater);
    // These refer to objects outside the component, so the click handlers below can capture them
    // by reference even though they run after this function has returned.
    VeskStore& store = context_.store;
    NotchModel& model = context_.model;
    NotchUpdater* updater = context_.updater;
    // Null when embedded, even if the context carries one; this pointer alone decides whether the
    // start-at-login box exists.
    LaunchAtLogin* login = context_.embedded ? nullptr : context_.launch_at_login;

    // Filled when the start-at-login switch fails, but displayed in the account card.
    ui::State<std::optional<std::string>> error = scope.state(std::optional<std::string>());
    // Read from the system once, at the first display; later changes made elsewhere show after a relaunch.
    ui::State<bool> launch = scope.state(login != nullptr && first_launch_at_login());

    // Signed out, the header shows the offline orb whatever the store holds, and the role is not
    // used.
    const bool signed_in = store.logged_in();
    const Role role = store.role();

    // The header.
    const MascotState orb = signed_in ? store.orb() : MascotState::offline;
    View header = ui::hstack(
        VAlign::center, 12,
        {VeskOrbView{orb, 38, true}.view(),
         ui::vstack(HAlign::leading, 2,
                    {label(kSettingsTitle, kHeadline, kPrimary),
                     label(signed_in ? "Conectado como " + role_name(role) : std::string("Não conectado"),
                           kCaption, kSecondary)})});

    // "Conta".
    std::vector<View> account;
    if (signed_in) {
      account.push_back(label("Servidor: " + store.server(), kCallout, kSecondary).text_selection(true));
      if (!store.notch_enabled()) {
        account.push_back(
            ui::hstack(
                VAlign::center, 6,
                {ui::symbol("eye.slash").font(kCallout),
                 full_height(ui::text("O notch está desligado nas configurações do Vesk (Aparelho → Apps "
                                      "do Vesk).")
                                 .font(kCallout))})
                .foreground(kOrange));
      }
      // The role is captured by value, so the page opened matches the role on display; a role
      // change rebuilds the button.
      account.push_back(push_button("Abrir as configurações do Vesk", true,
                                    [&store, role] { store.open_web(account_path(role)); }));
    } else {
      account.push_back(full_height(
          label("Abra o Qel Vesk e entre por lá: o notch usa o mesmo acesso do app.", kCallout, kPrimary)));
    }
    account.push_back(
        full_height(label("O acesso do notch é o do app Qel Vesk: sair do app desconecta o notch também.",
                          kCaption, kSecondary)));
    if (error.get()) account.push_back(label(*error.get(), kCallout, kRed));

    std::vector<View> cards{header, card("Conta", std::move(account))};

    // "Atualizações", only when the app runs alone.
    if (!context_.embedded && updater != nullptr) {
      // Only read while the card is built. The handlers capture the updater pointer and not this
      // reference, so they act on the updater's state at the time of the click.
      const NotchUpdater::Status& status = updater->status();
      // A ready package offers the restart. Otherwise the button searches, and it is dimmed while
      // a check is running or when the updater cannot update.
      View action = status.kind == NotchUpdater::Kind::ready
                        ? push_button("Reiniciar para atualizar", true, [updater] { updater->install(); })
                        : push_button("Procurar atualização",
                                      updater->can_update() && status.kind != NotchUpdater::Kind::checking,
                                      [updater] { updater->check(); });
      cards.push_back(card(
          "Atualizações", {ui::hstack(VAlign::center, 8,
                                      {label(updater->status_text(), kCallout, kSecondary).layout_priority(1),
                                       ui::spacer(), action}),
                           check_box("Atualizar automaticamente", updater->auto_update(),
                                     [updater](bool on) { updater->set_auto_update(on); }),
                           full_height(label(kUpdateHint, kCaption, kSecondary))}));
    }

    // "Preferências".
    std::vector<View> prefs;
    prefs.push_back(check_box("Sons", model.sound_on(), [&model](bool on) { model.set_sound_on(on); }));
    if (login != nullptr) {
      // The box follows the click before the system is asked. For example, turning it on sets
      // `launch` to true; if the write fails, the error appears and enabled() is read again,
      // giving false when no entry exists.
      prefs.push_back(check_box("Abrir junto com o Mac", launch.get(), [login, launch, error](bool on) {
        launch.set(on);
        if (auto done = login->set(on); !done) {
          error.set("Não consegui mudar: " + done.error());
          // Back to the real state, without running the switch's handler again.
          launch.set(login->enabled());
        }
      }));
    }
    prefs.push_back(
        label("Ligar e desligar o Vesk no notch fica nas configurações do Vesk, junto da Atividade ao "
              "Vivo do iPhone.",
              kCaption, kSecondary));
    cards.push_back(card("Preferências", std::move(prefs)));

    // The padding is inside the scroll view and the fixed frame outside it, so cards taller than
    // the window scroll while the background fills the whole frame.
    return ui::scroll_view(ui::Axis::vertical,
                           ui::vstack(HAlign::leading, 18, std::move(cards))
                               .padding(ui::EdgeInsets{24 + 14, 24, 24, 24})
                               .frame_flex(std::nullopt, ui::kInfinity, std::nullopt, std::nullopt,
                                           ui::Alignment::leading()),
                           true)
        .frame(kSettingsSize.width, kSettingsSize.height)
        .background(kWindow);
  });
}

SettingsWindowController::SettingsWindowController(SettingsContext context, SettingsWindowFactory factory)
    : context_(context), factory_(std::move(factory)) {}

// Members are destroyed in reverse order of declaration, so the window goes before the view that
// its root closure points at. Keep `view_` declared ahead of `window_`.
SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::show() {
  if (!window_) {
    view_ = std::make_unique<SettingsView>(context_);
    // The closure holds a raw pointer to the view, so `view_` must not be replaced while this
    // window exists.
    window_ = factory_([view = view_.get()] { return view->body(); });
  }
  // Runs on every call: the first one builds and presents, later ones present the same window
  // again, also after it was closed.
  window_->present();
}

}  // namespace qv::notch
