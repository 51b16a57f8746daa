// The versions an app does not fetch again: the failed-update file's two forms, its bound, what a file that
// cannot be written leaves for the run, the hand-over to the next start through the environment, and the
// packages refused for what they hold.
#include "qv/shell/failed_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "qv/json.h"
#include "qv/shell/update_client.h"
#include "qv/testing/fake_updates.h"
#include "qv/testing/files.h"
#include "qv/testing/temp_dir.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;
using qv::testing::make_package;
using qv::testing::PackageEntry;
using qv::testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds the expected list, oldest first, with an empty `refused` in each entry: versions that
// failed without a recorded reason.
FailedUpdates versions(std::initializer_list<const char*> list) {
  FailedUpdates out;
  for (const char* v : list) out.push_back({v, {}});
  return out;
}

TEST(FailedUpdatesFileTest, ReadsTheListAndTheOneVersionFormAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    FailedUpdates expected;
  };
  // The top-level `version` is added at the end only if the list lacks it: 0.4.2 joins 0.4.0,
  // while 0.4.1, already listed, is not doubled. Among the entries, one without a non-empty text
  // version is skipped, but a `refused` that is not text costs only the reason, so 0.4.3 stays.
  // Unreadable input gives an empty list, not an error.
  const Case cases[] = {
      {"one version, as the file was before it held a list", "{\"version\":\"0.4.0\"}\n",
       versions({"0.4.0"})},
      {"the list",
       R"({"version":"0.4.1","failed":[{"version":"0.4.0"},{"version":"0.4.1","refused":"r"}]})",
       {{"0.4.0", ""}, {"0.4.1", "r"}}},
      {"a newest version outside the list", R"({"version":"0.4.2","failed":[{"version":"0.4.0"}]})",
       versions({"0.4.0", "0.4.2"})},
      {"entries that name no version",
       R"({"failed":[{"version":"0.4.0"},"0.4.1",{"version":4},{"version":""},{},{"version":"0.4.3","refused":7}]})",
       versions({"0.4.0", "0.4.3"})},
      {"a list that is not one", R"({"failed":{"version":"0.4.0"}})", {}},
      {"not JSON", "0.4.0", {}},
      {"not an object", R"(["0.4.0"])", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_failed_updates(c.text), c.expected);
  }
}

TEST(FailedUpdatesFileTest, KeepsTheNewestAndWritesWhatItReads) {
  FailedUpdates list;
  // Twenty versions, 0.4.0 to 0.4.19, go in and the oldest fall out at the front: 0.4.4 to 0.4.19
  // remain, which is 16 entries.
  for (int i = 0; i < 20; ++i) add_failed_update(list, {"0.4." + std::to_string(i), {}});
  ASSERT_EQ(list.size(), kMaxFailedUpdates);
  EXPECT_EQ(list.front().version, "0.4.4");
  EXPECT_EQ(list.back().version, "0.4.19");

  // Failing again makes a version the newest, with what it failed of this time.
  add_failed_update(list, {"0.4.10", "pacote inválido"});
  // 0.4.10 was already in the list, so it moves to the end instead of being added twice, and
  // nothing else is pushed out.
  EXPECT_EQ(list.size(), kMaxFailedUpdates);
  EXPECT_EQ(list.back(), (FailedUpdate{"0.4.10", "pacote inválido"}));
  EXPECT_FALSE(find_failed_update(list, "0.4.3"));
  EXPECT_EQ(find_failed_update(list, "0.4.10")->refused, "pacote inválido");

  // A long reason is cut between characters, never inside one.
  add_failed_update(list, {"0.5.0", std::string(1000, 'x') + "é"});
  // The single leading byte shifts the text by one against the case before. The third text is 300
  // two-byte characters, 600 bytes, where a cut at an arbitrary byte could split one.
  add_failed_update(list, {"0.5.1", "x" + std::string(1000, 'e') + "é"});
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "ç";
  add_failed_update(list, {"0.5.2", accents});
  for (const char* v : {"0.5.0", "0.5.1", "0.5.2"}) {
    SCOPED_TRACE(v);
    const std::string refused = find_failed_update(list, v)->refused;
    // The limit counts bytes and includes the closing ellipsis, which takes three bytes in UTF-8.
    EXPECT_LE(refused.size(), kMaxRefusedReason);
    EXPECT_THAT(refused, ::testing::EndsWith("…"));
    // `dump()` throws on invalid UTF-8, so a character cut in half would fail here, as it would
    // when the file is written.
    EXPECT_TRUE(json::parse(nlohmann::json(refused).dump()).ok());
  }

  const std::string text = failed_updates_text(list);
  // Writing and reading back must lose nothing: order, versions and the shortened reasons all
  // compare equal.
  EXPECT_EQ(parse_failed_updates(text), list);
  // The newest stands alone too, for a previous version of the app that reads only that.
  EXPECT_EQ(json::get_string(*json::parse(text), "version"), "0.5.2");
  // Holds with a full list that includes three reasons of the greatest length, so the file stays
  // small however often updates fail.
  EXPECT_LT(text.size(), 8u * 1024);
  // With nothing to remember there is no `version` key at all, rather than an empty one.
  EXPECT_EQ(failed_updates_text({}), "{\"failed\":[]}\n");
}

TEST(FailedUpdatesEnvTest, TakesOnlyVersionsFromTheVariable) {
  struct Case {
    const char* name;
    std::string value;
    FailedUpdates expected;
  };
  std::string many;
  // Joins 1.0.0 to 1.0.39 with commas, with none before the first. `newest` below holds the last
  // 16 of them, 1.0.24 to 1.0.39, which are what the bound keeps.
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + ("1.0." + std::to_string(i));
  FailedUpdates newest;
  for (int i = 24; i < 40; ++i) newest.push_back({"1.0." + std::to_string(i), {}});
  // The value is split at commas and each item must be a version as it stands: a leading space, a
  // `v` or a trailing newline rules it out, since nothing is trimmed. A repeated version keeps its
  // last place, so `0.4.0,0.4.1,0.4.0` gives 0.4.1, then 0.4.0. Bad items are dropped without an
  // error.
  const Case cases[] = {
      {"one", "0.4.0", versions({"0.4.0"})},
      {"several, in order", "0.4.0,0.5.0-rc.1,0.4.1", versions({"0.4.0", "0.5.0-rc.1", "0.4.1"})},
      {"twice", "0.4.0,0.4.1,0.4.0", versions({"0.4.1", "0.4.0"})},
      {"empty", "", {}},
      {"empty items", ",0.4.0,,", versions({"0.4.0"})},
      {"not versions", "../../etc,0.4,v0.4.0, 0.4.0,0.4.0;rm -rf ~,0.4.0\n,$(x)", {}},
      {"a version too long to be one", "0.4.0-" + std::string(100, 'a'), {}},
      {"more than are kept", many, newest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_failed_updates_env(c.value), c.expected);
  }
  // Only versions travel through the environment. The reasons are left out, so a comma inside one
  // cannot split an item.
  EXPECT_EQ(failed_updates_env_value({{"0.4.0", "why, with a comma"}, {"0.4.1", ""}}), "0.4.0,0.4.1");
}

TEST(FailedUpdatesEnvTest, TakingTheVariableRemovesItFromTheEnvironment) {
  const std::string name(kFailedUpdatesEnv);
  // Whatever the environment of the test run holds is put back afterwards.
  const char* before = std::getenv(name.c_str());
  // The text is copied because the pointer from `getenv` may no longer be valid once the variable
  // is changed.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ASSERT_EQ(::setenv(name.c_str(), "0.4.0,0.4.1", 1), 0);
  EXPECT_EQ(take_failed_updates_from_environment(), versions({"0.4.0", "0.4.1"}));
  // The variable must be gone, not just empty, so that processes started later do not inherit the
  // list. A second take then finds nothing.
  EXPECT_EQ(std::getenv(name.c_str()), nullptr);
  EXPECT_TRUE(take_failed_updates_from_environment().empty());
  if (kept) ::setenv(name.c_str(), kept->c_str(), 1);
}

// An updater of 0.3.5 that remembers in a folder of the test's own; no server is asked.
class FailedUpdateMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(signer.ready()); }

  // Each call returns fresh options for the same file. Copies of one returned object also share
  // the failures that could not be saved, so a test picks between the same run and a new one by
  // reusing the object or calling this again.
  UpdaterOptions options() const {
    UpdaterOptions o;
    o.failed_update_file = file;
    o.executable_name = "prog";
    return o;
  }
  // The signer's public key goes in here, so packages signed by `signer` are the ones this updater
  // accepts.
  Updater make(UpdaterOptions o) const {
    auto u = Updater::make("https://updates.example.com/desktop/{{target}}/{{arch}}/{{current_version}}",
                           signer.public_key_base64(), "0.3.5", std::move(o));
    EXPECT_TRUE(u.ok()) << u.error();
    return std::move(u).value();
  }
  std::vector<std::string> remembered(const Updater& u) const {
    std::vector<std::string> out;
    for (const FailedUpdate& f : u.failed_updates()) out.push_back(f.version);
    return out;
  }

  qv::testing::Signer signer;
  qv::testing::TempDir folder{"qv-failed-updates"};
  // Initialised from `folder`, so it must be declared after it. The `config` folder does not exist
  // at first: a test creates it, or the updater has to.
  const fs::path file = folder.path() / "config" / "failed-update.json";
};

TEST_F(FailedUpdateMemoryTest, EveryVersionThatFailedIsRememberedBesideTheOthers) {
  // As a version before the list wrote it.
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // updater reads it.
  std::ofstream(file) << "{\"version\":\"0.3.9\"}\n";
  const Updater first = make(options());
  ASSERT_TRUE(first.remember_failed_start("0.4.0"));
  ASSERT_TRUE(first.remember_failed_start("0.4.1"));
  // Another run reads them all from the file.
  const Updater later = make(options());
  // The version from the old one-version file is kept as the oldest entry; the first write of the
  // new form must not drop it.
  EXPECT_THAT(remembered(later), ElementsAre("0.3.9", "0.4.0", "0.4.1"));
  for (const char* v : {"0.3.9", "0.4.0", "0.4.1"}) {
    SCOPED_TRACE(v);
    ASSERT_TRUE(later.failed_update(v));
    EXPECT_EQ(later.failed_update(v)->refused, "");
  }
  EXPECT_FALSE(later.failed_update("0.4.2"));
  // Lists only what could not be written. Both failures reached the file, so it is empty.
  EXPECT_TRUE(later.unsaved_failures().empty());
  // Only the owner may read or write the file; the mask leaves out the special bits.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(FailedUpdateMemoryTest, WhatTheFileCannotKeepIsKeptForTheRun) {
  // A folder where the file should be: nothing can be written there.
  fs::create_directories(file);
  // Kept in a variable because both updaters below must be made from this same object to share
  // what is held in memory.
  const UpdaterOptions shared = options();
  const Updater u = make(shared);
  const Status stored = u.remember_failed_start("0.4.0");
  ASSERT_FALSE(stored);
  // The error names the path, so whoever reads it can find what blocks the file.
  EXPECT_THAT(stored.error(), HasSubstr(file.string()));
  ASSERT_FALSE(u.remember_refused("0.4.1", "pacote inválido"));
  // Every updater made from the same options knows them; a run of its own (fresh options) does not.
  const Updater again = make(shared);
  EXPECT_THAT(remembered(again), ElementsAre("0.4.0", "0.4.1"));
  EXPECT_EQ(again.failed_update("0.4.1")->refused, "pacote inválido");
  EXPECT_EQ(again.unsaved_failures(), (FailedUpdates{{"0.4.0", ""}, {"0.4.1", "pacote inválido"}}));
  // Fresh options start without the shared memory, and the folder in the file's place gives
  // nothing to read, so the list is empty.
  EXPECT_TRUE(make(options()).failed_updates().empty());
}

TEST_F(FailedUpdateMemoryTest, ASignedPackageRefusedForWhatItHoldsIsRememberedWithWhy) {
  // Builds a package that is valid by default, so each case changes one thing. A `program_mode` of
  // 0 leaves the program out, which also lets a case put its own entry at that path without a
  // second one there.
  auto package = [](std::vector<PackageEntry> extra, int program_mode = 0755, const char* version = "0.4.0") {
    std::vector<PackageEntry> entries = {{"Contents/Resources/version", version}};
    if (program_mode != 0) {
      entries.push_back({"Contents/MacOS/prog", "program", PackageEntry::Kind::file, program_mode});
    }
    for (PackageEntry& e : extra) entries.push_back(std::move(e));
    return make_package(entries);
  };
  struct Case {
    const char* name;
    std::string package;
    std::string error;
    bool into_is_a_file = false;
    bool remembered = true;
  };
  // The first five packages are wrong in themselves and would fail again on each try, so they are
  // remembered. In the last one the package is good and the target path is blocked, so 0.4.0 must
  // stay open for another attempt.
  const Case cases[] = {
      {"program without the run bit", package({}, 0644),
       "pacote de atualização inválido: o programa Contents/MacOS/prog não tem permissão de execução"},
      {"no program", package({}, 0), "pacote de atualização inválido: falta o programa Contents/MacOS/prog"},
      {"program is a folder", package({{"Contents/MacOS/prog", "", PackageEntry::Kind::directory, 0755}}, 0),
       "pacote de atualização inválido: Contents/MacOS/prog não é um arquivo de programa"},
      {"another version inside", package({}, 0755, "0.3.0"),
       "pacote de atualização inválido: ele traz a versão 0.3.0, não a 0.4.0"},
      {"a path outside", package({{"../outside", "x"}}),
       "pacote de atualização inválido: caminho fora da pasta: ../outside"},
      // Something here failed, not the package: the next attempt may well work.
      {"a file where it unpacks", package({}), "não consegui gravar a atualização", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the memory of the case before. All cases use version 0.4.0, so an old entry would
    // make `remembered` true for the wrong reason.
    fs::remove_all(file.parent_path());
    const fs::path into = folder.path() / "unpacked";
    fs::remove_all(into);
    if (c.into_is_a_file) {
      std::ofstream(into) << "x";
    } else {
      fs::create_directories(into);
    }
    const Updater u = make(options());
    // The signature is made over this very package, version and platform, so it holds, and the
    // refusal comes from the contents.
    const UpdateRecord record{
        "0.4.0", "https://x/p",
        signer.release_signature_base64(c.package, "0.4.0", update_target(), update_arch()), "", ""};
    const Status unpacked = u.unpack(record, c.package, into);
    ASSERT_FALSE(unpacked);
    EXPECT_THAT(unpacked.error(), HasSubstr(c.error));
    // Asked of an updater with fresh options, so the answer comes from the file and not from the
    // memory of `u`.
    const auto failed = make(options()).failed_update("0.4.0");
    ASSERT_EQ(failed.has_value(), c.remembered);
    if (c.remembered) {
      // The whole message is stored, so a later run can give the same reason without fetching the
      // package again.
      EXPECT_EQ(failed->refused, unpacked.error());
    }
  }
  // A package whose signature does not hold says nothing of the release: not remembered.
  fs::remove_all(file.parent_path());
  // The signature is made for this package, but the bytes handed over are those of the one without
  // the run bit. That package would be remembered if its signature held, so this shows that the
  // signature is decided first.
  const std::string good = package({});
  const Updater u = make(options());
  const Status forged =
      u.unpack({"0.4.0", "https://x/p",
                signer.release_signature_base64(good, "0.4.0", update_target(), update_arch()), "", ""},
               package({}, 0644), folder.path());
  ASSERT_FALSE(forged);
  // Asked of the same updater, so neither the file nor the memory of the run may hold the version.
  EXPECT_FALSE(u.failed_update("0.4.0"));
}

}  // namespace
}  // namespace qv::shell
