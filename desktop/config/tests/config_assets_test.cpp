// The embedded page table against the files in ui/, the asset scheme's fallback rules, corrupt entries,
// and the default window icon against the logo.
#include <brotli/encode.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv/desktop/config/assets.h"

namespace fs = std::filesystem;
using qv::desktop::AssetStore;
using qv::desktop::EmbeddedAsset;
using qv::desktop::EmbeddedAssets;

namespace {

// Tests the page store against two kinds of table: the compiled-in one, compared byte for byte
// with the files under QV_UI_DIR, and small ones made here for fallback paths and damaged entries.
// The expected bytes and digests are computed from the files, not read from the table under test.
// A lookup with get takes an exact key and gives an empty optional on a miss, while resolve tries
// fallbacks that end at "/index.html" and fails if that page is absent. The last tests cover media
// types and the window icon, which is compared with the logo by mean colour.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives two lower-case hex digits per byte, so 32 digest bytes become 64 characters. The "%02x"
// keeps the leading zero of small bytes, and buf has room for two digits and the terminator.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

// size goes in as the capacity of out and comes back as the number of bytes written, which is why
// out is cut down to it afterwards. Without the resize the entry would carry unused trailing
// bytes.
std::vector<std::uint8_t> compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A table made in the test, so fallback rules can be checked with pages that ui/ does not have (yet).
struct FixtureTable {
  struct File {
    std::string key;
    std::string plain;
    std::vector<std::uint8_t> brotli;
  };
  // Owns the text and compressed bytes that entries refers to. A copied fixture would have entries
  // that still point into the original, so use it in place.
  std::vector<File> files;
  std::vector<EmbeddedAsset> entries;

  // Works in two passes because push_back may reallocate files and move its elements, which would
  // leave views into their strings dangling. Entries are made only once files has stopped growing.
  // Sorting first gives the same key order that the compiled table is checked for.
  explicit FixtureTable(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) files.push_back({k, "contents of " + k, compress("contents of " + k)});
    for (const auto& f : files) {
      entries.push_back({f.key, qv::desktop::mime_type_for(f.key), f.brotli, f.plain.size(), "00"});
    }
  }
  // The result only views entries, so the fixture has to live as long as a store built from it.
  EmbeddedAssets assets() const { return EmbeddedAssets{entries}; }
};

TEST(ConfigEmbeddedAssetsTest, TableHoldsEveryFileOfThePageFolderAndGivesItBackExactly) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(QV_UI_DIR)) {
    // Builds the key form used by the table: a leading slash, then the path relative to the
    // folder. generic_string gives forward slashes on every platform, so a file a.html in docs
    // becomes "/docs/a.html".
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), QV_UI_DIR).generic_string());
  }
  // With an empty folder and an empty table, the comparisons below would pass without checking a
  // single file.
  ASSERT_FALSE(on_disk.empty());

  const AssetStore store(qv::desktop::embedded_assets());
  const auto keys = store.keys();
  // Order is checked by itself, since the set comparison that follows discards it.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), on_disk);

  for (const std::string& key : on_disk) {
    SCOPED_TRACE(key);
    // The leading slash has to go: joining a path with an absolute one drops the left side, so the
    // file would be looked up at the root of the disk.
    const std::string file = slurp(fs::path(QV_UI_DIR) / key.substr(1));
    auto asset = store.get(key);
    // The result has two layers: an error means the entry could not be read, an empty optional
    // means there is no such key. Both are ruled out before the double dereference.
    ASSERT_TRUE(asset.ok()) << asset.error();
    ASSERT_TRUE(asset->has_value());
    const qv::desktop::Asset& a = **asset;
    EXPECT_EQ(a.key, key);
    EXPECT_EQ(a.bytes, file);
    EXPECT_EQ(a.sha256, sha256_hex(file));
    EXPECT_EQ(a.mime_type, qv::desktop::mime_type_for(key));
  }
}

TEST(ConfigEmbeddedAssetsTest, StartPageAndLogoAreThere) {
  const AssetStore store(qv::desktop::embedded_assets());
  // The two pages and their logo, nothing else.
  const auto keys = store.keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.end()),
            (std::vector<std::string>{"/config.html", "/icon.png", "/index.html"}));
  auto config = store.get("/config.html");
  ASSERT_TRUE(config.ok() && config->has_value());
  EXPECT_EQ((*config)->mime_type, "text/html");

  auto index = store.get("/index.html");
  ASSERT_TRUE(index.ok() && index->has_value());
  EXPECT_EQ((*index)->mime_type, "text/html");

  auto logo = store.get("/icon.png");
  ASSERT_TRUE(logo.ok() && logo->has_value());
  const std::string& png = (*logo)->bytes;
  EXPECT_EQ((*logo)->mime_type, "image/png");
  // Signature, then IHDR: width, height, bit depth 8, colour type 6 (RGBA), interlace 0.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // After the 8-byte signature come a 4-byte chunk length and the 4-byte type, so the type is at
  // 12 and the chunk's data starts at 16. With 13 data bytes and a 4-byte checksum that makes 8 +
  // 4 + 4 + 13 + 4 = 33 bytes, the least size asked for above.
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Reads a big-endian number. Each byte goes through uint8_t first, because a signed char of 0x80
  // or more would widen with its upper bits set. The bytes 00 00 01 00 give 1 << 8 = 256.
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  EXPECT_EQ(png[28], 0);
}

TEST(ConfigEmbeddedAssetsTest, LookupIsExactAndMissingKeysGiveNothing) {
  const AssetStore store(qv::desktop::embedded_assets());
  // Several of these, such as "index.html", "" and "/", do lead to the start page through resolve.
  // get applies none of those rules and reports a miss as success with no value, not as an error.
  for (const char* key :
       {"index.html", "/INDEX.html", "/index.htm", "/index.html/", "", "/", "/missing.png"}) {
    SCOPED_TRACE(key);
    auto asset = store.get(key);
    ASSERT_TRUE(asset.ok());
    EXPECT_FALSE(asset->has_value());
  }
  EXPECT_TRUE(store.script_csp_hashes().empty());
  EXPECT_TRUE(store.style_csp_hashes().empty());
}

TEST(ConfigAssetResolverTest, FallbackRules) {
  const FixtureTable table({"/config.html", "/icon.png", "/index.html", "/docs/index.html", "/guide.html"});
  const AssetStore store(table.assets());
  struct Case {
    const char* path;
    const char* key;
  };
  // Two of the encoded paths, traced: "/docs%2F" decodes to "/docs/" and ends at
  // "/docs/index.html" like the plain form, while "/%2Fconfig" decodes to "//config", which
  // matches no key and so gets the start page.
  const Case cases[] = {
      {"", "/index.html"},  // empty path means the start page
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},  // without the leading slash
      {"config", "/config.html"},     // ".html" added
      {"/config", "/config.html"},
      {"/config.html", "/config.html"},
      {"/icon.png", "/icon.png"},
      {"/docs", "/docs/index.html"},  // "/index.html" added
      {"/docs/", "/docs/index.html"},
      {"/guide", "/guide.html"},
      {"/missing", "/index.html"},  // nothing matches: the start page
      {"/missing.html", "/index.html"},
      {"/missing/index.html", "/index.html"},
      {"/Config.html", "/index.html"},        // keys compare exactly
      {"/config?from=tray", "/config.html"},  // query and fragment are not part of the key
      {"/icon.png#top", "/icon.png"},
      {"/?x=1", "/index.html"},
      {"/conf%69g", "/config.html"},  // percent-encoded as the URL carries it
      {"/%2Fconfig", "/index.html"},
      {"/config%", "/index.html"},  // a stray "%" is kept as it is
      {"/docs%2F", "/docs/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = store.resolve(c.path);
    ASSERT_TRUE(asset.ok()) << asset.error();
    EXPECT_EQ(asset->key, c.key);
    // Each fixture file contains its own key, so the bytes prove which file was served,
    // independently of the key reported.
    EXPECT_EQ(asset->bytes, std::string("contents of ") + c.key);
    EXPECT_EQ(asset->mime_type, qv::desktop::mime_type_for(c.key));
  }
}

TEST(ConfigAssetResolverTest, CompiledTableServesTheStartPageForUnknownPaths) {
  for (const char* path : {"", "/", "/nothing-here", "/settings/"}) {
    SCOPED_TRACE(path);
    auto asset = qv::desktop::resolve_asset(path);
    ASSERT_TRUE(asset.ok()) << asset.error();
    EXPECT_EQ(asset->key, "/index.html");
    EXPECT_EQ(asset->bytes, slurp(fs::path(QV_UI_DIR) / "index.html"));
  }
  auto logo = qv::desktop::resolve_asset("/icon.png");
  ASSERT_TRUE(logo.ok());
  EXPECT_EQ(logo->key, "/icon.png");
}

TEST(ConfigAssetResolverTest, CorruptEntriesFailInsteadOfServingWrongBytes) {
  const std::string plain = "<!doctype html><p>ok</p>";
  const std::vector<std::uint8_t> good = compress(plain);
  const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};
  // The first half of a valid stream: it starts out as proper brotli and ends too early, unlike
  // garbage, which is wrong from the start.
  const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  struct Case {
    const char* what;
    // A view of one of the vectors above, which therefore have to stay alive and unchanged while
    // the cases run.
    std::span<const std::uint8_t> data;
    std::size_t plain_size;
  };
  // The text is 24 bytes long, so the first two cases record 23 and 25. The compressed data is
  // intact there, and only the comparison with the recorded length can reveal the mismatch.
  const Case cases[] = {
      {"recorded length too small", good, plain.size() - 1},
      {"recorded length too large", good, plain.size() + 1},
      {"not brotli at all", garbage, plain.size()},
      {"cut short", truncated, plain.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EmbeddedAsset entry{"/index.html", "text/html", c.data, c.plain_size, ""};
    const AssetStore store(EmbeddedAssets{std::span<const EmbeddedAsset>(&entry, 1)});
    EXPECT_FALSE(store.get("/index.html").ok());
    // An unknown path falls back to the start page, which is the damaged entry. Its error has to
    // come through and must not be treated as one more miss.
    EXPECT_FALSE(store.resolve("/anything").ok());
  }
  // The counterpart: the same compressed bytes with the right length are accepted, so the failures
  // above come from the altered field and not from how the entry is set up.
  const EmbeddedAsset fine{"/index.html", "text/html", good, plain.size(), ""};
  // The store is a temporary that is gone after this statement, while the asset is read below, so
  // an asset must not depend on its store staying alive.
  auto asset = AssetStore(EmbeddedAssets{std::span<const EmbeddedAsset>(&fine, 1)}).get("/index.html");
  ASSERT_TRUE(asset.ok() && asset->has_value());
  EXPECT_EQ((*asset)->bytes, plain);
}

TEST(ConfigAssetResolverTest, ShellCallbackServesBytesAndType) {
  const FixtureTable table({"/config.html", "/index.html"});
  // The shared_ptr passed in is the only one, so the callback itself has to keep the store alive
  // for the later calls.
  const qv::shell::AssetResolver resolve =
      qv::desktop::asset_resolver(std::make_shared<const AssetStore>(table.assets()));
  auto page = resolve("/config");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->bytes, "contents of /config.html");
  EXPECT_EQ(page->mime_type, "text/html");
  auto fallback = resolve("/nope.png");
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(fallback->bytes, "contents of /index.html");

  const FixtureTable no_start({"/config.html"});
  EXPECT_FALSE(qv::desktop::asset_resolver(std::make_shared<const AssetStore>(no_start.assets()))("/x").ok());
}

TEST(ConfigAssetResolverTest, TableWithoutStartPageFailsForUnknownPaths) {
  const FixtureTable table({"/config.html"});
  const AssetStore store(table.assets());
  EXPECT_TRUE(store.resolve("/config").ok());
  EXPECT_FALSE(store.resolve("/elsewhere").ok());
  // "/" has no page of its own. It needs "/index.html" just as an unknown path does, so it fails
  // here too.
  EXPECT_FALSE(store.resolve("/").ok());
}

TEST(ConfigMimeTypeTest, ByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // Only the text after the last dot counts, so "archive.tar.gz" is looked up as "gz", which is
  // not in the table. A name that begins with its only dot, like ".html", still counts as having
  // that extension.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/icon.png", "image/png"},
      {"/a/logo.SVG", "image/svg+xml"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/.html", "text/html"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::desktop::mime_type_for(c.name), c.type) << c.name;
}

TEST(ConfigDefaultIconTest, IsTheLogoAt32By32RawRgba) {
  const auto icon = qv::desktop::default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows follow each other without padding, four bytes per pixel with alpha last. Pixel (16, 4)
  // has its alpha at (4 * 32 + 16) * 4 + 3 = 579.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  // Rounded corners: transparent; the middle of the square: opaque.
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 4), 255);
  EXPECT_EQ(alpha(4, 16), 255);

  // Area averaging keeps the picture's mean: compare the premultiplied means of the icon and of the logo,
  // decoded here by cairo independently of the build tool.
  cairo_surface_t* logo = cairo_image_surface_create_from_png((fs::path(QV_UI_DIR) / "icon.png").c_str());
  // On failure cairo returns a surface in an error state rather than null, so the status is the
  // thing to test before its size and data are used.
  ASSERT_EQ(cairo_surface_status(logo), CAIRO_STATUS_SUCCESS);
  const int w = cairo_image_surface_get_width(logo), h = cairo_image_surface_get_height(logo);
  const int stride = cairo_image_surface_get_stride(logo);
  const unsigned char* data = cairo_image_surface_get_data(logo);
  double logo_mean[4] = {0, 0, 0, 0};
  for (int y = 0; y < h; ++y) {
    // Rows are stride bytes apart, which may be more than w * 4. Cairo keeps a pixel as one
    // native-endian 32-bit number with alpha in the top byte, then red, green and blue, so shifts
    // are right on any byte order where byte offsets would not be.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      logo_mean[0] += (row[x] >> 16) & 0xff;
      logo_mean[1] += (row[x] >> 8) & 0xff;
      logo_mean[2] += row[x] & 0xff;
      logo_mean[3] += row[x] >> 24;
    }
  }
  // The pixel data belongs to the surface, so this can come only after the sums are complete.
  cairo_surface_destroy(logo);
  double icon_mean[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const double a = icon.rgba[i * 4 + 3];
    // Cairo's colours are already multiplied by alpha and the icon's are not, so they are scaled
    // here to be comparable. A red of 200 at alpha 128 adds 200 * 128 / 255, about 100.4.
    for (int c = 0; c < 3; ++c) icon_mean[c] += icon.rgba[i * 4 + c] * a / 255.0;
    icon_mean[3] += a;
  }
  for (int c = 0; c < 4; ++c) {
    // 1024 is the icon's 32 * 32 pixels. The two means may differ by one step out of 255, which
    // leaves room for rounding to 8 bits on either side.
    EXPECT_NEAR(icon_mean[c] / 1024.0, logo_mean[c] / (w * h), 1.0) << "channel " << c;
  }
}

}  // namespace
