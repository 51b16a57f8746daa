/*
 * Pins down how rig JSON becomes a MascotRigData and how the folder holding that JSON is located.
 * Text goes in through from_text or from_file, and the tests read back the bones, shapes, arms,
 * eyes and face parts, mostly to fix how far one bad value spreads: to a single entry, to a whole
 * list, or only to a default. Bad input shows up as empty members and default numbers, so callers
 * have to look at the result rather than wait for an error. The last test builds a bundle layout
 * on disk and follows the search order through it.
 */
#include "rig_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "qv/testing/temp_dir.h"
#include "test_rig.h"

namespace qv::quenzo {
namespace {

Color rgb(int r, int g, int b) {
  return Color::rgb8(r, g, b);
}

// The first character goes whatever it is, and the low 24 bits of the remaining hex number are the
// colour. "43C281" leaves 3C281, read as 03 C2 81, so red is 3; "#FFF" reads as 000FFF, so red is
// 0, green 15 and blue 255. A character that is no hex digit, a space or a sign makes the whole
// text black. Dropping one byte instead of one character would leave a stray byte before the
// digits in the last row, and that row would turn black.
TEST(RigColor, DropsTheFirstCharacterAndReadsTheRestAsHex) {
  struct Row {
    std::string text;
    Color want;
  };
  const Row rows[] = {
      {"#43C281", rgb(67, 194, 129)},
      {"#43c281", rgb(67, 194, 129)},
      {"43C281", rgb(3, 194, 129)},  // no "#": the first digit is the one dropped
      {"", rgb(0, 0, 0)},
      {"#", rgb(0, 0, 0)},
      {"#43C28G", rgb(0, 0, 0)},
      {"# 43C281", rgb(0, 0, 0)},
      {"#-43C281", rgb(0, 0, 0)},
      {"#FFF", rgb(0, 15, 255)},            // three digits are not expanded
      {"#FF43C281", rgb(67, 194, 129)},     // bits above blue, green and red are ignored
      {"#8000000000000000", rgb(0, 0, 0)},  // past the signed 64-bit range
      {"#7FFFFFFFFFFFFFFF", rgb(255, 255, 255)},
      {"\xC3\xA9"
       "43C281",
       rgb(67, 194, 129)},  // a two-byte first character is one character
  };
  // The quotes make the empty text visible in a failure message.
  for (const Row& r : rows) EXPECT_EQ(rig_color(r.text), r.want) << "\"" << r.text << "\"";
}

TEST(MascotRigData, EmptyOrUnreadableInputGivesTheDefaults) {
  // The inputs fail at different depths: no JSON at all, valid JSON whose top level is no object,
  // an object without members, and a known member of the wrong type. The result has to be the same
  // for each.
  for (std::string_view text : {"", "not json", "[1, 2]", "42", "{}", "{\"ossos\": 3}"}) {
    const MascotRigData rig = MascotRigData::from_text(text);
    EXPECT_TRUE(rig.bones.empty()) << text;
    EXPECT_TRUE(rig.silhouettes.empty());
    EXPECT_TRUE(rig.details.empty());
    EXPECT_TRUE(rig.face.empty());
    EXPECT_TRUE(rig.wave.empty());
    EXPECT_TRUE(rig.eyes.empty());
    EXPECT_FALSE(rig.body_shape);
    EXPECT_FALSE(rig.arm_r);
    EXPECT_FALSE(rig.arm_l);
    EXPECT_EQ(rig.seam, 9);
    EXPECT_EQ(rig.outline, 11);
  }
  // A file that can't be opened ends like unreadable text, with a default rig and no exception.
  const MascotRigData missing = MascotRigData::from_file("/nonexistent/camadas/rig.json");
  EXPECT_TRUE(missing.bones.empty());
  EXPECT_EQ(missing.outline, 11);
}

// Weight entries refer to a bone by its position in the sorted list. The JSON names "b" before "a"
// on purpose, so an index taken in written order would attach the weights to the wrong bone.
TEST(MascotRigData, BonesAreSortedAndWeightsResolveThroughTheSortedIndex) {
  const MascotRigData rig = MascotRigData::from_text(R"({
    "ossos": {"b": [1, 2, 99], "a": [3, 4]},
    "silhueta": [{"sub": [{"p": [0, 0, 1, 1], "w": {"b": [0.5, 1], "zz": [1, 1], "a": [0.25]}}]}]
  })");
  ASSERT_EQ(rig.bones.size(), 2u);
  EXPECT_EQ(rig.bones[0].name, "a");
  EXPECT_EQ(rig.bones[0].pivot, (Point{3, 4}));
  EXPECT_EQ(rig.bones[1].name, "b");
  // A pivot uses the first two numbers, so the 99 in "b" has no effect.
  EXPECT_EQ(rig.bones[1].pivot, (Point{1, 2}));
  EXPECT_EQ(rig.pivot("b"), (Point{1, 2}));
  EXPECT_EQ(rig.pivot("c"), std::nullopt);
  // The lookup is case-sensitive.
  EXPECT_EQ(rig.pivot("B"), std::nullopt);

  ASSERT_EQ(rig.silhouettes.size(), 1u);
  const auto& shape = rig.silhouettes[0];
  EXPECT_EQ(shape.color, rgb(0, 0, 0));  // silhouettes default to black
  ASSERT_EQ(shape.subs.size(), 1u);
  const auto& w = shape.subs[0].w;
  ASSERT_EQ(w.size(), 2u);  // "zz" is no bone: dropped, the others stay
  // The entries are told apart by bone index, so the test doesn't depend on their order. After
  // sorting, index 1 is "b" and index 0 is "a".
  for (const auto& entry : w) {
    if (entry.bone == 1) {
      EXPECT_EQ(entry.w, (std::vector<double>{0.5, 1}));
    } else {
      // A list shorter than the sub-path's points is padded with zero weights.
      EXPECT_EQ(entry.bone, 0);
      EXPECT_EQ(entry.w, (std::vector<double>{0.25, 0}));
    }
  }
}

// Each row damages one value and counts what survives. Compare the first two: "b": "x" is no
// number list and empties the whole bone map, while "b": [3] is a list that is merely too short
// and costs only "b". Likewise a silhouette that is no object removes all silhouettes, but a bad
// sub element leaves its silhouette in place with no sub-paths.
TEST(MascotRigData, WholeOrNothingMembers) {
  struct Row {
    const char* name;
    const char* json;
    std::size_t bones, silhouettes, subs, weights, face_e, eyes;
    bool arm_r;
  };
  // Counts: bones, silhouettes, subs of the first silhouette, weight entries of its first sub, parts of the
  // face part "e", eyes, and whether the right arm exists.
  const Row rows[] = {
      {"one bone is no number list", R"({"ossos": {"a": [1, 2], "b": "x"}})", 0, 0, 0, 0, 0, 0, false},
      {"a bone pivot with one number drops that bone", R"({"ossos": {"a": [1, 2], "b": [3]}})", 1, 0, 0, 0, 0,
       0, false},
      {"a silhouette element that is no object", R"({"silhueta": [{"sub": []}, 3]})", 0, 0, 0, 0, 0, 0,
       false},
      {"a sub element that is no object", R"({"silhueta": [{"sub": [{"p": [1, 2]}, []]}]})", 0, 1, 0, 0, 0, 0,
       false},
      {"one weight list of the wrong type drops the map",
       R"({"ossos": {"a": [0, 0], "b": [0, 0]}, "silhueta": [{"sub": [{"p": [1, 2], "w": {"a": [1], "b": [true]}}]}]})",
       2, 1, 1, 0, 0, 0, false},
      {"a member of bracos that is no object drops both arms",
       R"({"bracos": {"direito": {"ombro": [1, 2], "ponta": [3, 4]}, "x": 1}})", 0, 0, 0, 0, 0, 0, false},
      {"an arm without ponta", R"({"bracos": {"direito": {"ombro": [1, 2]}}})", 0, 0, 0, 0, 0, 0, false},
      {"an arm with a string in ombro", R"({"bracos": {"direito": {"ombro": [1, "2"], "ponta": [3, 4]}}})", 0,
       0, 0, 0, 0, 0, false},
      {"an arm with one number in ponta", R"({"bracos": {"direito": {"ombro": [1, 2], "ponta": [3]}}})", 0, 0,
       0, 0, 0, 0, false},
      {"an eye member that is no number drops every eye", R"({"olhos": {"e": {"cx": 1}, "d": {"cx": "2"}}})",
       0, 0, 0, 0, 0, 0, false},
      {"only the right eye", R"({"olhos": {"d": {"cx": 5}}})", 0, 0, 0, 0, 0, 1, false},
      {"a face member that is no list of objects leaves the others",
       R"({"rosto": {"e": [{"cor": "#FFFFFF", "sub": [[1, 2]]}], "f": [1]}})", 0, 0, 0, 0, 1, 0, false},
      {"a number is accepted in any JSON form",
       R"({"bracos": {"direito": {"ombro": [1, 2.5e0], "ponta": [-3, 4]}}})", 0, 0, 0, 0, 0, 0, true},
  };
  for (const Row& r : rows) {
    // The expectations below don't print the row, so the trace adds its name to their failures.
    SCOPED_TRACE(r.name);
    const MascotRigData rig = MascotRigData::from_text(r.json);
    EXPECT_EQ(rig.bones.size(), r.bones);
    EXPECT_EQ(rig.silhouettes.size(), r.silhouettes);
    // Each nested count is taken only when its parent exists; otherwise it is 0, and the test
    // doesn't index into an empty list.
    const std::size_t subs = rig.silhouettes.empty() ? 0 : rig.silhouettes[0].subs.size();
    EXPECT_EQ(subs, r.subs);
    const std::size_t weights = subs == 0 ? 0 : rig.silhouettes[0].subs[0].w.size();
    EXPECT_EQ(weights, r.weights);
    auto e = rig.face.find("e");
    // A missing face part and a part with an empty list both count as 0 here.
    EXPECT_EQ(e == rig.face.end() ? 0 : e->second.size(), r.face_e);
    EXPECT_EQ(rig.eyes.size(), r.eyes);
    EXPECT_EQ(rig.arm_r.has_value(), r.arm_r);
  }
}

// Unlike the rows above, the damage here stays within one member: "linha" is a string and falls
// back to 9, while its neighbour "contorno" is still read as 7.5.
TEST(MascotRigData, MembersOfTheWrongTypeTakeTheirDefaults) {
  const MascotRigData rig = MascotRigData::from_text(R"({
    "linha": "4", "contorno": 7.5,
    "corpo": {"sub": [{"p": "nope"}]},
    "bracos": {"direito": {"ombro": [1, 2], "ponta": [3, 4]}},
    "olhos": {"d": {"cx": 10, "cy": 20}},
    "rosto": {"boca": [{"sub": [[1, 2, 3, 4, 5, 6, 7, 8], [1, "x"]]}], "vazio": {"a": 1}},
    "aceno": [{"cor": 12, "sub": [[458, 227]]}],
    "detalhes": [{"cor": "#FCFDFD"}]
  })");
  EXPECT_EQ(rig.seam, 9);
  EXPECT_EQ(rig.outline, 7.5);
  ASSERT_TRUE(rig.body_shape);
  EXPECT_EQ(rig.body_shape->color, rgb(67, 194, 129));  // the body's own default colour
  ASSERT_EQ(rig.body_shape->subs.size(), 1u);
  // The sub-path survives without points, so code that walks sub-paths must accept an empty point
  // list.
  EXPECT_TRUE(rig.body_shape->subs[0].p.empty());
  ASSERT_TRUE(rig.arm_r);
  EXPECT_EQ(rig.arm_r->shoulder, (Point{1, 2}));
  EXPECT_EQ(rig.arm_r->rest, (Point{3, 4}));
  // Both radii are absent from the JSON. Only "ombro" and "ponta" are required for an arm to
  // exist.
  EXPECT_EQ(rig.arm_r->r_base, 28);
  EXPECT_EQ(rig.arm_r->r_tip, 28);
  EXPECT_FALSE(rig.arm_l);
  ASSERT_EQ(rig.eyes.size(), 1u);
  EXPECT_EQ(rig.eyes[0].c, (Point{10, 20}));
  // The centre comes from the JSON and only the missing radii are filled in.
  EXPECT_EQ(rig.eyes[0].r, (Size{30, 45}));
  EXPECT_EQ(rig.eyes[0].ang, 0);
  ASSERT_EQ(rig.face.count("boca"), 1u);
  EXPECT_TRUE(rig.face.at("boca")[0].subs.empty());  // one bad list drops the part's lists
  // The value is an object where a list belongs. The key still exists, with no parts behind it, so
  // finding a name doesn't prove there is something to draw.
  EXPECT_TRUE(rig.face.at("vazio").empty());
  ASSERT_EQ(rig.wave.size(), 1u);
  // A colour that is a number counts as no colour, which gives black.
  EXPECT_EQ(rig.wave[0].color, rgb(0, 0, 0));
  ASSERT_EQ(rig.details.size(), 1u);
  EXPECT_EQ(rig.details[0].color, rgb(252, 253, 253));
  EXPECT_TRUE(rig.details[0].subs.empty());
}

TEST(MascotRigData, ReadsTheTestRig) {
  const MascotRigData rig = MascotRigData::from_text(testing::small_rig_json);
  EXPECT_EQ(rig.bones.size(), 7u);
  // "dedinho" sorts before "dedo-1" because "i" comes before "o", although the JSON starts with
  // "polegar".
  EXPECT_EQ(rig.bones.front().name, "dedinho");
  ASSERT_TRUE(rig.arm_l);
  // The left arm has no "rbase" in the test rig, so this is the default; the right arm's 20 is
  // written out there.
  EXPECT_EQ(rig.arm_l->r_base, 28);
  EXPECT_EQ(rig.arm_r->r_tip, 20);
  ASSERT_EQ(rig.eyes.size(), 2u);
  // The order is not alphabetical, as "d" would then lead. Code that picks a pupil by eye index
  // relies on "e" being first.
  EXPECT_EQ(rig.eyes[0].c, (Point{214, 278}));  // "e" first
}

TEST(LayerFolder, FirstBaseHoldingTheRigWinsAndOnlyItIsAnnounced) {
  const qv::testing::TempDir dir("quenzo-layers");
  const auto root = dir.path();
  const auto app = root / "Notch.app";
  const auto exe = app / "Contents" / "MacOS" / "VeskNotch";
  // Both candidate folders are created but only this one receives rig.json, so the search must
  // test for the file and not for the folder.
  std::filesystem::create_directories(exe.parent_path() / "camadas");
  std::filesystem::create_directories(app / "Contents" / "Resources" / "camadas");
  std::ofstream(exe.parent_path() / "camadas" / "rig.json") << "{}";

  // A program inside a bundle gives three bases in order of preference; a plain path such as
  // /usr/bin/tool gives just its own folder.
  const auto bases = layer_folder_bases(exe);
  ASSERT_EQ(bases.size(), 3u);
  EXPECT_EQ(bases[0], app / "Contents" / "Resources");
  EXPECT_EQ(bases[1], app);
  EXPECT_EQ(bases[2], exe.parent_path());
  EXPECT_EQ(layer_folder_bases("/usr/bin/tool"), (std::vector<std::filesystem::path>{"/usr/bin"}));

  const auto beside = exe.parent_path() / "camadas";
  const auto resources = app / "Contents" / "Resources" / "camadas";
  std::ostringstream out;
  // Without a rig in the bundle's resources, the folder beside the program; the empty value still prints.
  EXPECT_EQ(find_layer_folder(bases, "/fallback", "", out), beside);
  EXPECT_EQ(out.str(), "Quenzo: camadas em " + beside.string() + "\n");
  out.str("");
  // Only the null pointer silences the message. The folder found is the same as with the empty
  // value.
  EXPECT_EQ(find_layer_folder(bases, "/fallback", nullptr, out), beside);
  EXPECT_EQ(out.str(), "");

  // Both folders now hold a rig, so the order of the bases decides and the resources win.
  std::ofstream(resources / "rig.json") << "{}";
  EXPECT_EQ(find_layer_folder(bases, "/fallback", "1", out), resources);
  // Clears the line printed by the previous call, so the check below sees the fallback call alone.
  out.str("");
  // Nothing found: the build-time fallback, unchecked and not announced.
  EXPECT_EQ(find_layer_folder({root / "none"}, "/fallback", "1", out), "/fallback");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace qv::quenzo
