// Handing the server page's session to the notch app, withdrawing it, and the five notch commands.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <mutex>
#include <utility>

#include "main_window.h"
#include "navigation.h"
#include "notch_build_settings.h"
#include "notch_p.h"
#include "utf8_text.h"

namespace qv::desktop {
namespace {

constexpr std::size_t kTokenMin = 20;
constexpr std::size_t kTokenMax = 200;
constexpr std::size_t kDeviceNameMax = 50;  // characters
constexpr const char* kDeviceNameFallback = "Mac";
constexpr const char* kMachineInfo = "/etc/machine-info";

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The configured server's origin as "scheme://host[:port]"; nothing without a server.
std::optional<std::string> server_origin(const shell::App& app) {
  auto server = configured_server(app);
  if (!server) return std::nullopt;
  return server->origin().ascii_serialization();
}

bool usable_in_line(std::string_view origin) {
  for (std::size_t i = 0; i < origin.size();) {
    auto c = utf8::decode(origin, i);
    if (!c || utf8::is_white_space(*c) || utf8::is_control(*c)) return false;
  }
  return true;
}

// One value of a systemd environment-style file: double quotes with backslash escapes, single quotes
// taken literally, or bare text with backslash escapes.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote == '\'') {
      if (c == '\'') {
        quote = 0;
      } else {
        out.push_back(c);
      }
    } else if (c == '\\' && i + 1 < value.size()) {
      out.push_back(value[++i]);
    } else if (c == '"') {
      quote = quote == '"' ? 0 : '"';
    } else if (c == '\'' && quote == 0) {
      quote = '\'';
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The name as the page shows it; nothing for text that is not UTF-8 or is empty once cleaned.
std::optional<std::string> cleaned_name(std::string_view raw) {
  if (!utf8::valid(raw)) return std::nullopt;
  const std::string_view trimmed = utf8::trim(raw);
  std::string name;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trimmed.size() && kept < kDeviceNameMax;) {
    const std::size_t start = i;
    const char32_t c = *utf8::decode(trimmed, i);
    if (utf8::is_control(c)) continue;
    name.append(trimmed.substr(start, i - start));
    ++kept;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

std::string read_device_name() {
  if (auto pretty = read_pretty_hostname(kMachineInfo)) {
    if (auto name = cleaned_name(*pretty)) return *name;
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) == 0) {
    if (auto name = cleaned_name(host)) return *name;
  }
  return kDeviceNameFallback;
}

}  // namespace

bool valid_role(std::string_view role) {
  return role == "dono" || role == "pessoa";
}

bool valid_session_token(std::string_view token) {
  const std::string_view long_prefix = kSessionTokenPrefixLong;
  const std::string_view short_prefix = kSessionTokenPrefixShort;
  if (!token.starts_with(long_prefix) && !token.starts_with(short_prefix)) return false;
  if (token.size() < kTokenMin || token.size() > kTokenMax) return false;
  return std::all_of(token.begin(), token.end(), token_char);
}

void request_page_session(NotchAppLink* link) {
  if (link) link->post(eval_session_hook);
}

void eval_session_hook(shell::App& app) {
  if (auto main = app.get_window(kMainWindow)) (void)main->eval(kSessionHookScript);
}

void logout_helper(shell::App& app) {
  auto notch = notch_state(app);
  if (!notch) return;
  send_line(app, "sair");
  notch->session.with_or_die("Notch.session", [](NotchSession& s) {
    s.status = SessionStatus{SessionStatusKind::needs_login, {}};
    s.delivered = false;
    s.origin.reset();
  });
}

std::string clean_device_name(std::string_view raw) {
  return cleaned_name(raw).value_or(kDeviceNameFallback);
}

std::optional<std::string> read_pretty_hostname(const std::filesystem::path& machine_info) {
  std::ifstream in(machine_info, std::ios::binary);
  constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
  std::optional<std::string> found;
  for (std::string line; std::getline(in, line);) {
    // The last assignment wins, as when the file is sourced.
    if (line.starts_with(kKey)) found = unquote(std::string_view(line).substr(kKey.size()));
  }
  return found;
}

std::string device_name() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] { name = read_device_name(); });
  return name;
}

Result<nlohmann::ordered_json> notch_session_request(shell::App& app, std::string_view role) {
  auto notch = notch_detail::notch_or_die(app);
  bool needed = false;
  const bool running = notch->stdin_fd.with_or_die("Notch.stdin", [](int& fd) { return fd >= 0; });
  if (running) {
    const std::optional<std::string> origin = server_origin(app);
    needed = notch->session.with_or_die("Notch.session", [&](NotchSession& s) {
      switch (s.status.kind) {
        case SessionStatusKind::unknown:
          return false;
        case SessionStatusKind::needs_login:
          return true;
        case SessionStatusKind::role:
          // No configured server never matches.
          return !(s.status.role == role && s.delivered && origin && s.origin == origin);
      }
      return true;
    });
  }
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["needed"] = needed;
  answer["deviceName"] = device_name();
  return answer;
}

Result<nlohmann::json> notch_set_session(shell::App& app, std::string_view token, std::string_view role) {
  // Errors never repeat the token, nor say which check failed.
  const std::optional<std::string> origin = server_origin(app);
  if (!origin) return fail("sem servidor");
  if (!valid_role(role)) return fail("sessão inválida");
  if (!valid_session_token(token)) return fail("sessão inválida");
  if (!usable_in_line(*origin)) return fail("sessão inválida");
  auto notch = notch_detail::notch_or_die(app);
  if (!notch->stdin_fd.with_or_die("Notch.stdin", [](int& fd) { return fd >= 0; }))
    return fail("notch desligado");
  std::string line = "sessao ";
  line.append(role).append(" ").append(*origin).append(" ").append(token);
  // Recorded before the line goes out: the notch app's "sessao-ok" answer may be read before this
  // command returns, and must find the session handed over, or the page would be asked again.
  const NotchSession recorded{*origin, SessionStatus{SessionStatusKind::role, std::string(role)}, true};
  const NotchSession before = notch->session.with_or_die(
      "Notch.session", [&](NotchSession& s) { return std::exchange(s, recorded); });
  if (send_line(app, line)) return nullptr;
  // The notch app has ended since the look above: nothing was handed over. What its end reset stays.
  notch->session.with_or_die("Notch.session", [&](NotchSession& s) {
    s.origin = before.origin;
    s.delivered = before.delivered;
    if (s.status.kind == recorded.status.kind && s.status.role == recorded.status.role)
      s.status = before.status;
  });
  return fail("notch desligado");
}

Result<nlohmann::json> notch_logout(shell::App& app) {
  logout_helper(app);
  return nullptr;
}

}  // namespace qv::desktop
