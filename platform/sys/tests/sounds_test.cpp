// The system sounds: which theme event each name stands for, and the real backend on a machine without a
// sound server, which must stay silent on standard error however often it plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "qv/sys/sounds.h"
#include "qv/testing/temp_dir.h"

namespace qv::sys {
namespace {

TEST(Sounds, EachNameStandsForAFreedesktopThemeEvent) {
  struct Case {
    SystemSound sound;
    const char* name;
    const char* event;
  };
  const Case cases[] = {
      {SystemSound::glass, "Glass", "complete"},
      {SystemSound::basso, "Basso", "dialog-error"},
      {SystemSound::hero, "Hero", "message-sent-instant"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_sound_name(c.sound), c.name);
    EXPECT_EQ(sound_theme_event(c.sound), c.event);
  }
}

// Standard error of this process goes to a file while the object lives.
class CapturedStderr {
 public:
  explicit CapturedStderr(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    std::FILE* f = std::fopen(file.c_str(), "w");
    dup2(fileno(f), STDERR_FILENO);
    std::fclose(f);
  }
  ~CapturedStderr() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

// Sets an environment variable while it lives (the tests of this process share the environment).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Sounds, WithoutASoundServerNothingPlaysAndNothingIsSaid) {
  // No sound server anywhere: a socket that does not exist, never the developer's own session.
  const qv::testing::TempDir temp("qv-sounds");
  const auto dir = temp.path();
  const ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nenhum").string());
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir.string());
  std::string said;
  {
    CapturedStderr captured(dir / "stderr");
    auto sounds = make_canberra_sounds("Qel Vesk Notch");
    ASSERT_TRUE(sounds);
    for (int round = 0; round < 3; ++round)
      for (SystemSound s : {SystemSound::glass, SystemSound::basso, SystemSound::hero}) sounds->play(s);
    sounds.reset();
    said = captured.text();
  }
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace qv::sys
