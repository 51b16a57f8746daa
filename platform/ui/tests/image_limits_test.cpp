// Images from outside: the size limits (refused, never scaled) and decoding on the worker thread.
#include <gtest/gtest.h>

#include "qv/manual_scheduler.h"
#include "qv/ui/image_decoder.h"
#include "qv/ui/offscreen.h"

using namespace qv::ui;
using qv::Result;

namespace {

std::string png_bytes(int w, int h) {
  auto img = OffscreenImage::create({double(w), double(h)}, 1, Color::rgb(0.2, 0.5, 0.8));
  EXPECT_TRUE(img);
  // Encoded in memory: a file in the shared temporary folder is rewritten by test shards running beside us.
  auto bytes = img->png();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::string();
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void chunk(std::string& s, const std::string& type, const std::string& data) {
  auto be = [&](std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char((v >> (8 * i)) & 0xff);
  };
  be(std::uint32_t(data.size()));
  const std::size_t from = s.size();
  s += type + data;
  std::uint32_t crc = 0xffffffff;  // CRC-32 of type and data
  for (std::size_t i = from; i < s.size(); ++i) {
    crc ^= std::uint8_t(s[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  be(~crc);
}

// A PNG that declares `w` × `h` pixels and then holds the start of a compressed stream, no more.
std::string declared_png(std::uint32_t w, std::uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8), header;
  for (std::uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) header += char((v >> (8 * i)) & 0xff);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(s, "IHDR", header);
  chunk(s, "IDAT", std::string("\x78\x9c\x63\x60", 4));
  return s;
}

}  // namespace

TEST(ImageLimits, OverTheLimitIsRefusedNotScaled) {
  const ImageLimits small{.max_side = 64, .max_pixels = 2048};
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{1, 1, true}, {64, 32, true}, {32, 64, true}, {65, 1, false}, {1, 65, false}, {64, 33, false}};
  for (const auto& c : cases) {
    auto img = Image::from_untrusted_bytes(span_of(png_bytes(c.w, c.h)), small);
    ASSERT_EQ(bool(img), c.ok) << c.w << " x " << c.h;
    if (img) {
      EXPECT_EQ(img->pixel_width(), c.w) << "kept at its own size";
      EXPECT_EQ(img->pixel_height(), c.h);
    } else {
      EXPECT_NE(img.error().find("over the limit"), std::string::npos) << img.error();
    }
  }
  EXPECT_TRUE(Image::from_bytes(span_of(png_bytes(65, 1)))) << "images of our own have no limit";
}

TEST(ImageLimits, DeclaredSizeIsCheckedBeforeDecoding) {
  // Nothing but a header that claims 100000 × 100000 pixels: refused for its size, not for missing data.
  auto huge = Image::from_untrusted_bytes(span_of(declared_png(100000, 100000)));
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().find("100000 × 100000"), std::string::npos) << huge.error();
  auto wide = Image::from_untrusted_bytes(span_of(declared_png(9000, 10)));
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("over the limit"), std::string::npos) << "8192 pixels a side at most";
  EXPECT_FALSE(Image::from_untrusted_bytes(span_of(std::string("not an image at all"))));
  EXPECT_FALSE(Image::from_untrusted_bytes({}));
}

TEST(ImageDecoder, DecodesOnTheWorkerAndDeliversOnTheSchedulerThread) {
  qv::ManualScheduler sched;
  std::optional<Result<Image>> got;
  std::thread::id delivered_on;
  ImageDecoder::Job late;
  {
    ImageDecoder decoder(sched);
    ImageDecoder::Job dropped =
        decoder.decode(png_bytes(4, 4), [&](Result<Image>) { FAIL() << "cancelled"; });
    dropped.reset();
    ImageDecoder::Job job = decoder.decode(png_bytes(3, 2), [&](Result<Image> r) {
      got = std::move(r);
      delivered_on = std::this_thread::get_id();
    });
    ASSERT_TRUE(sched.run_until([&] { return got.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(*got);
    EXPECT_EQ((*got)->pixel_width(), 3);
    EXPECT_EQ(delivered_on, std::this_thread::get_id());

    got.reset();
    ImageDecoder::Job bad = decoder.decode("garbage", [&](Result<Image> r) { got = std::move(r); });
    ASSERT_TRUE(sched.run_until([&] { return got.has_value(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(*got);

    // A decode whose result is still on its way when the decoder goes delivers nothing.
    got.reset();
    late = decoder.decode(png_bytes(2, 2), [&](Result<Image> r) { got = std::move(r); });
  }
  sched.run_ready();
  EXPECT_FALSE(got.has_value());
}
