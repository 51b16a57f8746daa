// Update checks, downloads and installation of the desktop app against the fake update server: tray texts,
// standard-error lines and notifications; the periodic check, check_updates' wait and the idle installation
// on the manual clock; install_update into a temporary bundle folder.
#include "updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "desktop_fixture.h"
#include "notch.h"
#include "qv/testing/bad_files.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "state.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::FakeUpdateServer;
using qv::testing::PackageEntry;
using qv::testing::read_file;
using qv::testing::RecordedRequest;
using qv::testing::Reply;
using qv::testing::Signer;
using testing::DesktopApp;
using Kind = CheckOutcome::Kind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fake server answers the check under a path that ends in this version, and the expected texts
// quote it, so it must equal the version the app reports.
constexpr const char* kRunning = "0.3.5";
// The bundle, the packages and the updater's options must agree on this name, or the installation
// would not find its program.
constexpr const char* kProgram = "qel-vesk-desktop";

// Target and processor come from the shell, so the path suits whatever system the tests are built
// for; the last part is the running version, 0.3.5.
std::string check_path() {
  return "/desktop/" + std::string(shell::update_target()) + "/" + std::string(shell::update_arch()) + "/" +
         kRunning;
}

struct Shown {
  std::string title;
  std::string body;
  // Lets the tests compare whole lists of notifications; the output operator makes a failed
  // comparison print title and body.
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << s.title << " | " << s.body;
  }
};

// Which of the two bodies appears depends on the setting "manual_updates": this one promises an
// installation by itself, the next one leaves it to the user.
const std::string kAutoBody =
    "A versão 0.4.0 já foi baixada e entra sozinha quando o app estiver sem uso (ou instale agora em "
    "Configurações → Instalar e reiniciar).";
const std::string kManualBody =
    "A versão 0.4.0 já foi baixada. Instale em Configurações → Instalar e reiniciar (ou no menu do ícone).";

// A desktop app whose updater asks the fake update server and installs into a temporary bundle folder.
class UpdatesTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(signer.ready());
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/qv-bundle-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    bundle = root / "Qel Vesk.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    // The program's content "old" and the version file "0.3.5" are the markers by which the tests
    // tell whether an installation took place: the package carries "new" and "0.4.0".
    std::ofstream(bundle / "Contents/MacOS" / kProgram) << "old";
    fs::permissions(bundle / "Contents/MacOS" / kProgram, fs::perms(0755));
    std::ofstream(bundle / "Contents/Resources/version") << kRunning;
    package = qv::testing::make_package(
        {{std::string("Contents/MacOS/") + kProgram, "new", PackageEntry::Kind::file, 0755},
         {"Contents/Resources/version", "0.4.0"}});
  }
  void TearDown() override {
    // The order matters: the app goes first, while the server its tasks may be talking to still
    // answers and the bundle is still there. The folder goes last.
    app.reset();
    server.peer().stop();
    fs::remove_all(root);
  }

  // Starts the app with its main window hidden, as after the user closed it.
  void start(std::optional<std::string> settings = std::nullopt) {
    // May be called again after app.reset(): the new app then works with the same server, signer
    // and bundle. Offers can be set up before or after it, since the server is asked only at a
    // check.
    app = std::make_unique<DesktopApp>();
    shell::UpdaterOptions options;
    // The fake server speaks plain HTTP on the loopback address, which this option allows.
    options.allow_loopback_http = true;
    // Installations go to the temporary bundle instead of wherever the test program lies.
    options.bundle_dir = bundle;
    options.executable_name = kProgram;
    app->use_update_server(server.endpoint_template(), signer.public_key_base64(), options);
    if (settings) app->write_settings(*settings);
    ASSERT_TRUE(app->start());
    // A visible main window counts as use and would hold back the idle installation.
    ASSERT_TRUE(app->app().get_window("main")->hide().ok());
  }
  shell::App& a() { return app->app(); }

  void offer_good() {
    server.publish(signer, "0.4.0", "p.tar.gz", package, shell::update_target(), shell::update_arch());
  }
  // Signed as a publisher signs a release of `version` for this system.
  std::string release_sig(std::string_view data, std::string_view version = "0.4.0") const {
    // The signature binds version, target and processor as well as the data. Passing another
    // `version` than the one offered gives a valid signature for a different release.
    return signer.release_signature_base64(data, version, shell::update_target(), shell::update_arch());
  }
  std::string item_text() { return updates_state(a())->update_item.text(); }
  std::optional<std::string> held() {
    // Copies just the version out under the lock, so no reference to the guarded update escapes.
    // No value means that nothing is held.
    return updates_state(a())->pending.with_or_die("test", [](std::optional<DownloadedUpdate>& p) {
      return p ? std::optional<std::string>(p->update.version) : std::nullopt;
    });
  }
  bool checking() {
    return updates_state(a())->checking.with_or_die("test", [](bool& c) { return c; });
  }
  // The notifications shown so far (posted ones are delivered first).
  std::vector<Shown> shown() {
    // A notification may still be waiting as a posted task. The list is cumulative over the app's
    // life, which is why later tests look at its last entry or its size.
    app->scheduler().run_ready();
    std::vector<Shown> out;
    // An absent body and an empty one compare as equal.
    for (const auto& n : app->backend().notifications()) out.push_back({n.title, n.body.value_or("")});
    return out;
  }
  // Real I/O of tasks finishing (a task may change state without posting anything): the test runs what
  // they post and looks again, never moving the clock.
  void wait_until(const std::function<bool()>& done) {
    // The limit is real time, because the tasks do real network and file work; the app's manual
    // clock stands still meanwhile.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      app->scheduler().run_ready();
      if (done()) return;
      (void)app->scheduler().wait_for_post(std::chrono::milliseconds(5));
    }
    // This ends the helper, not the test: the caller runs on, so what depends on the condition
    // needs its own check.
    FAIL() << "timed out waiting for a task";
  }
  void hold_package(std::shared_future<void> released) {
    // Replaces the package's route with one that blocks until the test fulfils the promise. The
    // shared future can be copied into the handler and waited on more than once.
    server.peer().route("GET", "/packages/p.tar.gz", [this, released](const RecordedRequest&) {
      released.wait();
      return Reply{.body = package, .content_type = "application/gzip"};
    });
  }

  Signer signer;
  FakeUpdateServer server{check_path()};
  fs::path root;
  fs::path bundle;
  std::string package;
  // Declared last and so destroyed before the server and the signer, should it still exist then.
  std::unique_ptr<DesktopApp> app;
};

TEST_F(UpdatesTest, CheckAndDownloadOutcomes) {
  // One of the cases refers to this signer, so it must outlive the table.
  Signer stranger;
  struct Case {
    const char* name;
    std::function<void(UpdatesTest&)> serve;
    bool manual_updates;
    Kind kind;
    std::string text;
    std::string item;
    // Compared as a whole, so an extra line on standard error fails the case too.
    std::string stderr_text;
    std::vector<Shown> when_asked;   // notify_when_current true
    std::vector<Shown> when_silent;  // notify_when_current false
  };
  const std::string current = "Você já está na versão 0.3.5.";
  // Failures are notified only when the user asked: the cases that use this expect nothing from
  // the periodic check.
  auto failure = [](std::string e) {
    return std::vector<Shown>{{"Não consegui procurar atualização", std::move(e)}};
  };
  const Case cases[] = {
      {"nothing newer",
       [](UpdatesTest& t) { t.server.no_update(); },
       false,
       Kind::up_to_date,
       kRunning,
       "Procurar atualização",
       "",
       {{"Qel Vesk atualizado", current}},
       {}},
      {"a lower version",
       [](UpdatesTest& t) {
         // The package is served and signed correctly for 0.3.4, so the version being below 0.3.5
         // is the one reason left not to take it.
         t.server.serve_package("p.tar.gz", t.package);
         t.server.offer("0.3.4", "p.tar.gz", t.release_sig(t.package, "0.3.4"));
       },
       false,
       Kind::up_to_date,
       kRunning,
       "Procurar atualização",
       "",
       {{"Qel Vesk atualizado", current}},
       {}},
      {"downloaded, automatic installation on",
       [](UpdatesTest& t) { t.offer_good(); },
       false,
       Kind::ready,
       "0.4.0",
       "Reiniciar para atualizar (0.4.0)",
       "atualização: versão 0.4.0 baixada e conferida\n",
       {{"Atualização do Qel Vesk pronta", kAutoBody}},
       {{"Atualização do Qel Vesk pronta", kAutoBody}}},
      {"downloaded, automatic installation off",
       [](UpdatesTest& t) { t.offer_good(); },
       true,
       Kind::ready,
       "0.4.0",
       "Reiniciar para atualizar (0.4.0)",
       "atualização: versão 0.4.0 baixada e conferida\n",
       {{"Atualização do Qel Vesk pronta", kManualBody}},
       {{"Atualização do Qel Vesk pronta", kManualBody}}},
      {"tampered package",
       [](UpdatesTest& t) {
         // The signature covers the package without the added "x", so the download completes but
         // does not match it.
         t.server.serve_package("p.tar.gz", t.package + "x");
         t.server.offer("0.4.0", "p.tar.gz", t.release_sig(t.package));
       },
       false,
       Kind::failed,
       "assinatura da atualização não confere",
       "Procurar atualização",
       "atualização: assinatura da atualização não confere\n",
       failure("assinatura da atualização não confere"),
       {}},
      {"signed with another key",
       [&stranger](UpdatesTest& t) {
         // The content is intact; it is the key that differs, and the message must say so instead
         // of blaming the package.
         t.server.serve_package("p.tar.gz", t.package);
         t.server.offer("0.4.0", "p.tar.gz", stranger.signature_base64(t.package));
       },
       false,
       Kind::failed,
       "a atualização foi assinada com outra chave",
       "Procurar atualização",
       "atualização: a atualização foi assinada com outra chave\n",
       failure("a atualização foi assinada com outra chave"),
       {}},
      {"an older release offered under a newer number",
       [](UpdatesTest& t) {
         // The signature is valid, but for 0.2.0. Were the signed version not compared with the
         // offered 9.9.9, an old release could be put in as a new one.
         t.server.serve_package("p.tar.gz", t.package);
         t.server.offer("9.9.9", "p.tar.gz", t.release_sig(t.package, "0.2.0"));
       },
       false,
       Kind::failed,
       "a atualização assinada é a versão 0.2.0, não a 9.9.9 oferecida",
       "Procurar atualização",
       "atualização: a atualização assinada é a versão 0.2.0, não a 9.9.9 oferecida\n",
       failure("a atualização assinada é a versão 0.2.0, não a 9.9.9 oferecida"),
       {}},
      {"another processor's build",
       [](UpdatesTest& t) {
         t.server.serve_package("p.tar.gz", t.package);
         // Key, content and version are right; only the processor named in the signature differs
         // from this machine's.
         t.server.offer(
             "0.4.0", "p.tar.gz",
             t.signer.release_signature_base64(t.package, "0.4.0", shell::update_target(), "sparc64"));
       },
       false,
       Kind::failed,
       "a atualização é para outro processador: sparc64",
       "Procurar atualização",
       "atualização: a atualização é para outro processador: sparc64\n",
       failure("a atualização é para outro processador: sparc64"),
       {}},
      {"package missing",
       [](UpdatesTest& t) {
         t.server.serve_package("p.tar.gz", Reply{.status = 404});
         t.server.offer("0.4.0", "p.tar.gz", t.release_sig(t.package));
       },
       false,
       Kind::failed,
       "o servidor de atualização respondeu 404 ao baixar o pacote",
       "Procurar atualização",
       "atualização: o servidor de atualização respondeu 404 ao baixar o pacote\n",
       failure("o servidor de atualização respondeu 404 ao baixar o pacote"),
       {}},
      {"check fails",
       [](UpdatesTest& t) { t.server.on_check(Reply{.status = 503}); },
       false,
       Kind::failed,
       "o servidor de atualização respondeu 503",
       "Procurar atualização",
       "atualização: o servidor de atualização respondeu 503\n",
       failure("o servidor de atualização respondeu 503"),
       {}},
  };
  for (const Case& c : cases) {
    // Each case runs as a check the user asked for and as a periodic one. Kind, text, item and
    // standard error must be the same; the notifications may differ.
    for (const bool asked : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (asked ? ", asked" : ", periodic"));
      c.serve(*this);
      start(c.manual_updates ? std::optional<std::string>(R"({"manual_updates": true})") : std::nullopt);
      ::testing::internal::CaptureStderr();
      const CheckOutcome outcome = check_and_download(a(), asked);
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(outcome.kind, c.kind);
      EXPECT_EQ(outcome.text, c.text);
      EXPECT_EQ(item_text(), c.item);
      EXPECT_EQ(err, c.stderr_text);
      EXPECT_EQ(shown(), asked ? c.when_asked : c.when_silent);
      // The flag has to drop on every outcome, failures included: while it is set, a further check
      // answers busy.
      EXPECT_FALSE(checking());
      // Only a download that passed its checks is kept for installation.
      EXPECT_EQ(held(), c.kind == Kind::ready ? std::optional<std::string>("0.4.0") : std::nullopt);
      // Nothing is installed by a check.
      EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), kRunning);
      // A held update would answer the next check without asking the server, so each round gets a
      // new app.
      app.reset();
    }
  }
}

TEST_F(UpdatesTest, TheItemTellsWhatTheCheckIsDoing) {
  start();
  std::vector<std::string> seen;
  // The handlers run while the app waits for the reply, so the text they read is the one shown
  // during that request. offer_good() would serve the same data but give no such look.
  server.peer().route("GET", check_path(), [&](const RecordedRequest&) {
    seen.push_back(item_text());
    nlohmann::json record = {
        {"version", "0.4.0"}, {"url", server.package_url("p.tar.gz")}, {"signature", release_sig(package)}};
    return Reply{.body = record.dump(), .content_type = "application/json"};
  });
  server.peer().route("GET", "/packages/p.tar.gz", [&](const RecordedRequest&) {
    seen.push_back(item_text());
    return Reply{.body = package};
  });
  EXPECT_EQ(item_text(), "Procurar atualização");
  (void)check_and_download(a(), false);
  // One text per request, in this order; the text for a ready update appears only after the
  // package has arrived.
  EXPECT_THAT(seen, ElementsAre("Procurando atualização…", "Baixando a versão 0.4.0…"));
  EXPECT_EQ(item_text(), "Reiniciar para atualizar (0.4.0)");
}

TEST_F(UpdatesTest, ASecondCheckWhileOneRunsIsBusyAndChangesNothing) {
  offer_good();
  start();
  std::promise<void> release;
  hold_package(release.get_future().share());
  // check_and_download returns only when the download is over, so the first check needs its own
  // thread while the package is held back.
  std::thread first([&] { EXPECT_EQ(check_and_download(a(), false).kind, Kind::ready); });
  // Two requests received mean that the first check is inside its download, so the second call is
  // sure to meet a running check.
  ASSERT_TRUE(server.peer().wait_for_requests(2, std::chrono::seconds(5)));  // the check and the download
  ::testing::internal::CaptureStderr();
  const CheckOutcome second = check_and_download(a(), true);
  // A busy answer leaves no line on standard error, and the item keeps the text of the check that
  // runs.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(second.kind, Kind::busy);
  EXPECT_EQ(item_text(), "Baixando a versão 0.4.0…");
  // Must come before the join: the first thread cannot finish until the package is released.
  release.set_value();
  first.join();
  // The busy call did not reach the server.
  EXPECT_EQ(server.checks().size(), 1u);
  // A held update answers Ready at once, without the server.
  const CheckOutcome again = check_and_download(a(), true);
  EXPECT_EQ(again.kind, Kind::ready);
  EXPECT_EQ(again.text, "0.4.0");
  EXPECT_EQ(server.checks().size(), 1u);
}

TEST_F(UpdatesTest, ThePeriodicCheckRunsTwentySecondsAfterStartThenSixHoursAfterEachEnd) {
  start();
  // At 19,999 ms nothing may have been asked; the one millisecond after it completes the 20 s.
  app->scheduler().advance(std::chrono::milliseconds(19'999));
  EXPECT_EQ(server.checks().size(), 0u);
  app->scheduler().advance(std::chrono::milliseconds(1));
  // The timer fires on the manual clock, but the request travels on a real thread and has to be
  // waited for.
  ASSERT_TRUE(server.peer().wait_for_requests(1, std::chrono::seconds(5)));
  // Two timers: the idle-installation pass, and the next periodic wait, armed on the check's own thread
  // after `checking` drops.
  wait_until([&] { return !checking() && app->scheduler().pending_timers() >= 2; });
  // The next wait began when the check ended (at 20 s on this clock).
  const TimePoint start_of_wait = app->scheduler().now();
  // Six hours are 21,600 s: at 21,599 s there is still one check, and the last second brings the
  // second.
  app->scheduler().advance(kCheckInterval - std::chrono::seconds(1));
  EXPECT_EQ(server.checks().size(), 1u);
  app->scheduler().advance(std::chrono::seconds(1));
  ASSERT_TRUE(server.peer().wait_for_requests(2, std::chrono::seconds(5)));
  EXPECT_EQ(app->scheduler().now() - start_of_wait, kCheckInterval);
  // Looking at the notifications before the check has ended could miss one it was about to post.
  wait_until([&] { return !checking(); });
  // A current app hears nothing from the periodic check.
  EXPECT_TRUE(shown().empty());
}

// check_updates through the settings page's bridge.
class CheckUpdatesCommand : public UpdatesTest {
 public:
  std::shared_ptr<const shell::CallAnswer> call(const std::string& command,
                                                nlohmann::json args = nlohmann::json::object()) {
    // The call has to come from the settings page, so it is loaded anew each time. The check is
    // non-fatal because a fatal one cannot be used in a function that returns a value.
    EXPECT_TRUE(app->backend().load_page("main", shell::app_url("config.html")));
    shell::PageCall c;
    c.command = command;
    c.args = std::move(args);
    return app->backend().page_invoke("main", c);
  }
  // Starts the periodic check and lets it reach the server, where the check is held until released.
  void periodic_check_held(std::shared_future<void> released, std::function<Reply()> answer) {
    // Call it after start(). The reply is built only after the release, and the route stays in
    // place until another one replaces it.
    server.peer().route("GET", check_path(), [released, answer](const RecordedRequest&) {
      released.wait();
      return answer();
    });
    // Exactly the first delay, so the periodic check begins; the wait below makes sure it holds
    // the "checking" state before the test goes on.
    app->scheduler().advance(kFirstCheckDelay);
    ASSERT_TRUE(server.peer().wait_for_requests(1, std::chrono::seconds(5)));
  }
  Reply offer_reply() {
    // Covers the offer alone: the package itself must be served separately.
    nlohmann::json record = {
        {"version", "0.4.0"}, {"url", server.package_url("p.tar.gz")}, {"signature", release_sig(package)}};
    return Reply{.body = record.dump(), .content_type = "application/json"};
  }
};

const std::string kReadyMessage =
    "Versão 0.4.0 baixada e pronta. Clique em \"Instalar e reiniciar\" (o app fecha e volta em alguns "
    "segundos).";

TEST_F(CheckUpdatesCommand, WaitsForTheRunningCheckAndAnswersItsDownloadWithoutASecondCheck) {
  server.serve_package("p.tar.gz", package);
  start();
  std::promise<void> release;
  periodic_check_held(release.get_future().share(), [this] { return offer_reply(); });
  auto answer = call("check_updates");
  // The command looks again at each poll. Ten polls with the check still held must not produce an
  // answer.
  for (int i = 0; i < 10; ++i) app->scheduler().advance(kCheckPoll);
  EXPECT_FALSE(answer->answered);
  release.set_value();
  // The download has to be complete before the clock moves, so that the next poll finds it.
  wait_until([&] { return held().has_value(); });
  // On the manual clock the waiting command notices the held update only when this poll fires.
  app->scheduler().advance(kCheckPoll);
  wait_until([&] { return answer->answered; });
  ASSERT_TRUE(answer->ok) << answer->error;
  EXPECT_EQ(answer->value, (nlohmann::json{{"message", kReadyMessage}, {"ready", "0.4.0"}}));
  // One check and one download: the command used the periodic check's result instead of asking
  // again.
  EXPECT_EQ(server.checks().size(), 1u);
  EXPECT_EQ(server.downloads("p.tar.gz"), 1u);
}

TEST_F(CheckUpdatesCommand, RunsItsOwnCheckWhenTheRunningOneFoundNothing) {
  start();
  std::promise<void> release;
  // Status 204 is the server's "nothing newer", which leaves no held update for the waiting
  // command.
  periodic_check_held(release.get_future().share(), [] { return Reply{.status = 204, .content_type = ""}; });
  auto answer = call("check_updates");
  app->scheduler().advance(kCheckPoll);
  release.set_value();
  // The running check must have ended before the next poll, or the command would go on waiting
  // instead of starting its own.
  wait_until([&] { return !checking(); });
  server.no_update();
  app->scheduler().advance(kCheckPoll);
  wait_until([&] { return answer->answered; });
  ASSERT_TRUE(answer->ok) << answer->error;
  EXPECT_EQ(answer->value,
            (nlohmann::json{{"message", "Você já está na versão mais nova (0.3.5)."}, {"ready", nullptr}}));
  // The periodic check and the command's own.
  EXPECT_EQ(server.checks().size(), 2u);
  // A single notification: the command's check was asked for, the periodic one stayed silent.
  EXPECT_THAT(shown(), ElementsAre(Shown{"Qel Vesk atualizado", "Você já está na versão 0.3.5."}));
}

TEST_F(CheckUpdatesCommand, GivesUpWaitingAfterNinetySeconds) {
  start();
  std::promise<void> release;
  periodic_check_held(release.get_future().share(), [] { return Reply{.status = 204, .content_type = ""}; });
  auto answer = call("check_updates");
  // Stops one poll short of the limit, where the command must still be waiting; the next poll is
  // the last and brings the answer.
  app->scheduler().advance(kCheckPoll * (kCheckPolls - 1));
  app->scheduler().run_ready();
  EXPECT_FALSE(answer->answered);
  app->scheduler().advance(kCheckPoll);
  wait_until([&] { return answer->answered; });
  ASSERT_TRUE(answer->ok) << answer->error;
  EXPECT_EQ(answer->value, (nlohmann::json{{"message", "Ainda procurando… tente de novo em alguns segundos."},
                                           {"ready", nullptr}}));
  // Lets the held check end before the test does. The count after it shows that giving up did not
  // start another check.
  release.set_value();
  wait_until([&] { return !checking(); });
  EXPECT_EQ(server.checks().size(), 1u);
}

TEST_F(CheckUpdatesCommand, AnswersAtOnceWhileAnUpdateIsHeldAndReportsFailures) {
  offer_good();
  start();
  ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
  auto answer = call("check_updates");
  wait_until([&] { return answer->answered; });
  // The held update is enough for the answer, so the server's count stays at the one earlier
  // check.
  EXPECT_EQ(answer->value, (nlohmann::json{{"message", kReadyMessage}, {"ready", "0.4.0"}}));
  EXPECT_EQ(server.checks().size(), 1u);

  app.reset();
  server.on_check(Reply{.status = 500});
  start();
  auto failed = call("check_updates");
  wait_until([&] { return failed->answered; });
  // A failed check is still a successful command: the reason travels in the message, for the page
  // to show.
  ASSERT_TRUE(failed->ok);
  EXPECT_EQ(failed->value, (nlohmann::json{{"message",
                                            "Não consegui procurar atualização: o servidor de atualização "
                                            "respondeu 500"},
                                           {"ready", nullptr}}));
}

TEST_F(CheckUpdatesCommand, SetAutoUpdateStoresTheNegationAndGetSettingsReportsIt) {
  start();
  auto answer = call("set_auto_update", {{"enabled", false}});
  app->scheduler().run_ready();
  ASSERT_TRUE(answer->ok) << answer->error;
  EXPECT_EQ(answer->value, false);
  // The file keeps the opposite of what the page sends: "enabled" false is saved as
  // "manual_updates" true, while the answer and "autoUpdate" use the page's sense.
  EXPECT_THAT(app->read_settings().value_or(""), HasSubstr("\"manual_updates\": true"));
  auto settings = call("get_settings");
  app->scheduler().run_ready();
  EXPECT_EQ(settings->value["autoUpdate"], false);
  EXPECT_EQ(settings->value["updateReady"], nullptr);

  (void)call("set_auto_update", {{"enabled", true}});
  app->scheduler().run_ready();
  // Turning it back on writes an explicit false; the key is not dropped.
  EXPECT_THAT(app->read_settings().value_or(""), HasSubstr("\"manual_updates\": false"));
}

TEST_F(CheckUpdatesCommand, InstallUpdateReplacesTheBundleAndRestartsWithoutAnswering) {
  offer_good();
  start();
  auto checked = call("check_updates");
  wait_until([&] { return checked->answered; });
  EXPECT_EQ(item_text(), "Reiniciar para atualizar (0.4.0)");
  auto settings = call("get_settings");
  app->scheduler().run_ready();
  EXPECT_EQ(settings->value["updateReady"], "0.4.0");

  auto installed = call("install_update");
  app->scheduler().run_ready();
  // The app is on its way to a restart, so the page gets no answer; the command replies only when
  // the installation fails.
  EXPECT_FALSE(installed->answered);
  EXPECT_TRUE(a().restart_requested());
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "0.4.0");
  EXPECT_EQ(read_file(bundle / "Contents/MacOS" / kProgram), "new");
  // The installed update is no longer held, so it cannot be installed a second time.
  EXPECT_FALSE(held().has_value());
  // The old bundle waits beside the new one, with the probation record of the new one, until the app has
  // gone (and started the new program).
  auto beside = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename());
    return names;
  };
  EXPECT_EQ(beside().size(), 3u);
  app.reset();
  // Ending the app removes the old bundle and the record, leaving the new bundle alone.
  EXPECT_THAT(beside(), ElementsAre("Qel Vesk.app"));
}

TEST_F(CheckUpdatesCommand, AVersionThatDidNotStartHereIsNotFetchedAgainAndANewerOneIs) {
  offer_good();
  start();
  // As the process that installed 0.4.0 leaves it when that version did not start.
  auto updater = shell::build_updater(a());
  // This second updater works on the same app, so what it remembers is what the app's own checks
  // read.
  ASSERT_TRUE(updater) << updater.error();
  ASSERT_TRUE(updater->remember_failed_start("0.4.0"));

  // The periodic check and the next one six hours later: nothing downloaded, nothing shown, one line.
  ::testing::internal::CaptureStderr();
  app->scheduler().advance(kFirstCheckDelay);
  ASSERT_TRUE(server.peer().wait_for_requests(1, std::chrono::seconds(5)));
  // Without waiting for the second timer, the clock could move before the next periodic wait is
  // armed, and the second check would not come when expected.
  wait_until([&] { return !checking() && app->scheduler().pending_timers() >= 2; });
  app->scheduler().advance(kCheckInterval);
  ASSERT_TRUE(server.peer().wait_for_requests(2, std::chrono::seconds(5)));
  wait_until([&] { return !checking(); });
  // Two checks met the refused version but left a single line: the second did not repeat it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "atualização: a versão 0.4.0 não iniciou neste computador; ela não é baixada de novo\n");
  EXPECT_EQ(server.checks().size(), 2u);
  // The version is recognised from the offer alone, before a package is requested.
  EXPECT_EQ(server.downloads("p.tar.gz"), 0u);
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(item_text(), "Procurar atualização");
  EXPECT_FALSE(held().has_value());

  // Asked for, the check names the version that did not start; it never says the app is current.
  auto asked = call("check_updates");
  wait_until([&] { return asked->answered; });
  EXPECT_EQ(asked->value, (nlohmann::json{{"message",
                                           "A versão 0.4.0 não conseguiu iniciar neste computador e não será "
                                           "baixada de novo; você continua na versão atual até sair uma mais "
                                           "nova."},
                                          {"ready", nullptr}}));
  // The list holds this one entry, so the two periodic checks before it notified nothing.
  EXPECT_THAT(shown(), ElementsAre(Shown{"A versão nova do Qel Vesk não iniciou",
                                         "A versão 0.4.0 não conseguiu iniciar neste computador e não será "
                                         "baixada de novo. Você continua na versão 0.3.5 até sair uma mais "
                                         "nova."}));
  EXPECT_EQ(server.downloads("p.tar.gz"), 0u);

  // A newer version is fetched and installed as usual.
  server.publish(signer, "0.5.0", "p5.tar.gz",
                 qv::testing::make_package(
                     {{std::string("Contents/MacOS/") + kProgram, "newer", PackageEntry::Kind::file, 0755},
                      {"Contents/Resources/version", "0.5.0"}}),
                 shell::update_target(), shell::update_arch());
  auto newer = call("check_updates");
  wait_until([&] { return newer->answered; });
  // The memory is per version: 0.4.0 stays refused, and 0.5.0 goes through download and
  // installation.
  EXPECT_EQ(newer->value["ready"], "0.5.0");
  auto installed = call("install_update");
  app->scheduler().run_ready();
  EXPECT_TRUE(a().restart_requested());
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "0.5.0");
}

TEST_F(CheckUpdatesCommand, EveryVersionThatDidNotStartIsRememberedNotOnlyTheLast) {
  offer_good();
  start();
  auto updater = shell::build_updater(a());
  ASSERT_TRUE(updater) << updater.error();
  // 0.4.0 did not start, then 0.4.1 did not either; the server is back on 0.4.0.
  ASSERT_TRUE(updater->remember_failed_start("0.4.0"));
  // Remembering 0.4.1 must add to the list. If it replaced 0.4.0, the check below would download
  // that version again.
  ASSERT_TRUE(updater->remember_failed_start("0.4.1"));
  ::testing::internal::CaptureStderr();
  const CheckOutcome outcome = check_and_download(a(), false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "atualização: a versão 0.4.0 não iniciou neste computador; ela não é baixada de novo\n");
  // A kind of its own, with the version as its text, apart from "up to date" and "failed".
  EXPECT_EQ(outcome.kind, Kind::not_started);
  EXPECT_EQ(outcome.text, "0.4.0");
  EXPECT_EQ(server.downloads("p.tar.gz"), 0u);
  EXPECT_FALSE(held().has_value());
}

TEST_F(CheckUpdatesCommand, APackageRefusedAtInstallationSaysWhyAndIsNotDownloadedAgain) {
  // Signed and complete, but its program lacks the run bit: every installation would refuse it.
  const std::string without_run_bit = qv::testing::make_package(
      {{std::string("Contents/MacOS/") + kProgram, "new", PackageEntry::Kind::file, 0644},
       {"Contents/Resources/version", "0.4.0"}});
  // The same reason appears in the installation error, the command's message, the notification and
  // the line on standard error.
  const std::string why = std::string("pacote de atualização inválido: o programa Contents/MacOS/") +
                          kProgram + " não tem permissão de execução";
  struct Case {
    const char* name;
    bool file_writable;
  };
  // Where the failed-update file cannot be written, the version is still not fetched again in this run.
  for (const Case& c : {Case{"remembered in the file", true}, Case{"a folder where the file goes", false}}) {
    SCOPED_TRACE(c.name);
    server.publish(signer, "0.4.0", "p.tar.gz", without_run_bit, shell::update_target(),
                   shell::update_arch());
    start();
    // A folder in the file's place makes the write fail. It is laid after the start, because the
    // configuration folder is asked from the running app.
    if (!c.file_writable) fs::create_directories(a().config_dir() / shell::kFailedUpdateFile);
    // The server keeps counting across both cases, so the expected download is measured from here.
    const std::size_t downloads = server.downloads("p.tar.gz");
    // The check accepts the package, since signature and version are right; the run bit matters
    // only at the installation.
    ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
    ::testing::internal::CaptureStderr();
    auto failed = call("install_update");
    app->scheduler().run_ready();
    ASSERT_TRUE(failed->answered);
    EXPECT_EQ(failed->error, "Não consegui instalar a atualização: " + why);
    EXPECT_FALSE(a().restart_requested());
    // The refusal comes before the installed bundle is changed.
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), kRunning);

    auto asked = call("check_updates");
    wait_until([&] { return asked->answered; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(asked->value, (nlohmann::json{{"message", "A versão 0.4.0 foi recusada (" + why +
                                                            ") e não será baixada de novo; você continua na "
                                                            "versão atual até sair uma mais nova."},
                                            {"ready", nullptr}}));
    EXPECT_EQ(shown().back(), (Shown{"A versão nova do Qel Vesk foi recusada",
                                     "A versão 0.4.0 foi recusada (" + why +
                                         ") e não será baixada de novo. Você continua na versão 0.3.5 até "
                                         "sair uma mais nova."}));
    EXPECT_THAT(err, HasSubstr("atualização: a versão 0.4.0 foi recusada (" + why +
                               "); ela não é baixada de novo\n"));
    // The warning about not being able to save must appear exactly when the file could not be
    // written.
    EXPECT_EQ(err.find("não consegui guardar a versão 0.4.0") != std::string::npos, !c.file_writable) << err;
    // One download in all: the check after the refusal did not fetch the package again, even where
    // the file could not keep the version.
    EXPECT_EQ(server.downloads("p.tar.gz"), downloads + 1);
    EXPECT_EQ(item_text(), "Procurar atualização");
    // The next case starts from a new app that remembers nothing; otherwise its first check could
    // not be ready.
    app.reset();
  }
}

// A version that fails here is remembered beside the others, in a file that is read back only up to
// 64 KiB: a release whose version is longer than 64 bytes is refused at the check and never fetched, so
// sixteen releases refused at their installation, even of the longest version, all stay remembered, and a
// version remembered before them is not lost.
TEST_F(CheckUpdatesCommand, AVersionTooLongToRememberIsRefusedAtTheCheckAndTheListStaysWhole) {
  const std::string why = std::string("pacote de atualização inválido: o programa Contents/MacOS/") +
                          kProgram + " não tem permissão de execução";
  struct Case {
    const char* name;
    std::size_t length;
    bool fetched;
  };
  const Case cases[] = {
      {"the longest version", 64, true}, {"a byte longer", 65, false}, {"4.5 KB", 4500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    auto updater = shell::build_updater(a());
    ASSERT_TRUE(updater) << updater.error();
    // An older entry, to see what the sixteen offers below do to it.
    ASSERT_TRUE(updater->remember_failed_start("0.3.9"));
    std::vector<std::string> offered;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 16; ++i) {
      // The number rises with i, so each offer is newer than the one before. For a length of 64,
      // "1.0.0-" has 6 characters and gets 58 times "a"; "1.0.10-" has 7 and gets 57.
      std::string version = "1.0." + std::to_string(i) + "-";
      version.resize(c.length, 'a');
      offered.push_back(version);
      const std::string name = "p" + std::to_string(i) + ".tar.gz";
      // The package names come back in the next case, so the count is compared with its value
      // before this offer.
      const std::size_t downloads = server.downloads(name);
      server.publish(signer, version, name,
                     qv::testing::make_package(
                         {{std::string("Contents/MacOS/") + kProgram, "new", PackageEntry::Kind::file, 0644},
                          {"Contents/Resources/version", version}}),
                     shell::update_target(), shell::update_arch());
      const CheckOutcome outcome = check_and_download(a(), true);
      // What is fetched is installed, and refused for what it holds.
      if (outcome.kind == Kind::ready) {
        // The failed installation also drops the held update, so the next round asks the server
        // again instead of answering with the old one.
        auto failed = call("install_update");
        app->scheduler().run_ready();
        ASSERT_TRUE(failed->answered);
        EXPECT_EQ(failed->error, "Não consegui instalar a atualização: " + why);
      }
      if (c.fetched) {
        EXPECT_EQ(outcome.kind, Kind::ready) << outcome.text;
        continue;
      }
      const std::string error =
          "versão longa demais na resposta do servidor de atualização: " + std::to_string(c.length) +
          " bytes, o máximo é 64";
      // The refusal falls at the check: the message gives the length and the limit, and the
      // package's count does not move.
      EXPECT_EQ(outcome.kind, Kind::failed) << outcome.text;
      EXPECT_EQ(outcome.text, error);
      EXPECT_EQ(shown().back(), (Shown{"Não consegui procurar atualização", error}));
      EXPECT_EQ(server.downloads(name), downloads);
    }
    ::testing::internal::GetCapturedStderr();
    std::vector<std::string> remembered;
    for (const shell::FailedUpdate& f : updater->failed_updates()) remembered.push_back(f.version);
    // Sixteen are kept: the newest sixteen.
    if (c.fetched) {
      // Seventeen versions were remembered and sixteen are kept, so "0.3.9", the oldest, has
      // dropped out and the offered ones remain in order.
      EXPECT_EQ(remembered, offered);
    } else {
      // Versions refused at the check are not remembered, so they push nothing out of the list.
      EXPECT_THAT(remembered, ElementsAre("0.3.9"));
    }
    EXPECT_EQ(read_file(bundle / "Contents/MacOS" / kProgram), "old");
    app.reset();
  }
}

// What stands where a version that did not start is remembered is read only when it is a regular file of
// a sane size, and never waited on: anything else remembers nothing, and the check goes on.
TEST_F(CheckUpdatesCommand, ARememberedVersionIsReadOnlyFromARegularFileOfASaneSize) {
  offer_good();
  for (const auto& c : qv::testing::kBadFiles) {
    SCOPED_TRACE(c.name);
    start();
    const fs::path file = a().config_dir() / shell::kFailedUpdateFile;
    // The oversized file first gets a genuine entry for 0.4.0. If it were read in spite of its
    // size, the version would be refused; the "ready" below shows that it was ignored.
    if (c.what == qv::testing::BadFile::oversized) {
      // The version did not start, as the app writes it, but with blanks after it.
      auto updater = shell::build_updater(a());
      ASSERT_TRUE(updater) << updater.error();
      ASSERT_TRUE(updater->remember_failed_start("0.4.0"));
    }
    // Filled only for the kind that is a pipe. It is declared outside the call so that it lasts
    // until the app's tasks are over.
    std::optional<qv::testing::FifoTrap> trap;
    qv::testing::lay_bad_file(c.what, file, trap);
    auto asked = call("check_updates");
    wait_until([&] { return asked->answered; });
    // A timeout in the wait does not end the test, so an unanswered call must not be read. The
    // trap is still asked and the app still ended in order.
    if (asked->answered) {
      EXPECT_EQ(asked->value["ready"], "0.4.0");
    }
    if (trap) {
      // Opening a pipe for reading can block until somebody writes; the app must not have waited
      // there.
      EXPECT_FALSE(trap->reader_was_stuck());
    }
    app.reset();  // its tasks end before the pipe goes
  }
}

TEST_F(CheckUpdatesCommand, InstallUpdateErrors) {
  start();
  auto nothing = call("install_update");
  app->scheduler().run_ready();
  ASSERT_TRUE(nothing->answered);
  // Unlike the tray item, which starts a check when nothing is held, the command just answers with
  // this text.
  EXPECT_EQ(nothing->error, "Nenhuma versão baixada. Clique em \"Procurar atualização\".");
  EXPECT_EQ(server.checks().size(), 0u);  // and no check starts

  offer_good();
  ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
  // The update is already downloaded, so removing the bundle makes the installation itself fail.
  fs::remove_all(bundle);
  auto failed = call("install_update");
  app->scheduler().run_ready();
  ASSERT_TRUE(failed->answered);
  EXPECT_THAT(failed->error, HasSubstr("Não consegui instalar a atualização: pasta do app não encontrada"));
  EXPECT_FALSE(a().restart_requested());
  // The update is dropped; no notification beyond the download's.
  EXPECT_FALSE(held().has_value());
  EXPECT_THAT(shown(), ElementsAre(Shown{"Atualização do Qel Vesk pronta", kAutoBody}));
  auto settings = call("get_settings");
  app->scheduler().run_ready();
  EXPECT_EQ(settings->value["updateReady"], nullptr);
}

TEST_F(CheckUpdatesCommand, InstallUpdateRefusesABundleThatIsNotTheSignedVersion) {
  // Signed and offered as 9.9.9, but the bundle inside holds 0.2.0.
  const std::string old_bundle = qv::testing::make_package(
      {{std::string("Contents/MacOS/") + kProgram, "older", PackageEntry::Kind::file, 0755},
       {"Contents/Resources/version", "0.2.0"}});
  // The signature is made for 9.9.9, so offer and signature agree and the check passes. The
  // version inside the bundle comes to light only at the installation.
  server.publish(signer, "9.9.9", "p.tar.gz", old_bundle, shell::update_target(), shell::update_arch());
  start();
  ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
  auto failed = call("install_update");
  app->scheduler().run_ready();
  ASSERT_TRUE(failed->answered);
  EXPECT_EQ(failed->error,
            "Não consegui instalar a atualização: pacote de atualização inválido: ele traz a versão 0.2.0, "
            "não a 9.9.9");
  EXPECT_FALSE(a().restart_requested());
  // Both markers still show the old content, so the refusal came before anything was replaced.
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), kRunning);
  EXPECT_EQ(read_file(bundle / "Contents/MacOS" / kProgram), "old");
}

TEST_F(UpdatesTest, TheTrayItemChecksWhenNothingIsHeldAndNotifiesAFailedInstallation) {
  server.no_update();
  start();
  // With nothing held, the tray item starts a check on behalf of the user, so even "nothing newer"
  // is notified.
  install_pending_update(a());
  wait_until([&] { return !shown().empty(); });
  EXPECT_THAT(shown(), ElementsAre(Shown{"Qel Vesk atualizado", "Você já está na versão 0.3.5."}));
  EXPECT_EQ(item_text(), "Procurar atualização");

  offer_good();
  ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
  fs::remove_all(bundle);
  // Here no page is waiting for an answer, so the failure is told by a notification;
  // install_update returns it as an error instead.
  install_pending_update(a());
  EXPECT_FALSE(a().restart_requested());
  EXPECT_FALSE(held().has_value());
  const auto all = shown();
  // The result of the first check, the download and the failure. The count is a fatal check
  // because the entries are then read by index.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], (Shown{"Atualização do Qel Vesk pronta", kAutoBody}));
  EXPECT_EQ(all[2].title, "Não consegui instalar a atualização");
  EXPECT_THAT(all[2].body, HasSubstr("pasta do app não encontrada"));
  // The text stays until the next check.
  EXPECT_EQ(item_text(), "Reiniciar para atualizar (0.4.0)");
}

// ---- the idle installation loop ----

struct IdleCase {
  // More than a label: the test compares it to choose the settings and to skip the download, so
  // renaming a case can change what it does.
  const char* name;
  std::function<void(UpdatesTest&)> arrange;           // before the first pass
  // May be null, as may `arrange`. It runs before the clock moves, so the pass that follows sees
  // its effect.
  std::function<void(UpdatesTest&, int)> before_pass;  // before pass n (1-based)
  int installs_at_pass;                                // 0: never within six passes
};

// Makes the test framework print the case's name instead of the bytes of the structure.
void PrintTo(const IdleCase& c, std::ostream* os) {
  *os << c.name;
}

// The fake notch app has no script here and ends at once; when its supervision reports that (and the
// restart) depends on thread timing, so those lines are not the updater's and are left out.
std::string without_notch_lines(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // getline removes the line break, so it is put back on the lines that are kept; the expected
    // text ends in one.
    if (!line.starts_with("notch: ")) out += line + "\n";
  }
  return out;
}

class IdleInstall : public UpdatesTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleInstall, InstallsAfterTwoIdlePassesInARow) {
  const IdleCase& c = GetParam();
  offer_good();
  // This case downloads like the others but must never install by itself, so the setting has to be
  // in the file before the start.
  start(c.name == std::string("automatic installation off")
            ? std::optional<std::string>(R"({"manual_updates": true})")
            : std::nullopt);
  if (c.name != std::string("nothing held")) {
    ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
  }
  // The first periodic check falls 20 s after the start, inside the first pass. With the offer
  // still standing, it would fetch the update in the case where nothing may be held.
  server.no_update();
  if (c.arrange) c.arrange(*this);
  for (int pass = 1; pass <= 6; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    if (c.before_pass) c.before_pass(*this, pass);
    ::testing::internal::CaptureStderr();
    app->scheduler().advance(kIdlePassInterval);
    // The installation runs on a task, so its end has to be waited for before standard error and
    // the bundle are read.
    if (pass == c.installs_at_pass) wait_until([&] { return a().restart_requested(); });
    const std::string err = without_notch_lines(::testing::internal::GetCapturedStderr());
    if (pass == c.installs_at_pass) {
      EXPECT_EQ(err, "atualização: app sem uso, instalando sozinho\n");
      EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "0.4.0");
      return;
    }
    // Before the installing pass, or when none is due, the loop must be silent and leave the app
    // running.
    EXPECT_EQ(err, "");
    EXPECT_FALSE(a().restart_requested());
  }
  // Reached only after six passes without an installation, so a case that names a pass must have
  // returned earlier.
  EXPECT_EQ(c.installs_at_pass, 0);
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), kRunning);
}

// An idle installation that succeeds leaves the app on its way out and plans no further pass; one that
// fails says so and the loop goes on (nothing is held, so the next pass finds the app not ready).
class IdleInstallEnd : public UpdatesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IdleInstallEnd, PlansTheNextPassOnlyAfterAFailure) {
  const bool succeeds = GetParam();
  offer_good();
  start();
  ASSERT_EQ(check_and_download(a(), false).kind, Kind::ready);
  server.no_update();
  // Without the bundle, the installation that the second idle pass starts is bound to fail.
  if (!succeeds) fs::remove_all(bundle);
  app->scheduler().advance(kIdlePassInterval);
  ::testing::internal::CaptureStderr();
  app->scheduler().advance(kIdlePassInterval);  // the second idle pass installs, on a task
  if (succeeds) {
    wait_until([&] { return a().restart_requested(); });
    app->end_app();  // waits for the installation's task
    // The task's request to leave may land after restart_requested() is seen: it runs here, so the
    // clock below fires only what was planned.
    app->scheduler().run_ready();
    (void)::testing::internal::GetCapturedStderr();
    // advance() gives the number of timers it fired: 0 means that neither a pass nor anything else
    // was left planned.
    EXPECT_EQ(app->scheduler().advance(kIdlePassInterval), 0) << "a pass was planned after the restart";
    return;
  }
  // The download's notification and the one about the failure.
  wait_until([&] { return shown().size() == 2; });
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown().back().title, "Não consegui instalar a atualização");
  // The next pass is planned by the task after its failure, so its deadline may appear a moment
  // later than the notification.
  wait_until([&] { return app->scheduler().next_deadline() == app->scheduler().now() + kIdlePassInterval; });
  // Another pass with nothing held goes by without a restart.
  app->scheduler().advance(kIdlePassInterval);
  EXPECT_FALSE(a().restart_requested());
}

INSTANTIATE_TEST_SUITE_P(Updates, IdleInstallEnd, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "succeeds" : "fails"); });

// Another window of the app, shown.
void show_window(UpdatesTest& t, const char* label) {
  shell::WindowOptions o;
  o.label = label;
  o.url = "about:blank";
  // A fatal check in a helper leaves the helper only; the test that called it goes on with the
  // failure recorded.
  ASSERT_TRUE(t.a().create_window(o).ok());
}

// A notch app that runs (its input open) and last said "ocupado" `age` ago.
void notch_busy_for(UpdatesTest& t, Duration age, bool running = true) {
  auto notch = notch_state(t.a());
  ASSERT_TRUE(notch);
  // Counted back from the app's manual clock, so the age grows with each advance of the test and
  // not with real time.
  const TimePoint since = t.a().scheduler().now() - age;
  notch->busy_since.with_or_die("test", [&](std::optional<TimePoint>& s) { s = since; });
  // A real pipe, so the exit hand-over may write to it and close it.
  // Its read end stays open, so a write at exit does not meet a closed pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A descriptor of -1 stands for a notch app whose input is closed; its "ocupado" then no longer
  // holds the installation back.
  notch->stdin_fd.with_or_die("test", [&](int& fd) { fd = running ? fds[1] : -1; });
  // Nobody took the write end over in this case, so it is closed here.
  if (!running) ::close(fds[1]);
}

// Two idle passes in a row are needed, 300 s apart. In the 1,799 s case the age starts at 1,499 s:
// pass 1 sees 1,799 s, still busy; passes 2 and 3 are idle, so it installs at 3. In the 1,800 s
// case pass 1 sees exactly 1,800 s, which no longer counts as busy, so it installs at 2. A visible
// "ilha" window does not count as use, a visible "config" does.
INSTANTIATE_TEST_SUITE_P(
    Updates, IdleInstall,
    ::testing::Values(
        IdleCase{"idle", nullptr, nullptr, 2},
        IdleCase{"main window shown at the first pass", nullptr,
                 [](UpdatesTest& t, int pass) {
                   // Shown for pass 1 and hidden from pass 2 on: the count of idle passes starts
                   // at 2, so the installation comes at 3.
                   auto main = t.a().get_window("main");
                   (void)(pass == 1 ? main->show() : main->hide());
                 },
                 3},
        IdleCase{"only the island shown", [](UpdatesTest& t) { show_window(t, "ilha"); }, nullptr, 2},
        IdleCase{"settings window shown", [](UpdatesTest& t) { show_window(t, "config"); }, nullptr, 0},
        IdleCase{"notch busy 1,799 s ago and then not",
                 // At the first pass the "ocupado" is 1,799 s old; at the second 2,099 s.
                 [](UpdatesTest& t) { notch_busy_for(t, std::chrono::seconds(1'799) - kIdlePassInterval); },
                 nullptr, 3},
        IdleCase{"notch busy exactly 1,800 s ago",
                 [](UpdatesTest& t) { notch_busy_for(t, std::chrono::seconds(1'800) - kIdlePassInterval); },
                 nullptr, 2},
        IdleCase{"notch busy for good", nullptr,
                 [](UpdatesTest& t, int) { notch_busy_for(t, std::chrono::seconds(0)); }, 0},
        IdleCase{"notch said busy but its input closed",
                 [](UpdatesTest& t) { notch_busy_for(t, std::chrono::seconds(0), false); }, nullptr, 2},
        IdleCase{"automatic installation off", nullptr, nullptr, 0},
        IdleCase{"nothing held", nullptr, nullptr, 0}),
    [](const auto& info) {
      std::string name = info.param.name;
      // Test names may hold only letters, digits and underscores, so "settings window shown"
      // becomes "settings_window_shown". Two case names that differ only in other characters would
      // collide.
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace qv::desktop
