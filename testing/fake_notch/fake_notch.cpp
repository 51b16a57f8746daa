// fake_notch: plays the notch app in embedded mode for the desktop app's tests. It speaks the notch side of
// the line protocol over standard input and output and logs what it gets, driven by a script.
//
// Environment:
//   FAKE_NOTCH_LOG     file to append to (one entry a line):
//                        "start <pid>" and then "\t<argument>" for each argument
//                        "recv\t<line>" for every input line, as read (line end removed, trimmed)
//                        "eof" at the end of the input, "exit <status>" before a normal exit
//   FAKE_NOTCH_SCRIPT  file with one command a line, run in order at every start (so a test may change it
//                      between starts); without it the notch app's usual start runs:
//                      "say pronto", "report", "say livre", "serve".
//
// Commands ("#" starts a comment line):
//   say <text>       write <text> and "\n"
//   raw <text>       write <text> with the escapes \n \r \t \\ \xHH decoded, and nothing else
//   session <role>   hold a session of that role from the start, as a notch app that kept its token
//   report           the session report: "sessao-ok <role>" or "precisa-login"
//   wait <word>      read and handle input lines (as serve does) until one whose first word is <word>
//   exit <status>    exit with that status
//   crash            end by SIGKILL, as a crash would
//   linger <ms>      from now on, take <ms> to end whenever it ends (as an app that is slow to close)
//   serve            handle input lines until "quit" or the end of input, then exit 0
// A script that ends without exit, crash or serve serves.
//
// Input lines are handled as the notch app does: "sessao <role> <origin> <token>" adopts the session when
// the role is "dono" or "pessoa", the origin begins with "http" and the token is not empty, then reports;
// "sair" forgets the session and reports; "quit" exits 0; everything else is only logged.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int g_log = -1;
std::string g_role;  // the session held; empty when none
int g_linger_ms = 0;

void write_fd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One entry in one write, so the entries of consecutive runs never mix.
void log_entry(const std::string& entry) {
  if (g_log >= 0) write_fd(g_log, entry + "\n");
}

[[noreturn]] void finish(int status) {
  if (g_linger_ms > 0) {
    const timespec pause{g_linger_ms / 1000, (g_linger_ms % 1000) * 1'000'000L};
    ::nanosleep(&pause, nullptr);
  }
  log_entry("exit " + std::to_string(status));
  std::_Exit(status);
}

void say(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write_fd(STDOUT_FILENO, line);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char e = text[++i];
    if (e == 'n') {
      out.push_back('\n');
    } else if (e == 'r') {
      out.push_back('\r');
    } else if (e == 't') {
      out.push_back('\t');
    } else if (e == 'x' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(e);
    }
  }
  return out;
}

void report() {
  say(g_role.empty() ? "precisa-login" : "sessao-ok " + g_role);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// At most `limit` parts split at runs of blanks; the last part keeps the rest of the line.
std::vector<std::string> split(std::string_view line, std::size_t limit) {
  std::vector<std::string> parts;
  while (!line.empty()) {
    if (parts.size() + 1 == limit) {
      parts.emplace_back(line);
      break;
    }
    const std::size_t blank = line.find(' ');
    parts.emplace_back(line.substr(0, blank));
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  return parts;
}

// Reads one input line; nothing at the end of the input.
std::optional<std::string> read_line() {
  static std::string buffered;
  for (;;) {
    if (auto nl = buffered.find('\n'); nl != std::string::npos) {
      std::string line = buffered.substr(0, nl);
      buffered.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char chunk[4096];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (buffered.empty()) return std::nullopt;
      std::string line;
      line.swap(buffered);
      return line;
    }
    buffered.append(chunk, static_cast<std::size_t>(n));
  }
}

// Handles one input line; answers its first word.
std::string handle(const std::string& raw) {
  const std::string line(trim(raw));
  log_entry("recv\t" + line);
  const auto parts = split(line, 4);
  if (parts.empty()) return {};
  const std::string& word = parts[0];
  if (word == "quit") finish(0);
  if (word == "sessao" && parts.size() == 4 && (parts[1] == "dono" || parts[1] == "pessoa")) {
    const std::string& origin = parts[2];
    const bool http =
        origin.size() >= 4 && (origin.compare(0, 4, "http") == 0 || origin.compare(0, 4, "HTTP") == 0);
    if (http && !parts[3].empty()) g_role = parts[1];
    report();
  } else if (word == "sair") {
    g_role.clear();
    report();
  }
  return word;
}

// Handles input until a line whose first word is `until` (empty: until "quit" or the end of input).
void serve(const std::string& until) {
  while (auto line = read_line()) {
    if (handle(*line) == until && !until.empty()) return;
  }
  log_entry("eof");
  finish(0);
}

std::vector<std::string> script_lines() {
  const char* path = std::getenv("FAKE_NOTCH_SCRIPT");
  if (!path || !*path) return {"say pronto", "report", "say livre", "serve"};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fake_notch: no script at %s\n", path);
    std::_Exit(70);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("FAKE_NOTCH_LOG"); log && *log) {
    g_log = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  std::string start = "start " + std::to_string(::getpid());
  for (int i = 1; i < argc; ++i) start.append("\t").append(argv[i]);
  log_entry(start);

  for (const std::string& command : script_lines()) {
    if (command.empty() || command[0] == '#') continue;
    const std::size_t blank = command.find(' ');
    const std::string verb = command.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : command.substr(blank + 1);
    if (verb == "say") {
      say(arg);
    } else if (verb == "raw") {
      write_fd(STDOUT_FILENO, decode_escapes(arg));
    } else if (verb == "session") {
      g_role = arg;
    } else if (verb == "report") {
      report();
    } else if (verb == "wait") {
      serve(arg);
    } else if (verb == "exit") {
      finish(std::atoi(arg.c_str()));
    } else if (verb == "crash") {
      log_entry("crash");
      ::raise(SIGKILL);
    } else if (verb == "linger") {
      g_linger_ms = std::atoi(arg.c_str());
    } else if (verb == "serve") {
      serve({});
    } else {
      std::fprintf(stderr, "fake_notch: unknown command %s\n", verb.c_str());
      std::_Exit(70);
    }
  }
  serve({});
}
