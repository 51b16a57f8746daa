#include "saida.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// Whether a new file can be made in `folder`: tried with a file of our own, removed at once (permission
// bits alone say nothing for the superuser or on a read-only file system).
std::optional<std::string> refuse_writing(const fs::path& folder) {
  std::string probe = (folder / ".quenzo-animar-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    const int e = errno;
    const std::string reason = e == EACCES || e == EPERM ? "sem permissão"
                               : e == EROFS              ? "só leitura"
                               : e == ENOSPC             ? "disco cheio"
                                                         : std::strerror(e);
    return "não é possível gravar em " + folder.string() + " (" + reason + ")";
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refuse_output_file(const std::string& out) {
  const fs::path path(out);
  std::error_code ec;
  if (fs::is_directory(path, ec))
    return "a saída é uma pasta: " + out + " (para gravar os quadros nela, termine o caminho com /)";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) return "a pasta de saída não existe: " + folder.string();
  return refuse_writing(folder);
}

std::optional<std::string> refuse_frame_folder(const std::string& out) {
  fs::path folder = folder_path(out);
  std::error_code ec;
  // The nearest part of the path that exists: the folder itself, or the parent it will be made in.
  while (!fs::exists(fs::symlink_status(folder, ec)) && folder.has_parent_path() &&
         folder.parent_path() != folder)
    folder = folder.parent_path();
  if (!fs::exists(fs::symlink_status(folder, ec))) folder = ".";
  if (!fs::is_directory(folder, ec))
    return "não é possível criar a pasta " + out + ": " + folder.string() + " não é uma pasta";
  return refuse_writing(folder);
}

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
