// The icon the desktop shows for a file: the icon GIO gives it (`standard::icon`) as the icon theme draws
// it at a given size, else the theme's generic file icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qv::sys {

// Unpremultiplied RGBA, row by row, width × height × 4 bytes.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

class FileIcons {
 public:
  virtual ~FileIcons() = default;
  // The file's icon at `size` pixels; none when not even a generic icon resolves (no icon theme).
  std::optional<IconPixels> icon(const std::filesystem::path& file, int size) {
    return icon_impl(file, size);
  }

 protected:
  virtual std::optional<IconPixels> icon_impl(const std::filesystem::path& file, int size) = 0;
};

// For tests: remembers what was asked and answers every file with a square of one colour (none when
// `colour` is empty).
class RecordingFileIcons final : public FileIcons {
 public:
  struct Ask {
    std::filesystem::path file;
    int size = 0;
  };
  std::vector<Ask> asked;
  std::optional<std::uint32_t> colour = 0x4f8fe0ffu;  // RGBA

 protected:
  std::optional<IconPixels> icon_impl(const std::filesystem::path& file, int size) override {
    asked.push_back({file, size});
    if (!colour || size <= 0) return std::nullopt;
    IconPixels px{size, size, {}};
    px.rgba.reserve(static_cast<std::size_t>(size) * size * 4);
    for (int i = 0; i < size * size; ++i)
      for (int shift : {24, 16, 8, 0}) px.rgba.push_back(static_cast<std::uint8_t>(*colour >> shift));
    return px;
  }
};

// GIO's file information and the default GTK icon theme (gtk_init must have run).
std::unique_ptr<FileIcons> make_gtk_file_icons();

}  // namespace qv::sys
