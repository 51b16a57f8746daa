/*
 * Exercises the export of mascot frames as numbered PNG files, from drawing through to the final
 * output folder. The Quadros cases add frames one after another, call finish() for the index of
 * the first failure, and read the files only after that, since workers may write them. The scene
 * cases drive the same sink through a registered scene and a timed loop. The output cases cover
 * naming, the checks made before drawing, and moving finished frames into place. Real files in
 * temporary folders are used throughout, and /proc stands for a place where nothing can be
 * created.
 */
#include "quadros.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "animar.h"
#include "cenas.h"
#include "saida.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::quenzo;
using namespace qv::quenzo::animar;

namespace {

// Owns a uniquely named folder and deletes its whole tree on destruction. Declare it before any
// Quadros that writes into it: locals are destroyed in reverse order, so the writer goes away
// before its folder does.
struct TempDir {
  fs::path path;
  explicit TempDir(const fs::path& base = fs::temp_directory_path()) {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string
    // and not a temporary path.
    std::string pattern = (base / "animar-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing for file system errors, which
    // matters inside a destructor.
    fs::remove_all(path, ec);
  }
};

std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Directory iteration has no defined order, so the names are sorted to make lists comparable and
// back() the highest frame.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary stream closes at the end of the statement, so the one-byte file is complete when
// the function returns.
void touch(const fs::path& file) {
  std::ofstream(file) << "x";
}

}  // namespace

TEST(Quadros, SameFilesForAnyNumberOfWorkers) {
  // The first frames of the demo script: different poses, so different bytes per frame.
  std::string error;
  const auto roteiro = load_roteiro("demo", error);
  ASSERT_TRUE(roteiro);
  TempDir dir;
  std::vector<fs::path> folders;
  // The folder written with 0 workers comes first and is the reference for the other two.
  for (int workers : {0, 1, 3}) {
    const fs::path folder = dir.path / std::to_string(workers);
    fs::create_directories(folder);
    folders.push_back(folder);
    Quadros quadros(folder, workers);
    // A new brain with the same seed on each pass repeats the same poses; sharing one brain would
    // carry its state into the next pass and change the frames.
    MascotBrain brain(42);
    play(
        Roteiro{(*roteiro)[0], (*roteiro)[1]}, 8, 1, brain,
        [&](const Frame& f) { return f.index < 14 && quadros.add(roteiro_frame(f, 60, ui::Color::clear())); },
        error);
    EXPECT_EQ(quadros.count(), 14);
    EXPECT_EQ(quadros.finish(), std::nullopt);
  }
  const auto want = names(folders[0]);
  ASSERT_EQ(want.size(), 14u);
  EXPECT_EQ(want.back(), "f00013.png");
  // If the first and last frames were identical, the comparison below could miss frames written
  // under each other's names.
  EXPECT_NE(bytes(folders[0] / "f00000.png"), bytes(folders[0] / "f00013.png"));
  for (std::size_t i = 1; i < folders.size(); ++i) {
    ASSERT_EQ(names(folders[i]), want);
    for (const auto& n : want) EXPECT_EQ(bytes(folders[i] / n), bytes(folders[0] / n)) << folders[i] / n;
  }
}

// What a PNG's pixels look like once decoded and drawn unscaled on a clear image.
std::vector<std::uint32_t> decoded(const std::string& png, int width, int height) {
  const auto image = ui::Image::from_bytes({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
  EXPECT_TRUE(image.ok());
  // ASSERT macros cannot be used in a function that returns a value, so a failed decode is
  // recorded above and returns an empty vector, which the caller has to test for.
  if (!image.ok()) return {};
  EXPECT_EQ(image->pixel_width(), width);
  EXPECT_EQ(image->pixel_height(), height);
  auto target = ui::OffscreenImage::create({double(width), double(height)}, 1);
  ui::Canvas canvas = target->canvas();
  canvas.draw_image(*image, ui::Rect{0, 0, double(width), double(height)});
  return target->argb();
}

TEST(Quadros, FramePngKeepsThePixelsOfThePlatformEncoder) {
  // A transparent background: the mascot's antialiased edges hold every kind of partial opacity.
  MascotRig rig;
  rig.smile = 0.8;
  for (const ui::Color fundo : {ui::Color::clear(), ui::Color::rgb(0.08, 0.09, 0.10)}) {
    const auto frame = roteiro_frame({MascotState::thinking, rig, 0}, 40, fundo);
    ASSERT_TRUE(frame.ok());
    const auto ours = encode_frame_png(*frame);
    const auto platform = frame->png();
    ASSERT_TRUE(ours && platform.ok());
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(ours->substr(1, 3), "PNG");
    const int w = frame->pixel_width(), h = frame->pixel_height();
    const auto want = decoded(*platform, w, h);
    // Two failed decodes would both be empty and compare equal, so the reference must hold pixels
    // first.
    ASSERT_FALSE(want.empty());
    // Pixels are compared, not file bytes: two encoders may compress the same image differently
    // and both be right.
    EXPECT_EQ(decoded(*ours, w, h), want);
  }
}

TEST(Quadros, ReportsTheFirstFrameThatFailed) {
  auto frame = [] { return ui::OffscreenImage::create({4, 4}, 1, ui::Color::white()); };
  for (int workers : {0, 2}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    // Frame 3's file cannot be written: a folder stands at its name.
    fs::create_directory(dir.path / "f00003.png");
    Quadros quadros(dir.path, workers);
    bool went_on = true;
    // With workers a write error may surface some frames later, so the loop does not expect add()
    // to fail at a given index. It stops at the first false or after six frames, and finish()
    // still has to name frame 3.
    for (int i = 0; i < 6 && went_on; ++i) went_on = quadros.add(*frame());
    EXPECT_EQ(quadros.finish(), 3);
    EXPECT_TRUE(fs::is_regular_file(dir.path / "f00002.png"));

    TempDir other;
    Quadros failing(other.path, workers);
    // A failed image takes an index like a good one. Frame 0 is accepted, frame 1 is the failure,
    // and frame 2 is refused although its image is fine; the count is therefore 3 and finish()
    // gives 1.
    EXPECT_TRUE(failing.add(frame()));
    EXPECT_FALSE(failing.add(ui::OffscreenImage::create({0, 0})));  // an image that could not be made
    EXPECT_FALSE(failing.add(frame()));
    EXPECT_EQ(failing.count(), 3);
    EXPECT_EQ(failing.finish(), 1);
  }
  Quadros nowhere("/nonexistent/animar-test", 2);
  // The result of add() is left unchecked because a worker may not have tried the write yet;
  // finish() is where the error must show.
  nowhere.add(*frame());
  EXPECT_EQ(nowhere.finish(), 0);
}

TEST(Cenas, RegistryAndTimedFrameCounts) {
  // Constructing this object is what makes the scene findable by name. Being static, it outlives
  // the test body, so the entry is not tied to a local that has gone.
  static const RegistroCena registro{
      "cena-de-teste", 321, 0.1,
      [](double largura) {
        return ui::Size{largura, 1};
      },
      [](const CenaOpcoes& o, Quadros& q) {
        render_cronometrada(0.1, {o.largura, 1}, o, q, [](ui::Canvas&, double, double) {});
      }};
  const Cena* cena = cena_registrada("cena-de-teste");
  ASSERT_NE(cena, nullptr);
  EXPECT_EQ(cena->largura_padrao, 321);
  EXPECT_EQ(cena->segundos, 0.1);
  EXPECT_EQ(cena->tamanho(50).width, 50);
  // Lookup is by exact, case-sensitive name, and an unknown name gives a null pointer.
  EXPECT_EQ(cena_registrada("Cena-de-teste"), nullptr);
  EXPECT_EQ(cena_registrada("nenhuma"), nullptr);

  struct Row {
    double segundos;
    double fps;
    std::int64_t frames;
  };
  // Accumulated time: 17.4 s gives 522 frames at 30 fps, 16 s gives 481 (the sum after 480 steps is still
  // just below 16).
  // A span whose frames would never end draws none (the tool refuses it before).
  const Row rows[] = {{17.4, 30, 522}, {16, 30, 481}, {0.1, 30, 3}, {0, 30, 0}, {16, 1e17, 0}};
  // For 0.1 s at 30 fps the frames start at 0, 1/30 and 2/30, so three are drawn. At 1e17 fps a
  // step is 1e-17 s, which soon becomes too small to change the accumulated double, so the loop
  // could not reach 16.
  for (const Row& r : rows) {
    TempDir dir;
    Quadros q(dir.path, 2);
    std::vector<double> times;
    render_cronometrada(r.segundos, {1, 1}, {.largura = 1, .fps = r.fps, .fundo = ui::Color::white()}, q,
                        [&](ui::Canvas&, double t, double dt) {
                          times.push_back(t);
                          // The step handed to the drawing callback is the exact quotient, so
                          // equality is tested without a tolerance.
                          EXPECT_EQ(dt, 1 / r.fps);
                        });
    EXPECT_EQ(q.count(), r.frames) << r.segundos;
    EXPECT_EQ(q.finish(), std::nullopt);
    EXPECT_EQ(std::int64_t(times.size()), r.frames);
  }

  // A frame size that cannot be drawn is a failed frame, and the loop stops there.
  TempDir dir;
  Quadros q(dir.path, 0);
  int drawn = 0;
  render_cronometrada(1, {0, 0}, {.largura = 0, .fps = 30, .fundo = ui::Color::white()}, q,
                      [&](ui::Canvas&, double, double) { ++drawn; });
  EXPECT_EQ(drawn, 0);
  // The failed frame is counted although its callback never ran. With 30 frames in the span, a
  // count of 1 shows that the loop ended at once.
  EXPECT_EQ(q.count(), 1);
  EXPECT_EQ(q.finish(), 0);
}

TEST(Saida, FrameNames) {
  // A frame name is a lowercase f, exactly five digits and a lowercase .png with nothing after it.
  // Four or six digits are both rejected.
  const std::pair<const char*, bool> rows[] = {
      {"f00000.png", true},  {"f12345.png", true},  {"f0000.png", false},  {"f000000.png", false},
      {"F00000.png", false}, {"f0000a.png", false}, {"f00000.PNG", false}, {"f00000.png~", false},
  };
  for (const auto& [name, want] : rows) EXPECT_EQ(is_frame_name(name), want) << name;
}

TEST(Saida, OnlyMissingEmptyOrFrameFoldersAreReplaced) {
  TempDir dir;
  const fs::path& d = dir.path;
  fs::create_directories(d / "vazia");
  fs::create_directories(d / "quadros");
  touch(d / "quadros/f00000.png");
  touch(d / "quadros/f00001.png");
  fs::create_directories(d / "misturada");
  touch(d / "misturada/f00000.png");
  touch(d / "misturada/notas.txt");
  // The name alone is not enough: here a directory bears a frame's name, and further down a
  // symbolic link does. Both make their folder one that must not be replaced.
  fs::create_directories(d / "subpasta/f00000.png");
  touch(d / "arquivo");
  // The row for this link ends in a slash, which makes ordinary path lookup follow it to the empty
  // folder. The refusal shows that the link itself has to be noticed.
  fs::create_directory_symlink(d / "vazia", d / "atalho");
  fs::create_directories(d / "com-atalho");
  fs::create_symlink(d / "arquivo", d / "com-atalho/f00000.png");

  const std::pair<std::string, bool> rows[] = {
      {"nova/", true},    {"nova/mais/funda/", true}, {"vazia/", true},           {"vazia//", true},
      {"quadros/", true}, {"misturada/", false},      {"subpasta/", false},       {"arquivo/", false},
      {"atalho/", false}, {"com-atalho/", false},     {"arquivo/dentro/", false},
  };
  for (const auto& [name, allowed] : rows) {
    const std::string out = (d / name).string();
    const auto refusal = refuse_output_folder(out);
    // An empty optional means the folder may be replaced, hence the negation.
    EXPECT_EQ(!refusal, allowed) << name;
    if (refusal) {
      EXPECT_EQ(*refusal,
                "não vou substituir " + out + ": use uma pasta nova, vazia ou só com quadros fNNNNN.png");
    }
  }
  EXPECT_TRUE(refuse_output_folder("/"));
}

TEST(Saida, OutputsAreCheckedBeforeTheFrames) {
  TempDir dir;
  const fs::path& d = dir.path;
  touch(d / "arquivo");
  fs::create_directories(d / "pasta");
  struct Row {
    std::string out;
    bool folder;       // a folder of frames, else a video file
    std::string want;  // "" accepted, else the start of the refusal
  };
  const Row rows[] = {
      {(d / "v.mp4").string(), false, ""},
      {(d / "pasta/v.mp4").string(), false, ""},
      {(d / "nada/v.mp4").string(), false, "a pasta de saída não existe: " + (d / "nada").string()},
      {(d / "arquivo/v.mp4").string(), false, "a pasta de saída não existe: " + (d / "arquivo").string()},
      {(d / "pasta").string(), false, "a saída é uma pasta: " + (d / "pasta").string()},
      {"/proc/v.mp4", false, "não é possível gravar em /proc ("},
      {(d / "pasta/").string(), true, ""},
      {(d / "nova/mais/funda/").string(), true, ""},  // made with its parents
      {(d / "arquivo/dentro/").string(), true, "não é possível criar a pasta "},
      {"/proc/quenzo-animar-teste/", true, "não é possível gravar em /proc ("},
  };
  for (const auto& r : rows) {
    const auto refusal = r.folder ? refuse_frame_folder(r.out) : refuse_output_file(r.out);
    if (r.want.empty()) {
      EXPECT_EQ(refusal, std::nullopt) << r.out;
    } else {
      ASSERT_TRUE(refusal) << r.out;
      // rfind with position 0 matches only at the start, making this a prefix test. Some expected
      // texts stop at an opening parenthesis because the reason after it comes from the system.
      EXPECT_EQ(refusal->rfind(r.want, 0), 0u) << *refusal;
    }
  }
  // The check leaves nothing behind.
  EXPECT_EQ(names(d), (std::vector<std::string>{"arquivo", "pasta"}));
  // The listing above covers the top level only, so a probe file left inside pasta needs its own
  // check.
  EXPECT_TRUE(fs::is_empty(d / "pasta"));
}

TEST(Saida, FramesTakeThePlaceOfTheOutputFolder) {
  // Each file holds novo plus its index, so a placed frame can be told from an older one, which
  // touch() fills with x.
  auto rendered = [](const fs::path& base, int frames) {
    const fs::path p = base / ("cena-" + std::to_string(frames));
    fs::create_directories(p);
    for (int i = 0; i < frames; ++i) std::ofstream(p / frame_name(i)) << "novo" << i;
    return p;
  };
  TempDir dir;
  // A missing folder, and a folder of older frames: afterwards it holds exactly the new ones.
  fs::path temp = rendered(dir.path, 2);
  EXPECT_EQ(place_frames(temp, (dir.path / "saida/").string()), std::nullopt);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(names(dir.path / "saida"), (std::vector<std::string>{"f00000.png", "f00001.png"}));
  // The folder now holds five frames, 0 to 4. Placing three must leave three: the old 3 and 4
  // disappear, and f00002.png changes from x to novo2.
  for (int i = 2; i < 5; ++i) touch(dir.path / "saida" / frame_name(i));
  temp = rendered(dir.path, 3);
  EXPECT_EQ(place_frames(temp, (dir.path / "saida/").string()), std::nullopt);
  EXPECT_EQ(names(dir.path / "saida").size(), 3u);
  EXPECT_EQ(bytes(dir.path / "saida/f00002.png"), "novo2");

  // Another file system: the frames are copied.
  if (fs::is_directory("/dev/shm")) {
    TempDir shm("/dev/shm");
    temp = rendered(shm.path, 4);
    EXPECT_EQ(place_frames(temp, (dir.path / "outra/").string()), std::nullopt);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(names(dir.path / "outra").size(), 4u);
    EXPECT_EQ(bytes(dir.path / "outra/f00003.png"), "novo3");
  }

  // Nowhere to put them: a message, and the frames stay where they were drawn.
  temp = rendered(dir.path, 1);
  const auto failure = place_frames(temp, "/proc/quenzo-animar-teste/");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->rfind("não foi possível pôr os quadros em /proc/quenzo-animar-teste/ (", 0), 0u)
      << *failure;
  // The message has to say where the frames remain, since they are the only copy of the finished
  // drawing.
  EXPECT_NE(failure->find("eles ficaram em " + temp.string()), std::string::npos) << *failure;
  EXPECT_TRUE(fs::exists(temp / "f00000.png"));

  // A folder that gained other files while the frames were drawn is refused, not emptied.
  touch(dir.path / "saida/leia-me.txt");
  // temp is still usable because the failed placement above left it whole. The old frame must also
  // survive, so the refusal has to come before anything is deleted.
  EXPECT_TRUE(place_frames(temp, (dir.path / "saida/").string()));
  EXPECT_TRUE(fs::exists(dir.path / "saida/f00000.png"));
}
