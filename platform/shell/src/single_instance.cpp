#include "qv/shell/single_instance.h"

#include <sys/socket.h>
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

sockaddr_un address(const std::string& name, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, no file, gone when the process is.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return addr;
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
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  std::string_view name() const override { return "single-instance"; }

  Status start(App& app) override {
    const std::string name = single_instance_socket_name(app.identity().identifier);
    socklen_t len = 0;
    const sockaddr_un addr = address(name, len);

    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return degrade(std::string("socket: ") + std::strerror(errno));
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
      if (::listen(fd.fd, 8) != 0) return degrade(std::string("listen: ") + std::strerror(errno));
      listen_fd_ = fd.release();
      std::weak_ptr<int> alive = alive_;
      listener_ = std::thread([this, &app, alive] { accept_loop(app, alive); });
      return {};
    }
    if (errno != EADDRINUSE) return degrade(std::string("bind: ") + std::strerror(errno));
    return hand_over(app, addr, len);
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
      if (errno != ECONNREFUSED && errno != EAGAIN) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (fd.fd < 0 || !same_user(fd.fd)) {
      // Someone else holds our name (another user, or a stuck process): run without the guard rather
      // than let them keep the app from starting.
      return degrade("o nome está ocupado por outro processo");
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
  int listen_fd_ = -1;
  std::thread listener_;
};

}  // namespace

std::string single_instance_socket_name(std::string_view identifier) {
  std::string id(identifier);
  // The abstract name must fit in sun_path; a very long identifier is shortened to a digest of itself.
  if (id.size() > 64) id = crypto::to_hex(crypto::sha256(identifier)).substr(0, 32);
  return id + ".single-instance." + std::to_string(::getuid());
}

std::unique_ptr<Plugin> single_instance_plugin(SecondInstanceHandler on_second_instance) {
  return std::make_unique<SingleInstancePlugin>(std::move(on_second_instance));
}

}  // namespace qv::shell
