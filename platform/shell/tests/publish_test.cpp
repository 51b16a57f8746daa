// Publishing as docs/updates.md tells a publisher to: its shell commands, read from the page itself, run
// with the real tar and minisign on a small bundle and a key made by "minisign -G -W"; the package they
// make is offered by the fake update server and installed through the updater, for the desktop app and
// for the notch app. The page and the updater thus cannot drift apart.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qv/crypto.h"
#include "qv/shell/update_probation.h"
#include "qv/shell/updater.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"

extern char** environ;

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using qv::testing::FakeUpdateServer;
using qv::testing::read_file;

void write_file(const fs::path& p, std::string_view content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  fs::permissions(p, mode);
}

// The shell blocks (```sh fences, indented or not) of a Markdown page, without their indentation.
std::vector<std::string> shell_blocks(const std::string& page) {
  std::vector<std::string> blocks;
  std::istringstream in(page);
  // A plain flag beside the indent: g++ 12 takes an optional's value here for one read uninitialized.
  bool in_block = false;
  std::size_t indent = 0;
  std::string block;
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    const std::string_view text = first == std::string::npos ? "" : std::string_view(line).substr(first);
    if (!in_block) {
      if (text == "```sh") {
        in_block = true;
        indent = first;
        block.clear();
      }
      continue;
    }
    if (text == "```") {
      blocks.push_back(block);
      in_block = false;
      continue;
    }
    block += (line.size() > indent ? line.substr(indent) : std::string()) + "\n";
  }
  return blocks;
}

// The one block that sets `target=<target>`.
std::string block_for(const std::string& page, std::string_view target) {
  std::vector<std::string> found;
  for (const std::string& b : shell_blocks(page)) {
    if (b.find("target=" + std::string(target) + " ") != std::string::npos) found.push_back(b);
  }
  EXPECT_EQ(found.size(), 1u) << "publishing commands for " << target << " in docs/updates.md";
  return found.empty() ? std::string() : found.front();
}

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `script` with /bin/sh -e in `folder`, with HOME set to `home` and this process's PATH.
Ran run_sh(const std::string& script, const fs::path& folder, const fs::path& home) {
  const fs::path file = folder / ".script";
  const fs::path out = folder / ".out";
  const fs::path err = folder / ".err";
  write_file(file, "cd \"$1\"\n" + script);
  std::vector<std::string> args = {"/bin/sh", "-e", file.string(), folder.string()};
  const char* path = ::getenv("PATH");
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Ran ran;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  ran.out = read_file(out);
  ran.err = read_file(err);
  fs::remove(file);
  fs::remove(out);
  fs::remove(err);
  return ran;
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work);
    fs::create_directories(home);
    ASSERT_EQ(run_sh("command -v tar && command -v minisign && command -v base64", work, home).code, 0)
        << "tar, minisign and base64 are needed (scripts/setup.sh installs them)";
    // The publisher's key pair, without a password, where the documented signing command looks for it.
    const Ran made = run_sh("minisign -G -W -p minisign.pub -s \"$HOME/.minisign/minisign.key\"", work, home);
    ASSERT_EQ(made.code, 0) << made.err;
    page = read_file(QV_UPDATES_DOC);
    ASSERT_FALSE(page.empty());
  }

  // The documented commands for `target`, for this machine's processor (the page's example names one).
  std::string commands(std::string_view target) {
    std::string block = block_for(page, target);
    const std::string documented = "arch=x86_64";
    if (const std::size_t at = block.find(documented); at != std::string::npos)
      block.replace(at, documented.size(), "arch=" + std::string(update_arch()));
    return block;
  }

  // Runs the publishing commands for `target` in the working folder, which holds the bundle; answers the
  // package's file name.
  std::string publish(std::string_view target) {
    const Ran ran = run_sh(commands(target), work, home);
    EXPECT_EQ(ran.code, 0) << ran.err;
    std::string package;
    for (const auto& e : fs::directory_iterator(work)) {
      const std::string name = e.path().filename();
      if (name.ends_with(".tar.gz") && name.find(std::string(target) + "-") != std::string::npos)
        package = name;
    }
    EXPECT_FALSE(package.empty()) << "no package made for " << target;
    // The point of the exercise: GNU tar writes the bundle folder itself first.
    const Ran listed = run_sh("tar -tzf '" + package + "' | head -n 1", work, home);
    EXPECT_EQ(listed.out, "./\n");
    return package;
  }

  // A bundle folder as a publisher has it: the program, the version file, a library and a relative link to
  // it.
  void make_bundle(const fs::path& bundle, const std::string& program, std::string_view version,
                   std::string_view content) {
    write_file(bundle / "Contents/MacOS" / program, content, fs::perms(0755));
    write_file(bundle / "Contents/Resources/version", std::string(version) + "\n");
    write_file(bundle / "Contents/Resources/lib/real.so", "lib");
    fs::create_directories(bundle / "Contents/Frameworks");
    fs::create_symlink("../Resources/lib/real.so", bundle / "Contents/Frameworks/link.so");
  }

  // Makes 0.4.0 of the app that the update server names `target` from a bundle `bundle_name` with
  // `program`, publishes it with the documented commands and offers it at the fake update server; then
  // installs 0.3.5 of the same app in a folder of its own: answers that bundle folder.
  fs::path offer_release(std::string_view target, const std::string& bundle_name,
                         const std::string& program) {
    make_bundle(work / bundle_name, program, "0.4.0", "new " + program);
    package = publish(target);
    signature = crypto::base64_encode(read_file(work / (package + ".minisig")));
    server = std::make_unique<FakeUpdateServer>("/desktop/" + std::string(target) + "/" +
                                                std::string(update_arch()) + "/0.3.5");
    server->serve_package(package, read_file(work / package));
    server->offer("0.4.0", package, signature);
    const fs::path bundle = installed / bundle_name;
    make_bundle(bundle, program, "0.3.5", "old " + program);
    write_file(bundle / "Contents/Resources/old-only", "x");
    return bundle;
  }

  Updater updater(UpdaterOptions options) {
    options.allow_loopback_http = true;
    auto made =
        Updater::make(server->endpoint_template(), crypto::base64_encode(read_file(work / "minisign.pub")),
                      "0.3.5", std::move(options));
    EXPECT_TRUE(made.ok()) << made.error();
    return std::move(made).value();
  }

  // Checks and downloads what `server` offers with `u`: the record and the package.
  std::pair<UpdateRecord, std::string> fetch(const Updater& u) {
    auto found = u.check();
    EXPECT_TRUE(found.ok() && found->has_value()) << (found.ok() ? "nothing offered" : found.error());
    if (!found.ok() || !found->has_value()) return {};
    auto bytes = u.download(**found);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    return {**found, bytes.ok() ? *bytes : std::string()};
  }

  void expect_installed(const fs::path& bundle, const std::string& program) {
    EXPECT_EQ(read_file(bundle / "Contents/MacOS" / program), "new " + program);
    EXPECT_EQ(read_file(bundle / "Contents/Resources/version"), "0.4.0\n");
    EXPECT_EQ(read_file(bundle / "Contents/Frameworks/link.so"), "lib");
    EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/old-only"));
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(bundle.parent_path())) beside.push_back(e.path().filename());
    EXPECT_THAT(beside, ::testing::ElementsAre(bundle.filename().string()));
  }

  qv::testing::TempDir folder{"qv-publish"};
  const fs::path work = folder.path() / "work";
  const fs::path home = folder.path() / "home";
  const fs::path installed = folder.path() / "installed";
  std::string page;
  std::string package;    // its file name in `work`
  std::string signature;  // the base64 of its signature file
  std::unique_ptr<FakeUpdateServer> server;
};

TEST_F(PublishTest, TheDocumentedDesktopReleaseInstalls) {
  const std::string program = "qel-vesk-desktop";
  const fs::path bundle = offer_release("linux", "Qel Vesk.app", program);
  ASSERT_FALSE(package.empty());
  // The documented command prints the record's "signature".
  EXPECT_EQ(run_sh("base64 -w0 '" + package + ".minisig'", work, home).out, signature);

  UpdaterOptions options;
  options.bundle_dir = bundle;
  options.executable_name = program;
  Updater u = updater(options);
  auto [record, bytes] = fetch(u);
  ASSERT_FALSE(bytes.empty());
  auto done = u.install(record, bytes);
  ASSERT_TRUE(done.ok()) << done.error();
  expect_installed(bundle, program);
}

TEST_F(PublishTest, TheDocumentedNotchReleaseInstalls) {
  const std::string program = "VeskNotch";
  const fs::path bundle = offer_release("notch-linux", "Qel Vesk Notch.app", program);
  ASSERT_FALSE(package.empty());

  // As the notch app does it: a trial unpacking when the download is kept, then the exchange.
  UpdaterOptions options;
  options.target = "notch-linux";
  options.bundle_dir = bundle;
  options.executable_name = program;
  options.accept_same_version = true;
  Updater u = updater(options);
  auto [record, bytes] = fetch(u);
  ASSERT_FALSE(bytes.empty());
  const fs::path trial = folder.path() / "trial";
  fs::create_directories(trial);
  auto unpacked = u.unpack(record, bytes, trial);
  ASSERT_TRUE(unpacked.ok()) << unpacked.error();
  auto installed = u.install_keeping_previous(record, bytes);
  ASSERT_TRUE(installed.ok()) << installed.error();
  keep_installed(*installed);
  expect_installed(bundle, program);
}

TEST_F(PublishTest, ABundleOfAnotherVersionIsNotPublished) {
  struct Case {
    std::string_view target;
    std::string bundle_name;
    std::string program;
  };
  const Case cases[] = {{"linux", "Qel Vesk.app", "qel-vesk-desktop"},
                        {"notch-linux", "Qel Vesk Notch.app", "VeskNotch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    // The version file still names the last release.
    make_bundle(work / c.bundle_name, c.program, "0.3.9", "new " + c.program);
    const Ran ran = run_sh(commands(c.target), work, home);
    EXPECT_NE(ran.code, 0);
    for (const auto& e : fs::directory_iterator(work)) {
      const std::string name = e.path().filename();
      EXPECT_FALSE(name.ends_with(".tar.gz") || name.ends_with(".minisig")) << name << " was published";
    }
    fs::remove_all(work / c.bundle_name);
  }
}

}  // namespace
}  // namespace qv::shell
