// Downloads of the main window through the headless backend: the page events in order with their JSON,
// and the notification at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "downloads.h"
#include "qv/xdg.h"

namespace qv::desktop {
namespace {

using testing::DesktopApp;
using testing::settings_with_server;

// The tests drive the app's download handling through the headless backend's start, progress and
// finish calls, or by calling the handler directly, then read back the scripts evaluated in the
// main window and the notifications shown. Expected scripts are built here by wrapping JSON text
// in the dispatchEvent call, so the comparison is on exact text, key order included. The fixture
// starts an app with a server configured; the last two suites need no app and check the naming
// functions on plain inputs.
std::string event_script(std::string_view detail) {
  return "window.dispatchEvent(new CustomEvent('vesk-download',{detail:" + std::string(detail) + "}))";
}

class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.write_settings(settings_with_server("https://vesk.example/"));
    ASSERT_TRUE(d.start());
    d.backend().finish_load("main");
  }
  // Nothing is filtered out, so the exact comparisons below hold only while SetUp leaves no script
  // behind in the main window.
  std::vector<std::string> evaluated() { return d.main().evaluated; }

  DesktopApp d;
};

TEST_F(DownloadsTest, ASuccessfulDownloadReportsStartedThenDone) {
  const std::string url = "https://vesk.example/files/r.pdf";
  auto start = d.backend().start_download("main", url, "r.pdf", "/home/u/Downloads/r.pdf");
  EXPECT_TRUE(start.go_on);
  EXPECT_EQ(start.destination, "/home/u/Downloads/r.pdf");  // the proposal stands
  // Progress is accepted but adds no page event: the list expected below goes straight from
  // started to done.
  EXPECT_TRUE(d.backend().download_progress("main", url, 10, 100));
  d.backend().finish_download("main", url, "/home/u/Downloads/r.pdf", true);
  // The started event carries a null name although the destination is already known; the name
  // appears only in the final event.
  EXPECT_EQ(
      evaluated(),
      (std::vector<std::string>{
          event_script(R"({"name":null,"state":"started","url":"https://vesk.example/files/r.pdf"})"),
          event_script(R"({"name":"r.pdf","state":"done","url":"https://vesk.example/files/r.pdf"})")}));
  EXPECT_EQ(d.backend().notifications(),
            (std::vector<shell::Notification>{{"Download concluído", "r.pdf está na pasta Downloads."}}));
}

TEST_F(DownloadsTest, AFailedDownloadReportsFailedAndNamesTheFile) {
  const std::string url = "https://vesk.example/x?id=1";
  d.backend().start_download("main", url, "relatorio final.csv", "/d/relatorio final.csv");
  // The end names no path: the destination remembered at the start does.
  d.backend().finish_download("main", url, {}, false);
  // Asserted because the next check indexes the second script.
  ASSERT_EQ(evaluated().size(), 2u);
  EXPECT_EQ(
      evaluated()[1],
      event_script(R"({"name":"relatorio final.csv","state":"failed","url":"https://vesk.example/x?id=1"})"));
  EXPECT_EQ(d.backend().notifications(),
            (std::vector<shell::Notification>{
                {"Download não concluído", "Não deu para baixar relatorio final.csv."}}));
}

TEST_F(DownloadsTest, NamesWithQuotesBackslashesAndBadBytesArriveAsText) {
  const std::string url = "https://vesk.example/q";
  // No start comes before this finish, so the name is taken from the reported path and a single
  // event is sent. The byte 0xFF is not valid UTF-8 and must arrive as U+FFFD (EF BF BD), while
  // the quote and the backslash arrive as JSON escapes.
  d.backend().finish_download("main", url, "/d/a\"b\\c\xff.txt", true);
  ASSERT_EQ(evaluated().size(), 1u);
  EXPECT_EQ(evaluated()[0], event_script(R"({"name":"a\"b\\c)"
                                         "\xEF\xBF\xBD"
                                         R"(.txt","state":"done","url":"https://vesk.example/q"})"));
}

// The address alone is the key: the second start replaces "/d/a" with "/d/a (1)", and the first
// finish uses that entry up.
TEST_F(DownloadsTest, TwoDownloadsOfOneAddressShareTheirEntry) {
  const std::string url = "https://vesk.example/same";
  d.backend().start_download("main", url, "a", "/d/a");
  d.backend().start_download("main", url, "a", "/d/a (1)");
  d.backend().finish_download("main", url, {}, true);  // takes the later destination
  d.backend().finish_download("main", url, {}, true);  // finds nothing: "arquivo"
  d.backend().start_download("main", url, "a", "/d/a (2)");
  d.backend().finish_download("main", url, "/d/reported", true);  // the reported path wins
  std::vector<std::string> names;
  for (const auto& n : d.backend().notifications()) names.push_back(*n.body);
  EXPECT_EQ(names,
            (std::vector<std::string>{"a (1) está na pasta Downloads.", "arquivo está na pasta Downloads.",
                                      "reported está na pasta Downloads."}));
}

TEST_F(DownloadsTest, WithoutTheMainWindowTheNotificationStillShows) {
  ASSERT_TRUE(d.app().get_window("main")->destroy());
  // With no window to receive the script, returning normally is all that is checked here.
  emit_download_event(d.app(), "https://vesk.example/z", "started", std::nullopt);
  // The handler as the web view would call it for a download whose window has gone.
  shell::DownloadEvent end;
  end.stage = shell::DownloadStage::finished;
  end.url = "https://vesk.example/z";
  end.destination = "/d/z.zip";
  end.success = true;
  // The handle is built from the label alone, so it can be made after the window is destroyed. The
  // handler must still answer true.
  EXPECT_TRUE(on_download(shell::Window(d.app(), "main"), end));
  EXPECT_EQ(d.backend().notifications(),
            (std::vector<shell::Notification>{{"Download concluído", "z.zip está na pasta Downloads."}}));
}

TEST_F(DownloadsTest, AFileSavedInTheHomeFolderIsSaidToBeThere) {
  // XDG_DOWNLOAD_DIR set to the home folder itself: that is where the file lands.
  const std::filesystem::path home = xdg::home();
  const std::string url = "https://vesk.example/files/h.pdf";
  (void)d.backend().start_download("main", url, "h.pdf", home / "h.pdf");
  d.backend().finish_download("main", url, home / "h.pdf", true);
  // The home folder is named by its full path, whereas files under "/d" in the tests above are
  // said to be in "Downloads". The path is expected in normalized form.
  EXPECT_EQ(d.backend().notifications(),
            (std::vector<shell::Notification>{
                {"Download concluído", "h.pdf está na pasta " + home.lexically_normal().string() + "."}}));
}

TEST(CleanDownloadName, KeepsAPlainNameAndCleansTheRest) {
  const std::string long_stem(300, 'a');
  // The ç takes bytes 200 and 201, so a cut at 200 would split it; the whole character is dropped
  // and 199 bytes remain.
  const std::string accented = std::string(199, 'b') + "\xC3\xA7\xC3\xA3o";  // a character across the limit
  struct Case {
    const char* name;
    std::string suggested;
    std::string expected;
  };
  // With the 200-byte limit, a four-byte ".pdf" leaves 196 for the stem. The C1 control is two
  // bytes but one character, hence one underscore; its literal is split because "\x85b" would read
  // the b as another hex digit.
  const Case cases[] = {
      {"plain", "relatório final.pdf", "relatório final.pdf"},
      {"hidden file", ".bashrc", "bashrc"},
      {"dots only", "...", "download"},
      {"dot-dot", "..", "download"},
      {"empty", "", "download"},
      {"a path", "../../.config/autostart/x.desktop", "x.desktop"},
      {"backslashes", "..\\..\\x.exe", "x.exe"},
      {"control characters", std::string("a\nb\tc\x1b[31m\x7f.txt"), "a_b_c_[31m_.txt"},
      {"C1 control",
       "a\xC2\x85"
       "b.txt",
       "a_b.txt"},
      {"blanks and dots around", "  . x.txt . ", "x.txt"},
      {"too long, extension kept", long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {"too long, no extension", long_stem, std::string(200, 'a')},
      {"cut between characters", accented, std::string(199, 'b')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = shell::clean_download_name(c.suggested);
    EXPECT_EQ(got, c.expected);
    // The limit counts bytes, not characters, so accented names reach it sooner.
    EXPECT_LE(got.size(), shell::kMaxDownloadNameBytes);
  }
}

// A path that is only a root or ends in a slash has an empty last component, which is treated like
// no path at all.
TEST(DownloadFileName, LastComponentOrArquivo) {
  EXPECT_EQ(download_file_name(std::nullopt), "arquivo");
  EXPECT_EQ(download_file_name(std::filesystem::path("/")), "arquivo");
  EXPECT_EQ(download_file_name(std::filesystem::path("/d/")), "arquivo");
  EXPECT_EQ(download_file_name(std::filesystem::path("/d/ação.txt")), "ação.txt");
}

}  // namespace
}  // namespace qv::desktop
