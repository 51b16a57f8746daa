/*
 * Exercises the atomic writer and the bounded reader against a real folder that each test gets for
 * itself. The write tests check contents, mode and leftovers, reading back through the reader
 * under test. The read test runs a table of file kinds, each built by a small function in a
 * freshly emptied folder, and compares either the contents or a piece of the error. It also counts
 * open descriptors before and after, so a leak on a refusal path shows up.
 */
#include "qv/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "qv/testing/bad_files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep the folder distinct when tests run in parallel processes.
    dir_ = fs::temp_directory_path() / ("qv-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run with the same process id may have left files here, which would upset the count
    // of directory entries.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentsAndLeavesNoTemporaryBehind) {
  fs::path f = dir_ / "settings.json";
  // The longer text goes first: a write that failed to replace the file whole would leave its tail
  // after "second".
  ASSERT_TRUE(write_file_atomically(f, "first, and longer than the second").ok());
  ASSERT_TRUE(write_file_atomically(f, "second").ok());
  auto back = read_file(f, 1024);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "second");
  // One entry means that only settings.json remains after two writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, AppliesTheRequestedMode) {
  fs::path f = dir_ / "secret";
  ASSERT_TRUE(write_file_atomically(f, "x", 0600).ok());
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, FailsWithATextWhenTheFolderIsMissingAndKeepsNothing) {
  auto r = write_file_atomically(dir_ / "missing" / "f", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("temporary"), std::string::npos);
  auto missing = read_file(dir_ / "nope", 1024);
  EXPECT_FALSE(missing.ok());
}

TEST_F(AtomicFileTest, KeepsBinaryContentsWithNulBytes) {
  fs::path f = dir_ / "bin";
  // The explicit length keeps the NUL bytes; from a plain literal the string would end after "a".
  // The bound of 5 used below is exactly its size.
  std::string data("a\0b\0c", 5);
  ASSERT_TRUE(write_file_atomically(f, data).ok());
  EXPECT_EQ(*read_file(f, 5), data);
}

// The count includes the descriptor that the iteration itself holds. That adds the same to both
// calls, so only their difference has a meaning.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Only a regular file within the bound is read; anything else is refused at once, without waiting on it,
// and leaves no descriptor open.
TEST_F(AtomicFileTest, ReadsOnlyARegularFileWithinItsBound) {
  using Trap = std::optional<qv::testing::FifoTrap>;
  using Make = std::function<fs::path(const fs::path& dir, Trap& trap)>;
  struct Case {
    const char* name;
    Make make;  // lays out what to read in `dir`; gives the path to read
    std::uint64_t bound;
    std::optional<std::string> contents;  // nothing: refused
    const char* why = "";                 // a piece of the refusal's text
  };
  auto file_of = [](std::size_t size) -> Make {
    return [size](const fs::path& dir, Trap&) {
      std::ofstream(dir / "f", std::ios::binary) << std::string(size, 'x');
      return dir / "f";
    };
  };
  // The pipe's owner is placed in the caller's optional so that it outlives this function and can
  // be asked afterwards about a stuck reader.
  const Make fifo = [](const fs::path& dir, Trap& trap) { return trap.emplace(dir / "pipe").path(); };
  // Builds the target first, then a link to it, so any other maker can be tested through a link.
  auto link_to = [](Make target) -> Make {
    return [target](const fs::path& dir, Trap& trap) {
      fs::create_symlink(target(dir, trap), dir / "link");
      return dir / "link";
    };
  };
  // Ignores the folder and gives the path as it stands. As a link target, the relative "nope" is
  // looked up beside the link, where nothing has that name.
  auto fixed = [](fs::path p) -> Make { return [p](const fs::path&, Trap&) { return p; }; };
  const Case cases[] = {
      {"within the bound", file_of(10), 11, std::string(10, 'x')},
      {"exactly the bound", file_of(10), 10, std::string(10, 'x')},
      {"empty", file_of(0), 0, std::string()},
      {"one byte over", file_of(11), 10, std::nullopt, "larger than 10 bytes"},
      {"far over", file_of(1 << 20), 64 * 1024, std::nullopt, "larger than 65536 bytes"},
      {"link to a file", link_to(file_of(3)), 3, "xxx"},
      {"named pipe", fifo, 1024, std::nullopt, "not a regular file"},
      {"link to a named pipe", link_to(fifo), 1024, std::nullopt, "not a regular file"},
      {"folder", [](const fs::path& dir, Trap&) { return dir; }, 1024, std::nullopt, "not a regular file"},
      {"link to a folder", link_to(fixed("/")), 1024, std::nullopt, "not a regular file"},
      {"device", link_to(fixed("/dev/null")), 1024, std::nullopt, "not a regular file"},
      {"missing", fixed(dir_ / "nope"), 1024, std::nullopt, "cannot open"},
      {"dangling link", link_to(fixed("nope")), 1024, std::nullopt, "cannot open"},
      // Its size says 0: the bound holds on what is read.
      {"file whose size says nothing", fixed("/proc/self/status"), 16, std::nullopt, "larger than 16 bytes"},
  };
  const std::size_t descriptors = open_descriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Declared inside the loop so that each trap is gone before the next case and before the final
    // descriptor count.
    Trap trap;
    const fs::path path = c.make(dir_, trap);
    auto read = read_file(path, c.bound);
    // An empty string is an expected result here, while no value means a refusal; the "empty" case
    // depends on that difference.
    if (c.contents) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, *c.contents);
    } else if (read.ok()) {
      // Reports the size alone, since the file read by mistake may be large.
      ADD_FAILURE() << "read " << read->size() << " bytes";
    } else {
      EXPECT_THAT(read.error(), ::testing::HasSubstr(c.why));
    }
    if (trap) {
      EXPECT_FALSE(trap->reader_was_stuck());
    }
  }
  EXPECT_EQ(open_descriptors(), descriptors);
}

}  // namespace
}  // namespace qv
