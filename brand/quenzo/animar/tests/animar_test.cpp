#include "animar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::quenzo;
using namespace qv::quenzo::animar;

TEST(Arg, FindsTheWordAfterTheFirstMatch) {
  const std::vector<std::string> w = {"prog", "--out", "--fps", "--fps", "12", "--seed"};
  EXPECT_EQ(arg(w, "--out"), "--fps");  // taken unchanged, even an option name
  EXPECT_EQ(arg(w, "--fps"), "--fps");
  EXPECT_EQ(arg(w, "--seed"), std::nullopt);  // last word
  EXPECT_EQ(arg(w, "--loop"), std::nullopt);
  EXPECT_EQ(arg(w, "prog"), "--out");
}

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
  EXPECT_EQ(parse_uint(std::string("-1")), std::nullopt);
  EXPECT_EQ(parse_uint(std::string("18446744073709551615")), 18446744073709551615ull);
}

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

TEST(NumberText, WritesAFraction) {
  EXPECT_EQ(number_text(30), "30.0");
  EXPECT_EQ(number_text(25), "25.0");
  EXPECT_EQ(number_text(29.97), "29.97");
  EXPECT_EQ(number_text(12), "12.0");
  EXPECT_EQ(number_text(0.1), "0.1");
}

TEST(Encoder, ArgumentListsPerFormat) {
  const std::vector<std::string> head = {"ffmpeg",     "-y",   "-loglevel", "error",
                                         "-framerate", "30.0", "-i",        "/t/f%05d.png"};
  auto with = [&](std::vector<std::string> tail) {
    auto v = head;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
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
  for (const auto& r : rows) {
    const auto args = encoder_args(
        {r.format, 30, "/t/f%05d.png", "o", r.transparent, pad_color_text("#15161A", r.transparent), false});
    ASSERT_TRUE(args) << r.format;
    EXPECT_EQ(*args, r.expected) << r.format << r.transparent;
  }
  EXPECT_FALSE(encoder_args({"avi", 30, "x", "o.avi", false, "0x0", false}));
  EXPECT_FALSE(encoder_args({"", 30, "x", "o", false, "0x0", false}));
  // Scene mode: H.264 with the plain pad whatever the extension.
  const auto scene = encoder_args({"gif", 30, "/t/f%05d.png", "o.gif", false, "", true});
  EXPECT_EQ(*scene, with({"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-crf", "18", "-pix_fmt",
                          "yuv420p", "-movflags", "+faststart", "o.gif"}));
}

TEST(Encoder, GifRateAndOptionLikeOutput) {
  EXPECT_EQ((*encoder_args({"gif", 60, "x", "o", false, "", false}))[9].substr(0, 8), "fps=25.0");
  EXPECT_EQ((*encoder_args({"gif", 12, "x", "o", false, "", false}))[9].substr(0, 8), "fps=12.0");
  EXPECT_EQ((*encoder_args({"gif", 60, "x", "o", false, "", false}))[5], "60.0");
  EXPECT_EQ(encoder_args({"mp4", 30, "x", "-rf.mp4", false, "", false})->back(), "./-rf.mp4");
}

TEST(Encoder, PadColourAndExtension) {
  EXPECT_EQ(pad_color_text("#15161A", false), "0x15161A");
  EXPECT_EQ(pad_color_text("15161A", false), "15161A");
  EXPECT_EQ(pad_color_text("azul", false), "azul");
  EXPECT_EQ(pad_color_text("#15161A", true), "0x00000000");
  EXPECT_EQ(extension("a/b/VIDEO.MP4"), "mp4");
  EXPECT_EQ(extension("saida.Gif"), "gif");
  EXPECT_EQ(extension("a.b/semext"), "");
  EXPECT_EQ(frame_name(0), "f00000.png");
  EXPECT_EQ(frame_name(123456), "f123456.png");
}

TEST(Script, PresetsAndActions) {
  auto duration = [](const Roteiro& r) {
    double s = 0;
    for (const auto& t : r) s += t.segundos;
    return s;
  };
  EXPECT_DOUBLE_EQ(duration(*preset("demo")), 43.5);
  EXPECT_DOUBLE_EQ(duration(*preset("voz-transicoes")), 28);
  EXPECT_FALSE(preset("Demo"));
  for (const char* name :
       {"vivo", "acenando", "pensando", "falando", "comemorando", "dormindo", "tonto", "parado",
        "voz-pode-falar", "voz-escutando", "voz-pensando", "voz-falando", "voz-mutado"})
    EXPECT_TRUE(preset(name)) << name;
  struct Row {
    const char* name;
    std::optional<int> raw;
  };
  const Row rows[] = {{"acenar", 0}, {"ACENAR", 0},   {"Tamborilar", 1},      {"ESPREGUIÇAR", 4},
                      {"DANÇAR", 5}, {"batucar", 10}, {"voar", std::nullopt}, {"", std::nullopt}};
  for (const auto& r : rows) EXPECT_EQ(acao_raw(r.name), r.raw) << r.name;
}

class ScriptFile : public ::testing::Test {
 protected:
  fs::path dir = fs::path(::testing::TempDir()) / ("animar-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  std::string write(const std::string& text) {
    const fs::path p = dir / "r.json";
    std::ofstream(p) << text;
    return p.string();
  }
};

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
      EXPECT_EQ(error.rfind("roteiro inválido: ", 0), 0u) << error;
    }
  }
  std::string error;
  EXPECT_FALSE(load_roteiro((dir / "nada.json").string(), error));
  EXPECT_EQ(error, "roteiro não encontrado: " + (dir / "nada.json").string());
}

namespace {
struct Played {
  std::int64_t n = 0;
  std::string error;
  std::vector<Frame> frames;
  std::vector<std::optional<MascotBrain::RunningAction>> actions;
};
Played run(const Roteiro& r, double fps) {
  MascotBrain brain(42);
  Played p;
  p.n = play(
      r, fps, brain,
      [&](const Frame& f) {
        p.frames.push_back(f);
        p.actions.push_back(brain.action);
        return true;
      },
      p.error);
  return p;
}
}  // namespace

TEST(Playback, FrameCountsFromAccumulatedTime) {
  struct Row {
    Roteiro script;
    double fps;
    std::int64_t frames;
  };
  const Row rows[] = {
      {*preset("demo"), 30, 1312},    // 421 + 151 + 151 + 106 + 181 + 75 + 106 + 121: sums land just under
      {{{"parado", 1, {}}}, 30, 31},  // 30 steps of 1/30 add up to just under 1
      {{{"parado", 0.5, {}}}, 10, 5},
      {{{"parado", 0, {}}, {"parado", -1, {}}}, 30, 0},
      {{}, 30, 0},
      {repeat({{"parado", 0.5, {}}}, 3), 10, 15},
  };
  for (const auto& r : rows) {
    const Played p = run(r.script, r.fps);
    EXPECT_EQ(p.error, "");
    EXPECT_EQ(p.n, r.frames);
    ASSERT_EQ(static_cast<std::int64_t>(p.frames.size()), r.frames);
    for (std::int64_t i = 0; i < r.frames; ++i) ASSERT_EQ(p.frames[i].index, i);
  }
}

TEST(Playback, LoopRepetition) {
  const Roteiro one = {{"parado", 1, {}}};
  for (auto loop :
       {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0}, std::optional<std::int64_t>{1}})
    EXPECT_EQ(repeat(one, loop).size(), 1u);
  EXPECT_EQ(repeat(one, 3).size(), 3u);
}

TEST(Playback, ErrorsSurfaceWhenReached) {
  const Played bad_state = run({{"parado", 0.2, {}}, {"voando", 1, {}}}, 10);
  EXPECT_EQ(bad_state.error, "estado desconhecido: voando");
  EXPECT_EQ(bad_state.n, 2);
  // A zero-length segment still checks its state but not its actions.
  EXPECT_EQ(run({{"nada", 0, {}}}, 10).error, "estado desconhecido: nada");
  EXPECT_EQ(run({{"parado", 0, {{0, "voar"}}}}, 10).error, "");
  // An action at or after the end never fires and is never checked.
  EXPECT_EQ(run({{"parado", 0.5, {{0.5, "voar"}}}}, 10).error, "");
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

TEST(Playback, VoiceLevelOnlyWhileListeningOrAnswering) {
  for (double x : {0.0, 0.5, 1.0, 2.0, 2.6, 3.0, -1.0, 100.3})
    EXPECT_EQ(nivel_simulado(x) >= 0 && nivel_simulado(x) <= 1, true) << x;
  EXPECT_EQ(nivel_simulado(2.6), 0);  // silence after 2.5 s
  EXPECT_EQ(nivel_simulado(0), 0);    // attack starts at 0
  EXPECT_EQ(nivel_simulado(NAN), 0);
  EXPECT_GT(nivel_simulado(1.0), 0);
  const Played c = run({{"pensando", 1, {}}}, 30);
  const Played d = run({{"falando", 1, {}}}, 30);
  EXPECT_NE(c.frames.back().rig.mouth_open, d.frames.back().rig.mouth_open);
}
