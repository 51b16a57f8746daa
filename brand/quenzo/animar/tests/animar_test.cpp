/*
 * Exercises the tool from its command-line words down to the frames it plays, without starting
 * ffmpeg or drawing an image: argument lists are compared as strings, and playback is observed
 * through a callback. Text goes through small parsers for options, numbers and colours, or through
 * load_roteiro, which turns JSON into a Roteiro. A Roteiro then goes to plan, which counts frames
 * and checks names up front, and to play, which steps a MascotBrain and hands over one Frame at a
 * time. Several tests pin that plan and play agree on counts and on which names get checked.
 * Playback tests share the run helper, whose fixed seed makes their results repeatable.
 */
#include "animar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::quenzo;
using namespace qv::quenzo::animar;

// arg does not tell options from values: it searches the whole list, program name included, and
// returns whatever follows the first match. For "--fps" the first match is index 2, so the answer
// is the second "--fps" at index 3 and not "12".
TEST(Arg, FindsTheWordAfterTheFirstMatch) {
  const std::vector<std::string> w = {"prog", "--out", "--fps", "--fps", "12", "--seed"};
  EXPECT_EQ(arg(w, "--out"), "--fps");  // taken unchanged, even an option name
  EXPECT_EQ(arg(w, "--fps"), "--fps");
  EXPECT_EQ(arg(w, "--seed"), std::nullopt);  // last word
  EXPECT_EQ(arg(w, "--loop"), std::nullopt);
  EXPECT_EQ(arg(w, "prog"), "--out");
}

// The whole text has to be the number, so a leading space or a trailing letter gives nothing
// instead of a partial value. A leading plus sign is accepted, and "12.5" is a double but not an
// integer.
TEST(NumberOptions, ParseWholeNumbersOnly) {
  struct Row {
    std::optional<std::string> text;
    std::optional<double> d;
    std::optional<std::int64_t> i;
  };
  const Row rows[] = {
      {"30", 30, 30},
      {"12.5", 12.5, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt},
      {"3x", std::nullopt, std::nullopt},
      {"+4", 4, 4},
      {"-2", -2, -2},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(parse_double(r.text), r.d) << r.text.value_or("<none>");
    EXPECT_EQ(parse_int(r.text), r.i) << r.text.value_or("<none>");
  }
  // A C-style unsigned conversion would wrap "-1" to the largest value; here the sign is refused,
  // while that same largest 64-bit value written out in digits still parses.
  EXPECT_EQ(parse_uint(std::string("-1")), std::nullopt);
  EXPECT_EQ(parse_uint(std::string("18446744073709551615")), 18446744073709551615ull);
}

// The rows fix the odd corners of the accepted form. Spaces and tabs around the text are trimmed
// but a newline is not, and one "#" may be dropped but not doubled. "+FFFFF" passes because the
// sign takes one of the six places and the other five digits read as 0x0FFFFF, while a minus sign
// in that place is refused.
TEST(Cor, ReadsSixHexDigits) {
  struct Row {
    const char* text;
    std::optional<qv::ui::Color> color;
  };
  const Row rows[] = {
      {"#15161A", qv::ui::Color::rgb8(0x15, 0x16, 0x1A)},
      {"15161a", qv::ui::Color::rgb8(0x15, 0x16, 0x1A)},
      {" \t#FF0080\t ", qv::ui::Color::rgb8(255, 0, 128)},
      {"+FFFFF", qv::ui::Color::rgb8(0x0F, 0xFF, 0xFF)},
      {"##FFFFFF", std::nullopt},
      {"#FFF", std::nullopt},
      {"#GG0000", std::nullopt},
      {"#-FFFFF", std::nullopt},
      {"#1234567", std::nullopt},
      {"\n#123456", std::nullopt},
      {"transparente", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(cor(r.text), r.color) << r.text;
}

// Whole rates keep a ".0", and others are written with the few digits that identify them (0.1, not
// 0.1000…). The encoder lists below contain this text, so a change here changes them too.
TEST(NumberText, WritesAFraction) {
  EXPECT_EQ(number_text(30), "30.0");
  EXPECT_EQ(number_text(25), "25.0");
  EXPECT_EQ(number_text(29.97), "29.97");
  EXPECT_EQ(number_text(12), "12.0");
  EXPECT_EQ(number_text(0.1), "0.1");
}

TEST(Encoder, ArgumentListsPerFormat) {
  // The first eight words are the same in each expected list; what differs by format starts at
  // index 8.
  const std::vector<std::string> head = {"ffmpeg",     "-y",   "-loglevel", "error",
                                         "-framerate", "30.0", "-i",        "/t/f%05d.png"};
  auto with = [&](std::vector<std::string> tail) {
    auto v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // The pad filter rounds each side up to an even number, since yuv420p halves both dimensions: a
  // 101×50 frame becomes 102×50. The added column or row takes the background colour, or zero
  // alpha when transparent.
  const std::string p = "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x15161A";
  const std::string pt = "pad=ceil(iw/2)*2:ceil(ih/2)*2:0:0:color=0x00000000";
  struct Row {
    std::string format;
    bool transparent;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"mp4", false,
       with({"-vf", p, "-c:v", "libx264", "-crf", "18", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
             "o"})},
      {"webm", false,
       with({"-vf", p, "-c:v", "libvpx-vp9", "-pix_fmt", "yuv420p", "-b:v", "0", "-crf", "30", "o"})},
      {"webm", true,
       with({"-vf", pt, "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "30", "o"})},
      {"mov", false,
       with({"-vf", p, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuv422p10le", "o"})},
      {"mov", true,
       with({"-vf", pt, "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le", "o"})},
      {"gif", false,
       with({"-vf",
             "fps=25.0,split[a][b];[a]palettegen=reserve_transparent=0[p];[b][p]paletteuse=dither=bayer:"
             "bayer_scale=4",
             "-loop", "0", "o"})},
      {"gif", true,
       with({"-vf",
             "fps=25.0,split[a][b];[a]palettegen=reserve_transparent=1[p];[b][p]paletteuse=dither=bayer:"
             "bayer_scale=4",
             "-loop", "0", "o"})},
  };
  // The rate is 30 in each row, yet the gif rows expect "fps=25.0" in the filter, while
  // "-framerate" stays "30.0" because it describes the input frames.
  for (const auto& r : rows) {
    const auto args = encoder_args({r.format, 30, "/t/f%05d.png", "o", r.transparent,
                                    pad_color_text(*cor("#15161A"), r.transparent), false});
    ASSERT_TRUE(args) << r.format;
    EXPECT_EQ(*args, r.expected) << r.format << r.transparent;
  }
  // An unknown or empty format yields no argument list at all, so a caller has to test the result
  // before using it.
  EXPECT_FALSE(encoder_args({"avi", 30, "x", "o.avi", false, "0x0", false}));
  EXPECT_FALSE(encoder_args({"", 30, "x", "o", false, "0x0", false}));
  // Scene mode: H.264 with the plain pad whatever the extension.
  const auto scene = encoder_args({"gif", 30, "/t/f%05d.png", "o.gif", false, "", true});
  EXPECT_EQ(*scene, with({"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-crf", "18", "-pix_fmt",
                          "yuv420p", "-movflags", "+faststart", "o.gif"}));
}

TEST(Encoder, GifRateAndOptionLikeOutput) {
  // Index 9 is the filter text after "-vf", and index 5 is the input rate. The gif rate is the
  // smaller of the frame rate and 25: 60 becomes 25.0 and 12 stays 12.0, while the input is still
  // declared as 60.0.
  EXPECT_EQ((*encoder_args({"gif", 60, "x", "o", false, "", false}))[9].substr(0, 8), "fps=25.0");
  EXPECT_EQ((*encoder_args({"gif", 12, "x", "o", false, "", false}))[9].substr(0, 8), "fps=12.0");
  EXPECT_EQ((*encoder_args({"gif", 60, "x", "o", false, "", false}))[5], "60.0");
  // ffmpeg would read a name starting with "-" as an option, so the output gets "./" in front,
  // which still names the same file.
  EXPECT_EQ(encoder_args({"mp4", 30, "x", "-rf.mp4", false, "", false})->back(), "./-rf.mp4");
}

TEST(Encoder, PadColourAndExtension) {
  // The pad colour comes from the colour the tool read, never from the option's text: a text that the
  // encoder would take as more of its filter graph, or a word it does not know, never reaches it.
  struct Row {
    std::string fundo;
    std::string pad;
  };
  const Row rows[] = {
      {"#15161A", "0x15161A"},        {"15161a", "0x15161A"}, {" #FF0080 ", "0xFF0080"},
      {"#15161A,vflip", "0x14171A"},  {"azul", "0x14171A"},   {"#000000:x=1", "0x14171A"},
      {"transparente", "0x00000000"},
  };
  for (const auto& r : rows) {
    const bool transparent = r.fundo == "transparente";
    // Text that cor refuses falls back to rgb(0.08, 0.09, 0.10). In 8 bits that is 20.4, 22.95 and
    // 25.5, rounded to 20, 23 and 26, hence the 0x14171A expected for "azul" and for the texts
    // with filter syntax appended.
    const ui::Color fundo =
        transparent ? ui::Color::clear() : cor(r.fundo).value_or(ui::Color::rgb(0.08, 0.09, 0.10));
    EXPECT_EQ(pad_color_text(fundo, transparent), r.pad) << r.fundo;
  }
  EXPECT_EQ(extension("a/b/VIDEO.MP4"), "mp4");
  EXPECT_EQ(extension("saida.Gif"), "gif");
  // The dot is looked for in the file name alone; the one in the folder "a.b" does not count.
  EXPECT_EQ(extension("a.b/semext"), "");
  // Bytes that are not UTF-8 are kept as they are, with nothing read past the name's end.
  EXPECT_EQ(extension("/tmp/saida-de-teste.MP\xF0"), "mp\xF0");
  EXPECT_EQ(extension("x.\xC3\x89"), "\xC3\x89");  // É: only ASCII letters are lowered
  // Scene mode takes fewer formats than the argument builder does: gif and webm have rows in the
  // encoder test above but are refused here.
  for (const char* f : {"mp4", "mov"}) EXPECT_TRUE(scene_format(f)) << f;
  for (const char* f : {"gif", "webm", "avi", ""}) EXPECT_FALSE(scene_format(f)) << f;
  EXPECT_EQ(frame_name(0), "f00000.png");
  // Five digits is a minimum width, as with "%05d" in the encoder's input pattern: a larger number
  // grows the name instead of being cut.
  EXPECT_EQ(frame_name(123456), "f123456.png");
}

TEST(Script, PresetsAndActions) {
  auto duration = [](const Roteiro& r) {
    double s = 0;
    for (const auto& t : r) s += t.segundos;
    return s;
  };
  // This is the sum of the segments' nominal seconds. At 30 fps it would be 1305 frames, but
  // playback makes 1312, because seven of the eight segments gain one frame from accumulated
  // rounding.
  EXPECT_DOUBLE_EQ(duration(*preset("demo")), 43.5);
  EXPECT_DOUBLE_EQ(duration(*preset("voz-transicoes")), 28);
  // Preset names are matched with their case, unlike the action names below.
  EXPECT_FALSE(preset("Demo"));
  for (const char* name :
       {"vivo", "acenando", "pensando", "falando", "comemorando", "dormindo", "tonto", "parado",
        "voz-pode-falar", "voz-escutando", "voz-pensando", "voz-falando", "voz-mutado"})
    EXPECT_TRUE(preset(name)) << name;
  struct Row {
    const char* name;
    std::optional<int> raw;
  };
  // Case is ignored for accented letters too, so "DANÇAR" matches. The expected numbers are the
  // actions' raw values, so reordering or renumbering the actions breaks these rows.
  const Row rows[] = {{"acenar", 0}, {"ACENAR", 0},   {"Tamborilar", 1},      {"ESPREGUIÇAR", 4},
                      {"DANÇAR", 5}, {"batucar", 10}, {"voar", std::nullopt}, {"", std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(acao_raw(r.name), r.raw) << r.name;
  // A name is compared whole: an escaped NUL in it is part of it.
  using namespace std::string_literals;
  // The s suffix matters: it builds a std::string from the literal's full length, where a plain
  // const char* would end at the NUL and the test would pass "acenar" instead.
  EXPECT_EQ(acao_raw("acenar\0voar"s), std::nullopt);
  EXPECT_EQ(acao_raw("acenar\0"s), std::nullopt);
  EXPECT_EQ(lower("ACENAR\0VOAR"s), "acenar\0voar"s);
  // Unlike extension, lower also handles letters outside ASCII, and it carries on past NUL bytes
  // to the end of the string.
  EXPECT_EQ(lower("DANÇAR\0ÉÉ\0"s), "dançar\0éé\0"s);
  EXPECT_EQ(lower("\xF0\x9F"s), "\xF0\x9F"s);  // not UTF-8: left as it is
  EXPECT_EQ(shown("a\0b\nc\x7F"s), "a\\u0000b\\u000Ac\\u007F");
}

// Gives each test a folder for script files, made before it and removed after it. The process id
// in the name keeps test processes running at the same time out of each other's files.
class ScriptFile : public ::testing::Test {
 protected:
  fs::path dir = fs::path(::testing::TempDir()) / ("animar-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // Each call replaces the same r.json, so a returned path is good for the latest text only.
  std::string write(const std::string& text) {
    const fs::path p = dir / "r.json";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(p) << text;
    return p.string();
  }
};

// The loader judges shape, not names: an unknown key is ignored, a null "acoes" is accepted, and
// the unknown action "voar" loads, since names are left to plan and play. Missing fields, wrong
// types and a top level that is not an array are refused.
TEST_F(ScriptFile, LoaderErrors) {
  struct Row {
    std::string json;
    bool ok;
  };
  const Row rows[] = {
      {"[]", true},
      {R"([{"estado":"parado","segundos":2,"x":1,"acoes":null}])", true},
      {R"([{"estado":"parado","segundos":2,"acoes":[{"em":1,"acao":"voar"}]}])", true},
      {R"({"estado":"parado","segundos":2})", false},
      {R"([{"estado":"parado"}])", false},
      {R"([{"estado":"parado","segundos":"2"}])", false},
      {R"([{"estado":3,"segundos":2}])", false},
      {R"([{"estado":"parado","segundos":2,"acoes":[{"em":1}]}])", false},
      {R"([{"estado":"parado","segundos":2,"acoes":{}}])", false},
      {"[", false},
  };
  for (const auto& r : rows) {
    std::string error;
    const auto script = load_roteiro(write(r.json), error);
    EXPECT_EQ(script.has_value(), r.ok) << r.json;
    if (!r.ok) {
      // rfind with position 0 can match only at the start, so this checks the prefix and leaves
      // the parser's own wording free to change.
      EXPECT_EQ(error.rfind("roteiro inválido: ", 0), 0u) << error;
    }
  }
  // A path with no readable file: missing, or a folder.
  for (const fs::path& p : {dir / "nada.json", dir}) {
    std::string error;
    EXPECT_FALSE(load_roteiro(p.string(), error));
    EXPECT_EQ(error, "roteiro não encontrado: " + p.string());
  }
}

TEST_F(ScriptFile, AnEscapedNulStaysInTheNamesItWasReadInto) {
  std::string error;
  const auto script = load_roteiro(
      write(R"([{"estado":"parado\u0000lixo","segundos":0.5,"acoes":[{"em":0,"acao":"acenar\u0000voar"}]}])"),
      error);
  ASSERT_TRUE(script) << error;
  using namespace std::string_literals;
  EXPECT_EQ((*script)[0].estado, "parado\0lixo"s);
  EXPECT_EQ((*script)[0].acoes.at(0).acao, "acenar\0voar"s);
  EXPECT_EQ(plan(*script, 30, 1).erro, "estado desconhecido: parado\\u0000lixo");
}

namespace {
// What one playback produced. frames and actions grow together: actions[i] is the action the brain
// was running when frame i was handed over, empty if there was none. After an error, n and frames
// still hold what was played before it.
struct Played {
  std::int64_t n = 0;
  std::string error;
  std::vector<Frame> frames;
  std::vector<std::optional<MascotBrain::RunningAction>> actions;
};
// Plays a script on a fresh brain with a fixed seed, so two runs differ by their scripts and not
// by chance. The callback can read brain.action because play steps this same object by reference.
Played run(const Roteiro& r, double fps, std::int64_t copias = 1) {
  MascotBrain brain(42);
  Played p;
  p.n = play(
      r, fps, copias, brain,
      [&](const Frame& f) {
        p.frames.push_back(f);
        p.actions.push_back(brain.action);
        return true;
      },
      p.error);
  return p;
}
}  // namespace

// A segment lasts while its accumulated time is below its length, so its count can be one more
// than seconds times fps. 0.5 s at 10 fps gives frames at 0, 0.1, 0.2, 0.3 and 0.4, which is 5,
// and three copies give 15.
TEST(Playback, FrameCountsFromAccumulatedTime) {
  struct Row {
    Roteiro script;
    double fps;
    std::int64_t copias;
    std::int64_t frames;
  };
  const Row rows[] = {
      {*preset("demo"), 30, 1, 1312},    // 421 + 151 + 151 + 106 + 181 + 75 + 106 + 121: sums land just under
      {{{"parado", 1, {}}}, 30, 1, 31},  // 30 steps of 1/30 add up to just under 1
      {{{"parado", 0.5, {}}}, 10, 1, 5},  {{{"parado", 0, {}}, {"parado", -1, {}}}, 30, 1, 0}, {{}, 30, 1, 0},
      {{{"parado", 0.5, {}}}, 10, 3, 15},
  };
  for (const auto& r : rows) {
    const Played p = run(r.script, r.fps, r.copias);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.n, r.frames);
    // plan has to reach the same count as play without playing. Rounding seconds times fps there
    // would give 30 for the one-second row, where play makes 31.
    EXPECT_EQ(plan(r.script, r.fps, r.copias).quadros, r.frames);
    ASSERT_EQ(static_cast<std::int64_t>(p.frames.size()), r.frames);
    // Indexes run on across segments and copies without restarting, which the numbered frame files
    // depend on.
    for (std::int64_t i = 0; i < r.frames; ++i) ASSERT_EQ(p.frames[i].index, i);
  }
}

TEST(Playback, LoopRepetition) {
  for (auto loop : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                    std::optional<std::int64_t>{1}, std::optional<std::int64_t>{-7}})
    EXPECT_EQ(loop_copies(loop), 1);
  EXPECT_EQ(loop_copies(3), 3);
  // The copies play on from where the last one ended: the brain is not reset, actions fire in each copy.
  const Played p = run({{"parado", 0.3, {{0.1, "pular"}}}}, 10, 2);
  // Each copy has three frames, so the action due at 0.1 s fires at frames 1 and 4. The brain's
  // clock moves 0.05 s a frame, giving starts of 0.05 and 4 × 0.05 = 0.2; a brain reset between
  // copies would show 0.05 twice.
  ASSERT_EQ(p.n, 6);
  ASSERT_TRUE(p.actions[1] && p.actions[4]);
  EXPECT_NEAR(p.actions[1]->start, 0.05, 1e-9);  // the brain's clock: steps of at most 0.05 s
  EXPECT_NEAR(p.actions[4]->start, 0.2, 1e-9);
}

// plan has to answer quickly even for absurd input, so copies are multiplied and not walked
// through. The integer division gives the most demo copies that fit in max_quadros, and one more
// is refused. Likewise 86400 s at 60 fps lands on the limit, and another 0.1 s, six frames, goes
// over it.
TEST(Playback, PlanBoundsTheRunBeforeAnyFrame) {
  struct Row {
    Roteiro script;
    double fps;
    std::int64_t copias;
    std::int64_t quadros;
    std::string erro;
  };
  const std::string longo(longo_demais);
  const Row rows[] = {
      // A billion copies of the demo are counted, never made.
      {*preset("demo"), 30, 1000000000, 0, longo},
      {*preset("demo"), 30, max_quadros / 1312, max_quadros / 1312 * 1312, ""},
      {*preset("demo"), 30, max_quadros / 1312 + 1, 0, longo},
      // A segment that would never end, alone or after others.
      {{{"parado", 1e300, {}}}, 30, 1, 0, longo},
      {{{"parado", 1, {}}, {"parado", 1e300, {}}}, 30, 1, 0, longo},
      {{{"parado", 16, {}}}, 1e17, 1, 0, longo},
      {{{"parado", 86400, {}}}, 60, 1, max_quadros, ""},
      {{{"parado", 86400.1, {}}}, 60, 1, 0, longo},
      // Names are checked before any frame, also those that playback reaches late.
      {{{"parado", 2, {}}, {"voando", 1, {}}}, 30, 1, 0, "estado desconhecido: voando"},
      {{{"parado", 2, {{1.5, "voar"}}}}, 30, 1, 0, "ação desconhecida: voar"},
      {{{"parado", 2, {{2, "voar"}}}}, 30, 1, 60, ""},  // never reached, never checked
      // Two actions due at the last frame: the second would fire a frame later, after the end.
      {{{"parado", 0.3, {{0.2, "pular"}, {0.2, "voar"}}}}, 10, 1, 3, ""},
      {{{"parado", 0.3, {{0.1, "pular"}, {0.1, "voar"}}}}, 10, 1, 0, "ação desconhecida: voar"},
  };
  for (const auto& r : rows) {
    const Plano p = plan(r.script, r.fps, r.copias);
    EXPECT_EQ(p.erro, r.erro) << r.script.size() << " " << r.copias;
    // When an error is expected, the frame count is not compared.
    if (r.erro.empty()) {
      EXPECT_EQ(p.quadros, r.quadros);
    }
  }
}

// Counts the frames of one segment, with no value when the count is out of reach. 17.4 s at 30 fps
// gives the exact 522 while 16 s gives 481 and not 480, so the extra frame depends on how the
// additions round. Zero, negative and NaN lengths give no frames, and a step longer than the
// segment still gives the one at time 0.
TEST(Playback, SpanFrameCounts) {
  struct Row {
    double segundos, fps;
    std::optional<std::int64_t> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Row rows[] = {
      {17.4, 30, 522},
      {16, 30, 481},
      {0.5, 10, 5},
      {0, 30, 0},
      {-1, 30, 0},
      {std::nan(""), 30, 0},
      {inf, 30, std::nullopt},
      {1e300, 30, std::nullopt},
      {16, 1e17, std::nullopt},  // 1/fps vanishes against t long before the end
      {16, 1.0 / 60, 1},
  };
  for (const auto& r : rows)
    EXPECT_EQ(quadros_do_trecho(r.segundos, r.fps), r.want) << r.segundos << " " << r.fps;
}

// The limit applies to pixels, after scaling, and in either orientation: 4096 × 2176 points at
// scale 2 is exactly 8192 × 4352. Each side counts by itself, so 8193 × 16 is refused despite its
// small area. Sizes below one pixel, NaN and infinity get the usage text instead of the size
// message.
TEST(FrameSize, RefusedOutsideOnePixelAndTheLargestH264Frame) {
  const std::string uso(uso_roteiro);
  struct Row {
    ui::Size points;
    double scale;
    std::string want;  // "" accepted, "uso" the usage text, else the start of the message
  };
  const Row rows[] = {
      {{1120, 896}, 1, ""},
      {{8192, 4352}, 1, ""},
      {{4352, 8192}, 1, ""},
      {{1, 1}, 1, ""},
      {{4096, 2176}, 2, ""},
      {{0.5, 10}, 1, "uso"},
      {{10, 0}, 1, "uso"},
      {{-10, 10}, 1, "uso"},
      {{std::nan(""), 10}, 1, "uso"},
      {{std::numeric_limits<double>::infinity(), 10}, 1, "uso"},
      {{8193, 16}, 1, "quadro grande demais: 8193 × 16 pixels"},
      {{8192, 4353}, 1, "quadro grande demais: 8192 × 4353 pixels"},
      {{20000, 16000}, 1, "quadro grande demais: 20000 × 16000 pixels"},
  };
  for (const auto& r : rows) {
    const auto refusal = recusa_quadro(r.points, r.scale, uso);
    if (r.want.empty()) {
      EXPECT_EQ(refusal, std::nullopt) << r.points.width << "x" << r.points.height;
    } else if (r.want == "uso") {
      EXPECT_EQ(refusal, uso) << r.points.width << "x" << r.points.height;
    } else {
      ASSERT_TRUE(refusal) << r.points.width << "x" << r.points.height;
      EXPECT_EQ(refusal->rfind(r.want, 0), 0u) << *refusal;
    }
  }
  // Script mode's frame grows with the mascot's size: the default fits, 7000 points does not.
  EXPECT_EQ(recusa_quadro(roteiro_frame_size(512), roteiro_scale, uso), std::nullopt);
  EXPECT_TRUE(recusa_quadro(roteiro_frame_size(7000), roteiro_scale, uso));
}

TEST(Playback, ErrorsSurfaceWhenReached) {
  const Played bad_state = run({{"parado", 0.2, {}}, {"voando", 1, {}}}, 10);
  EXPECT_EQ(bad_state.error, "estado desconhecido: voando");
  // The first segment's two frames were already handed over when the unknown state was reached,
  // and they remain counted.
  EXPECT_EQ(bad_state.n, 2);
  // Names with an escaped NUL are compared whole, and shown on one line.
  using namespace std::string_literals;
  EXPECT_EQ(run({{"parado\0lixo"s, 0.5, {}}}, 10).error, "estado desconhecido: parado\\u0000lixo");
  EXPECT_EQ(run({{"parado", 0.5, {{0, "acenar\0voar"s}}}}, 10).error, "ação desconhecida: acenar\\u0000voar");
  // A zero-length segment still checks its state but not its actions.
  EXPECT_EQ(run({{"nada", 0, {}}}, 10).error, "estado desconhecido: nada");
  EXPECT_EQ(run({{"parado", 0, {{0, "voar"}}}}, 10).error, "");
  // An action at or after the end never fires and is never checked.
  EXPECT_EQ(run({{"parado", 0.5, {{0.5, "voar"}}}}, 10).error, "");
  // States ignore case as actions do, so "PARADO" plays. The action is due at frame 3, and its
  // error comes before that frame is handed over, leaving frames 0 to 2. The message keeps the
  // script's own spelling, "Voar".
  const Played bad_action = run({{"PARADO", 1, {{0.3, "Voar"}}}}, 10);
  EXPECT_EQ(bad_action.error, "ação desconhecida: Voar");
  EXPECT_EQ(bad_action.n, 3);
}

TEST(Playback, ActionsFireInOrderOnePerFrame) {
  const Played p = run({{"parado", 1, {{0.2, "pular"}, {-1, "ACENAR"}, {0.2, "Dançar"}}}}, 10);
  ASSERT_EQ(p.error, "");
  ASSERT_TRUE(p.actions[0]);
  EXPECT_EQ(p.actions[0]->kind, MascotAction::acenar);  // negative moment: first frame
  EXPECT_EQ(p.actions[0]->start, 0);
  ASSERT_TRUE(p.actions[2] && p.actions[3]);
  EXPECT_EQ(p.actions[2]->kind, MascotAction::pular);
  EXPECT_EQ(p.actions[3]->kind, MascotAction::dancar);  // same moment: the next frame
  EXPECT_NEAR(p.actions[3]->start, 0.15, 1e-9);         // the brain clamps its steps to 0.05 s below 20 fps
}

// The simulated level has to stay within 0 to 1 for any time, including negative ones and values
// far past the first cycle, and NaN has to give 0 instead of spreading into the drawing.
TEST(Playback, VoiceLevelOnlyWhileListeningOrAnswering) {
  for (double x : {0.0, 0.5, 1.0, 2.0, 2.6, 3.0, -1.0, 100.3})
    EXPECT_EQ(nivel_simulado(x) >= 0 && nivel_simulado(x) <= 1, true) << x;
  EXPECT_EQ(nivel_simulado(2.6), 0);  // silence after 2.5 s
  EXPECT_EQ(nivel_simulado(0), 0);    // attack starts at 0
  EXPECT_EQ(nivel_simulado(NAN), 0);
  EXPECT_GT(nivel_simulado(1.0), 0);
  // Both runs have the same seed, length and rate, so a different mouth opening on the last frame
  // comes from the state alone.
  const Played c = run({{"pensando", 1, {}}}, 30);
  const Played d = run({{"falando", 1, {}}}, 30);
  EXPECT_NE(c.frames.back().rig.mouth_open, d.frames.back().rig.mouth_open);
}
