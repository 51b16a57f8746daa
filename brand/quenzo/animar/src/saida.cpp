#include "saida.h"

#include <system_error>

namespace fs = std::filesystem;

namespace qv::quenzo::animar {

namespace {

// The folder path without its trailing slashes ("frames/" → "frames"; "/" stays).
fs::path folder_path(const std::string& out) {
  std::string s = out;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool is_frame_name(const std::string& name) {
  if (name.size() != 10 || name[0] != 'f' || name.compare(6, 4, ".png") != 0) return false;
  for (int i = 1; i < 6; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

std::optional<std::string> refuse_output_folder(const std::string& out) {
  const fs::path path = folder_path(out);
  const std::string refusal =
      "não vou substituir " + out + ": use uma pasta nova, vazia ou só com quadros fNNNNN.png";
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return refusal;
  if (!fs::exists(st)) return std::nullopt;
  if (!fs::is_directory(st)) return refusal;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_frame_name(it->path().filename().string()) || !it->is_regular_file(ec) || it->is_symlink(ec))
      return refusal;
  }
  if (ec) return refusal;
  return std::nullopt;
}

std::optional<std::string> place_frames(const fs::path& pasta, const std::string& out) {
  const fs::path path = folder_path(out);
  // Checked again at the moment of replacing: the folder may have changed while the frames were drawn.
  if (auto refusal = refuse_output_folder(out)) return refusal;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      fs::remove(it->path(), ec);
    // An empty folder is replaced by the rename below; one that cannot be (the current folder) is filled.
    fs::remove(path, ec);
  }
  fs::rename(pasta, path, ec);
  if (!ec) return std::nullopt;

  // The temporary folder often lies on another file system, where a rename cannot work.
  fs::create_directories(path, ec);
  if (!ec) {
    for (fs::directory_iterator it(pasta, ec), end; !ec && it != end; it.increment(ec)) {
      fs::copy_file(it->path(), path / it->path().filename(), fs::copy_options::overwrite_existing, ec);
      if (ec) break;
    }
  }
  if (ec)
    return "não foi possível pôr os quadros em " + out + " (" + ec.message() + "); eles ficaram em " +
           pasta.string();
  fs::remove_all(pasta, ec);
  return std::nullopt;
}

}  // namespace qv::quenzo::animar
