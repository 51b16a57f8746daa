#include "qv/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <thread>

#include "process_arguments.h"
#include "qv/crypto.h"
#include "qv/json.h"
#include "qv/log.h"
#include "qv/shell/deep_link.h"
#include "qv/xdg.h"

namespace qv::shell {

namespace {

constexpr std::string_view kArea = "instância única";
// A hand-over is a few hundred bytes; more is not ours.
constexpr std::size_t kMaxMessage = 1 << 20;
// How long either side waits for the other before giving up on a stuck peer.
constexpr int kPeerTimeoutSeconds = 2;
// A first instance that has bound its name but not yet listens refuses connections for a moment.
constexpr int kConnectAttempts = 20;

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// The socket's address; false when the path does not fit.
bool address(const std::filesystem::path& path, sockaddr_un& addr, socklen_t& len) {
  const std::string& text = path.native();
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, text.data(), text.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
  return true;
}

// Another account could plant or replace a socket in a folder it can write to: only the user's own,
// private runtime folder will do.
bool private_folder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void set_timeouts(int fd) {
  timeval tv{kPeerTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side (or the limit or the timeout is reached).
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() <= kMaxMessage) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceHandler handler)
      : handler_(std::move(handler)), alive_(std::make_shared<int>(0)) {}

  ~SingleInstancePlugin() override {
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
    if (listener_.joinable()) listener_.join();
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());  // while the lock is still held, so it is ours to remove
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  std::string_view name() const override { return "single-instance"; }

  Status start(App& app) override {
    const std::filesystem::path dir = xdg::runtime_dir();
    if (!private_folder(dir)) return degrade("a pasta de execução não é privada: " + dir.string());
    socket_path_ = single_instance_socket_path(dir, app.identity().identifier);
    sockaddr_un addr{};
    socklen_t len = 0;
    if (!address(socket_path_, addr, len)) return degrade("caminho longo demais: " + socket_path_.string());

    // The lock decides which launch is first. The system drops it with the process, so a crash leaves
    // no stale claim behind, only a socket file that the next first launch removes.
    const std::filesystem::path lock_path = socket_path_.string() + ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.fd < 0) return degrade("lock: " + std::string(std::strerror(errno)));
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return degrade("flock: " + std::string(std::strerror(errno)));
      return hand_over(app, addr, len);
    }

    ::unlink(socket_path_.c_str());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return degrade(std::string("socket: ") + std::strerror(errno));
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
      return degrade(std::string("bind: ") + std::strerror(errno));
    }
    ::chmod(socket_path_.c_str(), 0600);
    if (::listen(fd.fd, 8) != 0) {
      ::unlink(socket_path_.c_str());
      return degrade(std::string("listen: ") + std::strerror(errno));
    }
    lock_fd_ = lock.release();
    listen_fd_ = fd.release();
    std::weak_ptr<int> alive = alive_;
    listener_ = std::thread([this, &app, alive] { accept_loop(app, alive); });
    return {};
  }

 private:
  // The guard cannot work; the app runs all the same, as a lone instance would.
  Status degrade(const std::string& why) {
    log_line(kArea, "sem trava de instância única: " + why);
    return {};
  }

  Status hand_over(App& app, const sockaddr_un& addr, socklen_t len) {
    Fd fd;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
      Fd trial(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (trial.fd < 0) break;
      if (::connect(trial.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        fd.fd = trial.release();
        break;
      }
      // The first launch holds the lock but may not listen yet.
      if (errno != ECONNREFUSED && errno != EAGAIN && errno != ENOENT) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (fd.fd < 0 || !same_user(fd.fd)) {
      // The first launch does not answer (stuck, or something else holds the lock): run without the
      // guard rather than let it keep the app from starting.
      return degrade("a instância em execução não responde");
    }
    set_timeouts(fd.fd);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    const nlohmann::json message = {{"args", process_arguments()},
                                    {"cwd", ec ? std::string() : cwd.string()}};
    if (write_all(fd.fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
      ::shutdown(fd.fd, SHUT_WR);
      (void)read_all(fd.fd);  // the running instance's acknowledgement, or the timeout
    } else {
      log_line(kArea, "a instância em execução não recebeu a chamada");
    }
    // A second launch ends here, whatever the first did with the message.
    app.exit(0);
    return {};
  }

  void accept_loop(App& app, std::weak_ptr<int> alive) {
    while (true) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // shut down
      }
      Fd c(client);
      if (!same_user(c.fd)) continue;
      set_timeouts(c.fd);
      auto text = read_all(c.fd);
      if (!text) continue;
      auto parsed = json::parse(*text);
      if (!parsed || !parsed->is_object()) continue;
      std::vector<std::string> args;
      if (auto list = json::get_array(*parsed, "args")) {
        for (const auto& a : *list) {
          if (a.is_string()) args.push_back(a.get<std::string>());
        }
      }
      std::string cwd = json::get_string(*parsed, "cwd").value_or("");
      (void)write_all(c.fd, "ok\n");
      app.post([this, &app, alive, args = std::move(args), cwd = std::move(cwd)]() mutable {
        if (alive.expired()) return;
        if (handler_) handler_(app, args, std::move(cwd));
        // The later launch's scheme URLs reach the app as one deep-link event.
        deliver_launch_arguments(app, args);
      });
    }
  }

  SecondInstanceHandler handler_;
  std::shared_ptr<int> alive_;  // posted callbacks run only while the plugin lives
  std::filesystem::path socket_path_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::thread listener_;
};

}  // namespace

std::filesystem::path single_instance_socket_path(const std::filesystem::path& runtime_dir,
                                                  std::string_view identifier) {
  std::string id(identifier);
  // The whole path must fit in sun_path; a long identifier is shortened to a digest of itself.
  if (id.size() > 48 || id.find('/') != std::string::npos || id.empty() || id[0] == '.') {
    id = crypto::to_hex(crypto::sha256(identifier)).substr(0, 32);
  }
  return runtime_dir / (id + ".single-instance");
}

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace qv::shell
