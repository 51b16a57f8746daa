// The build tool qv_embed_assets as the build runs it: same bytes on every run, nothing of the machine in
// its output, sorted keys, and a non-zero exit with no output whenever it cannot do its job.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that is missing or cannot be opened reads as an empty string, not as an error, so callers
// must rule out emptiness where that matters.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Runs the tool without a shell; answers its exit status (-1 when it did not exit normally).
int run_tool(const std::vector<std::string>& args) {
  // execv wants writable char pointers, so argv points into tool and copy. Both must stay alive
  // and unchanged until the exec, and all of it is built before the fork so that the child does
  // nothing but exec.
  std::vector<char*> argv;
  std::string tool = QV_EMBED_TOOL;
  argv.push_back(tool.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(tool.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the test process's exit handlers and buffered
    // output, which the child inherited; 127 matches no status the tests expect, so a tool that
    // cannot start fails them.
    _exit(127);
  }
  int status = 0;
  // The pid test comes first because waitpid(-1) would wait for any child.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ConfigEmbedToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template must be a writable string and holds the
    // real folder name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qv-embed-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ConfigEmbedToolTest, SameOutputOnEveryRunAndAsTheBuildMadeIt) {
  const fs::path a = dir_ / "a.cpp", b = dir_ / "b.cpp";
  ASSERT_EQ(run_tool({"--ui", QV_UI_DIR, "--icon", "icon.png", "--out", a.string()}), 0);
  ASSERT_EQ(run_tool({"--ui", QV_UI_DIR, "--icon", "icon.png", "--out", b.string()}), 0);
  const std::string first = slurp(a);
  // Without this, two unreadable outputs would compare equal as empty strings.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, slurp(b));
  EXPECT_EQ(first, slurp(QV_EMBEDDED_SOURCE)) << "the build's table is out of date with ui/";
  // Nothing of where the build ran.
  EXPECT_EQ(first.find(QV_UI_DIR), std::string::npos);
  EXPECT_EQ(first.find(dir_.string()), std::string::npos);
}

TEST_F(ConfigEmbedToolTest, SameOutputFromACopyOfThePageFolderElsewhere) {
  const fs::path copy = dir_ / "elsewhere" / "ui";
  fs::create_directories(copy);
  // The target already exists, so the contents land directly in it and the keys stay the same as
  // in the original folder.
  fs::copy(QV_UI_DIR, copy, fs::copy_options::recursive);
  const fs::path out = dir_ / "out.cpp";
  ASSERT_EQ(run_tool({"--ui", copy.string(), "--icon", "icon.png", "--out", out.string()}), 0);
  EXPECT_EQ(slurp(out), slurp(QV_EMBEDDED_SOURCE));
}

TEST_F(ConfigEmbedToolTest, KeysAreSortedPathsBelowTheFolder) {
  const fs::path ui = dir_ / "ui";
  fs::create_directories(ui);
  // The icon has to be a real PNG because the tool decodes it; the other files may hold anything.
  fs::copy_file(fs::path(QV_UI_DIR) / "icon.png", ui / "icon.png");
  spit(ui / "z.html", "<p>z</p>");
  spit(ui / "docs" / "index.html", "<p>docs</p>");
  spit(ui / "a.css", "p{}");
  spit(ui / "empty.txt", "");
  const fs::path out = dir_ / "out.cpp";
  ASSERT_EQ(run_tool({"--ui", ui.string(), "--icon", "icon.png", "--out", out.string()}), 0);
  const std::string src = slurp(out);
  // Each row starts with the brace and quote of a table entry, so the search skips the comment
  // with the same key above each data array.
  const std::vector<std::string> rows = {"{\"/a.css\", \"text/css\"", "{\"/docs/index.html\", \"text/html\"",
                                         "{\"/empty.txt\", \"text/plain\"", "{\"/icon.png\", \"image/png\"",
                                         "{\"/z.html\", \"text/html\""};
  std::size_t at = 0;
  for (const auto& row : rows) {
    const std::size_t found = src.find(row);
    ASSERT_NE(found, std::string::npos) << row;
    EXPECT_GT(found, at) << row << " is out of order";
    at = found;
  }
  // The 0 is the plain length. The compressed length stands before it, inside the span, and is not
  // zero even for an empty file.
  EXPECT_NE(src.find(", 0, \"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"}"),
            std::string::npos)
      << "the empty file keeps its length 0 and the digest of nothing";
}

TEST_F(ConfigEmbedToolTest, FailsWithoutOutputWhenItCannotDoItsJob) {
  const fs::path ui = dir_ / "ui";
  fs::create_directories(ui);
  fs::copy_file(fs::path(QV_UI_DIR) / "index.html", ui / "index.html");
  // The name is found in the folder, so this icon fails only when it is decoded.
  spit(ui / "broken.png", "not a png at all");
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  const std::string out = (dir_ / "out.cpp").string();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
  };
  // Status 2 means a wrong command line, 1 a failure during the work. "--output" keeps the
  // argument count right, so that case fails on the missing "--out" alone.
  const Case cases[] = {
      {"no arguments", {}, 2},
      {"missing --out", {"--ui", ui.string(), "--icon", "broken.png"}, 2},
      {"unknown option", {"--ui", ui.string(), "--icon", "x.png", "--output", out}, 2},
      {"folder does not exist", {"--ui", (dir_ / "nope").string(), "--icon", "icon.png", "--out", out}, 1},
      {"folder is empty", {"--ui", empty.string(), "--icon", "icon.png", "--out", out}, 1},
      {"icon not in the folder", {"--ui", ui.string(), "--icon", "icon.png", "--out", out}, 1},
      {"icon is not a PNG", {"--ui", ui.string(), "--icon", "broken.png", "--out", out}, 1},
      {"output folder missing",
       {"--ui", QV_UI_DIR, "--icon", "icon.png", "--out", (dir_ / "no" / "out.cpp").string()},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run_tool(c.args), c.status);
    EXPECT_FALSE(fs::exists(out));
    // The tool must not create the missing output folder either.
    EXPECT_FALSE(fs::exists(dir_ / "no"));
  }
}

}  // namespace
