// Desktop entries: the text we write, and what the system's own launcher (GLib) makes of it: the program
// with blanks and shell characters in its path must start as itself, with the URL as one argument.
#include "qv/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::desktop_entry {
namespace {

namespace fs = std::filesystem;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct ArgumentCase {
  const char* name;
  const char* argument;
  const char* written;
};

class ExecArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ExecArgumentTest, QuotesWhatNeedsIt) {
  EXPECT_EQ(exec_argument(GetParam().argument), GetParam().written);
}

// Two rules act independently: "%" is doubled whether or not the argument is quoted, while blanks,
// quotes, "$", backticks and backslashes bring quotes. Inside them the last four take a backslash,
// so a\b becomes "a\\b". An empty argument needs quotes to exist at all.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ExecArgumentTest,
    ::testing::Values(ArgumentCase{"plain", "/usr/bin/qel-vesk-desktop", "/usr/bin/qel-vesk-desktop"},
                      ArgumentCase{"blank", "/opt/Qel Vesk.app/x", "\"/opt/Qel Vesk.app/x\""},
                      ArgumentCase{"quote_dollar_backtick", "a\"b$c`d", "\"a\\\"b\\$c\\`d\""},
                      ArgumentCase{"backslash", "a\\b", "\"a\\\\b\""}, ArgumentCase{"percent", "50%", "50%%"},
                      ArgumentCase{"percent_quoted", "a %u", "\"a %%u\""}, ArgumentCase{"empty", "", "\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DesktopEntry, ExecLineEscapesTheQuotedArgumentsAsAValue) {
  // Inside quotes a backslash is "\\" and the value escape doubles it again.
  EXPECT_EQ(exec_line({"/a b/c\\d", "--x"}, "%u"), "\"/a b/c\\\\\\\\d\" --x %u");
  // Quoting turns "$" into "\$", then the value escape doubles that backslash, giving "\\$" in the
  // file. The field code in the check above is passed separately because as an argument its "%"
  // would be doubled.
  EXPECT_EQ(exec_line({"/a$b c"}), "\"/a\\\\$b c\"");
}

TEST(DesktopEntry, ApplicationEntryText) {
  Application app{"Qel Vesk",
                  "Cliente",
                  {"/opt/Qel Vesk.app/Contents/MacOS/qel-vesk-desktop"},
                  "%u",
                  "com.example.qelvesk",
                  {"x-scheme-handler/qelvesk"},
                  {"Network"}};
  // The whole text is compared, so the order of the keys and the ";" after each list item are
  // fixed as well.
  EXPECT_EQ(application_entry(app),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Qel Vesk\n"
            "Comment=Cliente\n"
            "Exec=\"/opt/Qel Vesk.app/Contents/MacOS/qel-vesk-desktop\" %u\n"
            "Icon=com.example.qelvesk\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/qelvesk;\n"
            "Categories=Network;\n");
}

class LaunchTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qv-entry-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_P(LaunchTest, GLibStartsTheProgramWithTheUrlAsOneArgument) {
  // A program that writes its arguments, one a line, next to itself.
  const fs::path dir = root_ / GetParam();
  fs::create_directories(dir);
  const fs::path program = dir / "qel-vesk-desktop";
  const fs::path out = root_ / "args.txt";
  {
    // The enclosing block closes the stream before the launch: the script must be completely
    // written, and running a file still open for writing can fail.
    std::ofstream s(program);
    // "$0" is recorded first, which shows which program was started. The output path sits directly
    // under the root, away from the odd folder names, so single quotes are enough for it.
    s << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string() << "'\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  const fs::path entry = root_ / "test.desktop";
  std::ofstream(entry) << application_entry(
      Application{"Qel Vesk", "", {program.string()}, "%u", "", {"x-scheme-handler/qelvesk"}, {}});

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr);
  // The blank in escaped form, the "&" and the "$x" would each come out changed if a shell or a
  // second decoding touched the link.
  const char* link = "qelvesk://login?code=a%20b&state=$x";
  GList* uris = g_list_append(nullptr, const_cast<char*>(link));
  GError* error = nullptr;
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to this test; without it GLib would take care of
  // the child and waitpid could not collect its status. The callback hands over the process id.
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      info, uris, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr, [](GDesktopAppInfo*, GPid child, gpointer data) { *static_cast<GPid*>(data) = child; }, &pid,
      &error);
  // Frees the list nodes only; the link is a literal.
  g_list_free(uris);
  g_object_unref(info);
  ASSERT_TRUE(launched) << (error ? error->message : "");
  ASSERT_GT(pid, 0);
  int status = 0;
  // Waiting for the exit comes before reading, as the script may still be writing its arguments.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // Exactly two lines: a path split at a blank or a split link would add more.
  EXPECT_EQ(text.str(), program.string() + "\n" + link + "\n");
}

// Tests are named by index because the paths hold characters that test names do not allow.
INSTANTIATE_TEST_SUITE_P(Paths, LaunchTest,
                         // No "%" here: GLib looks for the program before it expands "%%".
                         ::testing::Values("Qel Vesk.app/Contents/MacOS",
                                           "a'b \"c\" $HOME `x` \\y (z) #;|&<>*?", "plain"),
                         [](const auto& info) { return "path" + std::to_string(info.index); });

}  // namespace
}  // namespace qv::desktop_entry
