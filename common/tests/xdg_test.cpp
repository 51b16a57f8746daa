/*
 * Checks how the config, data, cache and download folders follow from environment variables and
 * user-dirs.dirs, and that a later change to either is picked up by the next call.
 */
#include "qv/xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(Xdg, VariablesWinWhenAbsoluteAndFallBackUnderHomeOtherwise) {
  // The process id keeps runs side by side apart.
  fs::path home = fs::temp_directory_path() / ("qv-xdg-" + std::to_string(::getpid()));
  fs::create_directories(home / ".config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  ::setenv("XDG_DATA_HOME", "relative/is/ignored", 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(xdg::config_home(), fs::path("/somewhere/config"));
  EXPECT_EQ(xdg::data_home(), home / ".local/share");
  EXPECT_EQ(xdg::cache_home(), home / ".cache");

  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(xdg::downloads_dir(), home / "Downloads");
  // The temporary stream closes at the semicolon, so the file is complete before it is read.
  std::ofstream(home / ".config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Transferências\"\n";
  EXPECT_EQ(xdg::downloads_dir(), home / "Transferências");
  fs::remove_all(home);
}

}  // namespace
}  // namespace qv
