// What the real program loads at start, read from its memory map once it has come up in embedded mode
// under Xvfb: no web engine (it is opened when a voice conversation starts) and no GL driver (the views
// draw with cairo); the web engine's module lies beside the program, ready to be opened.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qv/testing/temp_home.h"

namespace {

std::vector<std::string> mapped_files(GPid pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> out;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos) out.push_back(line.substr(slash));
  }
  return out;
}

}  // namespace

TEST(NotchStart, LoadsNeitherTheWebEngineNorAGlDriver) {
  const qv::testing::TempHome home("qv-notch-start");
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "GDK_GL");
  for (const auto& [variable, folder] : home.variables())
    env = g_environ_setenv(env, variable.c_str(), folder.c_str(), TRUE);
  gchar* argv[] = {const_cast<gchar*>(QV_VESK_NOTCH), const_cast<gchar*>("--embutido"), nullptr};
  GPid pid = 0;
  int input = -1, output = -1;
  ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                                       &input, &output, nullptr, nullptr));
  g_strfreev(env);
  // The session line comes once the window exists.
  std::string said;
  char buf[256];
  while (said.find("precisa-login") == std::string::npos) {
    const ssize_t n = ::read(output, buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(said.find("precisa-login"), std::string::npos) << said;

  const std::vector<std::string> files = mapped_files(pid);
  ASSERT_FALSE(files.empty());
  for (const std::string& f : files) {
    for (const char* engine : {"libwebkit2gtk", "libjavascriptcoregtk", "libqv-web-gtk"})
      EXPECT_EQ(f.find(engine), std::string::npos) << f;
    for (const char* gl : {"libGLX", "libGL.so", "libEGL", "_dri.so", "libLLVM", "libgallium"})
      EXPECT_EQ(f.find(gl), std::string::npos) << f;
  }
  EXPECT_TRUE(
      std::filesystem::exists(std::filesystem::path(QV_VESK_NOTCH).parent_path() / "libqv-web-gtk.so"));

  ::close(input);
  ::close(output);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}
