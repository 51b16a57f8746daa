// Installing a verified package: unpack it into a fresh folder beside the bundle folder, check it, and
// exchange the two folders in one step; the old bundle is then removed.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "qv/crypto.h"
#include "qv/log.h"
#include "qv/shell/update_client.h"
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
fs::path fresh_folder_for(const fs::path& bundle) {
  return bundle.parent_path() /
         ("." + bundle.filename().string() + std::string(kFreshMark) + unique_suffix());
}

// The bundle folder that fresh_folder_for() named `fresh` after.
std::optional<fs::path> bundle_of_fresh(const fs::path& fresh) {
  const std::string name = fresh.filename().string();
  const std::size_t mark = name.rfind(kFreshMark);
  if (name.size() < 2 || name.front() != '.' || mark == std::string::npos || mark <= 1) return std::nullopt;
  return fresh.parent_path() / name.substr(1, mark - 1);
}

// Gives `folder` and every folder under it the owner's full access, not following links.
void open_up(const fs::path& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() == fs::file_type::directory) open_up(it->path());
  }
}

// What an installation leaves beside the bundle and no longer needs; one that stays is said, since it
// takes room beside the app until someone removes it.
void remove_leftover(const fs::path& folder) {
  if (auto removed = remove_update_folder(folder); !removed)
    log_line("atualização", "não consegui apagar " + folder.string() + ": " + removed.error());
}

fs::path running_executable() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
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

// The bundle's version file holds the version, optionally followed by one line break.
Status bundle_version_matches(const fs::path& bundle, std::string_view version) {
  const fs::path file = bundle / kBundleVersionFile;
  const std::string missing =
      "pacote de atualização inválido: falta o arquivo de versão " + std::string(kBundleVersionFile);
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256) return fail(missing);
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return fail(missing);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text != version) {
    return fail("pacote de atualização inválido: ele traz a versão " + text + ", não a " +
                std::string(version));
  }
  return {};
}

}  // namespace

namespace detail {

Status unpack_update(std::string_view package, const fs::path& into, const UpdaterOptions& options) {
  ReadArchive in;
  WriteDisk out;
  if (!in.a || !out.a) return fail("sem memória para abrir o pacote de atualização");
  archive_read_support_format_tar(in.a);
  archive_read_support_filter_all(in.a);
  if (archive_read_open_memory(in.a, package.data(), package.size()) != ARCHIVE_OK) {
    return fail("pacote de atualização inválido: não é um arquivo tar");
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
      return fail("pacote de atualização inválido: arquivo corrompido");
    if (++entries > options.max_entries) return fail("pacote de atualização inválido: entradas demais");
    const char* raw = archive_entry_pathname(entry);
    const std::string path = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    if (root_entry(path) && type == AE_IFDIR && archive_entry_hardlink(entry) == nullptr) {
      // The folder already exists; the archive's own mode and times for it are not applied.
      if (archive_read_data_skip(in.a) != ARCHIVE_OK)
        return fail("pacote de atualização inválido: arquivo corrompido");
      continue;
    }
    if (!safe_entry_path(path)) return fail("pacote de atualização inválido: caminho fora da pasta: " + path);
    if (const char* hard = archive_entry_hardlink(entry)) {
      if (!safe_entry_path(hard))
        return fail("pacote de atualização inválido: ligação para fora da pasta: " + path);
      archive_entry_set_hardlink(entry, (into / hard).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !safe_link_target(path, target)) {
        return fail("pacote de atualização inválido: ligação para fora da pasta: " + path);
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("pacote de atualização inválido: tipo de arquivo não aceito: " + path);
    }
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      unpacked += static_cast<std::uint64_t>(archive_entry_size(entry));
      if (unpacked > options.max_unpacked_bytes)
        return fail("pacote de atualização grande demais ao desempacotar");
    }
    // No set-user or set-group bits and nothing writable by others, whatever the package says.
    mode_t perm = archive_entry_perm(entry) & 0755;
    // A folder the owner cannot enter or change could not be removed when a later update replaces it.
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_pathname(entry, (into / path).c_str());
    if (archive_write_header(out.a, entry) != ARCHIVE_OK) {
      return fail("não consegui gravar a atualização: " + error_of(out.a));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t written = 0;
    while (true) {
      const int d = archive_read_data_block(in.a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return fail("pacote de atualização inválido: arquivo corrompido");
      written += size;
      // A size the header did not declare still counts.
      if (written > options.max_unpacked_bytes || unpacked + written > options.max_unpacked_bytes * 2) {
        return fail("pacote de atualização grande demais ao desempacotar");
      }
      if (archive_write_data_block(out.a, block, size, offset) != ARCHIVE_OK) {
        return fail("não consegui gravar a atualização: " + error_of(out.a));
      }
    }
    if (archive_write_finish_entry(out.a) != ARCHIVE_OK) {
      return fail("não consegui gravar a atualização: " + error_of(out.a));
    }
  }
  if (archive_write_close(out.a) != ARCHIVE_OK) {
    return fail("não consegui gravar a atualização: " + error_of(out.a));
  }
  return {};
}

}  // namespace detail

Status Updater::unpack_checked(const UpdateRecord& update, std::string_view package, const fs::path& into,
                               const std::string& program) const {
  if (auto ok = detail::unpack_update(package, into, options_); !ok) return ok;
  // A package that would leave no program behind is refused before anything is replaced.
  const fs::path new_program = into / "Contents" / "MacOS" / program;
  struct stat st {};
  if (::lstat(new_program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    return fail("pacote de atualização inválido: falta o programa Contents/MacOS/" + program);
  }
  // The unpacked bundle must be the version that was signed (verify() holds it newer).
  return bundle_version_matches(into, update.version);
}

Status Updater::unpack(const UpdateRecord& update, std::string_view package, const fs::path& into) const {
  if (auto ok = verify(update, package); !ok) return fail(ok.error());
  const std::string program =
      options_.executable_name.empty() ? running_executable().filename().string() : options_.executable_name;
  return unpack_checked(update, package, into, program);
}

Status remove_update_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) return {};
  open_up(folder);
  fs::remove_all(folder, ec);
  if (ec) return fail(ec.message());
  return {};
}

Status Updater::install(const UpdateRecord& update, std::string_view package) const {
  auto installed = install_keeping_previous(update, package);
  if (!installed) return fail(installed.error());
  installed->hold.release();
  remove_previous(installed->previous);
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

Result<InstalledUpdate> Updater::install_keeping_previous(const UpdateRecord& update,
                                                          std::string_view package) const {
  if (auto ok = verify(update, package); !ok) return fail(ok.error());

  const fs::path exe = running_executable();
  fs::path bundle = options_.bundle_dir;
  if (bundle.empty()) {
    // <bundle>/Contents/MacOS/<program>
    const fs::path macos = exe.parent_path();
    if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") {
      return fail("o app não está instalado numa pasta de pacote que possa ser atualizada");
    }
    bundle = macos.parent_path().parent_path();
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
  auto hold = hold_folder(bundle);
  if (!hold) return fail("outra atualização do app ainda está em andamento (" + hold.error() + ")");
  const fs::path fresh = fresh_folder_for(bundle);
  if (::mkdir(fresh.c_str(), 0755) != 0) {
    return fail("não consegui criar a pasta da atualização: " + std::string(std::strerror(errno)));
  }
  if (auto ok = unpack_checked(update, package, fresh, program); !ok) {
    remove_leftover(fresh);
    return fail(ok.error());
  }
  if (auto ok = swap_in(fresh, bundle); !ok) {
    remove_leftover(fresh);
    return fail(ok.error());
  }
  // `fresh` now holds the old bundle.
  return InstalledUpdate{*this, fresh, update.version, std::move(*hold)};
}

}  // namespace qv::shell
