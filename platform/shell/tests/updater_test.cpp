// The application updater against the fake update server on loopback, and installation into temporary
// bundle folders.
#include "qv/shell/updater.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qv/shell/update_probation.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"
#include "qv/testing/update_probes.h"
#include "unprivileged.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using qv::testing::FakeUpdateServer;
using qv::testing::make_package;
using qv::testing::PackageEntry;
using qv::testing::read_file;
using qv::testing::release_comment;
using qv::testing::Reply;
using qv::testing::Signer;
using testing::ChildRun;
using ::testing::HasSubstr;
using testing::run_unprivileged;
using Kind = PackageEntry::Kind;

constexpr std::string_view kRunning = "0.3.5";

// Builds the path the fake server is set up with, /desktop/<target>/<arch>/0.3.5 by default. It
// has to equal what the updater gets when it fills in the endpoint template; the check test
// compares the two on the first request the server recorded.
std::string check_path(std::string_view version = kRunning) {
  return "/desktop/" + std::string(update_target()) + "/" + std::string(update_arch()) + "/" +
         std::string(version);
}

// The fake server speaks plain http on loopback, which Updater::make refuses unless this flag is
// set. Tests that need other limits take these options and change one field, so that the flag
// stays on.
UpdaterOptions loopback_options() {
  UpdaterOptions o;
  o.allow_loopback_http = true;
  return o;
}

// Creates the parent folders first, so a test can name a deep path in a new bundle. The temporary
// stream closes at the end of its own statement, so the content is on disk before the mode is set;
// setting the mode last makes it exact whatever the umask, and lets a read-only mode be asked for.
void write_file(const fs::path& p, std::string_view content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, mode);
}

// Gives each test a key pair and a server of its own, so no offer, package or recorded request
// carries over from another test. What `signer` signs is accepted by the updaters from
// make_updater, because they are built with its public key; a refusal on grounds of the key needs
// a second Signer.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(signer.ready()); }

  // Builds an updater that trusts the fixture's key and asks the fixture's server. It reports a
  // failed build with EXPECT because a fatal ASSERT can be used only in a function that returns
  // void. A test that needs another running version or another server calls Updater::make itself.
  Updater make_updater(UpdaterOptions options = loopback_options()) {
    auto u =
        Updater::make(server.endpoint_template(), signer.public_key_base64(), kRunning, std::move(options));
    EXPECT_TRUE(u.ok()) << u.error();
    return std::move(u).value();
  }

  // Signed as a publisher signs a release of `version` for this system.
  std::string release_sig(std::string_view data, std::string_view version = "0.4.0") const {
    // The version, target and architecture go into the signed trusted comment, which download
    // compares with the offer. A record for a version other than 0.4.0 therefore needs that
    // version passed here too, or it is refused for the mismatch instead of for what the test is
    // about.
    return signer.release_signature_base64(data, version, update_target(), update_arch());
  }

  Signer signer;
  FakeUpdateServer server{check_path()};
};

// Each failing row spoils one argument of a call that would otherwise build, so its error can come
// from that argument alone. Allowing loopback does not open plain http to other hosts, and a
// signature used as the key is readable base64 that still is not a public key. "0.3" fails because
// a semantic version has three numbers.
TEST_F(UpdaterTest, MakeRefusesPlainHttpUnlessLoopbackIsAllowedAndABadKeyOrVersion) {
  const std::string key = signer.public_key_base64();
  struct Case {
    const char* name;
    std::string endpoint;
    std::string key;
    std::string version;
    bool loopback;
    const char* error;  // nullptr: built
  };
  const Case cases[] = {
      {"https", "https://updates.example.com/desktop/{{target}}/{{arch}}/{{current_version}}", key, "0.3.5",
       false, nullptr},
      {"loopback http allowed", server.endpoint_template(), key, "0.3.5", true, nullptr},
      {"loopback http in a release build", server.endpoint_template(), key, "0.3.5", false,
       "só endereços https"},
      {"other host over http", "http://updates.example.com/d/{{current_version}}", key, "0.3.5", true,
       "só endereços https"},
      {"not a URL", "updates", key, "0.3.5", true, "endereço inválido"},
      {"key not base64", server.endpoint_template(), "???", "0.3.5", true, "chave de verificação"},
      {"key of a signature", server.endpoint_template(), signer.signature_base64("x"), "0.3.5", true,
       "chave de verificação"},
      {"version", server.endpoint_template(), key, "0.3", true, "versão do app ilegível"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterOptions o;
    o.allow_loopback_http = c.loopback;
    auto u = Updater::make(c.endpoint, c.key, c.version, o);
    if (c.error == nullptr) {
      EXPECT_TRUE(u.ok()) << u.error();
    } else {
      ASSERT_FALSE(u.ok());
      EXPECT_THAT(u.error(), HasSubstr(c.error));
    }
  }
}

// A check has three outcomes, which the rows cover: an error, success with no update, and success
// with an update. An offer that is not newer is no error, just no update. By semantic version
// order 0.3.5-rc.1 comes before 0.3.5, so the running release does not move to its own
// pre-release.
TEST_F(UpdaterTest, CheckFillsInTheTemplateAndReadsTheServersAnswer) {
  // Pastes the values into the JSON as they are, so neither may hold a quote or a backslash. The
  // signature is a fixed text that signs nothing: check needs it to be present, as the "no
  // signature" row shows, but leaves verifying it to download and install.
  auto record = [&](std::string version, std::string url) {
    std::string body = R"({"version":")" + version + R"(","url":")" + url + R"(","signature":"c2ln"})";
    return Reply{.status = 200, .body = body, .content_type = "application/json"};
  };
  const std::string pkg = server.package_url("p.tar.gz");
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> version;  // of the update found
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"204: nothing newer", Reply{.status = 204, .content_type = ""}, std::nullopt},
      {"newer", record("0.4.0", pkg), "0.4.0"},
      {"newer patch", record("0.3.6", pkg), "0.3.6"},
      {"same version", record("0.3.5", pkg), std::nullopt},
      {"lower version", record("0.3.4", pkg), std::nullopt},
      {"pre-release of the running one", record("0.3.5-rc.1", pkg), std::nullopt},
      {"server error", Reply{.status = 500, .body = "oops"}, std::nullopt, "respondeu 500"},
      {"not found", Reply{.status = 404}, std::nullopt, "respondeu 404"},
      {"not JSON", Reply{.status = 200, .body = "<html>"}, std::nullopt, "ilegível"},
      {"no signature", Reply{.status = 200, .body = R"({"version":"0.4.0","url":"https://x/p"})"},
       std::nullopt, "incompleta"},
      {"version not semantic", record("4", pkg), std::nullopt, "versão ilegível"},
      {"package over plain http elsewhere", record("0.4.0", "http://cdn.example.com/p.tar.gz"), std::nullopt,
       "só endereços https"},
  };
  Updater updater = make_updater();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the server's answer before each check while the updater stays the same, so the rows
    // also show that an earlier error or offer does not colour a later check.
    server.on_check(c.reply);
    auto found = updater.check();
    if (c.error != nullptr) {
      ASSERT_FALSE(found.ok());
      EXPECT_THAT(found.error(), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error();
    // The outer result is known to be good here; the inner optional says whether there is an
    // update. This has to be fatal, because the lines below dereference the optional whenever the
    // row expects a version.
    ASSERT_EQ(found->has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ((*found)->version, *c.version);
      EXPECT_EQ((*found)->url, pkg);
    }
  }
  // The server recorded the requests of all the rows. The first is enough to show how the template
  // is filled in, since one updater with one endpoint made them.
  auto checks = server.checks();
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.front().path, check_path());
}

TEST_F(UpdaterTest, CheckOfAnUnreachableServerIsAnError) {
  // Stopped before the check is made, so the request finds nobody listening. The endpoint can
  // still be read from the stopped server, which is how make_updater gets an address that no
  // longer answers.
  server.peer().stop();
  auto found = make_updater().check();
  ASSERT_FALSE(found.ok());
  EXPECT_THAT(found.error(), HasSubstr("servidor de atualização"));
}

// The rows show the order of the checks as well as their results. Data signed by another key, or
// not matching its signature, is refused as such even where the trusted comment also lacks the
// version, target and architecture. The comment is judged once the signature holds, so its
// contents are not believed before then.
TEST_F(UpdaterTest, DownloadAnswersTheBytesOnlyWhenTheSignatureHolds) {
  const std::string package = make_package({{"Contents/MacOS/prog", "new", Kind::file, 0755}});
  Signer stranger;
  ASSERT_TRUE(stranger.ready());
  Signer::SigOptions unsigned_comment;
  unsigned_comment.trusted_comment = "timestamp:1\tfile:x";
  std::string forged_comment = signer.signature_text(package, unsigned_comment);
  // Changes the comment after it was signed. The replacement has the same 11 characters' length,
  // so the signature text stays readable and the refusal is "não confere", not "ilegível". Passing
  // "timestamp:2" to signature_text instead would sign it properly and test nothing.
  forged_comment.replace(forged_comment.find("timestamp:1"), 11, "timestamp:2");

  struct Case {
    const char* name;
    Reply reply;
    std::string signature;
    const char* error = nullptr;  // nullptr: the package comes back
  };
  const Case cases[] = {
      {"good", Reply{.body = package}, release_sig(package)},
      {"signature over the data itself", Reply{.body = package},
       crypto::base64_encode(signer.signature_text(
           package, {.algorithm = "Ed",
                     .trusted_comment = release_comment("0.4.0", update_target(), update_arch())}))},
      // The offered number is not signed: what the package is comes from its trusted comment.
      {"older release offered as this one", Reply{.body = package}, release_sig(package, "0.2.0"),
       "é a versão 0.2.0, não a 0.4.0"},
      {"another app's package", Reply{.body = package},
       signer.release_signature_base64(package, "0.4.0", "notch-linux", update_arch()), "outro app"},
      {"another processor's package", Reply{.body = package},
       signer.release_signature_base64(package, "0.4.0", update_target(), "sparc64"), "outro processador"},
      {"tool's default comment", Reply{.body = package}, signer.signature_base64(package),
       "não diz versão, destino e arquitetura"},
      {"no trusted comment", Reply{.body = package},
       crypto::base64_encode(signer.signature_text(package, {.trusted_comment = std::nullopt})),
       "não diz versão"},
      {"tampered bytes", Reply{.body = package + "x"}, release_sig(package), "não confere"},
      {"signature of other data", Reply{.body = package}, signer.signature_base64("other"), "não confere"},
      {"wrong key", Reply{.body = package}, stranger.signature_base64(package), "outra chave"},
      {"changed trusted comment", Reply{.body = package}, crypto::base64_encode(forged_comment),
       "não confere"},
      {"signature not readable", Reply{.body = package}, "bm90IGEgc2lnbmF0dXJl", "ilegível"},
      {"404", Reply{.status = 404, .body = package}, release_sig(package), "respondeu 404"},
      {"302 is not a package", Reply{.status = 302, .body = package, .headers = {{"Location", "/elsewhere"}}},
       release_sig(package), "respondeu"},
      {"slow but moving",
       Reply{.chunks = {package.substr(0, 10), package.substr(10)}, .chunk_interval = 30ms},
       release_sig(package)},
  };
  Updater updater = make_updater();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve_package("p.tar.gz", c.reply);
    // The record offers 0.4.0 in every row; the package's own label varies through the signature.
    // That is how the "older release" row offers a package signed as 0.2.0 under the number 0.4.0.
    UpdateRecord record{"0.4.0", server.package_url("p.tar.gz"), c.signature, "", ""};
    auto bytes = updater.download(record);
    if (c.error == nullptr) {
      ASSERT_TRUE(bytes.ok()) << bytes.error();
      EXPECT_EQ(*bytes, package);
    } else {
      ASSERT_FALSE(bytes.ok());
      EXPECT_THAT(bytes.error(), HasSubstr(c.error));
    }
  }
}

TEST_F(UpdaterTest, DownloadRefusesASignedReleaseThatIsNotNewer) {
  // A host that offers a release as what it is still cannot roll the app back or reinstall it.
  const std::string package = make_package({{"Contents/MacOS/prog", "old", Kind::file, 0755}});
  server.serve_package("p.tar.gz", package);
  Updater updater = make_updater();
  // Each version is offered and signed under the same number, so the label agrees with the offer
  // and being no newer than 0.3.5 is the one reason left to refuse. 0.3.5+build.2 is in the list
  // because build metadata does not count in semantic version order: it equals 0.3.5.
  for (const char* version : {"0.3.5", "0.3.4", "0.3.5-rc.1", "0.3.5+build.2"}) {
    SCOPED_TRACE(version);
    auto bytes =
        updater.download({version, server.package_url("p.tar.gz"), release_sig(package, version), "", ""});
    ASSERT_FALSE(bytes.ok());
    EXPECT_THAT(bytes.error(), HasSubstr("não é mais nova"));
  }
}

TEST_F(UpdaterTest, AnotherAppsTargetNamesItsEndpointAndItsPackages) {
  // A server of its own, because the target is part of the path: the fixture's server answers for
  // update_target(), while this updater asks for notch-linux. The signer is shared, so both apps
  // trust the same key and only the signed target can tell their packages apart.
  FakeUpdateServer notch_server{"/desktop/notch-linux/" + std::string(update_arch()) + "/0.3.5"};
  UpdaterOptions o = loopback_options();
  o.target = "notch-linux";
  auto made = Updater::make(notch_server.endpoint_template(), signer.public_key_base64(), kRunning, o);
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string package = make_package({{"Contents/MacOS/prog", "new", Kind::file, 0755}});
  notch_server.publish(signer, "0.4.0", "n.tar.gz", package, "notch-linux", update_arch());
  auto found = made->check();
  ASSERT_TRUE(found.ok()) << found.error();
  ASSERT_TRUE(found->has_value());
  auto bytes = made->download(**found);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, package);

  // The desktop app's package is not the notch app's, and the other way round.
  auto desktop_package =
      made->download({"0.4.0", notch_server.package_url("n.tar.gz"), release_sig(package), "", ""});
  ASSERT_FALSE(desktop_package.ok());
  // The error names the target found in the signed comment, not the one the updater wanted.
  // release_sig signs for update_target(), so this expectation holds on a build where that value
  // begins with "linux".
  EXPECT_THAT(desktop_package.error(), HasSubstr("outro app ou sistema: linux"));
  // The reverse direction: the record is the one the notch updater has just accepted, unchanged,
  // and an updater with the default target refuses it. The key, the version and the bytes are all
  // good, so the target alone decides.
  auto notch_package = make_updater().download(**found);
  ASSERT_FALSE(notch_package.ok());
  EXPECT_THAT(notch_package.error(), HasSubstr("outro app ou sistema: notch-linux"));
}

// The comment is read as words separated by spaces or tabs, in any order, and words that are not
// one of the three fields are skipped. Each field must appear exactly once, in lower case and with
// a value. A repeated field is refused rather than resolved, so that "version:0.4.0 version:0.2.0"
// cannot be read two ways.
TEST(ReleaseLabelTest, ReadsVersionTargetAndArchFromTheTrustedComment) {
  struct Case {
    const char* comment;
    std::optional<ReleaseLabel> label;  // none: refused
  };
  const Case cases[] = {
      {"version:0.4.0 target:linux arch:x86_64", ReleaseLabel{"0.4.0", "linux", "x86_64"}},
      {"arch:aarch64\ttarget:notch-linux  version:1.0.0-rc.1",
       ReleaseLabel{"1.0.0-rc.1", "notch-linux", "aarch64"}},
      {"timestamp:1700000000\tfile:p.tar.gz version:0.4.0 target:linux arch:x86_64 note",
       ReleaseLabel{"0.4.0", "linux", "x86_64"}},
      {"timestamp:1700000000\tfile:qel-vesk.tar.gz", std::nullopt},
      {"version:0.4.0 target:linux", std::nullopt},
      {"version:0.4.0 target:linux arch:", std::nullopt},
      {"version:0.4.0 version:0.2.0 target:linux arch:x86_64", std::nullopt},
      {"version:0.4.0 target:linux arch:x86_64 arch:aarch64", std::nullopt},
      {"Version:0.4.0 target:linux arch:x86_64", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    auto label = parse_release_label(c.comment);
    ASSERT_EQ(label.ok(), c.label.has_value()) << (label.ok() ? "" : label.error());
    if (c.label) {
      EXPECT_EQ(label->version, c.label->version);
      EXPECT_EQ(label->target, c.label->target);
      EXPECT_EQ(label->arch, c.label->arch);
    }
  }
}

TEST_F(UpdaterTest, DownloadRefusesAPackageOverTheLimit) {
  const std::string package(5000, 'p');
  server.serve_package("big", package);
  UpdaterOptions o = loopback_options();
  // One byte less than the 5000 served, so the limit is passed by the smallest amount. The
  // signature is good for these bytes, which leaves the size as the reason for the refusal.
  o.max_package_bytes = 4999;
  auto bytes = make_updater(o).download({"0.4.0", server.package_url("big"), release_sig(package), "", ""});
  ASSERT_FALSE(bytes.ok());
  EXPECT_THAT(bytes.error(), HasSubstr("grande demais"));
}

TEST_F(UpdaterTest, ADownloadCutOffMidwayIsAnError) {
  // Forty chunks with 20 ms between them take about 0.8 s, which leaves time to stop the server
  // while the body is still on its way.
  std::vector<std::string> chunks(40, std::string(1000, 'c'));
  server.serve_package("cut", Reply{.chunks = chunks, .chunk_interval = 20ms});
  // Starts as a failure with a text of its own, so a download that never assigned it would fail
  // the message check below. The thread writes it and this one reads it only after join, so it
  // needs no lock.
  Result<std::string> bytes = fail("not run");
  std::thread download([&] {
    bytes =
        make_updater().download({"0.4.0", server.package_url("cut"), signer.signature_base64("x"), "", ""});
  });
  // Waits until the request has reached the server. Stopping earlier could refuse the connection
  // instead, which is the unreachable server's case and not a transfer cut off midway.
  ASSERT_TRUE(server.peer().wait_for_requests(1, 5s));
  server.peer().stop();  // the connection closes before the last chunk
  download.join();
  ASSERT_FALSE(bytes.ok());
  EXPECT_THAT(bytes.error(), HasSubstr("ao baixar a atualização"));
}

TEST_F(UpdaterTest, AHostThatTricklesBytesFailsTheCheckAndTheDownload) {
  // One byte every 100 ms for 6 s: never silent long enough for the idle timeout.
  const Reply trickle{.chunks = std::vector<std::string>(60, "{"), .chunk_interval = 100ms};
  server.on_check(trickle);
  server.serve_package("slow", trickle);
  UpdaterOptions o = loopback_options();
  // In 500 ms the trickle brings about 5 bytes, far from the 1000 asked for here, so it is the
  // rate that ends both requests, well before the 6 s the whole reply would take.
  o.min_rate = {1000, 500ms};
  const Updater updater = make_updater(o);
  auto checked = updater.check();
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "o servidor de atualização parou de responder ao procurar atualização");
  // The signature is for other data, but that does not matter: the transfer is given up before
  // there is a body to verify, and the exact message below would differ if verification had been
  // reached.
  auto bytes = updater.download({"0.4.0", server.package_url("slow"), release_sig("x"), "", ""});
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "o servidor de atualização parou de responder ao baixar a atualização");
}

// ---- installation ----

class UpdaterInstallTest : public UpdaterTest {
 protected:
  // Lays out the installed bundle that the tests replace. The file only-in-old has no counterpart
  // in the new package, so its absence afterwards shows that the bundle was replaced as a whole
  // and not merged.
  void SetUp() override {
    UpdaterTest::SetUp();
    write_file(bundle / "Contents/MacOS/prog", "old program", fs::perms(0755));
    write_file(bundle / "Contents/Resources/version", "0.3.5");
    write_file(bundle / "Contents/Resources/only-in-old", "x");
  }

  // Runs `work` in a child process with the access rights of an ordinary account: as root the child
  // becomes "nobody", which owns the test's folder when `own_folder` is set. Installation needs no server.
  ChildRun without_privileges(const std::function<int()>& work, bool own_folder, const fs::path& keep = {}) {
    // From here on the fixture's server is gone for the rest of the test, so check and download
    // cannot follow. A test may call this helper several times, in which case stop is called again
    // on a server already stopped.
    server.peer().stop();
    return run_unprivileged(work, own_folder ? std::vector<fs::path>{root} : std::vector<fs::path>{},
                            root / "child-stderr", keep);
  }

  // Points the installation at the temporary bundle. The executable name has to match
  // Contents/MacOS/prog in good_entries, since an installation refuses a package in which that
  // program is absent or is a link.
  UpdaterOptions options() {
    UpdaterOptions o = loopback_options();
    o.bundle_dir = bundle;
    o.executable_name = "prog";
    return o;
  }
  // Hands the bytes straight to install with a fresh, matching signature, so a broken package gets
  // past verification and is refused for its contents. The URL is not fetched. Tests about the
  // signature or another version have to call Updater::install themselves, because this helper
  // signs whatever it is given.
  Status install(const std::string& package, UpdaterOptions o) {
    Updater updater = make_updater(std::move(o));
    return updater.install({"0.4.0", "https://x/p", release_sig(package), "", ""}, package);
  }
  Status install(const std::string& package) { return install(package, options()); }

  // Names in the folder that holds the bundle: only the bundle itself once an installation is over.
  std::vector<std::string> beside_bundle() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root)) {
      // The file that takes the child's standard error lies in the same folder but belongs to the
      // test, so it is left out; anything else found beside the bundle was put there by an
      // installation.
      if (e.path().filename() != "child-stderr") names.push_back(e.path().filename().string());
    }
    return names;
  }
  // Also checks that no half-unpacked folder stayed beside the bundle. It does not look for
  // only-in-old, because the test of the archive's own folder entry lays the old bundle out again
  // without that file.
  void expect_old_bundle_untouched() {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/prog"), "old program");
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "0.3.5");
    EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk.app"));
  }

  // Tests change these entries by position: 0 is the Contents folder, 1 the program and 2 the
  // version file, so new entries belong at the end. The two links are written differently: a
  // symlink's target is relative to the link's folder, so ../Resources from Contents/Frameworks is
  // Contents/Resources, while a hard link's target is a path from the top of the archive and has
  // to come after that file.
  static std::vector<PackageEntry> good_entries() {
    return {{"Contents", "", Kind::directory, 0755},
            {"Contents/MacOS/prog", "new program", Kind::file, 0755},
            {"Contents/Resources/version", "0.4.0"},
            {"Contents/Resources/lib/real.so", "lib"},
            {"Contents/Frameworks/link.so", "../Resources/lib/real.so", Kind::symlink},
            {"Contents/Resources/again.so", "Contents/Resources/lib/real.so", Kind::hardlink}};
  }

  // The three members are built in this order, each from the one before, so they have to be
  // declared in it. The parent folder is part of the test: the installer puts its working folder
  // there, beside the bundle.
  qv::testing::TempDir folder{"qv-update"};
  const fs::path root = folder.path();
  const fs::path bundle = root / "Qel Vesk.app";
};

TEST_F(UpdaterInstallTest, SwapsTheNewBundleInWholeAndLeavesNothingBeside) {
  ASSERT_TRUE(install(make_package(good_entries())).ok());
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/prog"), "new program");
  EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "0.4.0");
  // Read through the link at its final place, which shows that the relative target still leads to
  // the library after the swap.
  EXPECT_EQ(read_file(bundle / "Contents/Frameworks/link.so"), "lib");
  EXPECT_EQ(read_file(bundle / "Contents/Resources/again.so"), "lib");
  EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/only-in-old"));
  EXPECT_TRUE((fs::status(bundle / "Contents/MacOS/prog").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk.app"));
}

TEST_F(UpdaterInstallTest, PackagesWithADotSlashPrefixAreTheSame) {
  auto entries = good_entries();
  // Only the entries' own paths get the prefix. The hard link still names its target as
  // Contents/Resources/lib/real.so while that file is now packed with ./ in front, so the two
  // spellings have to be taken as one file.
  for (auto& e : entries) e.path = "./" + e.path;
  ASSERT_TRUE(install(make_package(entries)).ok());
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/prog"), "new program");
}

TEST_F(UpdaterInstallTest, TheArchivesOwnFolderEntryIsTheBundleFolder) {
  // "tar -C <bundle> -czf <package> ." writes the folder itself first, as "./".
  auto packed = [](PackageEntry root_entry) {
    std::vector<PackageEntry> entries = {std::move(root_entry)};
    for (PackageEntry e : good_entries()) {
      e.path = "./" + e.path;
      entries.push_back(std::move(e));
    }
    return make_package(entries);
  };
  struct Case {
    const char* name;
    PackageEntry root_entry;
    const char* error;  // nullptr: installed
  };
  // The folder's own entry passes as "." or "./" and only as a directory. Any other kind under
  // that name would put a file or a link where the bundle folder goes, and other spellings such as
  // "././" are refused even for a directory.
  const Case cases[] = {
      {"./", {"./", "", Kind::directory, 0755}, nullptr},
      {".", {".", "", Kind::directory, 0755}, nullptr},
      {"./ read-only", {"./", "", Kind::directory, 0555}, nullptr},
      {". as a file", {".", "x", Kind::file, 0644}, "caminho fora da pasta: ."},
      {"./ as a link", {"./", "Contents", Kind::symlink}, "caminho fora da pasta: ./"},
      {"./ as a hard link", {"./", "Contents/MacOS/prog", Kind::hardlink}, "caminho fora da pasta: ./"},
      {"././", {"././", "", Kind::directory, 0755}, "caminho fora da pasta: ././"},
      {"/", {"/", "", Kind::directory, 0755}, "caminho fora da pasta: /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = install(packed(c.root_entry));
    if (c.error != nullptr) {
      ASSERT_FALSE(done.ok());
      EXPECT_THAT(done.error(), HasSubstr(c.error));
      expect_old_bundle_untouched();
      continue;
    }
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(read_file(bundle / "Contents/MacOS/prog"), "new program");
    EXPECT_EQ(read_file(bundle / "Contents/Frameworks/link.so"), "lib");
    // Matters for the 0555 row: the mode in the archive must not reach the installed folder, or
    // the owner could no longer write in it, and a later update could not clear it away.
    EXPECT_EQ(fs::status(bundle).permissions() & fs::perms::owner_all, fs::perms::owner_all);
    EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk.app"));
    // The next case starts from the old bundle again.
    fs::remove_all(bundle);
    write_file(bundle / "Contents/MacOS/prog", "old program", fs::perms(0755));
    write_file(bundle / "Contents/Resources/version", "0.3.5");
  }
}

TEST_F(UpdaterInstallTest, ReadOnlyFoldersOfAPackageLeaveNothingBesideTheBundle) {
  auto entries = good_entries();
  // Entry 0 is Contents itself. It is read-only and comes first, yet the files below it must still
  // be written, so an installation that applied the mode as soon as it met the folder would stop
  // itself.
  entries[0].mode = 0555;  // Contents
  entries.push_back({"Contents/Locked", "", Kind::directory, 0500});
  entries.push_back({"Contents/Locked/data", "x", Kind::file, 0444});
  const std::string package = make_package(entries);
  // The second installation removes what the first one installed.
  const ChildRun run = without_privileges(
      [&] {
        // Both rounds install 0.4.0. The second is not refused as "not newer", because the updater
        // compares with the version it was built with, 0.3.5, and not with what the bundle now
        // holds.
        for (int i = 0; i < 2; ++i) {
          auto done = install(package);
          if (!done.ok()) {
            std::fprintf(stderr, "%s\n", done.error().c_str());
            // The exit code tells which round failed, 10 for the first and 11 for the second; 20
            // below means that both went through but something stayed beside the bundle.
            return 10 + i;
          }
        }
        return beside_bundle() == std::vector<std::string>{"Qel Vesk.app"} ? 0 : 20;
      },
      true);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(bundle / "Contents/Locked/data"), "x");
  for (const char* folder : {"Contents", "Contents/Locked"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(fs::status(bundle / folder).permissions() & fs::perms::owner_all, fs::perms::owner_all);
  }
  EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk.app"));
}

TEST_F(UpdaterInstallTest, AnOldBundleThatCannotBeRemovedIsReported) {
  // A folder of another account inside the old bundle cannot go, even opened up: the installation holds,
  // and says what stayed behind.
  const fs::path foreign = bundle / "Contents/Foreign";
  write_file(foreign / "data", "x");
  const std::string package = make_package(good_entries());
  const ChildRun run = without_privileges(
      [&] {
        auto done = install(package);
        if (!done.ok()) std::fprintf(stderr, "%s\n", done.error().c_str());
        return done.ok() ? 0 : 1;
      },
      true, foreign);
  // The new version is in place by the time the old bundle is cleared away, so what cannot be
  // removed does not turn the installation into a failure. It is reported on standard error, which
  // is why the next check reads the child's output.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(read_file(bundle / "Contents/MacOS/prog"), "new program");
  EXPECT_THAT(run.err,
              HasSubstr("atualização: não consegui apagar " + (root / ".Qel Vesk.app.update-").string()));
  EXPECT_EQ(beside_bundle().size(), 2u) << "the old bundle, with the other account's folder in it";
}

TEST_F(UpdaterInstallTest, RefusesPermissionBitsBeyondOwnerWriteAndExecute) {
  auto entries = good_entries();
  // Of 04777 the installed file keeps 0755: the set-user-id bit goes, and so does writing for
  // group and others, while reading and executing stay. The comparison below masks with 07777
  // rather than 0777, so that a surviving special bit would show.
  entries[1].mode = 04777;  // set-user-id, writable by all
  ASSERT_TRUE(install(make_package(entries)).ok());
  const auto mode = fs::status(bundle / "Contents/MacOS/prog").permissions();
  EXPECT_EQ(mode & fs::perms(07777), fs::perms(0755));
}

TEST_F(UpdaterInstallTest, AnInvalidPackageReplacesNothing) {
  const std::string outside = (root / "outside").string();
  // Adds the bad entry after the good ones, so a reader that goes through the archive in order has
  // met a whole bundle before the refusal. The old bundle must be untouched and the folder beside
  // it empty all the same.
  auto with = [&](PackageEntry extra) {
    auto entries = good_entries();
    entries.push_back(std::move(extra));
    return make_package(entries);
  };
  std::vector<PackageEntry> no_program = good_entries();
  no_program.erase(no_program.begin() + 1);
  std::vector<PackageEntry> program_is_a_link = good_entries();
  // The link leads to a file that the package does hold, so it is refused for being a link and not
  // for leading nowhere.
  program_is_a_link[1] = {"Contents/MacOS/prog", "../Resources/version", Kind::symlink};

  struct Case {
    const char* name;
    std::string package;
    const char* error;
  };
  // Link targets are followed by name. From Contents, ../../outside goes up to the bundle folder
  // and then above it. Resources/../../.. goes down to Contents/Resources, back to Contents, up to
  // the bundle folder and then above it, so looking at the first part of the target alone would
  // miss it.
  const Case cases[] = {
      {"absolute path", with({outside, "x"}), "caminho fora da pasta"},
      {"dot-dot", with({"../outside", "x"}), "caminho fora da pasta"},
      {"dot-dot inside", with({"Contents/../../outside", "x"}), "caminho fora da pasta"},
      {"link to an absolute path", with({"Contents/l", "/etc/passwd", Kind::symlink}), "ligação para fora"},
      {"link above the folder", with({"Contents/l", "../../outside", Kind::symlink}), "ligação para fora"},
      {"link through a name and back", with({"Contents/l", "Resources/../../..", Kind::symlink}),
       "ligação para fora"},
      {"hard link outside", with({"Contents/h", "../outside", Kind::hardlink}), "ligação para fora"},
      {"hard link absolute", with({"Contents/h", outside, Kind::hardlink}), "ligação para fora"},
      {"no program", make_package(no_program), "falta o programa"},
      {"program is a link", make_package(program_is_a_link),
       "Contents/MacOS/prog não é um arquivo de programa"},
      {"not an archive", std::string("plain text, not a tar archive at all, long enough to look at"),
       "pacote de atualização inválido"},
      {"cut archive", make_package(good_entries()).substr(0, 60), "pacote de atualização inválido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = install(c.package);
    ASSERT_FALSE(done.ok());
    EXPECT_THAT(done.error(), HasSubstr(c.error));
    expect_old_bundle_untouched();
    EXPECT_FALSE(fs::exists(root / "outside"));
  }
}

TEST_F(UpdaterInstallTest, TheUnpackedBundleMustHoldTheSignedVersion) {
  // Takes out the version file, entry 2, and puts the new one at the end, or none at all for
  // nullopt. The signature made by install still says 0.4.0, so the rows set the signed version
  // against the unpacked one.
  auto with_version = [&](std::optional<std::string> version) {
    auto entries = good_entries();
    entries.erase(entries.begin() + 2);
    if (version) entries.push_back({"Contents/Resources/version", *version});
    return make_package(entries);
  };
  auto version_folder = good_entries();
  version_folder[2] = {"Contents/Resources/version", "", Kind::directory, 0755};
  struct Case {
    const char* name;
    std::string package;
    const char* error;  // nullptr: installed
  };
  // A single line break after the version is accepted, a second one is not. The accepted row has
  // to stay last: it replaces the bundle and nothing puts the old one back, so a refused row after
  // it would not find the old program it expects.
  const Case cases[] = {
      {"older bundle signed as the offered version", with_version("0.2.0"),
       "traz a versão 0.2.0, não a 0.4.0"},
      {"no version file", with_version(std::nullopt), "falta o arquivo de versão"},
      {"version file is a folder", make_package(version_folder), "falta o arquivo de versão"},
      {"two lines", with_version("0.4.0\n\n"), "não a 0.4.0"},
      {"version and a line break", with_version("0.4.0\n"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = install(c.package);
    if (c.error == nullptr) {
      ASSERT_TRUE(done.ok()) << done.error();
      EXPECT_EQ(read_file(bundle / "Contents/MacOS/prog"), "new program");
      continue;
    }
    ASSERT_FALSE(done.ok());
    EXPECT_THAT(done.error(), HasSubstr(c.error));
    expect_old_bundle_untouched();
  }
}

TEST_F(UpdaterInstallTest, ARecordThatIsNotNewerInstallsNothing) {
  auto entries = good_entries();
  // The version file, the signed label and the record all say 0.3.5, so nothing disagrees except
  // the comparison with the running version. That shows install makes this check itself and does
  // not count on download having made it.
  entries[2].content = "0.3.5";
  const std::string package = make_package(entries);
  auto done = make_updater(options()).install({"0.3.5", "https://x/p", release_sig(package, "0.3.5"), "", ""},
                                              package);
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(done.error(), HasSubstr("não é mais nova"));
  expect_old_bundle_untouched();
}

TEST_F(UpdaterInstallTest, SizeAndEntryLimitsHold) {
  const std::string package = make_package(good_entries());
  UpdaterOptions small = options();
  // "new program" is 11 bytes long, so the first file with content already passes the limit of 10.
  // The limit counts what comes out of the archive, which the size of the compressed package does
  // not tell.
  small.max_unpacked_bytes = 10;
  auto too_big = install(package, small);
  ASSERT_FALSE(too_big.ok());
  EXPECT_THAT(too_big.error(), HasSubstr("grande demais"));
  expect_old_bundle_untouched();

  UpdaterOptions few = options();
  // The package has six entries, twice the limit. Folders and links are among them, so a limit on
  // bytes alone would not stop an archive made of many empty entries.
  few.max_entries = 3;
  auto too_many = install(package, few);
  ASSERT_FALSE(too_many.ok());
  EXPECT_THAT(too_many.error(), HasSubstr("entradas demais"));
  expect_old_bundle_untouched();
}

TEST_F(UpdaterInstallTest, ChecksTheSignatureAgainBeforeUnpacking) {
  const std::string package = make_package(good_entries());
  Updater updater = make_updater(options());
  // The signature is for the package without the added "!", so the install helper cannot be used:
  // it would sign the changed bytes. The bytes can change between download and installation, which
  // is why install verifies them once more.
  auto done = updater.install({"0.4.0", "https://x/p", release_sig(package), "", ""}, package + "!");
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(done.error(), HasSubstr("não confere"));
  expect_old_bundle_untouched();
}

TEST_F(UpdaterInstallTest, AMissingBundleIsAClearError) {
  UpdaterOptions o = options();
  o.bundle_dir = root / "Missing.app";
  auto done = install(make_package(good_entries()), o);
  ASSERT_FALSE(done.ok());
  EXPECT_THAT(done.error(), HasSubstr("pasta do app não encontrada"));
}

TEST_F(UpdaterInstallTest, AFolderTheUserCannotWriteIsAClearErrorAndNothingChanges) {
  const std::string package = make_package(good_entries());
  fs::permissions(root, fs::perms(0755));
  // The empty name stands for the bundle itself. With the whole path at 0755, another account can
  // enter and read everything but not write, so the error can only be about writing.
  for (const char* folder : {"", "Contents", "Contents/MacOS", "Contents/Resources"}) {
    fs::permissions(bundle / folder, fs::perms(0755));
  }
  // Installed by another account: as root the installation runs as "nobody", otherwise the folder is
  // made read-only.
  if (::geteuid() != 0) fs::permissions(root, fs::perms(0555));
  const ChildRun run = without_privileges(
      [&] {
        auto done = install(package);
        std::fprintf(stderr, "%s\n", done.ok() ? "installed" : done.error().c_str());
        // The codes are turned round: the child succeeds when the installation is refused, and its
        // message is read from standard error below.
        return done.ok() ? 1 : 0;
      },
      false);
  fs::permissions(root, fs::perms(0755));
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr("sem permissão para gravar em"));
  expect_old_bundle_untouched();
}

// What stops an installation before anything is unpacked, as the user reads it: another update on its way
// only when another one holds the bundle; a folder that something else keeps locked is waited for only so
// long. Run with the access rights of an ordinary account, whom folder modes stop.
TEST_F(UpdaterInstallTest, WhatStopsAnInstallationIsSaidAsItIs) {
  const std::string package = make_package(good_entries());
  struct Case {
    const char* name;
    fs::path held;  // by this process, before the installation starts
    unsigned bundle_mode;
    std::string said;
  };
  // The first two rows hold different folders and so give different answers. A held bundle means
  // another update and is reported as such; a held parent folder could be locked by anything, so
  // the installer waits for it and then says how long. Mode 0300 leaves the owner writing and
  // entering but not reading, so the bundle cannot be opened at all.
  const Case cases[] = {
      {"another installation holds the bundle", bundle, 0755,
       "outra atualização do app ainda está em andamento (" + bundle.string() +
           ": em uso por outro processo)"},
      {"something keeps the folder of the bundle locked", root, 0755,
       "não consegui criar a pasta da atualização: " + root.string() +
           ": a pasta continua bloqueada por outro processo depois de 50 ms de espera"},
      {"the bundle cannot be opened",
       {},
       0300,
       "não consegui abrir a pasta do app: " + bundle.string() + ": Permission denied"},
  };
  UpdaterOptions o = options();
  // The expected message spells out these 50 ms, so the two change together. A short wait also
  // keeps the row that uses it up quick.
  o.folder_lock_wait = std::chrono::milliseconds(50);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one row: the hold is kept by this process while the child installs, so the child
    // meets a lock of another process, and it is let go at the end of the row before the next one
    // takes its own.
    std::optional<FolderHold> hold;
    if (!c.held.empty()) {
      auto held = hold_folder(c.held);
      ASSERT_TRUE(held) << held.error();
      hold = std::move(*held);
    }
    fs::permissions(bundle, fs::perms(c.bundle_mode));
    const ChildRun run = without_privileges(
        [&] {
          auto done = install(package, o);
          std::fprintf(stderr, "%s\n", done.ok() ? "installed" : done.error().c_str());
          return done.ok() ? 1 : 0;
        },
        true);
    fs::permissions(bundle, fs::perms(0755));
    EXPECT_EQ(run.code, 0) << run.err;
    // The whole output is compared, not a part of it, so a second message or a warning about
    // leftovers would fail the row too.
    EXPECT_EQ(run.err, c.said + "\n");
    expect_old_bundle_untouched();
  }
}

// The wait before an installation's fork reads every other thread's state, while threads of the process end
// beside it: one that ends between the open of its state and the read is gone, not an error.
TEST(WaitForOtherThreadsToSleep, ThreadsThatEndWhileItLooksAreGone) {
  // Whether a thread ends just between the open and the read is a matter of timing, so one round
  // proves little; twenty rounds with 64 endings each give it many chances.
  for (int round = 0; round < 20; ++round) {
    // Set to the full number before a thread starts, so the loop below cannot see zero early and
    // leave while threads are still being made.
    std::atomic<int> running{64};
    std::vector<std::thread> threads;
    for (int i = 0; i < 64; ++i)
      threads.emplace_back([&running, i] {
        // Thread i sleeps i times 100 microseconds, so the endings are spread over about 6.3 ms
        // rather than coming all at once, and the repeated looks below fall among them.
        std::this_thread::sleep_for(std::chrono::microseconds(100 * i));
        --running;
      });
    std::string error;
    while (running > 0 && error.empty()) {
      try {
        qv::testing::wait_for_other_threads_to_sleep();
      } catch (const std::exception& e) {
        // Kept instead of asserted on the spot: leaving the round with threads not yet joined
        // would destroy them while joinable, which ends the whole process. The assertion comes
        // after the joins.
        error = e.what();
      }
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(error, "") << "round " << round;
  }
}

// However an installation is cut short, the next start finds a whole version: the old one as it was, with
// nothing left beside it and nothing remembered, or the new one on probation with the old one kept beside
// it, so that when the new one then dies on probation too, the start after it puts the old one back as it
// was.
TEST_F(UpdaterInstallTest, AnInstallationKilledAfterAnyStepLeavesTheNextStartAWholeVersion) {
  const std::string package = make_package(good_entries());
  const UpdateRecord record{"0.4.0", "https://x/p", release_sig(package), "", ""};
  qv::testing::TempDir config{"qv-update-config"};
  // In a temporary folder of its own, so that the list of failed versions does not count as
  // something left beside the bundle.
  const fs::path failed = config.path() / "failed-update.json";
  const auto before = qv::testing::folder_tree(bundle);
  // The next start: the version now in the bundle, with its probation record if there is one.
  auto next_start = [&] {
    // Reads the running version from the bundle instead of being told it, because which version is
    // there depends on the step after which the installation was killed. The updater is then built
    // as that version's program would build it.
    UpdaterOptions o = options();
    o.failed_update_file = failed;
    std::string running = read_file(bundle / "Contents/Resources/version");
    auto updater = Updater::make(server.endpoint_template(), signer.public_key_base64(), running, o);
    EXPECT_TRUE(updater) << updater.error();
    return std::pair{std::move(running), std::move(updater).value()};
  };
  // Both endings have to occur over the run. Without these flags the test would also pass if the
  // new version never got into place, or if it was there after every kill.
  bool old_kept = false, new_on_probation = false;
  const bool ended = qv::testing::kill_after_each_step(
      [&](const std::function<void()>& after_step) {
        UpdaterOptions o = options();
        o.after_install_step = after_step;
        // Unlike plain install, this leaves the old bundle and a probation record beside the new
        // one, which is what a later start needs to go back. The hook set above is called between
        // its steps and gives the helper its points to kill at.
        auto installed = make_updater(o).install_keeping_previous(record, package);
        // The app then leaves through its exit path and starts the new program: nothing changes on disk
        // until that program's start, which is the next start below.
        return installed ? 0 : 1;
      },
      [&](int step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        auto [running, updater] = next_start();
        // Comes before the leftovers are removed: it settles whether the bundle kept beside this
        // one is still needed. While `resumed` holds the record, the sweep that follows leaves the
        // old bundle and the record alone, so `resumed` has to outlive it.
        ResumedProbation resumed = resume_probation(updater, "atualização");
        remove_update_leftovers(bundle);
        if (running == "0.3.5") {
          old_kept = true;
          EXPECT_EQ(resumed.outcome, ResumedProbation::Outcome::none);
          EXPECT_EQ(qv::testing::folder_tree(bundle), before);
          EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk.app"));
          EXPECT_FALSE(fs::exists(failed));
          return;
        }
        new_on_probation = true;
        ASSERT_EQ(running, "0.4.0");
        EXPECT_EQ(resumed.outcome, ResumedProbation::Outcome::on_probation);
        // Three names: the new bundle, the old one and the record. Fewer would mean that the sweep
        // took what a return to the old version depends on.
        EXPECT_EQ(beside_bundle().size(), 3u) << "the old bundle and its record stay";
        // The new version dies on probation: its hold on the record ends with it.
        resumed.record = ProbationRecord();
        // The same updater is used because it is again the 0.4.0 program that starts. The record
        // was let go just above, so this start finds a probation that was begun and that nobody
        // holds any more, and puts the old bundle back.
        ResumedProbation after_crash = resume_probation(updater, "atualização");
        remove_update_leftovers(bundle);
        EXPECT_EQ(after_crash.outcome, ResumedProbation::Outcome::rolled_back);
        EXPECT_EQ(qv::testing::folder_tree(bundle), before);
        EXPECT_THAT(beside_bundle(), ::testing::ElementsAre("Qel Vesk.app"));
        EXPECT_EQ(parse_failed_updates(read_file(failed)), (FailedUpdates{{"0.4.0", ""}}));
        // The next step has to begin as the first did. The old bundle is already back, and a list
        // left here would fail the check that a kill before the swap leaves nothing remembered.
        fs::remove(failed);
      });
  EXPECT_TRUE(ended);
  EXPECT_TRUE(old_kept);
  EXPECT_TRUE(new_on_probation);
}

}  // namespace
}  // namespace qv::shell
