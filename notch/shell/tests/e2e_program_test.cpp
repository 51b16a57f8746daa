// The product as a user meets it, end to end: the real desktop program under Xvfb starts the real VeskNotch
// from its bundle, against the fake Vesk server on loopback, driven only by real X input (XTest) and read
// only from outside, as a screen reader reads it (AT-SPI on a private accessibility bus):
//   first run → the server's address typed into the start page → the server's page hands the notch its
//   session → the closed notch shows the signed-in orb → hovering grows it, a click opens the panel on
//   the home tab, whose live card follows an answer the server streams and opens into its detail → the
//   conversations tab: search and resume → the chat tab: type and send, the answer streams, its code block
//   is copied → a file dragged from another window onto the closed notch is swallowed into the drop tab
//   → the voice tab with the server's voice page on WebKit's mock microphone:
//   start (the page captures it), captions, mute, end (the capture ends) → the notch's context menu hides it
//   for an hour → quitting the desktop app ends both programs.
// The programs run on a session bus of the test's own with no services to start, so nothing of the
// machine's login session (its keyring above all) is reached. A screenshot of every step stays in the
// build folder (notch/e2e/<n>_<step>.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine_gui.h"
#include "program_fixture.h"
#include "qv/testing/atspi_reader.h"
#include "qv/testing/drag_source.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/files.h"
#include "x_input.h"

// The X headers come last: their macros (Status, None, ...) clash with names in ours.
#include "gui_helpers.h"

#include <X11/extensions/XTest.h>

namespace qv::notch {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qv::testing::AccessibleNode;
using qv::testing::read_file;
using namespace std::chrono_literals;
using desktop::testing::Program;

const fs::path kOut = fs::path(QV_NOTCH_TEST_OUT) / "e2e";
// Generous: a loaded two-core machine starts two programs and a web engine.
constexpr auto kLimit = 45s;
// The token the fake server's web application hands the notch.
const std::string kToken = "vesk_sessao_de_teste_0123456789";

// A session bus of the test's own that starts no service: the accessibility bus launcher and the tray's
// watcher are started by the test itself.
class OwnSessionBus {
 public:
  explicit OwnSessionBus(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path socket = folder / "bus";
    const fs::path config = folder / "bus.conf";
    std::ofstream(config)
        << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=)"
        << socket.string() << R"(</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
)";
    const std::string config_arg = "--config-file=" + config.string();
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>(config_arg.c_str()),
                     const_cast<gchar*>("--nofork"), nullptr};
    GPid pid = 0;
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                       nullptr, nullptr, &pid, nullptr))
      return;
    pid_ = pid;
    for (int i = 0; i < 200 && !fs::exists(socket); ++i) std::this_thread::sleep_for(25ms);
    address_ = "unix:path=" + socket.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~OwnSessionBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0 && !address_.empty(); }

 private:
  int pid_ = -1;
  std::string address_;
};

// The running children of process `pid` whose command name is `name`.
std::vector<int> children_named(int pid, const std::string& name) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    for (int child = 0; in >> child;) {
      std::string comm = read_file("/proc/" + std::to_string(child) + "/comm");
      if (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (comm == name.substr(0, 15)) out.push_back(child);
    }
  }
  return out;
}

// A process that has not ended (a zombie has).
bool alive(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test process's own GTK stays off the accessibility bus (its bridge would fix the bus the test's
    // reader uses before the test's own is up); the programs it starts join it.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ::unsetenv("NO_AT_BRIDGE");
  }

  EndToEnd() {
    char tmpl[] = "/tmp/qv-e2e-XXXXXX";
    root = ::mkdtemp(tmpl);
    bus = std::make_unique<OwnSessionBus>(root / "dbus");
    a11y = std::make_unique<qv::testing::AccessibilityBus>();
    for (const char* d : {"home", "config", "data", "cache"}) fs::create_directories(root / d);
  }
  ~EndToEnd() override {
    app.reset();
    vesk.stop();
    a11y.reset();
    bus.reset();
    fs::remove_all(root);
  }

  // The desktop app hands its environment on to the notch app, whose voice page then gets WebKit's mock
  // microphone: the machine may have no sound card.
  void start_desktop() {
    app = std::make_unique<Program>(
        std::vector<std::string>{
            "HOME=" + (root / "home").string(), "XDG_CONFIG_HOME=" + (root / "config").string(),
            "XDG_DATA_HOME=" + (root / "data").string(), "XDG_CACHE_HOME=" + (root / "cache").string(),
            desktop::testing::own_runtime_dir(root / "run"), "QV_WEB_MOCK_CAPTURE=1"},
        root / "program.log");
    ASSERT_TRUE(app->started());
  }

  // Waits (running the test's own loop) until `done` holds.
  static bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
    return gui::spin_until(
        [&] {
          if (done()) return true;
          std::this_thread::sleep_for(40ms);
          return false;
        },
        limit);
  }

  int desktop_pid() {
    auto pids = children_named(::getpid(), "qel-vesk-desktop");
    return pids.empty() ? -1 : pids.front();
  }
  int notch_pid() {
    const int desktop = desktop_pid();
    if (desktop < 0) return -1;
    auto pids = children_named(desktop, "VeskNotch");
    return pids.empty() ? -1 : pids.front();
  }

  std::optional<AccessibleNode> find(int pid, const std::string& role, const std::string& name) {
    if (pid < 0) return std::nullopt;
    for (auto& n : a11y->nodes_of(pid))
      if (n.role == role && n.name == name && n.width > 0 && n.height > 0) return n;
    return std::nullopt;
  }
  // Waits until the program shows an object of that role and name on the screen.
  std::optional<AccessibleNode> wait_for(const std::function<int()>& pid, const std::string& role,
                                         const std::string& name, std::chrono::milliseconds limit = kLimit) {
    std::optional<AccessibleNode> found;
    until([&] { return (found = find(pid(), role, name)).has_value(); }, limit);
    return found;
  }
  // Waits until an object of that role and name shows exactly once and stays at one place over a few
  // reads: a finished answer moves from the live line to the history line, and a click must land where
  // the button rests.
  std::optional<AccessibleNode> wait_settled(const std::function<int()>& pid, const std::string& role,
                                             const std::string& name) {
    std::optional<AccessibleNode> last;
    int same = 0;
    until([&] {
      std::optional<AccessibleNode> now;
      int count = 0;
      if (const int p = pid(); p >= 0)
        for (auto& n : a11y->nodes_of(p))
          if (n.role == role && n.name == name && n.width > 0 && n.height > 0) {
            ++count;
            now = n;
          }
      const bool still = count == 1 && last && now->x == last->x && now->y == last->y;
      same = still ? same + 1 : 0;
      last = count == 1 ? now : std::nullopt;
      if (same >= 3) return true;
      std::this_thread::sleep_for(100ms);
      return false;
    });
    return same >= 3 ? last : std::nullopt;
  }
  // An object a screen reader reports as showing (a menu's keeps its place while the menu is closed).
  std::optional<AccessibleNode> showing(int pid, const std::string& role, const std::string& name) {
    if (pid < 0) return std::nullopt;
    for (auto& n : a11y->nodes_of(pid))
      if (n.role == role && n.name == name && n.showing && n.width > 0) return n;
    return std::nullopt;
  }
  std::optional<AccessibleNode> wait_showing(const std::function<int()>& pid, const std::string& role,
                                             const std::string& name) {
    std::optional<AccessibleNode> found;
    until([&] { return (found = showing(pid(), role, name)).has_value(); });
    return found;
  }
  std::string tree(int pid) {
    std::string out;
    if (pid < 0) return "(no process)\n";
    for (const auto& n : a11y->nodes_of(pid))
      out += n.role + "\t" + n.name + "\t" + std::to_string(n.x) + "," + std::to_string(n.y) + " " +
             std::to_string(n.width) + "x" + std::to_string(n.height) + (n.showing ? " showing" : "") + "\n";
    return out;
  }
  std::string diagnostics() {
    return "notch:\n" + tree(notch_pid()) + "program log:\n" + read_file(root / "program.log");
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(gui::xdisplay(), -1, x, y, 0);
    XFlush(gui::xdisplay());
  }
  // Moves there, lets the program see the pointer arrive, and clicks `button`.
  void click(int x, int y, unsigned button = 1) {
    move(x, y);
    gui::spin_for(200);
    XTestFakeButtonEvent(gui::xdisplay(), button, True, 0);
    XTestFakeButtonEvent(gui::xdisplay(), button, False, 0);
    XFlush(gui::xdisplay());
  }
  void click(const AccessibleNode& n, unsigned button = 1) { click(n.mid_x(), n.mid_y(), button); }
  // Clicks a menu's item until `done` holds: a menu takes no click in its first moments on screen.
  bool choose(const AccessibleNode& item, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < end) {
      click(item);
      if (until(done, 3s)) return true;
    }
    return false;
  }

  // Keeps the notch's window above the others, as a window manager does for a window that asks to be kept
  // above; the test's X server has no window manager, and the desktop app raises its window when it
  // shows a page.
  void raise_notch() {
    Display* d = gui::xdisplay();
    Window root_return, parent;
    Window* children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return;
    for (unsigned i = 0; i < n; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) {
        if (std::string(name) == "Qel Vesk Notch") XRaiseWindow(d, children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    XFlush(d);
  }

  void shot(const std::string& step) {
    gui::spin_for(300);  // the last frame reaches the screen
    g_object_unref(gui::screenshot(kOut, std::to_string(++shots) + "_" + step));
  }

  fs::path root;
  std::unique_ptr<OwnSessionBus> bus;
  std::unique_ptr<qv::testing::AccessibilityBus> a11y;
  testing::FakeVesk vesk;
  std::unique_ptr<Program> app;
  int shots = 0;
};

TEST_F(EndToEnd, FromTheFirstRunToQuitting) {
  ASSERT_TRUE(bus->ok());
  ASSERT_TRUE(a11y->ok());
  fs::remove_all(kOut);
  // "Relatório mensal" runs on the server: the notch follows it on its own.
  const double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  vesk.set_conversations(
      json::array(
          {{{"sessionId", "c2"}, {"title", "Relatório mensal"}, {"updatedAt", now_ms}, {"running", true}},
           {{"sessionId", "c1"}, {"title", "Plano de vendas"}, {"updatedAt", now_ms - 3.6e6}},
           {{"sessionId", "c3"}, {"title", "Folha de pagamento"}, {"updatedAt", now_ms - 86.4e6}}})
          .dump());
  vesk.set_history("c1", R"({"items":[{"id":"h1","kind":"user","text":"Qual a meta de dezembro?"},
                                     {"id":"h2","kind":"assistant","text":"A meta é R$ 120 mil."}]})");
  vesk.set_history("c2", R"({"items":[]})");
  auto live = vesk.stream("c2");
  auto chat = vesk.stream("c1");
  vesk.set_voice_page(json::array({
                                      {{"type", "session"}, {"text", "c1"}},
                                      {{"type", "state"}, {"state", "listening"}},
                                      {{"type", "user"}, {"text", "Quanto espaço livre eu tenho?"}},
                                      {{"type", "assistant"}, {"text", "Sobram 40 GB no disco."}},
                                      {{"type", "state"}, {"state", "speaking"}},
                                  })
                          .dump());

  // First run: no settings; the start page asks for the server's address.
  start_desktop();
  auto desktop = [&] { return desktop_pid(); };
  auto notch = [&] { return notch_pid(); };
  const auto connect = wait_for(desktop, "push button", "Conectar");
  ASSERT_TRUE(connect) << tree(desktop_pid()) << read_file(root / "program.log");
  shot("pagina_inicial");
  std::optional<AccessibleNode> field;
  for (const auto& n : a11y->nodes_of(desktop_pid()))
    if (n.role == "entry" && n.width > 0) field = n;
  ASSERT_TRUE(field) << tree(desktop_pid());
  click(*field);
  desktop::testing::x_type(vesk.origin());
  ASSERT_TRUE(until([&] {
    for (const auto& n : a11y->nodes_of(desktop_pid()))
      if (n.role == "entry" && n.text == vesk.origin()) return true;
    return false;
  })) << tree(desktop_pid());
  shot("endereco_digitado");
  click(*connect);

  // The server's page hands the notch its session; the notch then talks to the server with it.
  ASSERT_TRUE(until([&] {
    for (const auto& r : vesk.requests_to("/admin/api/conversations"))
      if (r.header("Authorization") == "Bearer " + kToken) return true;
    return false;
  })) << diagnostics();
  shot("servidor");

  // The closed notch shows the signed-in orb (thinking: it follows the answer running on the server); the
  // pointer over it grows it, a click opens the panel on the home tab.
  const auto closed = wait_for(notch, "panel", "Qel Vesk pensando");
  ASSERT_TRUE(closed) << diagnostics();
  raise_notch();
  shot("notch_conectado");
  move(closed->mid_x(), closed->mid_y());
  std::optional<AccessibleNode> hovered;
  ASSERT_TRUE(until([&] {
    hovered = find(notch_pid(), "panel", "Qel Vesk pensando");
    return hovered && hovered->width > closed->width && hovered->height > closed->height;
  })) << diagnostics();
  shot("notch_sob_o_ponteiro");
  click(*hovered);
  for (const char* tab : {"Início", "Conversas", "Chat", "Arquivo", "Voz"})
    ASSERT_TRUE(wait_for(notch, "push button", tab)) << tab << "\n" << diagnostics();
  // The home tab: the answer the server streams shows on the live card, which opens into the detail.
  ASSERT_TRUE(wait_for(notch, "label", "RECENTES")) << "not on the home tab\n" << diagnostics();
  ASSERT_TRUE(live->wait_for_connections(1, kLimit)) << diagnostics();
  live->push_event(R"({"type":"user","text":"Monta o relatório de novembro"})");
  live->push_event(R"({"type":"tool_call","id":"t1","name":"mcp__planilhas__ler"})");
  live->push_event(R"({"type":"tool_result","id":"t1"})");
  live->push_event(R"({"type":"text_delta","text":"Novembro fechou "})");
  live->push_event(R"({"type":"text_delta","text":"com alta de 12%."})");
  std::optional<AccessibleNode> card;
  ASSERT_TRUE(until([&] {
    card.reset();
    for (auto& n : a11y->nodes_of(notch_pid()))
      if (n.role == "push button" && n.name.starts_with("Relatório mensal") &&
          n.name.find("Novembro fechou com alta de 12%.") != std::string::npos)
        card = n;
    return card.has_value();
  })) << diagnostics();
  shot("inicio_resposta_ao_vivo");
  click(*card);
  const auto back = wait_for(notch, "push button", "Voltar");
  ASSERT_TRUE(back) << diagnostics();
  EXPECT_TRUE(find(notch_pid(), "push button", "Continuar no chat")) << diagnostics();
  EXPECT_TRUE(find(notch_pid(), "label", "Planilhas · ler")) << diagnostics();
  shot("inicio_detalhe");
  live->push_event(R"({"type":"done"})");
  click(*back);
  ASSERT_TRUE(wait_for(notch, "label", "RECENTES")) << diagnostics();

  // The conversations tab: a search narrows the list, a tap resumes the conversation in the chat tab.
  click(*find(notch_pid(), "push button", "Conversas"));
  const auto search = wait_for(notch, "text", "Buscar conversa…");
  ASSERT_TRUE(search) << diagnostics();
  ASSERT_TRUE(wait_for(notch, "label", "Folha de pagamento")) << diagnostics();
  click(*search);
  desktop::testing::x_type("vendas");
  ASSERT_TRUE(until([&] {
    return !find(notch_pid(), "label", "Folha de pagamento") && find(notch_pid(), "label", "Plano de vendas");
  })) << diagnostics();
  shot("conversas_busca");
  const std::size_t history_before = vesk.requests_to("/admin/api/conversations/c1/messages").size();
  click(*find(notch_pid(), "label", "Plano de vendas"));
  ASSERT_TRUE(until([&] {
    return vesk.requests_to("/admin/api/conversations/c1/messages").size() > history_before;
  })) << diagnostics();
  shot("conversas_retomada");

  // The chat tab: a question typed and sent, the answer streamed, its code block copied.
  ASSERT_TRUE(wait_for(notch, "label", "A meta é R$ 120 mil.")) << diagnostics();
  const auto input = wait_for(notch, "text", "Continue a conversa…");
  ASSERT_TRUE(input) << diagnostics();
  click(*input);
  desktop::testing::x_type("mostra a consulta");
  ASSERT_TRUE(until([&] {
    auto field = find(notch_pid(), "text", "Continue a conversa…");
    return field && field->text == "mostra a consulta";
  })) << diagnostics();
  shot("chat_digitado");
  click(*find(notch_pid(), "push button", "Enviar"));
  ASSERT_TRUE(until([&] {
    for (const auto& r : vesk.requests_to("/admin/api/conversations/c1/messages"))
      if (r.method == "POST" && r.body.find("mostra a consulta") != std::string::npos) return true;
    return false;
  })) << diagnostics();
  ASSERT_TRUE(chat->wait_for_connections(1, kLimit)) << diagnostics();
  chat->push_event(R"({"type":"user","text":"mostra a consulta"})");
  chat->push_event(R"({"type":"text_delta","text":"Esta é a consulta:\n\n"})");
  chat->push_event(R"({"type":"text_delta","text":"```sql\nSELECT meta FROM metas WHERE mes = 12;\n```\n"})");
  // The answer shows while it streams; once it is done, the conversation's history holds it as it will
  // for a real server.
  const auto streamed = wait_for(notch, "label", "Esta é a consulta:");
  ASSERT_TRUE(streamed) << diagnostics();
  ASSERT_TRUE(find(notch_pid(), "push button", "Copiar")) << diagnostics();
  shot("chat_resposta");
  vesk.set_history("c1", R"({"items":[{"id":"h1","kind":"user","text":"Qual a meta de dezembro?"},
      {"id":"h2","kind":"assistant","text":"A meta é R$ 120 mil."},
      {"id":"h3","kind":"user","text":"mostra a consulta"},
      {"id":"h4","kind":"assistant",
       "text":"Esta é a consulta:\n\n```sql\nSELECT meta FROM metas WHERE mes = 12;\n```\n"}]})");
  chat->push_event(R"({"type":"done"})");
  const auto copy = wait_settled(notch, "push button", "Copiar");
  ASSERT_TRUE(copy) << diagnostics();
  click(*copy);
  ASSERT_TRUE(wait_for(notch, "push button", "Copiado")) << diagnostics();
  gchar* copied = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(copied, nullptr);
  std::string code = copied;
  g_free(copied);
  while (!code.empty() && code.back() == '\n') code.pop_back();
  EXPECT_EQ(code, "SELECT meta FROM metas WHERE mes = 12;");
  shot("chat_copiado");

  // A file dragged from another window onto the closed notch is swallowed into the drop tab, sent with
  // "Resumir": the upload shows, then the confirmation, then the chat.
  click(300, 900);  // a click outside closes the panel
  ASSERT_TRUE(until([&] { return !find(notch_pid(), "push button", "Início"); })) << diagnostics();
  const fs::path report = root / "home" / "relatório de vendas.txt";
  std::ofstream(report) << "Vendas de novembro: 184 mil.\n";
  gchar* uri = g_filename_to_uri(report.c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  auto source = qv::testing::DragSourceWindow::uris(200, 600, {uri});
  g_free(uri);
  ASSERT_TRUE(until([&] { return gtk_widget_get_mapped(source.window()); }));
  const auto notch_orb = wait_for(notch, "panel", "Resposta pronta");
  ASSERT_TRUE(notch_orb) << diagnostics();
  const auto [sx, sy] = source.centre();
  XTestFakeMotionEvent(gui::xdisplay(), -1, sx, sy, 0);
  XTestFakeButtonEvent(gui::xdisplay(), 1, True, 0);
  for (int i = 1; i <= 20; ++i) {
    move(sx + (notch_orb->mid_x() - sx) * i / 20, sy + (notch_orb->mid_y() - sy) * i / 20);
    gui::spin_for(20);
  }
  // Small moves over the notch, as a hand makes, until it opens on the drop tab.
  for (int i = 0; i < 100 && !find(notch_pid(), "label", "Peguei o arquivo!"); ++i) {
    move(notch_orb->mid_x() + i % 2, notch_orb->mid_y());
    gui::spin_for(50);
  }
  XTestFakeButtonEvent(gui::xdisplay(), 1, False, 0);
  XFlush(gui::xdisplay());
  ASSERT_TRUE(until([&] { return source.drags_ended() == 1; })) << diagnostics();
  const auto summarize = wait_for(notch, "push button", "Resumir");
  ASSERT_TRUE(summarize) << diagnostics();
  EXPECT_TRUE(find(notch_pid(), "label", "Peguei o arquivo!")) << diagnostics();
  shot("arquivo_engolido");
  const std::string send_to = "POST /conversations";
  vesk.hold(send_to);
  click(*summarize);
  ASSERT_TRUE(vesk.wait_until_held(send_to, kLimit)) << diagnostics();
  ASSERT_TRUE(wait_for(notch, "label", "Enviando…")) << diagnostics();
  shot("arquivo_enviando");
  vesk.release(send_to);
  ASSERT_TRUE(wait_for(notch, "label", "O Vesk já está olhando — a resposta chega no Chat."))
      << diagnostics();
  shot("arquivo_confirmado");
  bool carried = false;
  for (const auto& r : vesk.requests_to("/admin/api/conversations"))
    carried |= r.method == "POST" && r.body.find("Resuma este conte") != std::string::npos &&
               r.body.find("Vendas de novembro: 184 mil.") != std::string::npos;
  EXPECT_TRUE(carried) << "the prompt and the file reached the server";
  ASSERT_TRUE(wait_for(notch, "text", "Continue a conversa…")) << diagnostics();
  shot("arquivo_no_chat");

  // The voice tab with the server's voice page: start, the captions follow, mute, end.
  click(*find(notch_pid(), "push button", "Voz"));
  // The resumed conversation is the one the voice would continue.
  const auto start = wait_for(notch, "push button", "Falar nesta conversa");
  ASSERT_TRUE(start) << diagnostics();
  shot("voz");
  click(*start);
  ASSERT_TRUE(wait_for(notch, "label", "Sobram 40 GB no disco.", 60s)) << diagnostics();
  EXPECT_EQ(gui::page_reports(vesk, "loaded").size(), 1u);
  // The page reports its devices before it posts its messages: the notch granted its server's page the
  // microphone (WebKit's mock one, switched on through the environment the desktop app handed on) and
  // refused it the camera.
  EXPECT_EQ(gui::page_reports(vesk, "microphone"), std::vector<json>{json::array({"live"})}) << diagnostics();
  EXPECT_EQ(gui::page_reports(vesk, "microphone-denied"), std::vector<json>{});
  EXPECT_EQ(gui::page_reports(vesk, "camera-denied"), std::vector<json>{"NotAllowedError"});
  EXPECT_NE(read_file(root / "program.log").find("web: microfone e câmera simulados (QV_WEB_MOCK_CAPTURE=1)"),
            std::string::npos)
      << "the notch says when it runs on the mock devices";
  shot("voz_legendas");
  const auto mute = wait_for(notch, "push button", "Mutar");
  ASSERT_TRUE(mute) << diagnostics();
  click(*mute);
  ASSERT_TRUE(wait_for(notch, "push button", "Ouvir")) << diagnostics();
  ASSERT_TRUE(until([&] { return !gui::page_reports(vesk, "mute").empty(); })) << diagnostics();
  EXPECT_EQ(gui::page_reports(vesk, "mute"), std::vector<json>{true});
  shot("voz_mudo");
  click(*find(notch_pid(), "push button", "Encerrar"));
  ASSERT_TRUE(until([&] { return !gui::page_reports(vesk, "close").empty(); })) << diagnostics();
  // Ending the conversation ended the page's microphone track.
  EXPECT_EQ(gui::page_reports(vesk, "close"), std::vector<json>{json::array({"ended"})});
  ASSERT_TRUE(wait_for(notch, "push button", "Falar nesta conversa")) << diagnostics();
  shot("voz_encerrada");

  // The context menu hides the notch for an hour: its window leaves the screen.
  // The small orb at the top, named after its state (the answer is done by now).
  std::optional<AccessibleNode> orb;
  for (const auto& n : a11y->nodes_of(notch_pid()))
    if (n.role == "panel" && !n.name.empty() && n.width > 0 && n.width < 60 && n.y < 40) orb = n;
  ASSERT_TRUE(orb) << diagnostics();
  click(*orb, 3);
  const auto hide = wait_for(notch, "menu item", "Esconder por 1 hora");
  ASSERT_TRUE(hide) << diagnostics();
  shot("menu_do_notch");
  ASSERT_TRUE(choose(*hide, [&] {
    for (const auto& n : a11y->nodes_of(notch_pid()))
      if (n.role == "frame" && n.name == "Qel Vesk Notch" && n.showing) return false;
    return true;
  })) << diagnostics();
  EXPECT_GT(notch_pid(), 0) << "hiding is not quitting";
  shot("notch_escondido");

  // "Sair do Qel Vesk" from the desktop app's menu ends the desktop app, and the notch with it.
  const int notch_process = notch_pid();
  // Its menu bar shows when Alt alone is pressed over its window.
  const auto page = wait_for(desktop, "document web", "Vesk");
  ASSERT_TRUE(page) << tree(desktop_pid());
  move(page->mid_x(), page->mid_y());
  gui::spin_for(200);
  const KeyCode alt = XKeysymToKeycode(gui::xdisplay(), XK_Alt_L);
  XTestFakeKeyEvent(gui::xdisplay(), alt, True, 0);
  XTestFakeKeyEvent(gui::xdisplay(), alt, False, 0);
  XFlush(gui::xdisplay());
  const auto menu = wait_showing(desktop, "menu", "Qel Vesk");
  ASSERT_TRUE(menu) << tree(desktop_pid());
  ASSERT_TRUE(choose(*menu, [&] {
    return showing(desktop_pid(), "menu item", "Sair do Qel Vesk").has_value();
  })) << tree(desktop_pid());
  const auto quit = wait_showing(desktop, "menu item", "Sair do Qel Vesk");
  ASSERT_TRUE(quit) << tree(desktop_pid());
  shot("menu_do_app");
  ASSERT_TRUE(choose(*quit, [&] { return !app->running(); }));
  const auto status = app->wait_exit(kLimit);
  ASSERT_TRUE(status) << "the desktop app did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(root / "program.log");
  EXPECT_TRUE(until([&] { return !alive(notch_process); })) << "the notch outlived the desktop app";
  shot("fim");
  EXPECT_EQ(read_file(root / "program.log").find(kToken), std::string::npos) << "the token reached a log";
  EXPECT_EQ(read_file(root / "program.log").find("o auxiliar saiu; reiniciando"), std::string::npos)
      << "the notch ended on its own on the way";
}

}  // namespace
}  // namespace qv::notch
