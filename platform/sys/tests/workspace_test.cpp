// The GIO workspace: MIME types from the extension alone, finding an application by its desktop entry or
// its program, and refusing to open what is not a web address. Desktop entries come from a private
// XDG_DATA_HOME, so the machine's own applications play no part.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "qv/sys/workspace.h"

namespace qv::sys {
namespace {

namespace fs = std::filesystem;

class GioWorkspaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GIO reads the application folders once per process: set them up before the first lookup.
    dir_ = fs::temp_directory_path() / ("qv-workspace-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "data" / "applications");
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    std::ofstream(dir_ / "data" / "applications" / "com.example.qvtest.desktop")
        << "[Desktop Entry]\nType=Application\nName=Teste\nExec=true\n";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static fs::path write_program(const std::string& name, const std::string& marker) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\necho ok > '" << (dir_ / marker).string() << "'\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  static inline fs::path dir_;
  std::unique_ptr<Workspace> ws = make_gio_workspace();
};

TEST_F(GioWorkspaceTest, MimeTypesComeFromTheExtensionOnly) {
  struct Case {
    const char* extension;
    std::optional<std::string> type;
  } cases[] = {
      {"pdf", "application/pdf"},    {"PNG", "image/png"}, {"txt", "text/plain"},
      {"qvnosuchext", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ws->mime_type_for_extension(c.extension), c.type) << c.extension;
}

TEST_F(GioWorkspaceTest, FindsTheDesktopEntryFirstThenTheProgram) {
  fs::path program = write_program("desktop-program.sh", "unused");
  EXPECT_EQ(ws->find_app("com.example.qvtest", program), (AppRef{"com.example.qvtest.desktop", {}}));
  EXPECT_EQ(ws->find_app("com.example.qvmissing", program), (AppRef{{}, program}));

  fs::path not_executable = dir_ / "plain-file";
  std::ofstream(not_executable) << "x";
  EXPECT_EQ(ws->find_app("com.example.qvmissing", not_executable), std::nullopt);
  EXPECT_EQ(ws->find_app("com.example.qvmissing", dir_ / "absent"), std::nullopt);
  EXPECT_EQ(ws->find_app("com.example.qvmissing", "relative/program"), std::nullopt);
}

TEST_F(GioWorkspaceTest, LaunchesAProgramDirectly) {
  // A name with a blank and a quote: started as one argument, never read by a shell.
  fs::path program = write_program("my 'desktop' app.sh", "launched");
  ASSERT_TRUE(ws->launch(AppRef{{}, program}));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(dir_ / "launched") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(dir_ / "launched"));
  EXPECT_FALSE(ws->launch(AppRef{{}, dir_ / "absent"}));
}

TEST_F(GioWorkspaceTest, OpensOnlyWebAddresses) {
  for (const char* url : {"file:///etc/passwd", "qelvesk://open", "javascript:alert(1)", "not a url"}) {
    EXPECT_FALSE(ws->open_url(url)) << url;
  }
}

}  // namespace
}  // namespace qv::sys
