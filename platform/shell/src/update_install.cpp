// Installing a verified package: unpack it into a fresh folder beside the bundle folder, check it, and
// exchange the two folders in one step; the old bundle is then removed.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "qv/atomic_file.h"
#include "qv/crypto.h"
#include "qv/log.h"
#include "qv/shell/folder_hold.h"
#include "qv/shell/update_client.h"
#include "qv/shell/update_probation.h"
#include "update_install_p.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
};
struct WriteDisk {
  archive* a = archive_write_disk_new();
  ~WriteDisk() { archive_write_free(a); }
};

// Splits a relative path at "/" into its parts, dropping "." and empty parts.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// An entry's own path: relative, without "..", and not empty.
bool safe_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  auto parts = parts_of(path);
  if (parts.empty()) return false;
  for (std::string_view p : parts) {
    if (p == "..") return false;
  }
  return true;
}

// The archive's entry for the folder it was made from ("tar -C <bundle> -czf <package> ." writes "./"
// first): it stands for the unpacking folder itself.
bool root_entry(std::string_view path) {
  return path == "." || path == "./";
}

// A symbolic link's target stays inside the unpacked folder. ".." is allowed only at the start of the
// target: after a name, the name could itself be a link and ".." would then climb from where it points.
bool safe_link_target(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto dir = parts_of(entry_path);
  dir.pop_back();  // the link's own name
  bool named = false;
  for (std::string_view p : parts_of(target)) {
    if (p == "..") {
      if (named || dir.empty()) return false;
      dir.pop_back();
    } else {
      named = true;
    }
  }
  return true;
}

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "erro desconhecido";
}

std::string unique_suffix() {
  auto bytes = crypto::random_bytes(6);
  return bytes ? crypto::to_hex(*bytes) : std::to_string(::getpid());
}

constexpr std::string_view kFreshMark = ".update-";

// Beside the bundle "<name>": ".<name>.update-<random>", where an update is unpacked and, once swapped in,
// the old bundle stays until it is removed.
std::string fresh_prefix_for(const fs::path& bundle) {
  return "." + bundle.filename().string() + std::string(kFreshMark);
}

// The bundle folder whose fresh folder (named by fresh_prefix_for()) is `fresh`.
std::optional<fs::path> bundle_of_fresh(const fs::path& fresh) {
  const std::string name = fresh.filename().string();
  const std::size_t mark = name.rfind(kFreshMark);
  if (name.size() < 2 || name.front() != '.' || mark == std::string::npos || mark <= 1) return std::nullopt;
  return fresh.parent_path() / name.substr(1, mark - 1);
}

// What an installation leaves beside the bundle and no longer needs; one that stays is said, since it
// takes room beside the app until someone removes it.
void remove_leftover(const fs::path& folder, detail::Owners owners = detail::Owners::any) {
  if (auto removed = detail::remove_update_folder(folder, nullptr, owners); !removed)
    log_line("atualização", "não consegui apagar " + folder.string() + ": " + removed.error());
}

fs::path running_executable() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

// The bundle folder of a program at <bundle>/Contents/MacOS/<program>.
std::optional<fs::path> bundle_holding(const fs::path& program) {
  const fs::path macos = program.parent_path();
  if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") return std::nullopt;
  return macos.parent_path().parent_path();
}

// The bundle folder that updates replace: the one given, else the one that holds the running program.
std::optional<fs::path> given_or_running_bundle(const fs::path& given) {
  if (!given.empty()) return given;
  return bundle_holding(running_executable());
}

// Exchanges two folders in one step; where the file system cannot, moves the old one aside first and
// puts it back when the new one cannot take its place.
Status swap_in(const fs::path& fresh, const fs::path& bundle) {
  if (::syscall(SYS_renameat2, AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS)
    return fail(std::string("não consegui trocar o app: ") + std::strerror(errno));
  const fs::path aside =
      bundle.parent_path() / ("." + bundle.filename().string() + ".old-" + unique_suffix());
  if (::rename(bundle.c_str(), aside.c_str()) != 0)
    return fail(std::string("não consegui trocar o app: ") + std::strerror(errno));
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    const int err = errno;
    (void)::rename(aside.c_str(), bundle.c_str());
    return fail(std::string("não consegui trocar o app: ") + std::strerror(err));
  }
  // The caller removes what is left at `fresh`: move the old bundle there.
  if (::rename(aside.c_str(), fresh.c_str()) != 0)
    log_line("atualização", "versão antiga ficou em " + aside.string());
  return {};
}

// A package refused for what it holds.
Unexpected<detail::UnpackError> refuse(std::string text) {
  return fail(detail::UnpackError{std::move(text), true});
}

// The program a package must bring: a regular file that its owner may run.
detail::Unpacked program_present(const fs::path& bundle, const std::string& program) {
  const std::string name = "Contents/MacOS/" + program;
  struct stat st {};
  if (::lstat((bundle / name).c_str(), &st) != 0)
    return refuse("pacote de atualização inválido: falta o programa " + name);
  if (!S_ISREG(st.st_mode))
    return refuse("pacote de atualização inválido: " + name + " não é um arquivo de programa");
  if ((st.st_mode & S_IXUSR) == 0) {
    return refuse("pacote de atualização inválido: o programa " + name + " não tem permissão de execução");
  }
  return {};
}

// The bundle's version file holds the version, optionally followed by one line break.
detail::Unpacked bundle_version_matches(const fs::path& bundle, std::string_view version) {
  const fs::path file = bundle / kBundleVersionFile;
  const std::string missing =
      "pacote de atualização inválido: falta o arquivo de versão " + std::string(kBundleVersionFile);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256) return refuse(missing);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return refuse(missing);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text != version) {
    return refuse("pacote de atualização inválido: ele traz a versão " + text + ", não a " +
                  std::string(version));
  }
  return {};
}

}  // namespace

namespace detail {

Unpacked unpack_update(std::string_view package, const fs::path& into, const UpdaterOptions& options) {
  ReadArchive in;
  WriteDisk out;
  if (!in.a || !out.a) return fail(UnpackError{"sem memória para abrir o pacote de atualização", false});
  archive_read_support_format_tar(in.a);
  archive_read_support_filter_all(in.a);
  if (archive_read_open_memory(in.a, package.data(), package.size()) != ARCHIVE_OK) {
    return refuse("pacote de atualização inválido: não é um arquivo tar");
  }
  // The checks below refuse a bad entry before anything is written, so a bad package is refused as a
  // whole; libarchive also refuses to write through a link or with "..", as a second line.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  archive_entry* entry = nullptr;
  while (true) {
    const int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return refuse("pacote de atualização inválido: arquivo corrompido");
    if (++entries > options.max_entries) return refuse("pacote de atualização inválido: entradas demais");
    const char* raw = archive_entry_pathname(entry);
    const std::string path = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    if (root_entry(path) && type == AE_IFDIR && archive_entry_hardlink(entry) == nullptr) {
      // The folder already exists; the archive's own mode and times for it are not applied.
      if (archive_read_data_skip(in.a) != ARCHIVE_OK)
        return refuse("pacote de atualização inválido: arquivo corrompido");
      continue;
    }
    if (!safe_entry_path(path))
      return refuse("pacote de atualização inválido: caminho fora da pasta: " + path);
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!safe_entry_path(hard))
        return refuse("pacote de atualização inválido: ligação para fora da pasta: " + path);
      archive_entry_set_hardlink(entry, (into / hard).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !safe_link_target(path, target)) {
        return refuse("pacote de atualização inválido: ligação para fora da pasta: " + path);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refuse("pacote de atualização inválido: tipo de arquivo não aceito: " + path);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      unpacked += static_cast<std::uint64_t>(archive_entry_size(entry));
      if (unpacked > options.max_unpacked_bytes)
        return refuse("pacote de atualização grande demais ao desempacotar");
    }
    // No set-user or set-group bits and nothing writable by others, whatever the package says.
    mode_t perm = archive_entry_perm(entry) & 0755;
    // A folder the owner cannot enter or change could not be removed when a later update replaces it.
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, (into / path).c_str());
    if (archive_write_header(out.a, entry) != ARCHIVE_OK) {
      return fail(UnpackError{"não consegui gravar a atualização: " + error_of(out.a), false});
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t written = 0;
    while (true) {
      const int d = archive_read_data_block(in.a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return refuse("pacote de atualização inválido: arquivo corrompido");
      written += size;
      // A size the header did not declare still counts.
      if (written > options.max_unpacked_bytes || unpacked + written > options.max_unpacked_bytes * 2) {
        return refuse("pacote de atualização grande demais ao desempacotar");
      }
      if (archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK) {
        return fail(UnpackError{"não consegui gravar a atualização: " + error_of(out.a), false});
      }
    }
    if (archive_write_finish_entry(out.a) != ARCHIVE_OK) {
      return fail(UnpackError{"não consegui gravar a atualização: " + error_of(out.a), false});
    }
  }
  if (archive_write_close(out.a) != ARCHIVE_OK) {
    return fail(UnpackError{"não consegui gravar a atualização: " + error_of(out.a), false});
  }
  return {};
}

}  // namespace detail

namespace {

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// What the removal needs to know of a file: its type and mode, and the mount it lies on. The mount's id
// counts beside the device: a folder bind-mounted from the same file system has the same device.
struct Look {
  mode_t mode = 0;
  uid_t uid = 0;
  dev_t dev = 0;
  std::optional<std::uint64_t> mount;
  bool same_place(const Look& other) const {
    return dev == other.dev && (!mount || !other.mount || *mount == *other.mount);
  }
};

// `name` in `dir` (or `dir` itself for an empty name), not following a link; errno is left on failure.
std::optional<Look> look_at(int dir, const char* name) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_TYPE | STATX_MODE | STATX_UID | STATX_MNT_ID, &sx) != 0)
    return std::nullopt;
  Look look;
  look.mode = sx.stx_mode;
  look.uid = sx.stx_uid;
  look.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if (sx.stx_mask & STATX_MNT_ID) look.mount = sx.stx_mnt_id;
  return look;
}

// Removes a folder by descriptor: every folder is opened relative to the one that holds it without
// following a link, so a folder swapped for a link while the walk runs is removed as a link and never
// entered or opened up; modes are changed on the descriptor; and nothing on another mount is touched.
class FolderRemoval {
 public:
  FolderRemoval(Look home, const detail::RemovalProbe& probe, detail::Owners owners)
      : home_(home), probe_(probe), owners_(owners) {}

  // Removes everything in the open folder `dir`, shown as `path`.
  void empty(int dir, const fs::path& path) {
    std::vector<std::string> names;
    {
      const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
      DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
      if (listing == nullptr) {
        if (copy >= 0) ::close(copy);
        return stayed(path, errno);
      }
      errno = 0;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      const int err = errno;
      ::closedir(listing);
      if (err != 0) return stayed(path, err);
    }
    for (const std::string& name : names) remove_entry(dir, name.c_str(), path / name);
  }

  // Removes `name` in `dir` (shown as `path`) with all it holds.
  void remove_entry(int dir, const char* name, const fs::path& path) {
    auto look = look_at(dir, name);
    if (!look) {
      if (errno != ENOENT) stayed(path, errno);
      return;
    }
    if (!S_ISDIR(look->mode)) return unlink(dir, name, path, 0);
    if (!look->same_place(home_)) return mount_left(path);
    if (probe_) probe_(path);
    Fd sub = open_folder(dir, name, path);
    if (!sub) return;
    empty(sub.get(), path);
    unlink(dir, name, path, AT_REMOVEDIR);
  }

  // Opens the folder `name` in `dir` for emptying, with the owner's full access. Nothing when it is no
  // folder any more (it is then removed as what it is), lies on another mount or cannot be opened.
  Fd open_folder(int dir, const char* name, const fs::path& path) {
    Fd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd && errno == EACCES) fd = open_unreadable(dir, name, path);
    if (!fd) {
      if (errno == ELOOP || errno == ENOTDIR) {
        unlink(dir, name, path, 0);
      } else if (errno != ENOENT && errno != 0) {
        stayed(path, errno);
      }
      return Fd();
    }
    auto look = look_at(fd.get(), "");
    if (!look) {
      stayed(path, errno);
      return Fd();
    }
    if (!look->same_place(home_)) {
      mount_left(path);
      return Fd();
    }
    if (!may_take(*look, path)) return Fd();
    // Unpacked by an older version, which kept the package's modes: without the owner's write or search
    // bit nothing in it could go. A failure (another account's folder) shows when its entries stay.
    if ((look->mode & S_IRWXU) != S_IRWXU) (void)::fchmod(fd.get(), (look->mode & 07777) | S_IRWXU);
    return fd;
  }

  Status result() const {
    if (stayed_.empty()) return {};
    std::string text;
    for (std::size_t i = 0; i < stayed_.size() && i < 3; ++i) text += (i ? "; " : "") + stayed_[i];
    if (stayed_.size() > 3) text += "; e mais " + std::to_string(stayed_.size() - 3);
    return fail(text);
  }

  void stayed(const fs::path& path, int err) { stayed_.push_back(path.string() + ": " + std::strerror(err)); }
  void mount_left(const fs::path& path) {
    stayed_.push_back(path.string() + ": ponto de montagem, deixado como está");
  }

 private:
  // A folder without the owner's read bit cannot be opened for reading: its mode is changed through a
  // path-only descriptor (by its /proc/self/fd link, which names exactly that folder), then it is opened
  // through that descriptor. errno is left for the caller when it still cannot be opened.
  Fd open_unreadable(int dir, const char* name, const fs::path& path) {
    Fd pinned(::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!pinned) return Fd();
    auto look = look_at(pinned.get(), "");
    if (!look) return Fd();
    if (!look->same_place(home_)) {
      errno = 0;
      mount_left(path);
      return Fd();
    }
    if (!may_take(*look, path)) {
      errno = 0;
      return Fd();
    }
    const std::string self = "/proc/self/fd/" + std::to_string(pinned.get());
    if (::chmod(self.c_str(), (look->mode & 07777) | S_IRWXU) != 0) {
      errno = EACCES;
      return Fd();
    }
    return Fd(::openat(pinned.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Checked on what was opened, before its mode changes or anything in it goes: a folder swapped in by
  // name after a sweep held the one it found is not taken either.
  bool may_take(const Look& look, const fs::path& path) {
    if (owners_ == detail::Owners::any || look.uid == ::geteuid()) return true;
    stayed_.push_back(path.string() + ": pertence a outra conta");
    return false;
  }

  void unlink(int dir, const char* name, const fs::path& path, int flags) {
    if (::unlinkat(dir, name, flags) != 0 && errno != ENOENT) stayed(path, errno);
  }

  Look home_;
  const detail::RemovalProbe& probe_;
  detail::Owners owners_;
  std::vector<std::string> stayed_;
};

}  // namespace

namespace detail {

Status remove_update_folder(const fs::path& given, const RemovalProbe& probe, Owners owners) {
  // "a/b/" names the folder b too.
  const fs::path folder = given.has_filename() ? given : given.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..")
    return fail(given.string() + ": não é uma pasta removível");
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  // The way to the folder may pass through links (a cache folder on another disk); the folder itself and
  // everything in it are never followed.
  Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) {
    if (errno == ENOENT) return {};
    return fail(parent.string() + ": " + std::strerror(errno));
  }
  auto parent_look = look_at(parent_fd.get(), "");
  if (!parent_look) return fail(parent.string() + ": " + std::strerror(errno));
  // The walk stays on the mount where the folder is named: a mount placed at the folder itself is not
  // emptied either.
  FolderRemoval removal(*parent_look, probe, owners);
  removal.remove_entry(parent_fd.get(), name.c_str(), folder);
  return removal.result();
}

}  // namespace detail

Status Updater::unpack_checked(const UpdateRecord& update, std::string_view package, const fs::path& into,
                               const std::string& program) const {
  detail::Unpacked unpacked = detail::unpack_update(package, into, options_);
  // A package that would leave no program behind is refused before anything is replaced, and the unpacked
  // bundle must be the version that was signed (verify() holds it newer).
  if (unpacked) unpacked = program_present(into, program);
  if (unpacked) unpacked = bundle_version_matches(into, update.version);
  if (unpacked) return {};
  const detail::UnpackError& error = unpacked.error();
  // The signature holds, so the same bytes would come again and be refused again: not fetched again.
  if (error.refused) {
    // An updater that remembers nowhere keeps it for the run without a word.
    if (auto remembered = remember_refused(update.version, error.text);
        !remembered && !options_.failed_update_file.empty())
      log_line("atualização",
               "não consegui guardar a versão " + update.version + ", recusada: " + remembered.error());
  }
  return fail(error.text);
}

std::string Updater::program_name() const {
  return options_.executable_name.empty() ? running_executable().filename().string()
                                          : options_.executable_name;
}

Status Updater::unpack(const UpdateRecord& update, std::string_view package, const fs::path& into) const {
  if (auto ok = verify(update, package); !ok) return fail(ok.error());
  return unpack_checked(update, package, into, program_name());
}

Status remove_update_folder(const fs::path& folder) {
  return detail::remove_update_folder(folder, nullptr, detail::Owners::any);
}

void remove_update_leftovers(const fs::path& bundle_dir) {
  const std::optional<fs::path> bundle = given_or_running_bundle(bundle_dir);
  if (!bundle) return;
  std::error_code ec;
  fs::path real = fs::canonical(*bundle, ec);
  // A bundle that is gone (moved to the Trash by a copy that retired it) leaves its leftovers beside
  // where it was.
  const bool bundle_gone = ec == std::errc::no_such_file_or_directory;
  if (bundle_gone) real = fs::canonical(bundle->parent_path(), ec) / bundle->filename();
  if (ec) return;
  std::vector<std::string> not_held;
  for (const HeldFolder& leftover :
       hold_unheld_folders(real.parent_path(), fresh_prefix_for(real), &not_held)) {
    const fs::path record = probation_record_of(leftover.path);
    // The previous version of one whose probation has not ended is the only one known to run, unless
    // the bundle it would come back in place of is gone (a retired copy): then nothing can use it. Only
    // this account's record counts, as only it counts at start.
    struct stat st {};
    if (::lstat(record.c_str(), &st) == 0 && st.st_uid == ::geteuid()) {
      if (!bundle_gone) continue;
      (void)::unlink(record.c_str());
    }
    remove_leftover(leftover.path, detail::Owners::own);
  }
  for (const std::string& why : not_held) log_line("atualização", "não consegui apagar " + why);
}

std::optional<fs::path> Updater::bundle_folder() const {
  const std::optional<fs::path> bundle = given_or_running_bundle(options_.bundle_dir);
  if (!bundle) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(*bundle, ec);
  if (ec) return std::nullopt;
  return real;
}

Status Updater::install(const UpdateRecord& update, std::string_view package) const {
  auto installed = install_keeping_previous(update, package);
  if (!installed) return fail(installed.error());
  keep_installed(*installed);
  return {};
}

void Updater::remove_previous(const fs::path& previous) {
  remove_leftover(previous);
}

Status Updater::put_back(const fs::path& previous) const {
  // Not from the running executable: once swapped, a program of the old bundle runs from inside `previous`.
  std::optional<fs::path> bundle = options_.bundle_dir;
  if (bundle->empty()) bundle = bundle_of_fresh(previous);
  if (!bundle) return fail("pasta da versão anterior não reconhecida: " + previous.string());
  std::error_code ec;
  const fs::path real = fs::canonical(*bundle, ec);
  if (ec) return fail("pasta do app não encontrada: " + ec.message());
  if (auto ok = swap_in(previous, real); !ok) return ok;
  remove_leftover(previous);
  return {};
}

fs::path Updater::program_for(const fs::path& previous) const {
  // Not from the running executable, as put_back() says.
  std::optional<fs::path> bundle = options_.bundle_dir;
  if (bundle->empty()) bundle = bundle_of_fresh(previous);
  if (!bundle) return running_executable();
  return *bundle / "Contents/MacOS" / program_name();
}

Result<InstalledUpdate> Updater::install_keeping_previous(const UpdateRecord& update,
                                                          std::string_view package) const {
  if (auto ok = verify(update, package); !ok) return fail(ok.error());

  const fs::path exe = running_executable();
  fs::path bundle = options_.bundle_dir;
  if (bundle.empty()) {
    auto holding = bundle_holding(exe);
    if (!holding) return fail("o app não está instalado numa pasta de pacote que possa ser atualizada");
    bundle = *holding;
  }
  const std::string program =
      options_.executable_name.empty() ? exe.filename().string() : options_.executable_name;
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) return fail("pasta do app não encontrada: " + bundle.string());
  // Without links on the way, so the unpacking's refusal to write through links concerns the package only.
  bundle = fs::canonical(bundle, ec);
  if (ec) return fail("pasta do app não encontrada: " + ec.message());
  const fs::path parent = bundle.parent_path();
  if (::access(parent.c_str(), W_OK) != 0 || ::access(bundle.c_str(), W_OK) != 0) {
    return fail("sem permissão para gravar em " + parent.string() +
                "; atualize o app com a conta que o instalou");
  }

  // Held from before the exchange: the hold follows the old bundle to where the exchange puts it, so no
  // sweep of leftovers takes it while the new version is on probation.
  auto hold = try_hold_folder(bundle);
  if (!hold) {
    // Nothing but an installation on its way holds the bundle folder.
    if (hold.error().held_elsewhere())
      return fail("outra atualização do app ainda está em andamento (" + hold.error().text + ")");
    return fail("não consegui abrir a pasta do app: " + hold.error().text);
  }
  const auto step_done = [this] {
    if (options_.after_install_step) options_.after_install_step();
  };
  // Held until the exchange, so the start-up sweep of another running copy leaves it alone.
  auto made = make_held_folder(parent, fresh_prefix_for(bundle), 0755, options_.folder_lock_wait);
  if (!made) return fail("não consegui criar a pasta da atualização: " + made.error());
  const fs::path fresh = made->path;
  step_done();
  if (auto ok = unpack_checked(update, package, fresh, program); !ok) {
    remove_leftover(fresh);
    return fail(ok.error());
  }
  step_done();
  // Before the exchange: from the exchange on, a kill of this process leaves the new version in place with
  // nothing watching it, and the next start finishes its probation from this record. A kill before the
  // exchange leaves the record beside the unpacked new version, which the next start tells apart
  // (resume_probation()).
  const fs::path record = probation_record_of(fresh);
  if (auto written = write_file_atomically(record, update.version + "\n", 0600); !written)
    log_line("atualização", "não consegui gravar o registro do período de teste: " + written.error());
  step_done();
  if (auto ok = swap_in(fresh, bundle); !ok) {
    (void)::unlink(record.c_str());
    remove_leftover(fresh);
    return fail(ok.error());
  }
  // `fresh` now holds the old bundle.
  step_done();
  return InstalledUpdate{*this, fresh, update.version, std::move(*hold)};
}

}  // namespace qv::shell
