// qv_embed_assets: turns the page folder ui/ into a C++ source with a table of Brotli-compressed files and
// the default window icon, drawn from the logo at 32 x 32.
//
//   qv_embed_assets --ui <folder> --icon <file below the folder> --out <file.cpp>
//
// The output depends only on the folder's contents: keys are sorted, and nothing about the machine, the
// time or the folder's location is written, so every run gives the same bytes. Exit status 0 only when the
// output was written.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <cairo.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "qv/atomic_file.h"
#include "qv/desktop/config/mime_types.h"
#include "qv/result.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kIconSize = 32;
// The pages and their images are a few hundred KiB; a file far past that is a mistake, not a page.
constexpr std::uint64_t kMaxAssetBytes = 64 * 1024 * 1024;

struct File {
  std::string key;
  std::string plain;
  std::string brotli;
  std::string sha256;
};

qv::Result<std::string> brotli_compress(const std::string& plain) {
  // Quality 11 with the default window; the encoder is deterministic for fixed parameters.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;  // the bound overflowed; cannot happen for page-sized files
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return qv::fail("brotli compression failed");
  }
  out.resize(size);
  // Check the round trip here, so a broken table never reaches the program.
  std::string back(plain.size() + 1, '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()), &back_size,
                              reinterpret_cast<std::uint8_t*>(back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != plain.size() || back.compare(0, back_size, plain) != 0) {
    return qv::fail("brotli round trip does not give the file back");
  }
  return out;
}

qv::Result<std::string> sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    return qv::fail("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Reads the PNG with cairo and reduces it to size x size straight RGBA by area averaging in premultiplied
// space (so transparent pixels lend no colour to the edges). Integer arithmetic throughout: the same
// pixels on every machine.
qv::Result<std::vector<std::uint8_t>> draw_icon(const fs::path& png, std::uint32_t size) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    std::string why = cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return qv::fail("cannot read " + png.string() + ": " + why);
  }
  cairo_surface_flush(surface);
  const auto w = static_cast<std::uint64_t>(cairo_image_surface_get_width(surface));
  const auto h = static_cast<std::uint64_t>(cairo_image_surface_get_height(surface));
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (w == 0 || h == 0 || (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)) {
    cairo_surface_destroy(surface);
    return qv::fail(png.string() + ": not a colour image");
  }
  const bool has_alpha = format == CAIRO_FORMAT_ARGB32;

  // Source pixel s spans [s*size, (s+1)*size) and target pixel d spans [d*w, (d+1)*w) on a common grid.
  auto overlap = [](std::uint64_t s, std::uint64_t d, std::uint64_t src_n, std::uint64_t dst_n) {
    const std::uint64_t lo = std::max(s * dst_n, d * src_n);
    const std::uint64_t hi = std::min((s + 1) * dst_n, (d + 1) * src_n);
    return hi > lo ? hi - lo : 0;
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
  for (std::uint64_t dy = 0; dy < size; ++dy) {
    for (std::uint64_t dx = 0; dx < size; ++dx) {
      std::uint64_t sum[4] = {0, 0, 0, 0};  // premultiplied r, g, b and alpha
      for (std::uint64_t sy = dy * h / size; sy < std::min(h, ((dy + 1) * h + size - 1) / size); ++sy) {
        const std::uint64_t wy = overlap(sy, dy, h, size);
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + sy * stride);
        for (std::uint64_t sx = dx * w / size; sx < std::min(w, ((dx + 1) * w + size - 1) / size); ++sx) {
          const std::uint64_t weight = wy * overlap(sx, dx, w, size);
          const std::uint32_t px = row[sx];  // cairo: native-endian 0xAARRGGBB, premultiplied
          sum[0] += weight * ((px >> 16) & 0xff);
          sum[1] += weight * ((px >> 8) & 0xff);
          sum[2] += weight * (px & 0xff);
          sum[3] += weight * (has_alpha ? (px >> 24) : 0xff);
        }
      }
      const std::uint64_t total = w * h;
      std::uint64_t avg[4];
      for (int c = 0; c < 4; ++c) avg[c] = (sum[c] + total / 2) / total;
      std::uint8_t* p = &out[(dy * size + dx) * 4];
      for (int c = 0; c < 3; ++c) {
        p[c] = avg[3] == 0 ? 0
                           : static_cast<std::uint8_t>(
                                 std::min<std::uint64_t>(255, (avg[c] * 255 + avg[3] / 2) / avg[3]));
      }
      p[3] = static_cast<std::uint8_t>(avg[3]);
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

void append_bytes(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += " 0x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
    out += ',';
  }
  out += '\n';
}

// Keys and types come from file names; refuse anything that would need escaping in a string literal.
bool plain_literal(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

std::string generate(const std::vector<File>& files, const std::vector<std::uint8_t>& icon) {
  std::string out =
      "// Generated by qv_embed_assets from the page folder ui/. Do not edit; edit ui/ and rebuild.\n"
      "#include <cstdint>\n\n"
      "#include \"qv/desktop/config/assets.h\"\n\n"
      "namespace qv::desktop {\nnamespace {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out += "\n// " + files[i].key + "\n";
    out += "constexpr std::uint8_t kData" + std::to_string(i) + "[] = {";
    // An empty file still needs one element; its span below stays empty.
    append_bytes(out,
                 files[i].brotli.empty() ? std::string_view("\0", 1) : std::string_view(files[i].brotli));
    out += "};\n";
  }
  out += "\nconstexpr EmbeddedAsset kTable[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    out += "    {\"" + f.key + "\", \"" + std::string(qv::desktop::mime_type_for(f.key)) + "\", {kData" +
           std::to_string(i) + ", " + std::to_string(f.brotli.size()) + "}, " +
           std::to_string(f.plain.size()) + ", \"" + f.sha256 + "\"},\n";
  }
  out += "};\n\n";
  out += "constexpr std::uint8_t kIcon[" + std::to_string(icon.size()) + "] = {";
  append_bytes(out, std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
  out += "};\n\n}  // namespace\n\n";
  out += "EmbeddedAssets embedded_assets() { return EmbeddedAssets{kTable}; }\n\n";
  out += "DefaultIcon default_window_icon() { return DefaultIcon{" + std::to_string(kIconSize) + ", " +
         std::to_string(kIconSize) + ", kIcon}; }\n\n";
  out += "}  // namespace qv::desktop\n";
  return out;
}

qv::Status run(const fs::path& ui, const std::string& icon_name, const fs::path& out_path) {
  std::error_code ec;
  if (!fs::is_directory(ui, ec)) return qv::fail("not a folder: " + ui.string());
  std::vector<File> files;
  for (fs::recursive_directory_iterator it(ui, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    File f;
    f.key = "/" + fs::relative(it->path(), ui, ec).generic_string();
    if (ec) break;
    if (!plain_literal(f.key))
      return qv::fail("file name needs escaping, refusing it: " + it->path().string());
    auto plain = qv::read_file(it->path(), kMaxAssetBytes);
    if (!plain) return qv::fail(plain.error());
    f.plain = std::move(*plain);
    files.push_back(std::move(f));
  }
  if (ec) return qv::fail("cannot list " + ui.string() + ": " + ec.message());
  if (files.empty()) return qv::fail("no files in " + ui.string());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  for (File& f : files) {
    auto compressed = brotli_compress(f.plain);
    if (!compressed) return qv::fail(f.key + ": " + compressed.error());
    f.brotli = std::move(*compressed);
    auto digest = sha256_hex(f.plain);
    if (!digest) return qv::fail(f.key + ": " + digest.error());
    f.sha256 = std::move(*digest);
  }
  if (std::none_of(files.begin(), files.end(), [&](const File& f) { return f.key == "/" + icon_name; })) {
    return qv::fail("the icon " + icon_name + " is not in " + ui.string());
  }
  auto icon = draw_icon(ui / icon_name, kIconSize);
  if (!icon) return qv::fail(icon.error());
  return qv::write_file_atomically(out_path, generate(files, *icon));
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (argc != 7 || !args.count("--ui") || !args.count("--icon") || !args.count("--out")) {
    std::fprintf(stderr,
                 "usage: qv_embed_assets --ui <folder> --icon <file below the folder> --out <file.cpp>\n");
    return 2;
  }
  const qv::Status done = run(args["--ui"], args["--icon"], args["--out"]);
  if (!done) {
    std::fprintf(stderr, "qv_embed_assets: %s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
