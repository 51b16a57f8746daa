// CPU and memory of the real VeskNotch, embedded, against the fake Vesk server: the share of one core the
// process uses over a measuring window in each state, its context switches per second (voluntary and
// involuntary, summed over its threads: how often it wakes up) and its resident memory at the end of each,
// side by side in one table; then what the resident memory is made of (from smaps), by mapping. Run it on a
// display, pinned to one core, and write the load average beside the figures:
//   xvfb-run -a -s "-screen 0 1600x1200x24" taskset -c 7 build-dev/notch/shell/notch_cpu_bench [seconds]
//   [states]
// where states, a comma-separated list of floor, out, in, open, stream, chat, chatlong, chatburst, chathuge,
// list, listlong, voice and voiceheavy, picks the states to measure (all of them when left out; the memory
// breakdown needs open). The floor is not the notch: it is a bare GTK window redrawing an 18 × 18 disc every
// frame (ui_frame_floor), what this machine's display stack costs any window animating a box of the closed
// orb's size. Measured in the same run, it shows how much of the closed notch's figure is the notch's own
// work. States: the closed notch with the orb animating (signed out: the orb shows "offline"), the closed
// notch with the orb at rest (signed in, nothing running), the open panel, and the panel open on the chat tab
// while the answer of the conversation on screen streams at 50 text deltas a second. For the last state a
// second notch is started with the chat tab saved as the panel's tab and a conversation running on the
// server, which the notch follows by itself: the chat tab shows that followed conversation's answer, fed
// by the bench through the conversation's event stream. Voice is never started.
// Long content, each beside the same tab with short content: the chat open on a finished answer of a few
// lines (chat) and of 5,000 markdown list lines, 124 KB (chatlong); a 1 MB answer sent as 10,000 deltas of
// about 100 bytes as fast as the server writes them, then "done" (chatburst: the bench prints how long after
// the last delta the notch fetched the history, which it does when it applies "done" after every delta
// before it, then measures the panel showing that answer); the same with 10 MB in 100,000 deltas
// (chathuge); the conversations tab with 5 and with 5,000
// conversations (list, listlong); the voice tab while the voice page (WebKit's mock microphone) speaks a
// short answer with one tool step and one file (voice) and a heavy page: a 100 KB spoken answer, 1,000 tool
// steps and 20 files (voiceheavy), both sending the voice level every 16 ms. The bench starts the voice
// conversation with a click (XTest) on the big orb. QV_BENCH_NOTCH names another VeskNotch program to measure
// instead.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <nlohmann/json.hpp>

#include "qv/testing/fake_vesk.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// utime + stime of a process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Resident kB by what is mapped: a file's name, or "[heap]", "[stack]", "[anon]" for the rest.
std::vector<std::pair<std::string, long>> resident_by_mapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> kib;
  std::string current = "[anon]";
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode   name"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode, name;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields >> std::ws, name);
      current = name.empty() ? "[anon]" : fs::path(name).filename().string();
      if (current.empty()) current = name;
    } else if (line.starts_with("Rss:")) {
      kib[current] += std::stol(line.substr(4));
    }
  }
  std::vector<std::pair<std::string, long>> out(kib.begin(), kib.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Context switches of all the process's threads so far, voluntary plus involuntary.
long context_switches(pid_t pid) {
  long sum = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) sum += std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) sum += std::stol(line.substr(27));
    }
  }
  return sum;
}

struct Sample {
  double cpu;       // % of one core
  double switches;  // per second
};

Sample measure(pid_t pid, std::chrono::seconds window) {
  const long hz = ::sysconf(_SC_CLK_TCK);
  const long before = cpu_ticks(pid);
  const long switches_before = context_switches(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const long switches_after = context_switches(pid);
  const long after = cpu_ticks(pid);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {100.0 * double(after - before) / double(hz) / elapsed,
          double(switches_after - switches_before) / elapsed};
}

// One VeskNotch in embedded mode, its standard input a pipe, its standard output thrown away, in the
// bench's environment.
class Notch {
 public:
  Notch() {
    int input[2];
    if (::pipe(input) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    // QV_BENCH_NOTCH runs another build of the notch (an older one, to compare) under the same states.
    const char* other = std::getenv("QV_BENCH_NOTCH");
    std::string program = other ? other : QV_VESK_NOTCH, flag = "--embutido";
    char* args[] = {program.data(), flag.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
  }
  Notch(const Notch&) = delete;
  Notch& operator=(const Notch&) = delete;
  // End of input ends the notch; one still busy after 10 s is killed.
  ~Notch() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }

  bool ok() const { return pid_ > 0 && input_ >= 0; }
  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(input_, l.data(), l.size()) < 0) std::perror("write");
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// Pushes text deltas into an event stream at a steady rate until stopped.
// The bare GTK window animating a box, until the object goes.
class Floor {
 public:
  Floor() {
    std::string program = QV_FRAME_FLOOR;
    char* args[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args, environ) != 0) pid_ = -1;
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;
  ~Floor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

class Streamer {
 public:
  Streamer(std::shared_ptr<qv::testing::EventStream> stream, double per_second)
      : stream_(std::move(stream)), thread_([this, per_second] { run(per_second); }) {}
  ~Streamer() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long pushed() const { return pushed_; }

 private:
  void run(double per_second) {
    static const char* const kWords[] = {"O ",    "relatório ", "de ",  "novembro ", "mostra ",
                                         "alta ", "de ",        "12% ", "nas ",      "vendas ",
                                         "e ",    "queda ",     "nos ", "custos ",   "fixos"};
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / per_second));
    auto next = std::chrono::steady_clock::now();
    std::size_t word = 0;
    while (!stopping_) {
      std::string text = kWords[word % std::size(kWords)];
      // A sentence ends every fifteen words and a paragraph every three sentences, as answers do.
      if (word % std::size(kWords) == std::size(kWords) - 1)
        text += (word / std::size(kWords)) % 3 == 2 ? ".\\n\\n" : ". ";
      ++word;
      stream_->push_event(R"({"type":"text_delta","text":")" + text + R"("})");
      ++pushed_;
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  std::shared_ptr<qv::testing::EventStream> stream_;
  std::atomic<bool> stopping_ = false;
  std::atomic<long> pushed_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::chrono::seconds window(argc > 1 ? std::atoi(argv[1]) : 60);
  static const char* const kStates[] = {"floor",    "out",      "in",        "open",     "stream",
                                        "chat",     "chatlong", "chatburst", "chathuge", "list",
                                        "listlong", "voice",    "voiceheavy"};
  std::string all = ",";
  for (const char* name : kStates) all += std::string(name) + ",";
  const std::string picked = argc > 2 ? "," + std::string(argv[2]) + "," : all;
  const auto wanted = [&](const char* name) {
    return picked.find("," + std::string(name) + ",") != std::string::npos;
  };
  std::size_t known = 0;
  for (const char* name : kStates) known += wanted(name) ? std::strlen(name) + 1 : 0;
  if (window.count() <= 0 || known + 1 != picked.size()) {
    std::fprintf(stderr, "usage: notch_cpu_bench [seconds] [%s]\n", all.substr(1, all.size() - 2).c_str());
    return 2;
  }
  char tmpl[] = "/tmp/qv-notch-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  // The bench and the programs it starts keep to private home and settings folders: the fake server's
  // libraries, the notch and the floor window may start a session bus, which records itself in the home.
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  qv::testing::FakeVesk vesk;
  vesk.set_conversations("[]");
  const std::string session = "sessao dono " + vesk.origin() + " vesk_bench_0123456789abcdef";

  struct Row {
    std::string state;
    Sample sample;
    double rss_mib;
  };
  std::vector<Row> rows;
  auto state = [&](pid_t pid, std::string name) {
    const Sample sample = measure(pid, window);
    rows.push_back({std::move(name), sample, double(rss_kib(pid)) / 1024});
  };
  if (wanted("floor")) {
    Floor floor;
    if (!floor.ok()) return 1;
    std::this_thread::sleep_for(3s);
    state(floor.pid(), "floor: a bare GTK window, 18 px box each frame");
  }
  std::vector<std::pair<std::string, long>> mappings;
  if (wanted("out") || wanted("in") || wanted("open")) {
    Notch notch;
    if (!notch.ok()) return 1;
    std::this_thread::sleep_for(3s);
    if (wanted("out")) state(notch.pid(), "closed, signed out (orb \"offline\", animating)");
    notch.send(session);
    std::this_thread::sleep_for(3s);
    if (wanted("in")) state(notch.pid(), "closed, signed in, orb at rest");
    if (wanted("open")) {
      notch.send("open");
      std::this_thread::sleep_for(2s);
      state(notch.pid(), "panel open");
      mappings = resident_by_mapping(notch.pid());
    }
  }

  // The chat tab is the panel's saved tab; "c1" runs on the server, so the signed-in notch follows it
  // (it becomes the conversation on screen) and reads its event stream.
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  vesk.set_conversations(R"([{"sessionId":"c1","title":"Relatório de novembro","updatedAt":)" +
                         std::to_string(now_ms) + R"(,"running":true}])");
  vesk.set_history("c1", R"({"items":[{"id":"h1","kind":"user","text":"Como foi novembro?"}]})");
  auto stream = vesk.stream("c1");
  fs::create_directories(root / "config" / QV_NOTCH_BUNDLE_ID);
  std::ofstream(root / "config" / QV_NOTCH_BUNDLE_ID / "defaults.json", std::ios::trunc)
      << R"({"notch.tab":"chat"})";
  bool streamed = !wanted("stream");
  long pushed = 0;
  if (wanted("stream")) {
    Notch notch;
    if (!notch.ok()) return 1;
    notch.send(session);
    if (stream->wait_for_connections(1, 30s)) {
      notch.send("open");
      Streamer streamer(stream, 50);
      std::this_thread::sleep_for(3s);
      state(notch.pid(), "open on chat, answer streaming 50 tokens/s");
      streamer.stop();
      pushed = streamer.pushed();
      streamed =
          stream->wait_until_written(5s) && stream->open_connections() == 1 && stream->connections() == 1;
    }
    notch.send("quit");
  }

  // The notch that starts next opens on `tab`.
  const auto save_tab = [&](const std::string& tab) {
    std::ofstream(root / "config" / QV_NOTCH_BUNDLE_ID / "defaults.json", std::ios::trunc)
        << nlohmann::json{{"notch.tab", tab}}.dump();
  };
  const auto conversation = [&](const std::string& id, bool running) {
    return nlohmann::json{
        {"sessionId", id}, {"title", "Conversa " + id}, {"updatedAt", now_ms}, {"running", running}};
  };
  const auto history_requests = [&](const std::string& id) {
    return vesk.requests_to("/admin/api/conversations/" + id + "/messages").size();
  };
  // A notch on the chat, following the running conversation `id` until the bench ends its answer with
  // "done" after `deltas`; then the history holds `answer` and the panel opens on it. The seconds from the
  // last delta to the history fetch that "done" causes go to `applied_after` (negative: not within 120 s).
  std::vector<std::string> notes;
  const auto chat_state = [&](const std::string& id, const std::string& answer,
                              const std::vector<std::string>& deltas, const std::string& name) {
    vesk.set_history(id,
                     nlohmann::json{{"items",
                                     {{{"id", id + "-p"}, {"kind", "user"}, {"text", "Como foi novembro?"}},
                                      {{"id", id + "-a"}, {"kind", "assistant"}, {"text", answer}}}}}
                         .dump());
    auto events = vesk.stream(id);
    vesk.set_conversations(nlohmann::json::array({conversation(id, true)}).dump());
    save_tab("chat");
    Notch notch;
    if (!notch.ok()) return false;
    notch.send(session);
    if (!events->wait_for_connections(1, 30s)) return false;
    vesk.set_conversations(nlohmann::json::array({conversation(id, false)}).dump());
    notch.send("open");
    std::this_thread::sleep_for(2s);
    const std::size_t fetched = history_requests(id);
    for (const std::string& d : deltas)
      events->push_event(nlohmann::json{{"type", "text_delta"}, {"text", d}}.dump());
    if (!deltas.empty() && !events->wait_until_written(120s)) return false;
    const auto sent = std::chrono::steady_clock::now();
    events->push_event(R"({"type":"done"})");
    while (history_requests(id) <= fetched && std::chrono::steady_clock::now() - sent < 120s)
      std::this_thread::sleep_for(5ms);
    if (!deltas.empty()) {
      const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      char line[160];
      std::snprintf(line, sizeof line,
                    "%s: %zu deltas; \"done\" applied %s%.2f s after the last delta was written",
                    name.c_str(), deltas.size(), history_requests(id) > fetched ? "" : "NOT within ", after);
      notes.push_back(line);
    }
    std::this_thread::sleep_for(2s);
    state(notch.pid(), name);
    notch.send("quit");
    return true;
  };
  bool content_ok = true;
  if (wanted("chat"))
    content_ok &=
        chat_state("curta", "Vendemos **R$ 184,2 mil** em novembro.\n\nAlta de `12%` sobre outubro.", {},
                   "open on chat, short answer finished");
  if (wanted("chatlong")) {
    std::string list;
    for (int i = 1; i <= 5000; ++i) list += "* item **" + std::to_string(i) + "** _ok_ `c`\n";
    content_ok &= chat_state("longa", list, {}, "open on chat, 124 KB answer finished");
  }
  // `lines` lines of about a hundred bytes, each its own delta, a blank line after every tenth.
  const auto burst = [&](int lines, const std::string& id, const std::string& name) {
    std::vector<std::string> deltas;
    std::string answer;
    for (int i = 1; i <= lines; ++i) {
      std::string d =
          "Linha " + std::to_string(i) + " da resposta com **negrito**, `código` e palavras até cem bytes.";
      d += i % 10 == 0 ? "\n\n" : "\n";
      answer += d;
      deltas.push_back(std::move(d));
    }
    return chat_state(id, answer, deltas, name);
  };
  if (wanted("chatburst")) content_ok &= burst(10000, "enorme", "open on chat, 1 MB answer as 10,000 deltas");
  if (wanted("chathuge"))
    content_ok &= burst(100000, "imensa", "open on chat, 10 MB answer as 100,000 deltas");
  const auto list_state = [&](int count, const std::string& name) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= count; ++i) {
      auto c = conversation("c" + std::to_string(i), false);
      c["updatedAt"] = now_ms - std::int64_t(i) * 60000;
      list.push_back(std::move(c));
    }
    vesk.set_conversations(list.dump());
    save_tab("list");
    Notch notch;
    if (!notch.ok()) return false;
    notch.send(session);
    std::this_thread::sleep_for(3s);
    notch.send("open");
    std::this_thread::sleep_for(3s);
    state(notch.pid(), name);
    notch.send("quit");
    return true;
  };
  if (wanted("list")) content_ok &= list_state(5, "open on conversations, 5");
  if (wanted("listlong")) content_ok &= list_state(5000, "open on conversations, 5,000");

  // The voice tab of a notch whose voice page says `said`, then `tools` tool steps and `files` files, and
  // the voice level every 16 ms; a click on the big orb starts the conversation.
  const auto voice_state = [&](const std::string& said, int tools, int files, const std::string& name) {
    nlohmann::json messages = nlohmann::json::array(
        {{{"type", "state"}, {"state", "speaking"}}, {{"type", "user"}, {"text", "Como foi novembro?"}}});
    for (int i = 1; i <= files; ++i)
      messages.push_back({{"type", "media"},
                          {"sessionId", "v1"},
                          {"filename", "relatorio-" + std::to_string(i) + ".pdf"},
                          {"mimetype", "application/pdf"}});
    messages.push_back({{"type", "assistant"}, {"text", said}});
    for (int i = 1; i <= tools; ++i) {
      messages.push_back({{"type", "tool"}, {"id", "t" + std::to_string(i)}, {"name", "buscar_vendas"}});
      messages.push_back({{"type", "tool"}, {"id", "t" + std::to_string(i)}, {"done", true}});
    }
    vesk.set_voice_page(messages.dump());
    vesk.set_voice_page_repeat(R"([{"type":"level","prob":0.5}])", 16);
    vesk.set_conversations("[]");
    save_tab("voice");
    const std::size_t reports = vesk.voice_reports().size();
    Notch notch;
    if (!notch.ok()) return false;
    notch.send(session);
    std::this_thread::sleep_for(3s);
    notch.send("open");
    std::this_thread::sleep_for(2s);
    // The big orb: 228 points left of the screen's centre, 148 below its top (the open panel's voice tab).
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int x = DisplayWidth(display, DefaultScreen(display)) / 2 - 228;
    XTestFakeMotionEvent(display, -1, x, 148, 0);
    XFlush(display);
    std::this_thread::sleep_for(500ms);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    XCloseDisplay(display);
    const auto posted = [&] {
      const auto all = vesk.voice_reports();
      return std::any_of(all.begin() + std::ptrdiff_t(std::min(reports, all.size())), all.end(),
                         [](const std::string& r) { return r.find("\"posted\"") != std::string::npos; });
    };
    const auto clicked = std::chrono::steady_clock::now();
    while (!posted() && std::chrono::steady_clock::now() - clicked < 30s) std::this_thread::sleep_for(50ms);
    if (!posted()) {
      notes.push_back(name + ": the voice page never posted its messages (the click did not start voice)");
      notch.send("quit");
      return false;
    }
    std::this_thread::sleep_for(3s);
    state(notch.pid(), name);
    notch.send("quit");
    return true;
  };
  if (wanted("voice") || wanted("voiceheavy")) {
    ::setenv("QV_WEB_MOCK_CAPTURE", "1", 1);
    // No session bus: the Keychain's service would put up its prompt for a new keyring over the panel and
    // take the click.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
  }
  if (wanted("voice"))
    content_ok &= voice_state("Vendemos **R$ 184,2 mil** em novembro.", 1, 1, "voice tab, short page");
  if (wanted("voiceheavy")) {
    std::string said;
    while (said.size() < 100000) said += "Uma frase falada da **resposta** com `código` e mais palavras.\n";
    content_ok &= voice_state(said, 1000, 20, "voice tab, heavy page");
  }

  std::printf("%-48s %18s %16s %14s\n", "state", "CPU, % of a core", "switches, 1/s", "resident, MiB");
  for (const Row& r : rows)
    std::printf("%-48s %18.2f %16.0f %14.1f\n", r.state.c_str(), r.sample.cpu, r.sample.switches, r.rss_mib);
  if (!streamed)
    std::printf("the chat's event stream was not followed throughout: the last state measured no answer\n");
  else if (wanted("stream"))
    std::printf("%ld text deltas streamed to the one connection of the chat's conversation\n", pushed);
  for (const std::string& n : notes) std::printf("%s\n", n.c_str());
  if (!content_ok) std::printf("a long-content state could not be set up: its row is missing\n");
  if (!mappings.empty()) std::printf("\nresident memory by mapping, panel open (kB):\n");
  long shown = 0, total = 0;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    total += mappings[i].second;
    if (i < 16) {
      std::printf("  %8ld  %s\n", mappings[i].second, mappings[i].first.c_str());
      shown += mappings[i].second;
    }
  }
  if (!mappings.empty())
    std::printf("  %8ld  (%zu more mappings)\n  %8ld  in all\n", total - shown,
                mappings.size() > 16 ? mappings.size() - 16 : 0, total);

  vesk.stop();
  fs::remove_all(root);
  return streamed && content_ok ? 0 : 1;
}
