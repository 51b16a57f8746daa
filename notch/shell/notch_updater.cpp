#include "notch_updater.h"

#include <fstream>
#include <system_error>
#include <utility>

#include "build_settings.h"
#include "qv/atomic_file.h"
#include "qv/json.h"
#include "qv/log.h"
#include "qv/semver.h"
#include "qv/shell/update_probation.h"
#include "qv/xdg.h"
#include "retire.h"

namespace qv::notch {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackageName = "package.tar";

std::string answered(long code) {
  return "o servidor respondeu " + std::to_string(code);
}

constexpr std::string_view kDownloadPrefix = "update-";
// The status while the updater checks again by itself because the waiting package is gone.
constexpr std::string_view kVanished = "A atualização baixada sumiu do disco; procurando de novo…";

// A folder that stays would take the user's disk for good: say so.
void discard(const fs::path& folder, std::string_view what = "a atualização") {
  if (auto removed = shell::remove_update_folder(folder); !removed) {
    log_line("notch",
             "não consegui apagar " + std::string(what) + " em " + folder.string() + ": " + removed.error());
  }
}

// Nothing is left at `path` (removed from outside the app: a cache cleaner, the user).
bool gone(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace

bool runs_from_own_bundle(const fs::path& executable) {
  auto bundle = bundle_of(executable);
  if (!bundle || bundle->extension() != ".app") return false;
  // <desktop>.app/Contents/Library/Helpers/<notch>.app: the desktop's helper, updated with the desktop.
  const fs::path helpers = bundle->parent_path();
  const fs::path library = helpers.parent_path();
  return !(helpers.filename() == "Helpers" && library.filename() == "Library" &&
           library.parent_path().filename() == "Contents");
}

std::string bundle_version_of(const fs::path& executable) {
  auto bundle = bundle_of(executable);
  if (!bundle) return "dev";
  std::ifstream in(*bundle / shell::kBundleVersionFile);
  std::string line;
  if (!in || !std::getline(in, line) || line.empty()) return "dev";
  return line;
}

bool counts_as_idle(bool panel_open, VoiceController::State voice, bool live_running, bool uploading) {
  return !panel_open && voice == VoiceController::State::off && !live_running && !uploading;
}

// What the network thread hands back to the main thread.
struct NotchUpdater::Fetched {
  Status status;
  // A quiet check found nothing new: the status stays as it is.
  bool keep_status = false;
  std::optional<shell::UpdateRecord> record;
  std::optional<fs::path> package;
  // The version offered failed here before (it did not start, or its package was refused): not fetched.
  std::string not_fetched;
  // Why, as the log line says it.
  std::string not_fetched_why;
};

NotchUpdater::NotchUpdater(Scheduler& scheduler, sys::UserDefaults& defaults, Options options, Hooks hooks)
    : scheduler_(scheduler), defaults_(defaults), options_(std::move(options)), hooks_(std::move(hooks)) {
  auto_ = defaults_.boolean(kAutoUpdateKey).value_or(true);
}

NotchUpdater::~NotchUpdater() {
  cancel_->cancel();
  if (worker_.joinable()) worker_.join();
  // The app ends without installing: neither the waiting package nor one still on its way is kept.
  if (downloaded_) discard(downloaded_->parent_path());
  std::lock_guard lock(handed_over_mutex_);
  if (handed_over_) discard(handed_over_->path);
}

std::string NotchUpdater::status_text() const {
  switch (status_.kind) {
    case Kind::idle:
      return "Versão " + options_.version;
    case Kind::checking:
      return status_.text.empty() ? "Procurando atualização…" : status_.text;
    case Kind::up_to_date:
      return "Você já está na versão mais nova (" + options_.version + ")";
    case Kind::downloading:
      return "Baixando a versão " + status_.text + "…";
    case Kind::ready:
      return "Versão " + status_.text + " pronta para instalar";
    case Kind::failed:
      return "Não consegui atualizar: " + status_.text;
  }
  return {};
}

void NotchUpdater::set_status(Status status) {
  if (status == status_) return;
  status_ = std::move(status);
  changed.emit();
}

void NotchUpdater::set_auto_update(bool on) {
  defaults_.set_bool(kAutoUpdateKey, on);
  if (on == auto_) return;
  auto_ = on;
  changed.emit();
}

Result<shell::Updater> NotchUpdater::make_updater() const {
  shell::UpdaterOptions updater_options;
  updater_options.target = std::string(kNotchUpdateTarget);
  updater_options.allow_loopback_http = options_.allow_loopback_http;
  updater_options.min_rate = options_.min_rate;
  updater_options.bundle_dir = *bundle_of(options_.executable);
  updater_options.executable_name = std::string(kNotchExecutableName);
  // The server may offer the running version again; an older one is still refused.
  updater_options.accept_same_version = true;
  updater_options.failed_update_file = options_.failed_update_file;
  updater_options.unsaved_failures = options_.unsaved_failures;
  updater_options.probation = options_.probation;
  updater_options.probation_end_fd = options_.probation_end_fd;
  updater_options.after_install_step = options_.after_install_step;
  return shell::Updater::make(options_.origin + "/desktop/{{target}}/{{arch}}/{{current_version}}",
                              options_.pubkey_base64, options_.version, std::move(updater_options));
}

shell::ResumedProbation NotchUpdater::resume_probation() const {
  if (!can_update()) return {};
  auto updater = make_updater();
  if (!updater) return {};
  return shell::resume_probation(*updater, "notch");
}

void NotchUpdater::start() {
  if (started_ || !can_update()) return;
  started_ = true;
  remove_stale_downloads();
  std::weak_ptr<char> alive = alive_;
  scheduler_.post_after(kFirstUpdateCheckDelay, [this, alive] {
    if (alive.lock()) loop_check();
  });
}

void NotchUpdater::remove_stale_downloads() {
  // Another copy of the app that runs alone holds the folder of the package it waits to install.
  std::error_code ec;
  const fs::path cache = fs::canonical(options_.cache_dir, ec);
  if (!ec) {
    for (const shell::HeldFolder& stale : shell::hold_unheld_folders(cache, kDownloadPrefix))
      discard(stale.path);
  }
  shell::remove_update_leftovers(*bundle_of(options_.executable));
}

void NotchUpdater::loop_check() {
  after_check_ = [this] { loop_idle_test(kIdleTestsPerCheck); };
  check();
  // A check that did not start (a newer update already waits) leaves the idle tests to go on at once.
  if (!busy_ && after_check_) {
    auto next = std::move(after_check_);
    after_check_ = nullptr;
    next();
  }
}

void NotchUpdater::loop_idle_test(int left) {
  std::weak_ptr<char> alive = alive_;
  scheduler_.post_after(kIdleTestInterval, [this, alive, left] {
    if (!alive.lock()) return;
    auto_install_if_idle();
    if (left > 1) {
      loop_idle_test(left - 1);
    } else {
      loop_check();
    }
  });
}

void NotchUpdater::check() {
  start_check({});
}

void NotchUpdater::start_check(std::string reason) {
  if (!can_update()) {
    set_status({Kind::failed, "rode o app instalado (.app)"});
    return;
  }
  if (busy_ || (status_.kind == Kind::ready && waiting_is_newer())) return;
  // The running version waits (offered again, never installed by itself): a newer release must still be
  // found, so the server is asked again while `ready` stays and only a newer version changes anything.
  const bool quiet = status_.kind == Kind::ready;
  auto updater = make_updater();
  // A version from which no request address can be formed ends here rather than in "checking" for good.
  if (!updater) {
    if (!quiet) set_status({Kind::failed, updater.error()});
    return;
  }
  updater_ = std::move(*updater);
  busy_ = true;
  if (!quiet) set_status({Kind::checking, std::move(reason)});
  if (worker_.joinable()) worker_.join();

  std::weak_ptr<char> alive = alive_;
  Scheduler* scheduler = &scheduler_;
  auto post = [scheduler, alive, this](std::shared_ptr<Fetched> fetched) {
    scheduler->post([this, alive, fetched] {
      if (alive.lock()) finish(fetched);
    });
  };
  worker_ = std::thread([this, updater = *updater_, cache = options_.cache_dir, cancel = cancel_, post, quiet,
                         min_rate = options_.min_rate] {
    auto failed = [&](std::string text) {
      auto f = std::make_shared<Fetched>();
      f->status = {Kind::failed, std::move(text)};
      post(f);
    };
    // Before a download starts, a quiet check leaves everything as it was, whatever it meets.
    auto nothing_new = [&](Status status) {
      auto f = std::make_shared<Fetched>();
      f->status = std::move(status);
      f->keep_status = quiet;
      post(f);
    };
    auto check_failed = [&](std::string text) { nothing_new({Kind::failed, std::move(text)}); };
    http::Request request;
    request.url = updater.endpoint();
    request.headers.push_back({"Accept", "application/json"});
    request.max_body_bytes = 64 * 1024;
    request.min_rate = min_rate;
    auto response = http::perform(request, cancel);
    if (!response) {
      // The address was checked when the updater was made, so a refusal here is the reply's: one that is
      // not HTTP at all, which has no code: 0.
      if (response.error().kind == http::Error::Kind::invalid_request) return check_failed(answered(0));
      return check_failed(shell::update_network_text(response.error(), "procurar atualização"));
    }
    if (response->status == 204) return nothing_new({Kind::up_to_date, ""});
    if (response->status != 200) return check_failed(answered(response->status));
    auto doc = json::parse(response->body);
    if (!doc) return check_failed(doc.error());
    const auto* version = doc->is_object() && doc->contains("version") ? &(*doc)["version"] : nullptr;
    const auto* url = doc->is_object() && doc->contains("url") ? &(*doc)["url"] : nullptr;
    const auto* signature = doc->is_object() && doc->contains("signature") ? &(*doc)["signature"] : nullptr;
    if (version == nullptr || !version->is_string() || url == nullptr || !url->is_string() ||
        signature == nullptr || !signature->is_string() || !updater.allowed_url(url->get<std::string>())) {
      return check_failed(answered(200));
    }
    shell::UpdateRecord record;
    record.version = version->get<std::string>();
    record.url = url->get<std::string>();
    record.signature = signature->get<std::string>();
    auto offered = parse_semver(record.version);
    // A version that fails here is remembered, and the remembered list must fit what is read back of it.
    if (!offered || record.version.size() > shell::kMaxVersionBytes) return check_failed(answered(200));
    const int order = compare_semver(*offered, updater.current_version());
    // The running version already waits: only a newer one is news.
    if (quiet && order <= 0) return nothing_new({Kind::up_to_date, ""});
    // An older version is a rollback: refused. The same version is offered again.
    if (order < 0) return failed("a versão " + record.version + " é mais antiga que a instalada");
    // A version that failed here would only fail again. One that did not start counts above the running
    // version only; a package refused for what it holds is refused whatever runs.
    if (auto failed = updater.failed_update(record.version);
        failed && (order > 0 || !failed->refused.empty())) {
      if (quiet) return nothing_new({Kind::up_to_date, ""});
      const bool refused = !failed->refused.empty();
      const std::string was_refused = "foi recusada (" + failed->refused + ")";
      auto f = std::make_shared<Fetched>();
      f->status = {Kind::failed, "a versão " + record.version + " " +
                                     (refused ? was_refused : "não conseguiu iniciar neste computador") +
                                     " e não será baixada de novo"};
      f->not_fetched = record.version;
      f->not_fetched_why = refused ? was_refused : "não iniciou neste computador";
      return post(f);
    }
    {
      auto f = std::make_shared<Fetched>();
      f->status = {Kind::downloading, record.version};
      post(f);
    }
    // The download is verified before anything keeps or unpacks it.
    auto package = updater.download(record, cancel);
    if (!package) return failed(package.error());
    std::error_code ec;
    fs::create_directories(cache, ec);
    // The unpacking refuses to write through a link anywhere on its path, so a cache folder reached
    // through one (~/.cache on another disk) is named by its real path.
    const fs::path real_cache = ec ? cache : fs::canonical(cache, ec);
    // Held from its making, so no other copy's start-up sweep takes it for a leftover.
    auto made = ec ? Result<shell::HeldFolder>(fail(ec.message()))
                   : shell::make_held_folder(real_cache, kDownloadPrefix, 0700);
    if (!made) return failed("não consegui guardar a atualização em " + cache.string());
    const fs::path folder = made->path;
    const fs::path file = folder / kPackageName;
    if (auto written = write_file_atomically(file, *package, 0600); !written) {
      discard(folder);
      return failed(written.error());
    }
    // Unpacked once here, so a package that cannot be installed fails now rather than at every idle test.
    const fs::path unpacked = folder / "unpacked";
    fs::create_directory(unpacked, ec);
    if (ec) {
      discard(folder);
      return failed("não consegui guardar a atualização em " + cache.string());
    }
    if (auto ok = updater.unpack(record, *package, unpacked); !ok) {
      discard(folder);
      return failed(ok.error());
    }
    auto f = std::make_shared<Fetched>();
    f->status = {Kind::ready, record.version};
    f->record = std::move(record);
    f->package = file;
    {
      std::lock_guard lock(handed_over_mutex_);
      handed_over_ = std::move(*made);
    }
    post(f);
  });
}

void NotchUpdater::finish(std::shared_ptr<Fetched> fetched) {
  const bool ended = fetched->status.kind != Kind::downloading;
  if (ended) busy_ = false;
  if (!fetched->not_fetched.empty() &&
      std::exchange(not_fetched_logged_, fetched->not_fetched) != fetched->not_fetched)
    log_line("notch", "a versão " + fetched->not_fetched + " " + fetched->not_fetched_why +
                          "; ela não é baixada de novo");
  if (fetched->status.kind == Kind::ready) {
    std::optional<shell::HeldFolder> taken;
    {
      std::lock_guard lock(handed_over_mutex_);
      taken = std::exchange(handed_over_, std::nullopt);
    }
    if (downloaded_ && *downloaded_ != *fetched->package) forget_download();
    downloaded_ = fetched->package;
    if (taken) download_hold_ = std::move(taken->hold);
    record_ = fetched->record;
    changed.emit();
  }
  if (!fetched->keep_status) set_status(fetched->status);
  if (fetched->status.kind == Kind::ready) auto_install_if_idle();
  if (ended && after_check_) {
    auto next = std::move(after_check_);
    after_check_ = nullptr;
    next();
  }
  if (ended && recheck_) start_check(*std::exchange(recheck_, std::nullopt));
}

bool NotchUpdater::waiting_is_newer() const {
  if (!record_ || !updater_) return false;
  auto waiting = parse_semver(record_->version);
  return waiting && compare_semver(*waiting, updater_->current_version()) > 0;
}

void NotchUpdater::auto_install_if_idle() {
  const int before = idle_checks_;
  // The running version again is installed only at the user's word: by itself it would reinstall and
  // relaunch after every check for as long as the server offers it.
  if (!auto_ || !downloaded_ || !waiting_is_newer()) {
    idle_checks_ = 0;
  } else if (hooks_.idle && hooks_.idle()) {
    ++idle_checks_;
  } else {
    idle_checks_ = 0;
  }
  if (idle_checks_ != before) changed.emit();
  if (idle_checks_ > 1) install();
}

void NotchUpdater::forget_download() {
  if (!downloaded_) return;
  discard(downloaded_->parent_path());
  download_hold_.release();
  downloaded_.reset();
  record_.reset();
  changed.emit();
}

void NotchUpdater::install() {
  if (!downloaded_ || !record_ || !updater_) return;
  // The package waited on disk: its signature is checked again before it is unpacked.
  auto package = read_file(*downloaded_, updater_->max_package_bytes());
  if (!package && gone(*downloaded_)) return download_vanished();
  auto installed = package ? updater_->install_keeping_previous(*record_, *package)
                           : Result<shell::InstalledUpdate>(fail(package.error()));
  if (!installed) {
    set_status({Kind::failed, "sem permissão para trocar o app (" + installed.error() + ")"});
    return;
  }
  forget_download();
  if (hooks_.stop_voice) hooks_.stop_voice();
  qv::Status started = hooks_.relaunch ? hooks_.relaunch(*installed) : qv::Status(fail("sem reinício"));
  if (!started) {
    // Nothing would run after quitting: the old version goes back in place, this one keeps running, and
    // the new one is not fetched again.
    const qv::Status back = shell::roll_back(*installed, "notch");
    shell::log_failed_start("notch", *installed, started.error(), back, false);
    std::string text = "não consegui abrir a versão nova (" + started.error() + ")";
    if (!back) text += "; " + back.error();
    set_status({Kind::failed, std::move(text)});
    return;
  }
  // The previous bundle stays, held, until the new version has shown that it runs.
  if (hooks_.terminate) hooks_.terminate();
}

void NotchUpdater::download_vanished() {
  log_line("notch",
           "a atualização baixada sumiu de " + downloaded_->parent_path().string() + "; procurando de novo");
  forget_download();
  // Said at once, and kept while the check runs (a quiet check that is running now is followed by it).
  set_status({Kind::checking, std::string(kVanished)});
  if (busy_) {
    recheck_ = std::string(kVanished);
    return;
  }
  start_check(std::string(kVanished));
}

void report_running(Scheduler& scheduler, shell::StartReport& report, shell::ProbationRecord& record,
                    TimePoint started, Duration probation) {
  report.send();
  if (!record.held()) return;
  record.reported();
  scheduler.post_after(shell::time_until_passed(started, scheduler.now(), probation),
                       [&record] { record.pass(); });
}

std::unique_ptr<NotchUpdater> make_standalone_updater(AppSchedulers schedulers, sys::UserDefaults& defaults,
                                                      const fs::path& executable, NotchUpdater::Hooks hooks,
                                                      shell::FailedUpdates handed) {
  NotchUpdater::Options options;
  options.origin = "https://" + std::string(kUpdateHost);
  options.pubkey_base64 = std::string(kUpdatePubkey);
  options.executable = executable;
  options.version = bundle_version_of(executable);
  options.cache_dir = xdg::cache_home() / std::string(kBundleId) / "updates";
  // In the app's configuration folder, beside its defaults: the app's state, not a cache that may be cleared.
  options.failed_update_file =
      xdg::config_home() / std::string(kBundleId) / std::string(shell::kFailedUpdateFile);
  options.unsaved_failures = std::make_shared<shell::UnsavedFailedUpdates>(std::move(handed));
  // Its waits (30 s, then 300 s between idle tests) are the user's time and go on while the machine
  // sleeps.
  return std::make_unique<NotchUpdater>(schedulers.boottime, defaults, std::move(options), std::move(hooks));
}

}  // namespace qv::notch
