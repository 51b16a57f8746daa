// The notch's settings window: its view in every state on one contact sheet (signed in as member and owner,
// signed out, the notch switched off by the server, alone and embedded, the updater's statuses), the
// buttons' targets, start at login and its failure, and the window made once.
#include "settings_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "card_host.h"
#include "qv/shell/autostart_entry.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/temp_home.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/runtime.h"
#include "store_fixture.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using Kind = NotchUpdater::Kind;
using card_testing::CardHost;
using qv::testing::FakeUpdateServer;
using qv::testing::make_package;
using qv::testing::PackageEntry;
using qv::testing::Signer;

constexpr std::string_view kRunning = "0.3.5";

// Start at login that records its calls and fails while told to.
class FakeLaunchAtLogin final : public LaunchAtLogin {
 public:
  bool enabled() override { return on; }
  Status set(bool v) override {
    calls.push_back(v);
    if (failure) return fail(*failure);
    on = v;
    return {};
  }
  bool on = false;
  std::optional<std::string> failure;
  std::vector<bool> calls;
};

class SettingsWindowTest : public StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer.ready());
    root = fs::temp_directory_path() / ("notch-settings-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path bundle = root / "Qel Vesk Notch.app";
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/VeskNotch") << "program";
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Resources/version") << kRunning << "\n";
    program = bundle / "Contents/MacOS/VeskNotch";
  }
  void TearDown() override {
    updaters.clear();
    fs::remove_all(root);
  }

  // An updater of the bundle (or of a program outside any bundle) against the fake update server.
  NotchUpdater& make_updater(bool in_bundle = true) {
    NotchUpdater::Options o;
    const std::string t = updates.endpoint_template();
    o.origin = t.substr(0, t.find("/desktop/"));
    o.pubkey_base64 = signer.public_key_base64();
    o.executable = in_bundle ? program : root / "build" / "VeskNotch";
    o.version = std::string(kRunning);
    o.cache_dir = root / ("cache" + std::to_string(updaters.size()));
    o.allow_loopback_http = true;
    NotchUpdater::Hooks h;
    h.idle = [] { return false; };
    h.stop_voice = [] {};
    h.relaunch = [](shell::InstalledUpdate&) -> qv::Status { return {}; };
    h.terminate = [] {};
    updaters.push_back(std::make_unique<NotchUpdater>(sched, *update_defaults, std::move(o), std::move(h)));
    return *updaters.back();
  }
  // Runs `updater`'s check to its end.
  void check_to_end(NotchUpdater& updater) {
    updater.check();
    ASSERT_TRUE(run_until([&] {
      const Kind k = updater.status().kind;
      return k != Kind::checking && k != Kind::downloading;
    }));
  }
  // A store of its own: signed out, or holding a session of the fake server with `role`.
  VeskStore& other_store(std::optional<Role> role) {
    auto& s = stores.emplace_back(std::make_unique<OtherStore>(sched, vesk.origin()));
    if (role) s->store.adopt(vesk.origin(), *role, kToken);
    return s->store;
  }

  struct OtherStore {
    OtherStore(Scheduler& sched, const std::string& server)
        : store(sched, *keychain, *defaults, workspace, [&] {
            VeskStore::Options o;
            o.keychain_service = "qv-settings-test";
            o.default_server = server;
            o.embedded = false;
            return o;
          }()) {}
    std::unique_ptr<sys::Keychain> keychain = sys::make_memory_keychain();
    std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
    sys::RecordingWorkspace workspace;
    VeskStore store;
  };

  Signer signer;
  FakeUpdateServer updates{"/desktop/" + std::string(kNotchUpdateTarget) + "/" +
                           std::string(shell::update_arch()) + "/" + std::string(kRunning)};
  std::unique_ptr<sys::UserDefaults> update_defaults = sys::make_memory_defaults();
  std::vector<std::unique_ptr<NotchUpdater>> updaters;
  std::vector<std::unique_ptr<OtherStore>> stores;
  fs::path root, program;
};

bool has_text(const std::vector<ui::AccessibleNode>& tree, std::string_view text) {
  for (const auto& n : tree)
    if (n.label.find(text) != std::string::npos) return true;
  return false;
}

// Clicks the middle of the node a screen reader finds with `label` and `role`; false when there is none.
bool click(CardHost& h, const std::string& label, const std::string& role = "button") {
  auto node = h.find(label, role);
  if (!node) return false;
  h.click(ui::Point{node->frame.mid_x(), node->frame.mid_y()});
  return true;
}

TEST_F(SettingsWindowTest, EveryStateOnOneSheet) {
  seed_session("dono");
  embedded = false;
  vesk.set_ui_prefs(R"({"notch": false})");
  make_store();
  ASSERT_TRUE(until_round_done());
  ASSERT_FALSE(store->notch_enabled());

  NotchModel model(sched, *defaults);
  FakeLaunchAtLogin login;
  login.on = true;

  // The updater's statuses, each reached through the fake update server.
  NotchUpdater& idle = make_updater();
  NotchUpdater& outside = make_updater(false);
  check_to_end(outside);
  ASSERT_EQ(outside.status().kind, Kind::failed);
  NotchUpdater& current = make_updater();
  updates.no_update();
  check_to_end(current);
  ASSERT_EQ(current.status().kind, Kind::up_to_date);
  // A signed package whose program lacks its run bit: refused, and said so at the next check too.
  NotchUpdater& refused = make_updater();
  updates.publish(signer, "0.5.0", "r.tar.gz",
                  make_package({{"Contents/MacOS/VeskNotch", "new", PackageEntry::Kind::file, 0644},
                                {"Contents/Resources/version", "0.5.0\n"}}),
                  kNotchUpdateTarget, shell::update_arch());
  check_to_end(refused);
  check_to_end(refused);
  ASSERT_NE(refused.status_text().find("foi recusada"), std::string::npos) << refused.status_text();
  NotchUpdater& ready = make_updater();
  updates.publish(signer, "0.4.0", "p.tar.gz",
                  make_package({{"Contents/MacOS/VeskNotch", "new", PackageEntry::Kind::file, 0755},
                                {"Contents/Resources/version", "0.4.0\n"}}),
                  kNotchUpdateTarget, shell::update_arch());
  check_to_end(ready);
  ASSERT_EQ(ready.status().kind, Kind::ready) << ready.status_text();
  // A downloaded package removed from outside the app: said while it is fetched again.
  NotchUpdater& vanished = make_updater();
  check_to_end(vanished);
  ASSERT_TRUE(vanished.downloaded().has_value());
  fs::remove_all(vanished.downloaded()->parent_path());
  vanished.install();
  ASSERT_EQ(vanished.status().kind, Kind::checking);
  NotchUpdater& checking = make_updater();
  checking.check();  // its reply (and the other's) waits on the scheduler, which the sheet does not run
  ASSERT_EQ(checking.status().kind, Kind::checking);

  VeskStore& signed_out = other_store(std::nullopt);
  VeskStore& member = other_store(Role::pessoa);

  struct Cell {
    std::string name;
    SettingsContext context;
  };
  std::vector<Cell> cells = {
      {"dono, notch desligado, ocioso", {model, *store, false, &idle, &login}},
      {"pessoa, procurando", {model, member, false, &checking, &login}},
      {"sem sessão, fora de um pacote", {model, signed_out, false, &outside, &login}},
      {"pessoa, pronta", {model, member, false, &ready, &login}},
      {"dono, atualizado", {model, *store, false, &current, &login}},
      {"embutido, pessoa", {model, member, true, nullptr, nullptr}},
      {"dono, a baixada sumiu", {model, *store, false, &vanished, &login}},
      {"dono, versão recusada", {model, *store, false, &refused, &login}},
  };
  std::vector<std::unique_ptr<SettingsView>> views;
  std::vector<ui::View> sheet_cells;
  for (const Cell& c : cells) {
    views.push_back(std::make_unique<SettingsView>(c.context));
    // Each cell alone: what a screen reader meets in it.
    ui::ViewRuntime rt(sched, [v = views.back().get()] { return v->body(); });
    rt.set_size(kSettingsSize);
    rt.update();
    const auto tree = rt.accessibility_tree();  // without running the scheduler: "checking" stays
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_text(tree, "Atualizações"), !c.context.embedded);
    EXPECT_EQ(has_text(tree, "Abrir junto com o Mac"), !c.context.embedded);
    EXPECT_TRUE(has_text(tree, "Sons"));
    sheet_cells.push_back(
        ui::vstack(
            ui::HAlign::leading, 4,
            {ui::text(c.name).font(ui::Font::system(13, ui::FontWeight::bold)).foreground(ui::Color::black()),
             views.back()->body()})
            .padding(8));
  }
  auto sheet = ui::render_view(ui::vgrid(3, 0, 0, std::move(sheet_cells)).background(ui::Color::white()),
                               {3 * 476, 3 * 680});
  ASSERT_TRUE(sheet.ok());
  ASSERT_TRUE(sheet->write_png(QV_NOTCH_TEST_OUT "/settings_sheet.png"));
}

TEST_F(SettingsWindowTest, HeaderAccountAndUpdateButtonFollowTheState) {
  NotchModel model(sched, *defaults);
  NotchUpdater& outside = make_updater(false);
  NotchUpdater& inside = make_updater();
  struct Case {
    std::optional<Role> role;
    NotchUpdater* updater;
    std::string header;
    std::string path;  // the account button's page; empty: no button
    bool check_enabled;
  };
  const Case cases[] = {
      {Role::pessoa, &inside, "Conectado como pessoa", "/conta", true},
      {Role::dono, &inside, "Conectado como Gestão", "/configuracoes/aparelho", true},
      {std::nullopt, &inside, "Não conectado", "", true},
      {Role::pessoa, &outside, "Conectado como pessoa", "/conta", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header + " " + (c.check_enabled ? "bundle" : "no bundle"));
    auto& other = stores.emplace_back(std::make_unique<OtherStore>(sched, vesk.origin()));
    if (c.role) other->store.adopt(vesk.origin(), *c.role, kToken);
    SettingsView view(SettingsContext{model, other->store, false, c.updater, nullptr});
    CardHost h(
        sched, [&view] { return view.body(); }, kSettingsSize);
    EXPECT_TRUE(h.find(c.header, "text"));
    // A disabled button is no button: the screen reader meets only its text.
    EXPECT_EQ(h.find("Procurar atualização", "button").has_value(), c.check_enabled);
    ASSERT_EQ(click(h, "Abrir as configurações do Vesk"), !c.path.empty());
    if (!c.path.empty()) {
      ASSERT_FALSE(other->workspace.opened.empty());
      // The store decides the page's place (the owner's pages lie under the admin area).
      EXPECT_THAT(other->workspace.opened.back(), ::testing::EndsWith(c.path));
    }
  }
}

TEST_F(SettingsWindowTest, StartAtLoginFailureShowsWhyAndTurnsBackWithoutTryingAgain) {
  NotchModel model(sched, *defaults);
  NotchUpdater& updater = make_updater();
  FakeLaunchAtLogin login;
  login.failure = "sem permissão";
  SettingsView view(SettingsContext{model, other_store(std::nullopt), false, &updater, &login});
  CardHost h(
      sched, [&view] { return view.body(); }, kSettingsSize);
  ASSERT_TRUE(click(h, "Abrir junto com o Mac: desligado"));
  EXPECT_EQ(login.calls, std::vector<bool>{true});  // the revert did not run the switch again
  EXPECT_TRUE(h.find("Não consegui mudar: sem permissão", "text"));
  EXPECT_TRUE(h.find("Abrir junto com o Mac: desligado", "button"));

  // A later switch that works leaves the failure's line in place.
  login.failure.reset();
  ASSERT_TRUE(click(h, "Abrir junto com o Mac: desligado"));
  EXPECT_EQ(login.calls, (std::vector<bool>{true, true}));
  EXPECT_TRUE(login.on);
  EXPECT_TRUE(h.find("Abrir junto com o Mac: ligado", "button"));
  EXPECT_TRUE(h.find("Não consegui mudar: sem permissão", "text"));
}

TEST_F(SettingsWindowTest, TheWindowIsMadeOnceAndBroughtBackOnEveryShow) {
  NotchModel model(sched, *defaults);
  int made = 0, presented = 0;
  struct Window final : SettingsWindow {
    explicit Window(int& p) : presented(p) {}
    void present() override { ++presented; }
    int& presented;
  };
  SettingsWindowController controller(
      SettingsContext{model, other_store(std::nullopt), true, nullptr, nullptr},
      [&](std::function<ui::View()> root) -> std::unique_ptr<SettingsWindow> {
        ++made;
        EXPECT_TRUE(root);
        return std::make_unique<Window>(presented);
      });
  EXPECT_FALSE(controller.has_window());
  controller.show();
  controller.show();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(presented, 2);
}

TEST(AutostartLaunchAtLoginTest, EntryFileDecidesWhetherItIsOn) {
  // In a config folder of its own: the suite also runs outside ctest, in the account's own environment.
  qv::testing::TempHome home("qv-notch-autostart");
  home.point_here();
  const std::string id = "qv.settings.test." + std::to_string(::getpid());
  auto login = make_autostart_launch_at_login(id, "Qel Vesk no notch");
  EXPECT_FALSE(login->enabled());
  ASSERT_TRUE(login->set(true).ok());
  EXPECT_TRUE(login->enabled());
  const fs::path entry = shell::autostart_entry_path(id);
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_FALSE(login->enabled());
  ASSERT_TRUE(login->set(false).ok());
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace qv::notch
