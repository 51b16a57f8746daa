// The stand-alone notch's updater against the fake update server on loopback, on the manual clock, with
// its bundle in a temporary folder.
#include "notch_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qv/manual_scheduler.h"
#include "qv/testing/bad_files.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_home.h"
#include "qv/testing/update_probes.h"

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using qv::testing::FakeUpdateServer;
using qv::testing::make_package;
using qv::testing::PackageEntry;
using qv::testing::Reply;
using qv::testing::Signer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = NotchUpdater::Kind;
using State = VoiceController::State;

constexpr std::string_view kRunning = "0.3.5";
constexpr std::string_view kProgram = "VeskNotch";

std::string check_path() {
  return "/desktop/" + std::string(kNotchUpdateTarget) + "/" + std::string(shell::update_arch()) + "/" +
         std::string(kRunning);
}

void write_file(const fs::path& p, std::string_view content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, mode);
}

// A notch bundle's contents: the program and the version file.
std::vector<PackageEntry> bundle_entries(std::string_view version, std::string_view program = "new build") {
  return {{"Contents/MacOS/VeskNotch", std::string(program), PackageEntry::Kind::file, 0755},
          {"Contents/Resources/version", std::string(version) + "\n"}};
}

// Answers one connection with bytes that are not HTTP.
class NotHttpServer {
 public:
  NotHttpServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      [[maybe_unused]] auto r = ::read(c, buf, sizeof buf);
      const std::string junk = "SSH-2.0-not-http\r\n\r\n";
      [[maybe_unused]] auto w = ::write(c, junk.data(), junk.size());
      ::close(c);
    });
  }
  ~NotHttpServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class NotchUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(signer.ready());
    root = fs::temp_directory_path() / ("notch-updater-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    bundle = root / "Apps" / "Qel Vesk Notch.app";
    cache_dir = root / "cache";
    put_old_bundle();
  }
  // The running version's bundle.
  void put_old_bundle() {
    write_file(bundle / "Contents/MacOS" / kProgram, "old build", fs::perms(0755));
    write_file(bundle / shell::kBundleVersionFile, std::string(kRunning) + "\n");
  }
  void TearDown() override {
    updater.reset();
    on_probation.reset();
    fs::remove_all(root);
  }

  std::string origin() const {
    const std::string t = server.endpoint_template();
    return t.substr(0, t.find("/desktop/"));
  }

  NotchUpdater& make(std::string origin_override = {}, fs::path executable = {}) {
    updater = build(std::move(origin_override), std::move(executable));
    return *updater;
  }
  // An updater as make() makes it, for a second copy of the app beside the fixture's.
  std::unique_ptr<NotchUpdater> build(std::string origin_override = {}, fs::path executable = {}) {
    NotchUpdater::Options o;
    o.origin = origin_override.empty() ? origin() : origin_override;
    o.pubkey_base64 = signer.public_key_base64();
    o.executable = executable.empty() ? bundle / "Contents/MacOS" / kProgram : executable;
    o.version = bundle_version_of(o.executable);
    o.cache_dir = cache_dir;
    o.failed_update_file = root / "config" / "failed-update.json";
    o.allow_loopback_http = true;
    o.min_rate = min_rate;
    o.after_install_step = [this] {
      if (after_install_step) after_install_step();
    };
    NotchUpdater::Hooks h;
    h.idle = [this] { return idle; };
    h.stop_voice = [this] { ++voice_stops; };
    h.relaunch = [this](shell::InstalledUpdate& installed) -> qv::Status {
      ++relaunches;
      // Started on probation: the update is the probation's to watch.
      if (relaunch_result) on_probation.emplace(std::move(installed));
      return relaunch_result;
    };
    h.terminate = [this] { ++terminations; };
    return std::make_unique<NotchUpdater>(scheduler, *defaults, std::move(o), std::move(h));
  }

  // Runs the check started last until it has ended.
  void settle() {
    ASSERT_TRUE(scheduler.run_until(
        [&] {
          const Kind k = updater->status().kind;
          return k != Kind::checking && k != Kind::downloading;
        },
        std::chrono::seconds(20)));
  }

  void publish(std::string_view version, std::vector<PackageEntry> entries) {
    server.publish(signer, version, "p.tar.gz", make_package(entries), kNotchUpdateTarget,
                   shell::update_arch());
  }

  // An updater with `version` downloaded and waiting, installed only when asked.
  NotchUpdater& make_waiting(std::string_view version) {
    publish(version, bundle_entries(version));
    NotchUpdater& u = make();
    u.set_auto_update(false);
    u.check();
    settle();
    EXPECT_EQ(u.status().kind, Kind::ready) << u.status_text();
    return u;
  }

  std::string program_now() const { return qv::testing::read_file(bundle / "Contents/MacOS" / kProgram); }
  bool cache_is_empty() const { return !fs::exists(cache_dir) || fs::is_empty(cache_dir); }
  // The update folders in the cache.
  std::vector<std::string> cached() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Signer signer;
  FakeUpdateServer server{check_path()};
  ManualScheduler scheduler;
  std::unique_ptr<sys::UserDefaults> defaults = sys::make_memory_defaults();
  std::unique_ptr<NotchUpdater> updater;
  fs::path root, bundle;
  fs::path cache_dir = fs::temp_directory_path() / ("notch-updater-cache-" + std::to_string(::getpid()));
  http::MinRate min_rate = shell::kUpdateMinRate;
  bool idle = false;
  int voice_stops = 0, relaunches = 0, terminations = 0;
  qv::Status relaunch_result;
  std::optional<shell::InstalledUpdate> on_probation;
  // Called after each step of an installation that leaves something on disk.
  std::function<void()> after_install_step;
};

TEST(NotchUpdaterBundleTest, OnlyABundleOfItsOwnChecks) {
  struct Case {
    const char* path;
    bool own;
  };
  const Case cases[] = {
      {"/opt/Qel Vesk Notch.app/Contents/MacOS/VeskNotch", true},
      {"/home/a/.local/share/Qel Vesk Notch.app/Contents/MacOS/VeskNotch", true},
      {"/opt/Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app/Contents/MacOS/VeskNotch", false},
      {"/home/a/build/notch/shell/VeskNotch", false},
      {"/opt/Qel Vesk Notch.APP/Contents/MacOS/VeskNotch", false},
      {"/opt/Notch/Contents/MacOS/VeskNotch", false},
      // Helpers of something that is not a bundle's Contents: still a bundle of its own.
      {"/srv/Library/Helpers/Qel Vesk Notch.app/Contents/MacOS/VeskNotch", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(runs_from_own_bundle(c.path), c.own);
  }
}

TEST(NotchUpdaterIdleTest, OnlyAClosedPanelWithoutVoiceAnswerOrUploadIsIdle) {
  EXPECT_TRUE(counts_as_idle(false, State::off, false, false));
  EXPECT_FALSE(counts_as_idle(true, State::off, false, false));
  EXPECT_FALSE(counts_as_idle(false, State::off, true, false));
  EXPECT_FALSE(counts_as_idle(false, State::off, false, true));
  for (State s : {State::starting, State::listening, State::hearing, State::thinking, State::speaking,
                  State::muted, State::error}) {
    EXPECT_FALSE(counts_as_idle(false, s, false, false)) << static_cast<int>(s);
  }
}

TEST_F(NotchUpdaterTest, RepliesEndInTheirStatusAndText) {
  auto record = [&](std::string json) {
    return Reply{.status = 200, .body = json, .content_type = "application/json"};
  };
  const std::string pkg = server.package_url("p.tar.gz");
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Kind kind;
    std::string text;  // status_text() contains it
  };
  const std::string other_key = Signer().release_signature_base64(
      make_package(bundle_entries("0.4.0")), "0.4.0", kNotchUpdateTarget, shell::update_arch());
  const Case cases[] = {
      {"204", [&] { server.no_update(); }, Kind::up_to_date, "Você já está na versão mais nova (0.3.5)"},
      {"200 newer", [&] { publish("0.4.0", bundle_entries("0.4.0")); }, Kind::ready,
       "Versão 0.4.0 pronta para instalar"},
      {"200 equal is offered", [&] { publish("0.3.5", bundle_entries("0.3.5")); }, Kind::ready,
       "Versão 0.3.5 pronta para instalar"},
      {"200 older is a rollback", [&] { publish("0.3.0", bundle_entries("0.3.0")); }, Kind::failed,
       "Não consegui atualizar: a versão 0.3.0 é mais antiga que a instalada"},
      {"version as a number",
       [&] { server.on_check(record(R"({"version":0.4,"url":")" + pkg + R"(","signature":"c2ln"})")); },
       Kind::failed, "Não consegui atualizar: o servidor respondeu 200"},
      {"no url", [&] { server.on_check(record(R"({"version":"0.4.0","signature":"c2ln"})")); }, Kind::failed,
       "o servidor respondeu 200"},
      {"http url",
       [&] {
         server.on_check(
             record(R"({"version":"0.4.0","url":"http://updates.example.com/p.tar.gz","signature":"c2ln"})"));
       },
       Kind::failed, "o servidor respondeu 200"},
      {"no signature", [&] { server.on_check(record(R"({"version":"0.4.0","url":")" + pkg + R"("})")); },
       Kind::failed, "o servidor respondeu 200"},
      {"not JSON", [&] { server.on_check(record("<html>")); }, Kind::failed, "Não consegui atualizar: "},
      {"500", [&] { server.on_check(Reply{.status = 500, .body = "no"}); }, Kind::failed,
       "Não consegui atualizar: o servidor respondeu 500"},
      {"bad signature",
       [&] {
         server.serve_package("p.tar.gz", make_package(bundle_entries("0.4.0")));
         server.offer("0.4.0", "p.tar.gz",
                      signer.release_signature_base64("other bytes", "0.4.0", kNotchUpdateTarget,
                                                      shell::update_arch()));
       },
       Kind::failed, "assinatura da atualização não confere"},
      {"another key",
       [&] {
         server.serve_package("p.tar.gz", make_package(bundle_entries("0.4.0")));
         server.offer("0.4.0", "p.tar.gz", other_key);
       },
       Kind::failed, "assinada com outra chave"},
      {"signed for the desktop",
       [&] {
         const std::string p = make_package(bundle_entries("0.4.0"));
         server.serve_package("p.tar.gz", p);
         server.offer("0.4.0", "p.tar.gz",
                      signer.release_signature_base64(p, "0.4.0", "linux", shell::update_arch()));
       },
       Kind::failed, "outro app ou sistema"},
      {"dot-dot",
       [&] {
         publish("0.4.0", {{"../evil", "x"}});
       },
       Kind::failed, "caminho fora da pasta"},
      {"absolute path",
       [&] {
         publish("0.4.0", {{"/tmp/evil", "x"}});
       },
       Kind::failed, "caminho fora da pasta"},
      {"symlink out",
       [&] {
         auto e = bundle_entries("0.4.0");
         e.push_back({"Contents/link", "../../../etc", PackageEntry::Kind::symlink});
         publish("0.4.0", e);
       },
       Kind::failed, "ligação para fora da pasta"},
      {"two bundles",
       [&] {
         publish("0.4.0", {{"A.app/Contents/MacOS/VeskNotch", "a", PackageEntry::Kind::file, 0755},
                           {"B.app/Contents/MacOS/VeskNotch", "b", PackageEntry::Kind::file, 0755}});
       },
       Kind::failed, "falta o programa Contents/MacOS/VeskNotch"},
      {"version file of another version", [&] { publish("0.4.0", bundle_entries("0.3.9")); }, Kind::failed,
       "pacote de atualização inválido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    NotchUpdater& u = make();
    u.check();
    EXPECT_EQ(u.status().kind, Kind::checking);
    EXPECT_EQ(u.status_text(), "Procurando atualização…");
    settle();
    EXPECT_EQ(u.status().kind, c.kind) << u.status_text();
    EXPECT_THAT(u.status_text(), HasSubstr(c.text));
    // Only a ready update keeps its package; nothing was installed.
    EXPECT_EQ(cache_is_empty(), c.kind != Kind::ready);
    EXPECT_EQ(program_now(), "old build");
    updater.reset();
    fs::remove_all(root / "cache");
    // A refused package is remembered: each case starts without that memory.
    fs::remove_all(root / "config");
  }
}

TEST_F(NotchUpdaterTest, AReplyThatIsNotHttpCountsAsCodeZero) {
  NotHttpServer junk;
  NotchUpdater& u = make(junk.origin());
  u.check();
  settle();
  EXPECT_EQ(u.status_text(), "Não consegui atualizar: o servidor respondeu 0");
}

TEST_F(NotchUpdaterTest, OutsideItsOwnBundleItNeverChecksAndAManualCheckSaysWhy) {
  NotchUpdater& u =
      make({}, root / "Qel Vesk.app/Contents/Library/Helpers/Qel Vesk Notch.app/Contents/MacOS/VeskNotch");
  EXPECT_EQ(u.status_text(), "Versão dev");
  u.start();
  EXPECT_EQ(scheduler.pending_timers(), 0u);
  u.check();
  EXPECT_EQ(u.status_text(), "Não consegui atualizar: rode o app instalado (.app)");
  EXPECT_TRUE(server.checks().empty());
}

TEST_F(NotchUpdaterTest, AVersionThatMakesNoAddressFailsWithoutARequest) {
  write_file(bundle / shell::kBundleVersionFile, "not a version\n");
  NotchUpdater& u = make();
  u.check();
  EXPECT_EQ(u.status().kind, Kind::failed);
  EXPECT_THAT(u.status_text(), HasSubstr("not a version"));
  EXPECT_TRUE(server.checks().empty());
}

TEST_F(NotchUpdaterTest, TheLoopChecksAfter30sAndInstallsAtTheSecondIdleTestInARow) {
  publish("0.4.0", bundle_entries("0.4.0"));
  NotchUpdater& u = make();
  idle = false;  // the panel is open when the download ends
  u.start();
  scheduler.advance(std::chrono::seconds(29));
  EXPECT_TRUE(server.checks().empty());
  scheduler.advance(std::chrono::seconds(1));
  settle();
  ASSERT_EQ(u.status().kind, Kind::ready) << u.status_text();
  ASSERT_EQ(server.checks().size(), 1u);
  EXPECT_EQ(server.checks()[0].path, check_path());
  EXPECT_EQ(u.idle_checks(), 0);

  scheduler.advance(kIdleTestInterval);  // still busy
  EXPECT_EQ(u.idle_checks(), 0);
  idle = true;
  scheduler.advance(kIdleTestInterval);
  EXPECT_EQ(u.idle_checks(), 1);
  EXPECT_EQ(program_now(), "old build");
  idle = false;  // a voice conversation, a live answer or an upload resets the count
  scheduler.advance(kIdleTestInterval);
  EXPECT_EQ(u.idle_checks(), 0);
  idle = true;
  scheduler.advance(kIdleTestInterval);
  EXPECT_EQ(relaunches, 0);
  scheduler.advance(kIdleTestInterval);
  EXPECT_EQ(program_now(), "new build");
  EXPECT_EQ(voice_stops, 1);
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(cache_is_empty());
  // The old version stays beside it, held against sweeps of leftovers, until the new one shows that it runs.
  ASSERT_TRUE(on_probation);
  EXPECT_EQ(on_probation->version, "0.4.0");
  EXPECT_EQ(qv::testing::read_file(on_probation->previous / "Contents/MacOS" / kProgram), "old build");
  EXPECT_FALSE(shell::hold_folder(on_probation->previous));
  // With the record of the probation beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()), 3);
  EXPECT_TRUE(fs::exists(shell::probation_record_of(on_probation->previous)));
  EXPECT_EQ(server.checks().size(), 1u);
}

TEST_F(NotchUpdaterTest, ADownloadThatEndsIdleCountsAsTheFirstIdleTest) {
  publish("0.4.0", bundle_entries("0.4.0"));
  NotchUpdater& u = make();
  idle = true;
  u.start();
  scheduler.advance(kFirstUpdateCheckDelay);
  settle();
  EXPECT_EQ(u.idle_checks(), 1);
  scheduler.advance(kIdleTestInterval);
  EXPECT_EQ(program_now(), "new build");
  EXPECT_EQ(terminations, 1);
}

TEST_F(NotchUpdaterTest, WithAutoOffAReadyUpdateWaitsForTheUserAndLaterChecksChangeNothing) {
  publish("0.4.0", bundle_entries("0.4.0"));
  NotchUpdater& u = make();
  u.set_auto_update(false);
  EXPECT_EQ(defaults->boolean(kAutoUpdateKey), false);
  idle = true;
  u.start();
  scheduler.advance(kFirstUpdateCheckDelay);
  settle();
  ASSERT_EQ(u.status().kind, Kind::ready);
  // A whole period of idle tests and the next check: nothing installs, the status stays.
  scheduler.advance(kIdleTestInterval * kIdleTestsPerCheck);
  EXPECT_EQ(u.idle_checks(), 0);
  EXPECT_EQ(u.status().kind, Kind::ready);
  EXPECT_EQ(server.checks().size(), 1u);
  EXPECT_EQ(program_now(), "old build");
  u.install();
  EXPECT_EQ(program_now(), "new build");
  EXPECT_EQ(relaunches, 1);
}

TEST_F(NotchUpdaterTest, AutoIsReadFromTheDefaultsAndWrittenOnEveryAssignment) {
  defaults->set_string(std::string(kAutoUpdateKey), "no");
  EXPECT_TRUE(make().auto_update());
  defaults->set_bool(std::string(kAutoUpdateKey), false);
  NotchUpdater& u = make();
  EXPECT_FALSE(u.auto_update());
  int changes = 0;
  u.changed.connect([&] { ++changes; });
  defaults->remove(std::string(kAutoUpdateKey));
  u.set_auto_update(false);
  EXPECT_EQ(defaults->boolean(kAutoUpdateKey), false);
  EXPECT_EQ(changes, 0);
  u.set_auto_update(true);
  EXPECT_EQ(changes, 1);
}

TEST_F(NotchUpdaterTest, AFailedExchangeKeepsTheUpdateWaitingAndTriesAgain) {
  NotchUpdater& u = make_waiting("0.4.0");
  // The bundle folder is gone for a moment (moved by the user): nothing can be exchanged.
  fs::rename(bundle, root / "moved.app");
  u.install();
  fs::rename(root / "moved.app", bundle);
  EXPECT_EQ(u.status().kind, Kind::failed);
  EXPECT_THAT(u.status_text(), HasSubstr("Não consegui atualizar: sem permissão para trocar o app ("));
  EXPECT_TRUE(u.downloaded().has_value());
  EXPECT_EQ(program_now(), "old build");
  EXPECT_EQ(relaunches, 0);
  u.install();
  EXPECT_EQ(program_now(), "new build");
  EXPECT_EQ(terminations, 1);
}

TEST_F(NotchUpdaterTest, AWaitingPackageThatIsNoLongerAFileIsNotWaitedOnAndReplacesNothing) {
  NotchUpdater& u = make_waiting("0.4.0");
  const fs::path package = *u.downloaded();
  fs::rename(package, root / "package.kept");
  {
    // Something put a named pipe in the package's place.
    qv::testing::FifoTrap trap(package);
    u.install();
    EXPECT_FALSE(trap.reader_was_stuck());
  }
  EXPECT_EQ(u.status().kind, Kind::failed);
  EXPECT_THAT(u.status_text(), HasSubstr("not a regular file"));
  EXPECT_EQ(program_now(), "old build");
  EXPECT_EQ(relaunches, 0);
  // The package is back: the update still waits and installs.
  fs::remove(package);
  fs::rename(root / "package.kept", package);
  u.install();
  EXPECT_EQ(program_now(), "new build");
  EXPECT_EQ(relaunches, 1);
}

const std::string kNotStarted040 =
    "Não consegui atualizar: a versão 0.4.0 não conseguiu iniciar neste computador e não será baixada de "
    "novo";

TEST_F(NotchUpdaterTest, ARelaunchThatCannotStartLeavesTheAppRunningWithAFailure) {
  struct Case {
    const char* name;
    bool file_writable;  // else a folder stands where the failed-update file goes
  };
  const fs::path failed_update_file = root / "config" / "failed-update.json";
  for (const Case& c : {Case{"remembered in the file", true}, Case{"the file cannot be written", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "config");
    if (!c.file_writable) fs::create_directories(failed_update_file);
    publish("0.4.0", bundle_entries("0.4.0"));
    const std::size_t downloads = server.downloads("p.tar.gz"), checks = server.checks().size();
    relaunches = terminations = 0;
    relaunch_result = fail("exec falhou");
    NotchUpdater& u = make();
    u.check();
    settle();
    ::testing::internal::CaptureStderr();
    u.install();
    EXPECT_EQ(relaunches, 1);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(u.status().kind, Kind::failed);
    EXPECT_THAT(u.status_text(), HasSubstr("exec falhou"));
    // The old version is back, nothing is left beside it, and the new one is not fetched again.
    if (c.file_writable) {
      EXPECT_EQ(shell::parse_failed_updates(qv::testing::read_file(failed_update_file)),
                (shell::FailedUpdates{{"0.4.0", ""}}));
    }
    EXPECT_EQ(program_now(), "old build");
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(cache_is_empty());

    // Two later checks find only that version: nothing is downloaded, the status names it, one line says so.
    for (int i = 0; i < 2; ++i) {
      u.check();
      settle();
      EXPECT_EQ(u.status_text(), kNotStarted040);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.downloads("p.tar.gz"), downloads + 1);
    EXPECT_EQ(server.checks().size(), checks + 3);
    const std::string line =
        "notch: a versão 0.4.0 não iniciou neste computador; ela não é baixada de novo\n";
    EXPECT_THAT(said, HasSubstr(line));
    EXPECT_EQ(said.find(line), said.rfind(line));
    EXPECT_EQ(said.find("não consegui guardar a versão 0.4.0") != std::string::npos, !c.file_writable)
        << said;
    updater.reset();
  }
}

TEST_F(NotchUpdaterTest, EveryVersionThatDidNotStartIsRememberedNotOnlyTheLast) {
  relaunch_result = fail("exec falhou");
  NotchUpdater& u = make();
  // 0.4.0 does not start, then 0.4.1 does not either.
  for (const char* version : {"0.4.0", "0.4.1"}) {
    SCOPED_TRACE(version);
    server.publish(signer, version, std::string(version) + ".tar.gz", make_package(bundle_entries(version)),
                   kNotchUpdateTarget, shell::update_arch());
    u.check();
    settle();
    ASSERT_EQ(u.status().kind, Kind::ready) << u.status_text();
    u.install();
    ASSERT_EQ(u.status().kind, Kind::failed) << u.status_text();
  }
  // The server is back on 0.4.0: it is not fetched again.
  server.publish(signer, "0.4.0", "0.4.0.tar.gz", make_package(bundle_entries("0.4.0")), kNotchUpdateTarget,
                 shell::update_arch());
  u.check();
  settle();
  EXPECT_EQ(u.status_text(), kNotStarted040);
  EXPECT_EQ(server.downloads("0.4.0.tar.gz"), 1u);
  EXPECT_EQ(program_now(), "old build");
}

TEST_F(NotchUpdaterTest, APackageRefusedForWhatItHoldsSaysWhyAndIsNotFetchedAgain) {
  const std::string why =
      "pacote de atualização inválido: o programa Contents/MacOS/VeskNotch não tem permissão de execução";
  // A newer version, and the running one offered again: neither could ever be installed.
  for (const char* version : {"0.4.0", "0.3.5"}) {
    SCOPED_TRACE(version);
    fs::remove_all(root / "config");
    publish(version, {{"Contents/MacOS/VeskNotch", "new build", PackageEntry::Kind::file, 0644},
                      {"Contents/Resources/version", std::string(version) + "\n"}});
    const std::size_t downloads = server.downloads("p.tar.gz");
    NotchUpdater& u = make();
    u.check();
    settle();
    EXPECT_EQ(u.status_text(), "Não consegui atualizar: " + why);
    ::testing::internal::CaptureStderr();
    u.check();
    settle();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(u.status_text(), "Não consegui atualizar: a versão " + std::string(version) +
                                   " foi recusada (" + why + ") e não será baixada de novo");
    EXPECT_EQ(said, "notch: a versão " + std::string(version) + " foi recusada (" + why +
                        "); ela não é baixada de novo\n");
    EXPECT_EQ(server.downloads("p.tar.gz"), downloads + 1);
    EXPECT_TRUE(cache_is_empty());
    updater.reset();
  }
  // A newer release comes as usual.
  publish("0.5.0", bundle_entries("0.5.0"));
  NotchUpdater& u = make();
  u.check();
  settle();
  EXPECT_EQ(u.status_text(), "Versão 0.5.0 pronta para instalar");
}

// A version that fails here is remembered beside the others, in a file that is read back only up to
// 64 KiB: a release whose version is longer than 64 bytes is refused at the check and never fetched, so
// sixteen refused packages, even of the longest version, all stay remembered, and a version remembered
// before them is not lost.
TEST_F(NotchUpdaterTest, AVersionTooLongToRememberIsRefusedAtTheCheckAndTheListStaysWhole) {
  const std::string why =
      "pacote de atualização inválido: o programa Contents/MacOS/VeskNotch não tem permissão de execução";
  struct Case {
    const char* name;
    std::size_t length;
    bool fetched;
  };
  const Case cases[] = {
      {"the longest version", 64, true}, {"a byte longer", 65, false}, {"4.5 KB", 4500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "config");
    shell::UpdaterOptions options;
    options.allow_loopback_http = true;
    options.failed_update_file = root / "config" / "failed-update.json";
    auto memory =
        shell::Updater::make(server.endpoint_template(), signer.public_key_base64(), kRunning, options);
    ASSERT_TRUE(memory) << memory.error();
    ASSERT_TRUE(memory->remember_failed_start("0.3.9"));
    NotchUpdater& u = make();
    std::vector<std::string> offered;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 16; ++i) {
      std::string version = "1.0." + std::to_string(i) + "-";
      version.resize(c.length, 'a');
      offered.push_back(version);
      const std::size_t downloads = server.downloads("p.tar.gz");
      publish(version, {{"Contents/MacOS/VeskNotch", "new build", PackageEntry::Kind::file, 0644},
                        {"Contents/Resources/version", version + "\n"}});
      u.check();
      settle();
      EXPECT_EQ(u.status_text(),
                "Não consegui atualizar: " + (c.fetched ? why : std::string("o servidor respondeu 200")));
      EXPECT_EQ(server.downloads("p.tar.gz"), downloads + (c.fetched ? 1 : 0));
    }
    ::testing::internal::GetCapturedStderr();
    std::vector<std::string> remembered;
    for (const shell::FailedUpdate& f : memory->failed_updates()) remembered.push_back(f.version);
    // Sixteen are kept: the newest sixteen.
    if (c.fetched) {
      EXPECT_EQ(remembered, offered);
    } else {
      EXPECT_THAT(remembered, ElementsAre("0.3.9"));
    }
    EXPECT_EQ(program_now(), "old build");
    updater.reset();
  }
}

TEST_F(NotchUpdaterTest, AnAppThatEndsWithoutInstallingLeavesNothingInTheCache) {
  publish("0.4.0", bundle_entries("0.4.0"));
  struct Case {
    const char* name;
    bool auto_on;
    bool idle_now;
  };
  // Installing by itself is off, or the panel stays open: the app quits with the update waiting.
  const Case cases[] = {{"auto off", false, true}, {"never idle", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    idle = c.idle_now;
    NotchUpdater& u = make();
    u.set_auto_update(c.auto_on);
    u.start();
    scheduler.advance(kFirstUpdateCheckDelay);
    settle();
    ASSERT_EQ(u.status().kind, Kind::ready) << u.status_text();
    scheduler.advance(kIdleTestInterval * 3);
    ASSERT_EQ(cached().size(), 1u);
    updater.reset();
    EXPECT_TRUE(cache_is_empty()) << cached().front();
    EXPECT_EQ(program_now(), "old build");
  }
}

TEST_F(NotchUpdaterTest, StartRemovesWhatEarlierRunsLeftAndOnlyThat) {
  const fs::path outside = root / "outside";
  write_file(outside / "keep", "x");
  write_file(cache_dir / "update-Ab12Cd" / "package.tar", "old package");
  // A package may unpack a folder without the owner's write bit.
  write_file(cache_dir / "update-Ef34Gh" / "unpacked/Contents/MacOS/VeskNotch", "old build", fs::perms(0755));
  fs::permissions(cache_dir / "update-Ef34Gh" / "unpacked/Contents", fs::perms(0555));
  fs::permissions(cache_dir / "update-Ef34Gh" / "unpacked/Contents/MacOS", fs::perms(0555));
  write_file(cache_dir / "notes.txt", "not ours");
  write_file(cache_dir / "update-file", "a file, not a folder of ours");
  fs::create_directory_symlink(outside, cache_dir / "update-link");
  // The package another copy of the app waits to install.
  write_file(cache_dir / "update-Held01" / "package.tar", "its package");
  auto held_package = shell::hold_folder(cache_dir / "update-Held01");
  ASSERT_TRUE(held_package);
  // Beside the bundle: an old bundle that an installation killed before its cleanup left, and one that a
  // running process keeps until the new version runs.
  const fs::path apps = bundle.parent_path();
  write_file(apps / ".Qel Vesk Notch.app.update-0a1b2c3d4e5f/Contents/MacOS/VeskNotch", "older build");
  fs::permissions(apps / ".Qel Vesk Notch.app.update-0a1b2c3d4e5f/Contents/MacOS", fs::perms(0555));
  write_file(apps / ".Qel Vesk Notch.app.update-aaaaaaaaaaaa/Contents/MacOS/VeskNotch", "older build");
  auto held_bundle = shell::hold_folder(apps / ".Qel Vesk Notch.app.update-aaaaaaaaaaaa");
  ASSERT_TRUE(held_bundle);

  NotchUpdater& u = make();
  EXPECT_EQ(cached().size(), 6u) << "nothing is removed before the app starts its updates";
  u.start();
  EXPECT_EQ(cached(), (std::vector<std::string>{"notes.txt", "update-Held01", "update-file", "update-link"}));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside,
            (std::vector<std::string>{".Qel Vesk Notch.app.update-aaaaaaaaaaaa", "Qel Vesk Notch.app"}));
}

TEST_F(NotchUpdaterTest, ASecondCopyLeavesTheFirstCopysWaitingPackageAlone) {
  NotchUpdater& first = make_waiting("0.4.0");
  // What a copy that has died left.
  write_file(cache_dir / "update-Dead01" / "package.tar", "old package");

  // A second copy of the app, run alone from the same bundle, starts its updates with the same cache.
  std::unique_ptr<NotchUpdater> second = build();
  second->start();
  EXPECT_EQ(cached().size(), 1u);
  ASSERT_TRUE(first.downloaded().has_value());
  EXPECT_TRUE(fs::exists(*first.downloaded()));
  first.install();
  EXPECT_EQ(program_now(), "new build") << first.status_text();
  EXPECT_EQ(terminations, 1);
}

TEST_F(NotchUpdaterTest, AWaitingPackageThatVanishedIsSaidAndFetchedAgainAtOnce) {
  struct Case {
    const char* name;
    const char* version;
    bool check_running;  // a quiet check of the waiting running version is under way
  };
  const Case cases[] = {{"newer version", "0.4.0", false}, {"during a quiet check", "0.3.5", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotchUpdater& u = make_waiting(c.version);
    const std::size_t checks = server.checks().size();
    if (c.check_running) u.check();
    // A cache cleaner empties the user's cache.
    fs::remove_all(cache_dir);
    const TimePoint before = scheduler.now();
    u.install();
    EXPECT_EQ(u.status_text(), "A atualização baixada sumiu do disco; procurando de novo…");
    EXPECT_FALSE(u.downloaded().has_value());
    EXPECT_EQ(program_now(), "old build");
    settle();
    EXPECT_EQ(u.status(), (NotchUpdater::Status{Kind::ready, c.version})) << u.status_text();
    EXPECT_EQ(server.checks().size(), checks + (c.check_running ? 2u : 1u));
    EXPECT_EQ(scheduler.now(), before) << "checked again at once";
    u.install();
    EXPECT_EQ(program_now(), "new build");
    EXPECT_EQ(relaunches, 1);
    // The next case starts from the old build again.
    updater.reset();
    relaunches = 0;
    write_file(bundle / "Contents/MacOS" / kProgram, "old build", fs::perms(0755));
    write_file(bundle / shell::kBundleVersionFile, std::string(kRunning) + "\n");
  }
}

TEST_F(NotchUpdaterTest, AReadOnlyFolderDoesNotStopTheRemovalAndALeftoverIsLogged) {
  // Root removes whatever the modes say: the app runs as "nobody" in a cache folder of its own.
  const fs::path own = root / "own";
  fs::create_directories(own);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  }
  cache_dir = own / "cache";
  struct Case {
    const char* name;
    bool cache_read_only;  // then nothing in it can go
    const char* log;
  };
  const Case cases[] = {
      {"read-only folder inside", false, ""},
      {"cache folder read-only", true, "notch: não consegui apagar a atualização em .*update-Ij56Kl: "},
  };
  // Forked, not run again: the child works in this test's folders, which the test then removes.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
          const fs::path stale = cache_dir / "update-Ij56Kl";
          write_file(stale / "unpacked/Contents/MacOS/VeskNotch", "old build", fs::perms(0755));
          fs::permissions(stale / "unpacked/Contents/MacOS", fs::perms(0555));
          fs::permissions(stale / "unpacked", fs::perms(0555));
          if (c.cache_read_only) fs::permissions(cache_dir, fs::perms(0555));
          make().start();
          const bool left = fs::exists(stale);
          ::_exit(left == c.cache_read_only ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.log);
    // What the child left, made removable again.
    std::error_code ec;
    fs::permissions(cache_dir, fs::perms(0755), ec);
    for (fs::recursive_directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory() && !it->is_symlink()) fs::permissions(it->path(), fs::perms(0755), ec);
    fs::remove_all(cache_dir, ec);
  }
}

TEST_F(NotchUpdaterTest, ACacheFolderReachedThroughALinkStillTakesUpdates) {
  // ~/.cache on another disk.
  fs::create_directories(root / "other-disk" / "cache");
  fs::create_directory_symlink(root / "other-disk" / "cache", root / "cache-link");
  cache_dir = root / "cache-link" / "updates";
  publish("0.4.0", bundle_entries("0.4.0"));
  NotchUpdater& u = make();
  u.check();
  settle();
  ASSERT_EQ(u.status().kind, Kind::ready) << u.status_text();
  u.install();
  EXPECT_EQ(program_now(), "new build");
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(NotchUpdaterTest, TheRunningVersionOfferedAgainWaitsForTheUserAndANewerOneStillComes) {
  publish("0.3.5", bundle_entries("0.3.5", "same again"));
  NotchUpdater& u = make();
  idle = true;
  u.start();
  scheduler.advance(kFirstUpdateCheckDelay);
  settle();
  ASSERT_EQ(u.status().kind, Kind::ready) << u.status_text();
  EXPECT_EQ(u.status_text(), "Versão 0.3.5 pronta para instalar");
  // Idle for a whole period: the same version is not installed by itself.
  scheduler.advance(kIdleTestInterval * (kIdleTestsPerCheck - 1));
  EXPECT_EQ(u.idle_checks(), 0);
  EXPECT_EQ(relaunches, 0);
  EXPECT_EQ(program_now(), "old build");

  // The next check asks the server again; the same version once more changes nothing.
  scheduler.advance(kIdleTestInterval);
  // The idle tests go on once the check has ended.
  ASSERT_EQ(scheduler.pending_timers(), 0u);
  ASSERT_TRUE(scheduler.run_until([&] { return scheduler.pending_timers() > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(server.checks().size(), 2u);
  EXPECT_EQ(u.status_text(), "Versão 0.3.5 pronta para instalar");
  EXPECT_EQ(server.downloads("p.tar.gz"), 1u);
  EXPECT_EQ(cached().size(), 1u);

  // A newer release: the check after that one downloads it, and it installs itself when idle.
  publish("0.4.0", bundle_entries("0.4.0"));
  scheduler.advance(kIdleTestInterval * kIdleTestsPerCheck);
  ASSERT_TRUE(scheduler.run_until(
      [&] {
        return u.status() == NotchUpdater::Status{Kind::ready, "0.4.0"};
      },
      std::chrono::seconds(20)))
      << u.status_text();
  EXPECT_EQ(cached().size(), 1u) << "the newer package takes the place of the waiting one";
  EXPECT_EQ(relaunches, 0);
  scheduler.advance(kIdleTestInterval);
  EXPECT_EQ(program_now(), "new build");
  EXPECT_EQ(relaunches, 1);
}

TEST_F(NotchUpdaterTest, TheUserStillInstallsTheRunningVersionOfferedAgain) {
  publish("0.3.5", bundle_entries("0.3.5", "same again"));
  NotchUpdater& u = make();
  u.check();
  settle();
  ASSERT_EQ(u.status().kind, Kind::ready) << u.status_text();
  u.install();
  EXPECT_EQ(program_now(), "same again");
  EXPECT_EQ(terminations, 1);
}

TEST_F(NotchUpdaterTest, AHostThatTricklesBytesFailsTheCheckOrTheDownload) {
  // One byte every 100 ms for 6 s: never silent long enough for the idle timeout.
  const Reply trickle{.chunks = std::vector<std::string>(60, "{"),
                      .chunk_interval = std::chrono::milliseconds(100)};
  min_rate = {1000, std::chrono::milliseconds(500)};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"check", [&] { server.on_check(trickle); },
       "Não consegui atualizar: o servidor de atualização parou de responder ao procurar atualização"},
      {"download",
       [&] {
         server.offer(
             "0.4.0", "slow.tar.gz",
             signer.release_signature_base64("x", "0.4.0", kNotchUpdateTarget, shell::update_arch()));
         server.serve_package("slow.tar.gz", trickle);
       },
       "Não consegui atualizar: o servidor de atualização parou de responder ao baixar a atualização"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    NotchUpdater& u = make();
    u.check();
    settle();
    EXPECT_EQ(u.status_text(), c.text);
    EXPECT_TRUE(cache_is_empty());
  }
}

TEST(NotchStandaloneUpdaterTest, WaitsOnTheClockThatGoesOnWhileTheMachineSleeps) {
  qv::testing::TempHome home("notch-standalone-updater");
  home.point_here();
  const fs::path program = home.root() / "Apps/Qel Vesk Notch.app/Contents/MacOS/VeskNotch";
  write_file(program, "build", fs::perms(0755));
  write_file(home.root() / "Apps/Qel Vesk Notch.app" / shell::kBundleVersionFile, "0.3.5\n");
  ManualScheduler uptime, boottime;
  auto defaults = sys::make_memory_defaults();
  auto updater = make_standalone_updater({uptime, boottime}, *defaults, program, {});
  EXPECT_EQ(updater->version(), "0.3.5");
  updater->start();
  EXPECT_EQ(uptime.pending_timers(), 0u);
  ASSERT_EQ(boottime.pending_timers(), 1u);
  EXPECT_EQ(boottime.next_deadline() - boottime.now(), kFirstUpdateCheckDelay);
}

// However an installation is cut short, the next start finds a whole version: the running one as it was,
// with nothing left beside it and nothing remembered, or a newer one on probation with the previous one
// kept, which the start after it puts back as it was when the newer one died on probation. The running
// version installed again over itself runs on as whichever copy the bundle holds, and is never remembered
// as one that did not start.
TEST_F(NotchUpdaterTest, AnInstallationKilledAfterAnyStepLeavesTheNextStartAWholeVersion) {
  struct Case {
    const char* name;
    std::string version;
  };
  const Case cases[] = {{"a newer version", "0.4.0"}, {"the running version again", std::string(kRunning)}};
  const fs::path failed = root / "config" / "failed-update.json";
  auto beside_bundle = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) names.push_back(e.path().filename());
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool newer = c.version != kRunning;
    bool old_runs = false, new_runs = false;
    auto ready_to_install = [&] {
      updater.reset();
      fs::remove_all(bundle.parent_path());
      put_old_bundle();
      make_waiting(c.version);
    };
    ready_to_install();
    const auto before = qv::testing::folder_tree(bundle);
    const bool ended = qv::testing::kill_after_each_step(
        [&](const std::function<void()>& after_step) {
          after_install_step = after_step;
          updater->install();
          return terminations == 1 ? 0 : 1;
        },
        [&](int step) {
          SCOPED_TRACE("killed after step " + std::to_string(step));
          // This process's copy of the killed app, which still holds the waiting package, goes first.
          updater.reset();
          std::unique_ptr<NotchUpdater> next = build();
          shell::ResumedProbation resumed = next->resume_probation();
          next->start();  // its sweep of what earlier runs left
          const bool new_build = program_now() == "new build";
          (new_build ? new_runs : old_runs) = true;
          if (!new_build || !newer) {
            EXPECT_EQ(resumed.outcome, shell::ResumedProbation::Outcome::none);
            if (!new_build) {
              EXPECT_EQ(qv::testing::folder_tree(bundle), before);
            }
            EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk Notch.app"));
            EXPECT_FALSE(fs::exists(failed));
          } else {
            EXPECT_EQ(resumed.outcome, shell::ResumedProbation::Outcome::on_probation);
            EXPECT_EQ(beside_bundle().size(), 3u) << "the previous bundle and its record stay";
            // The newer version dies on probation: its hold on the record ends with it.
            resumed.record = shell::ProbationRecord();
            next = build();
            shell::ResumedProbation after_crash = next->resume_probation();
            next->start();
            EXPECT_EQ(after_crash.outcome, shell::ResumedProbation::Outcome::rolled_back);
            EXPECT_EQ(qv::testing::folder_tree(bundle), before);
            EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk Notch.app"));
            EXPECT_EQ(shell::parse_failed_updates(qv::testing::read_file(failed)),
                      (shell::FailedUpdates{{c.version, ""}}));
            fs::remove(failed);
          }
          next.reset();
          ready_to_install();
        });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(old_runs);
    EXPECT_TRUE(new_runs);
  }
}

// A start that runs on probation for a watcher that was killed passes its record as the watcher would have
// kept it: once the probation's length has gone by since the start, on the app's clock, and not before the
// report; so a death after that counts as no failed start at the next start, and one before it does.
TEST_F(NotchUpdaterTest, AProbationWithoutItsWatcherPassesWhenTheWatcherWouldHaveKeptIt) {
  const fs::path previous = bundle.parent_path() / ".Qel Vesk Notch.app.update-aaaaaaaaaaaa";
  const fs::path record = shell::probation_record_of(previous);
  for (const auto& c : qv::testing::kProbationTimelines) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bundle.parent_path());
    fs::remove_all(root / "config");
    put_old_bundle();
    write_file(bundle / "Contents/MacOS" / kProgram, "new build", fs::perms(0755));
    write_file(previous / "Contents/MacOS" / kProgram, "old build", fs::perms(0755));
    write_file(previous / shell::kBundleVersionFile, "0.3.4\n");
    // The running version, which its watcher started and then was killed.
    write_file(record, std::string(kRunning) + "\n");
    // The app's clock in this run; its timers do not outlive the record.
    ManualScheduler clock;
    const TimePoint started = clock.now();
    shell::ResumedProbation resumed = build()->resume_probation();
    ASSERT_EQ(resumed.outcome, shell::ResumedProbation::Outcome::on_probation);
    shell::StartReport report;
    if (c.report) {
      clock.advance(*c.report);
      report_running(clock, report, resumed.record, started, qv::testing::kTimelineProbation);
    }
    clock.advance(started + c.end - clock.now());
    // It dies: nothing of its exit path runs.
    resumed.record = shell::ProbationRecord();
    EXPECT_EQ(fs::exists(record), !c.kept);

    const shell::ResumedProbation next = build()->resume_probation();
    EXPECT_EQ(next.outcome, c.kept ? shell::ResumedProbation::Outcome::none
                                   : shell::ResumedProbation::Outcome::rolled_back);
    EXPECT_EQ(program_now(), c.kept ? "new build" : "old build");
  }
}

}  // namespace
}  // namespace qv::notch
