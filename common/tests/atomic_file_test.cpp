#include "qv/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentsAndLeavesNoTemporaryBehind) {
  fs::path f = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomically(f, "first, and longer than the second").ok());
  ASSERT_TRUE(write_file_atomically(f, "second").ok());
  auto back = read_file(f);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AppliesTheRequestedMode) {
  fs::path f = dir_ / "secret";
  ASSERT_TRUE(write_file_atomically(f, "x", 0600).ok());
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, FailsWithATextWhenTheFolderIsMissingAndKeepsNothing) {
  auto r = write_file_atomically(dir_ / "missing" / "f", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("temporary"), std::string::npos);
  auto missing = read_file(dir_ / "nope");
  EXPECT_FALSE(missing.ok());
}

TEST_F(AtomicFileTest, KeepsBinaryContentsWithNulBytes) {
  fs::path f = dir_ / "bin";
  std::string data("a\0b\0c", 5);
  ASSERT_TRUE(write_file_atomically(f, data).ok());
  EXPECT_EQ(*read_file(f), data);
}

}  // namespace
}  // namespace qv
