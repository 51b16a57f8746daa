// The real VeskNotch program in its still-renderer mode: no display, no protocol line, seven PNG files, and
// an exit status that tells whether every still was written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "stills.h"

// Starts the real program as a child process and judges it by its exit status, its captured output
// and the files it leaves behind. Each test gets a fresh temporary folder from the fixture, passes
// it to run_notch as the child's working directory, and compares the returned Outcome and the
// folder's contents with what kStills leads it to expect. The captures pass through that same
// folder, so they are read and deleted before any test looks at it.
extern char** environ;

namespace qv::notch {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A status of -1 means the program was never spawned, which no exit code or signal result can
// equal.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs VeskNotch with `args` in `cwd`, without a display.
Outcome run_notch(const std::vector<std::string>& args, const fs::path& cwd) {
  const fs::path out = cwd / "stdout.txt", err = cwd / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Changes directory in the child alone, so a relative folder argument such as "fotos" resolves
  // under cwd while the test process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // The "=" in each prefix keeps variables whose names merely begin the same way.
    if (!v.starts_with("DISPLAY=") && !v.starts_with("WAYLAND_DISPLAY=")) env.emplace_back(v);
  }
  std::vector<char*> envp;
  // These pointers reach into the strings of env, which must not grow or change until the spawn is
  // done.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = QV_VESK_NOTCH;
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  Outcome run;
  if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code is kept as it is, and death by a signal becomes 128 plus its number: signal 11
    // gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = read_file(out);
  run.err = read_file(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

std::uint32_t be32(const std::string& s, std::size_t at) {
  // Each char goes through uint8_t first, because a signed char of 0x80 or more would spread ones
  // over the higher bytes. Bytes 00 00 02 21 give 2 * 256 + 33 = 545. The caller makes sure that
  // at + 3 is inside the string.
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

class StillsProgram : public ::testing::Test {
 protected:
  StillsProgram() {
    char tmpl[] = "/tmp/qv-notch-stills-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~StillsProgram() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(StillsProgram, WritesSevenStillsWithoutADisplay) {
  fs::create_directories(root / "fotos");
  // An existing still is replaced.
  std::ofstream(root / "fotos" / "parado.png") << "velho";
  const Outcome run = run_notch({"--embutido", "--render-mascote", "fotos"}, root);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "") << "no protocol line, also with --embutido";
  EXPECT_EQ(run.err, "");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root / "fotos")) names.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before the exact comparison,
  // which also catches stray files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"erro.png", "falando.png", "parado.png", "pensando.png",
                                             "pronto.png", "sem-conexao.png", "tonto.png"}));
  std::set<std::string> contents;
  for (const auto& still : kStills) {
    const std::string png = read_file(root / "fotos" / (std::string(still.word) + ".png"));
    // A PNG has 8 signature bytes, then 8 of chunk length and type, then the width at 16 and the
    // height at 20, so both reads need 24 bytes.
    ASSERT_GT(png.size(), 24u) << still.word;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << still.word;
    EXPECT_EQ(be32(png, 16), 545u) << still.word;
    EXPECT_EQ(be32(png, 20), 580u) << still.word;
    // Byte-identical pictures collapse into one entry, making the set smaller than kStills.
    contents.insert(png);
  }
  EXPECT_EQ(contents.size(), kStills.size()) << "each state has a pose of its own";
}

TEST_F(StillsProgram, FailedStillsAreReportedAndTheStatusSaysSo) {
  const Outcome run = run_notch({"--render-mascote", (root / "falta").string()}, root);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  std::size_t lines = 0;
  for (const auto& still : kStills) {
    const std::string file = (root / "falta" / (std::string(still.word) + ".png")).string();
    EXPECT_NE(run.err.find("mascote: não consegui gravar " + file + ": "), std::string::npos) << run.err;
    ++lines;
  }
  // One newline per still means that a failure doesn't stop the later ones and that nothing else
  // is printed.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), long(lines)) << run.err;
  EXPECT_FALSE(fs::exists(root / "falta")) << "the folder is not created";
}

TEST_F(StillsProgram, WithoutAFolderTheAppStarts) {
  // "--render-mascote" as the last argument is ignored: the app starts, and without a display it ends
  // at once saying so, having written nothing.
  const Outcome run = run_notch({"--render-mascote"}, root);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("notch: não consegui abrir a tela"), std::string::npos) << run.err;
  // Holds only because run_notch has already deleted its two capture files from root.
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace qv::notch
