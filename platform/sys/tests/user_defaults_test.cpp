/*
 * Checks the defaults store in its two forms, in memory and backed by a JSON file. One table of
 * writes runs against both, so they must agree on which typed read answers for a value. The other
 * tests cover the file form alone: where the file lives, what is written to it, and how it starts
 * from content it cannot use. Making a second store on the same path shows what really reached the
 * disk, as opposed to what the first store remembers.
 */
#include "qv/sys/user_defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "qv/atomic_file.h"
#include "qv/testing/bad_files.h"

namespace qv::sys {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp() replaces the X's in place, so it needs a writable buffer; path_ then copies the
    // finished name.
    std::string tmpl = (fs::temp_directory_path() / "qv-defaults-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One write and what each of the three typed reads must then return. At most one of them holds a
// value, since no read converts from another type.
struct TypedRow {
  const char* what;
  std::function<void(UserDefaults&)> write;
  std::optional<std::string> string;
  std::optional<bool> boolean;
  std::optional<double> number;
};

// The rows pair values that are easily confused: the string "1", the number 1 and the Boolean true
// must each answer only their own read. False and 0 must come back as values, not as missing.
std::vector<TypedRow> typed_rows() {
  return {
      {"string \"1\"", [](UserDefaults& d) { d.set_string("k", "1"); }, "1", std::nullopt, std::nullopt},
      {"string \"true\"", [](UserDefaults& d) { d.set_string("k", "true"); }, "true", std::nullopt,
       std::nullopt},
      {"Boolean true", [](UserDefaults& d) { d.set_bool("k", true); }, std::nullopt, true, std::nullopt},
      {"Boolean false", [](UserDefaults& d) { d.set_bool("k", false); }, std::nullopt, false, std::nullopt},
      {"number 1", [](UserDefaults& d) { d.set_number("k", 1); }, std::nullopt, std::nullopt, 1.0},
      {"number 0", [](UserDefaults& d) { d.set_number("k", 0); }, std::nullopt, std::nullopt, 0.0},
      {"removed",
       [](UserDefaults& d) {
         // The key is set first so that remove() has something to take away.
         d.set_string("k", "x");
         d.remove("k");
       },
       std::nullopt, std::nullopt, std::nullopt},
  };
}

void check_typed(const TypedRow& r, const UserDefaults& d) {
  EXPECT_EQ(d.string("k"), r.string) << r.what;
  EXPECT_EQ(d.boolean("k"), r.boolean) << r.what;
  EXPECT_EQ(d.number("k"), r.number) << r.what;
}

TEST(UserDefaults, TypedReadsKeepStringsBooleansAndNumbersApart) {
  TempDir dir;
  for (const TypedRow& r : typed_rows()) {
    auto mem = make_memory_defaults();
    r.write(*mem);
    check_typed(r, *mem);

    fs::path file = dir.path() / "d.json";
    // Each row starts without a file; otherwise the store would load what the previous row saved.
    fs::remove(file);
    {
      auto f = make_file_defaults(file);
      r.write(*f);
      check_typed(r, *f);
    }
    // The store that wrote the value is gone by now, so these reads can only be answered from the
    // file.
    auto reopened = make_file_defaults(file);
    check_typed(r, *reopened);
  }
}

TEST(FileDefaults, CreatesItsFolderAndWritesAJsonObjectWithNoTemporaryFilesLeft) {
  TempDir dir;
  fs::path file = dir.path() / "com.example.notch" / "defaults.json";
  auto d = make_file_defaults(file);
  d->set_string("vesk.server", "https://vesk.example");
  d->set_string("vesk.role", "pessoa");
  d->set_bool("notch.sound", false);

  auto text = read_file(file, 1024 * 1024);
  ASSERT_TRUE(text.ok());
  // With exceptions turned off, text that does not parse gives a discarded value, which the
  // is_object() check rejects.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["vesk.server"], "https://vesk.example");
  EXPECT_EQ(j["vesk.role"], "pessoa");
  EXPECT_EQ(j["notch.sound"], false);
  int entries = 0;
  for (auto& e : fs::directory_iterator(file.parent_path())) {
    (void)e;
    ++entries;
  }
  // Three writes must leave just defaults.json; a leftover temporary file would raise the count.
  EXPECT_EQ(entries, 1);
}

TEST(FileDefaults, AMalformedFileStartsEmptyAndIsReplacedByTheNextWrite) {
  TempDir dir;
  fs::path file = dir.path() / "defaults.json";
  // The first text is not JSON at all; the other two are valid JSON whose root is not an object.
  for (const char* bad : {"{not json", "[1,2]", "\"text\""}) {
    ASSERT_TRUE(write_file_atomically(file, bad).ok());
    ::testing::internal::CaptureStderr();
    // Only the construction is captured, so the message must come from loading the file, before
    // any read or write.
    auto d = make_file_defaults(file);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(d->string("vesk.server"), std::nullopt) << bad;
    EXPECT_NE(err.find("defaults: "), std::string::npos) << bad;
    d->set_string("vesk.server", "https://a.example");
    // Here d is still alive, so set_string() must have saved the value itself rather than leaving
    // it to the destructor.
    EXPECT_EQ(make_file_defaults(file)->string("vesk.server"), "https://a.example") << bad;
  }
}

// A pipe or an oversized file where the defaults are kept is neither waited on nor read: the app starts
// with none, says so, and its next write puts a file of its own there.
TEST(FileDefaults, WhatIsNotASaneFileStartsEmptyWithoutWaiting) {
  for (const auto& c : qv::testing::kBadFiles) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "defaults.json";
    // Valid defaults are written first, so a store that did load them would return the old server
    // and fail the check below.
    if (c.what == qv::testing::BadFile::oversized) {
      std::ofstream(file, std::ios::binary) << R"({"vesk.server": "https://old.example"})";
    }
    std::optional<qv::testing::FifoTrap> trap;
    qv::testing::lay_bad_file(c.what, file, trap);
    ::testing::internal::CaptureStderr();
    auto d = make_file_defaults(file);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The trap is empty for the kinds of bad file that do not set one.
    if (trap) {
      EXPECT_FALSE(trap->reader_was_stuck());
    }
    EXPECT_EQ(d->string("vesk.server"), std::nullopt);
    EXPECT_NE(err.find("defaults: "), std::string::npos);
    d->set_string("vesk.server", "https://a.example");
    // symlink_status() does not follow links, so a link to a regular file would not pass as one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(make_file_defaults(file)->string("vesk.server"), "https://a.example");
  }
}

// The setters take any bytes; the file holds JSON text, which must be UTF-8.
TEST(FileDefaults, AStringThatIsNotUtf8IsSavedWithReplacementCharacters) {
  TempDir dir;
  fs::path file = dir.path() / "defaults.json";
  {
    auto d = make_file_defaults(file);
    d->set_string("vesk.role", "pessoa");
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD in the file. The
    // open store still returns the original bytes.
    d->set_string("k", "a\xff\xfe");
    EXPECT_EQ(d->string("k"), "a\xff\xfe");
  }
  auto reopened = make_file_defaults(file);
  // One string with invalid bytes must not cost the other keys their place in the file.
  EXPECT_EQ(reopened->string("vesk.role"), "pessoa");
  EXPECT_EQ(reopened->string("k"), "a\uFFFD\uFFFD");
}

// A null, an array and an object read as no string, while the valid key beside them is still
// loaded.
TEST(FileDefaults, ValuesOfOtherJsonTypesAreIgnored) {
  TempDir dir;
  fs::path file = dir.path() / "defaults.json";
  ASSERT_TRUE(write_file_atomically(file, R"({"a": null, "b": [1], "c": {"x": 1}, "d": "kept"})").ok());
  auto d = make_file_defaults(file);
  EXPECT_EQ(d->string("a"), std::nullopt);
  EXPECT_EQ(d->string("b"), std::nullopt);
  EXPECT_EQ(d->string("c"), std::nullopt);
  EXPECT_EQ(d->string("d"), "kept");
}

TEST(FileDefaults, LivesInTheAppsConfigurationFolder) {
  TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv() may invalidate the pointer from getenv(); afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(defaults_file_for("com.example.notch"), dir.path() / "com.example.notch" / "defaults.json");
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace qv::sys
