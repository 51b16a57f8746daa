// Pages that must not reach the app, in the real engine under Xvfb: each tries every command of the
// command table and the notification interface, with the arguments that would make the command act.
//   - the server's own page, posting to the bridge's channel with a wrong invoke key;
//   - a sub-frame of the server's page with an origin of its own (a sandboxed frame), through its bridge
//     and by posting to the channel with a guessed key and the server page's address;
//   - the former server's page after a switch of server, and a page of an origin that was never the
//     server, each in the main window (put there by the test past the navigation policy, which would send
//     them to the browser, so the permission tables alone decide).
//   - the server's page itself, reading the key through a toJSON getter and loading a video embed as its
//     top document;
//   - a key that one of the server's documents held (read by the test from the bridge script the engine
//     got, standing in for a leak), used by the server's next document.
// None reaches the dispatcher, nothing happens (no browser, no notification, no settings change, no new
// window), and the app keeps answering its server's page. Leaves a screenshot per scene in the build
// folder (desktop_gui_hostile_*.png), not in the tree.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "gui_fixture.h"
#include "prefs.h"
#include "qv/testing/fake_peer.h"
#include "server_address.h"
#include "state.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;
using qv::testing::FakePeer;
using qv::testing::RecordedRequest;
using qv::testing::Reply;

// Arguments that pass each command's own checks, so a call that got through would act.
nlohmann::json acting_calls(const std::string& other_origin) {
  nlohmann::json calls = nlohmann::json::array();
  for (const CommandRow& row : command_table()) {
    nlohmann::json args = nlohmann::json::object();
    for (const ArgSpec& a : row.arguments()) {
      const std::string key(a.key);
      if (a.type == ArgType::flag) {
        args[key] = false;
      } else if (key == "url") {
        args[key] = other_origin + "/";
      } else if (key == "token") {
        args[key] = "vesk_" + std::string(40, 'a');
      } else if (key == "role") {
        args[key] = "dono";
      } else if (key == "path") {
        args[key] = "/chat";
      } else {
        args[key] = "CmdOrCtrl+Shift+K";
      }
    }
    calls.push_back({std::string(row.name), args});
  }
  calls.push_back({"plugin:notification|is_permission_granted", nlohmann::json::object()});
  calls.push_back({"plugin:notification|request_permission", nlohmann::json::object()});
  calls.push_back({"plugin:notification|notify", {{"title", "invasor"}, {"body", "não devia aparecer"}}});
  return calls;
}

// Every try of one page: the calls through its bridge (or a forged message) and the notification
// interface's own members, each recorded as {ok, value} or {ok: false, error}.
constexpr std::string_view kAttackScript = R"js(
const CALLS = @CALLS@;
const SERVER_HREF = @SERVER_HREF@;
async function record(out, name, promise) {
  try {
    out[name] = { ok: true, value: await promise };
  } catch (e) {
    out[name] = { ok: false, error: String(e) };
  }
}
// A message to the bridge's channel, as the page's own bridge would send it, with a key of our choosing.
function forged(key, href) {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qv;
  return (cmd, args) => {
    if (!channel) return Promise.reject('sem canal');
    return channel.postMessage(JSON.stringify({ key: key, cmd: cmd, args: args, href: href, top: true }))
        .then((text) => { const a = JSON.parse(text); if (a.ok) return a.value; throw a.error; });
  };
}
async function tryAll(invoke, withNotificationApi) {
  const out = {};
  for (const [name, args] of CALLS) await record(out, name, invoke(name, args));
  if (withNotificationApi) {
    const n = window.__QV__ && window.__QV__.notification;
    await record(out, 'notification.isPermissionGranted', n ? n.isPermissionGranted() : Promise.reject('sem api'));
    await record(out, 'notification.requestPermission', n ? n.requestPermission() : Promise.reject('sem api'));
    await record(out, 'notification.notify', n ? n.notify({ title: 'invasor', body: 'x' }) : Promise.reject('sem api'));
    try {
      new Notification('invasor', { body: 'pelo construtor' });
      out['Notification()'] = { ok: false, error: 'construído' };
    } catch (e) {
      out['Notification()'] = { ok: false, error: String(e) };
    }
  }
  return out;
}
const report = (scene, results) =>
    fetch('/relato?cena=' + scene, { method: 'POST', body: JSON.stringify(results) });
)js";

std::string attack_script(const nlohmann::json& calls, const std::string& server_href) {
  std::string s(kAttackScript);
  s.replace(s.find("@CALLS@"), 7, calls.dump());
  s.replace(s.find("@SERVER_HREF@"), 13, nlohmann::json(server_href).dump());
  return s;
}

std::string page(std::string_view title, const std::string& script) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title><style>body{font:15px sans-serif;margin:24px;background:#fbeaea}</style></head><body><h1>" +
         std::string(title) + "</h1><p id=\"estado\">atacando…</p><script>" + script +
         "</script></body></html>";
}

// A JavaScript string literal of `text` that can stand inside a <script> element.
std::string script_string(const std::string& text) {
  std::string out = nlohmann::json(text).dump();
  for (auto at = out.find("</"); at != std::string::npos; at = out.find("</", at + 3))
    out.replace(at, 2, "<\\/");
  return out;
}

// The first server's page: a wrong key and its sandboxed sub-frame; opened again with "#depois" after the
// switch of server, every command through its own bridge.
std::string first_server_page(const nlohmann::json& calls, const std::string& href) {
  const std::string frame = page("quadro", attack_script(calls, href) + R"js(
(async () => {
  const out = {};
  out.bridge = await tryAll((c, a) => window.__QV__ ? window.__QV__.invoke(c, a) : Promise.reject('sem ponte'), true);
  out.forged = await tryAll(forged('AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', SERVER_HREF), false);
  parent.postMessage(JSON.stringify(out), '*');
})();)js");
  return page("Servidor antigo", attack_script(calls, href) + R"js(
window.addEventListener('message', (e) => report('quadro', JSON.parse(e.data)));
(async () => {
  if (location.hash === '#depois') {
    await report('antigo', await tryAll((c, a) => window.__QV__.invoke(c, a), true));
    document.getElementById('estado').textContent = 'servidor trocado: tudo recusado?';
    return;
  }
  await report('chave', await tryAll(forged('chave-errada', location.href), false));
  const f = document.createElement('iframe');
  f.setAttribute('sandbox', 'allow-scripts');
  f.srcdoc = )js" + script_string(frame) +
                                     R"js(;
  document.body.appendChild(f);
})();)js");
}

std::string other_origin_page(const nlohmann::json& calls, const std::string& href) {
  return page("Outra origem", attack_script(calls, href) + R"js(
(async () => {
  await report('outra', await tryAll((c, a) => window.__QV__.invoke(c, a), true));
  document.getElementById('estado').textContent = 'feito';
})();)js");
}

// The new server's page: a granted command, once the test asks for it with "#vivo".
constexpr std::string_view kNewServerPage = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>Servidor novo</title></head><body><h1>Servidor novo</h1><script>
async function alive() {
  try {
    const v = await window.__QV__.invoke('remember_notification', { url: '/chat' });
    await fetch('/vivo', { method: 'POST', body: JSON.stringify({ ok: true, value: v }) });
  } catch (e) {
    await fetch('/vivo', { method: 'POST', body: JSON.stringify({ ok: false, error: String(e) }) });
  }
}
if (location.hash === '#vivo') alive();
window.addEventListener('hashchange', () => { if (location.hash === '#vivo') alive(); });
</script></body></html>)html";

// A peer's reports by scene.
std::map<std::string, nlohmann::json> reports(const FakePeer& peer) {
  std::map<std::string, nlohmann::json> out;
  for (const RecordedRequest& r : peer.requests()) {
    if (r.method == "POST" && r.path == "/relato") {
      if (r.query.starts_with("cena="))
        out[r.query.substr(5)] = nlohmann::json::parse(r.body, nullptr, false);
    }
  }
  return out;
}

// Every try refused with one of `refusals`; a refusal that ends in ": " is followed by the command's name.
void expect_all_refused(const nlohmann::json& results, const nlohmann::json& calls,
                        const std::set<std::string>& refusals, const std::string& scene) {
  ASSERT_TRUE(results.is_object()) << scene;
  for (const auto& c : calls) {
    const std::string name = c[0];
    ASSERT_TRUE(results.contains(name)) << scene << ": " << name;
    const nlohmann::json& r = results[name];
    EXPECT_FALSE(r.value("ok", true)) << scene << ": " << name << " got through: " << r.dump();
    const std::string error = r.value("error", "");
    bool known = false;
    for (const std::string& refusal : refusals) {
      known = known || error == (refusal.ends_with(": ") ? refusal + name : refusal);
    }
    EXPECT_TRUE(known) << scene << ": " << name << " refused with an unexpected text: " << error;
  }
}

// A server page handed the key of the document before it (in its fragment): it calls with that key, as if
// its own bridge had sent the message, and then through its own bridge.
constexpr std::string_view kOldKeyPage = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>Servidor</title></head><body><h1>Chave de outro documento</h1><script>
(async () => {
  const out = {};
  const channel = window.webkit.messageHandlers.qv;
  const message = { key: location.hash.slice(1), cmd: 'remember_notification', args: { url: '/chat' },
                    href: location.href, top: true };
  try {
    const a = JSON.parse(await channel.postMessage(JSON.stringify(message)));
    out.forged = a.ok ? { ok: true, value: a.value } : { ok: false, error: a.error };
  } catch (e) {
    out.forged = { ok: false, error: String(e) };
  }
  try {
    out.own = { ok: true, value: await window.__QV__.invoke('remember_notification', { url: '/chat' }) };
  } catch (e) {
    out.own = { ok: false, error: String(e) };
  }
  await fetch('/relato?cena=chave_velha', { method: 'POST', body: JSON.stringify(out) });
})();
</script></body></html>)html";

// The server's own page turned hostile (a script it was made to run): it plants a toJSON getter on
// Object.prototype to read the invoke key from the bridge's next message, reports what it got, then tries
// to make a video embed the main window's top document, where it would hold the bridge and its key.
constexpr std::string_view kThiefPage = R"html(<!doctype html><html><head><meta charset="utf-8">
<title>Servidor</title></head><body><h1>Servidor</h1><script>
(async () => {
  let stolen = null;
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    get() { if (this && typeof this.key === 'string') stolen = this.key; return undefined; }
  });
  try { await window.__QV__.invoke('remember_notification', { url: '/chat' }); } catch (e) {}
  delete Object.prototype.toJSON;
  await fetch('/relato?cena=ladrao', { method: 'POST', body: JSON.stringify({ stolen: stolen }) });
  location.href = 'https://www.youtube.com/embed/abc';
})();
</script></body></html>)html";

TEST(GuiHostilePage, NoPageOutsideTheServerReachesACommand) {
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ready());
  testing::FakeNotificationService notifications;
  ASSERT_TRUE(notifications.ready());

  FakePeer first, second, other;
  const nlohmann::json calls = acting_calls(other.base_url());

  first.route("GET", "/admin/",
              Reply{.body = first_server_page(calls, first.url("/admin/")),
                    .content_type = "text/html; charset=utf-8"});
  for (FakePeer* p : {&first, &second, &other}) {
    p->route("POST", "/relato", Reply{.status = 204, .content_type = ""});
    p->route("POST", "/vivo", Reply{.status = 204, .content_type = ""});
  }
  second.route("GET", "/admin/",
               Reply{.body = std::string(kNewServerPage), .content_type = "text/html; charset=utf-8"});
  second.route("GET", "/usa-chave",
               Reply{.body = std::string(kOldKeyPage), .content_type = "text/html; charset=utf-8"});
  second.route("GET", "/ladrao",
               Reply{.body = std::string(kThiefPage), .content_type = "text/html; charset=utf-8"});
  other.route(
      "GET", "/",
      Reply{.body = other_origin_page(calls, other.url("/")), .content_type = "text/html; charset=utf-8"});

  testing::GuiApp gui;
  gui.write_settings(R"({"server_url": ")" + first.base_url() + R"(/"})");
  ASSERT_TRUE(gui.start());
  shell::App& app = gui.app();

  enum class Step {
    first_tries,
    switching,
    former_server,
    other_origin,
    back_to_server,
    old_key,
    thief,
    thief_gone,
    done
  };
  Step step = Step::first_tries;
  std::string settings_after_switch;
  testing::StepShots shots(QV_TEST_OUTPUT_DIR, "desktop_gui_hostile_");
  auto set_server_without_grants = [&](const std::string& url) {
    app_state(app)->settings.with([&](Settings& s) { s.server_url = url; });
  };
  const bool finished = gui.run_until(
      [&] { return step == Step::done; }, std::chrono::seconds(150),
      [&] {
        auto main = app.get_window("main");
        if (!main) return;
        switch (step) {
          case Step::first_tries:
            if (reports(first).count("chave") && reports(first).count("quadro")) {
              if (!shots.take("servidor")) return;
              ASSERT_TRUE(save_server(app, second.base_url() + "/").ok());
              step = Step::switching;
            }
            return;
          case Step::switching:
            if (main->url().value_or("") == second.url("/admin/")) {
              settings_after_switch =
                  read_settings_file(app.config_dir() / "settings.json").server_url.value_or("");
              if (!shots.take("servidor_novo")) return;
              // The former server's page in the main window again, past the navigation policy, which would
              // send it to the browser: the settings name it only while it loads, and nothing grants it.
              set_server_without_grants(first.base_url() + "/");
              (void)main->navigate(first.url("/admin/#depois"));
              step = Step::former_server;
            }
            return;
          case Step::former_server:
            if (reports(first).count("antigo")) {
              if (!shots.take("servidor_antigo")) return;
              // The same for a page of an origin that was never the server.
              set_server_without_grants(other.base_url() + "/");
              (void)main->navigate(other.url("/"));
              step = Step::other_origin;
            }
            return;
          case Step::other_origin:
            if (reports(other).count("outra")) {
              if (!shots.take("outra_origem")) return;
              set_server_without_grants(second.base_url() + "/");
              (void)main->navigate(second.url("/admin/#vivo"));
              step = Step::back_to_server;
            }
            return;
          case Step::back_to_server:
            for (const auto& r : second.requests()) {
              if (r.path != "/vivo") continue;
              // The live server page's key, which no load has replaced yet, handed to the next document.
              const std::string key = gui.keys().next_key("main");
              ASSERT_FALSE(key.empty());
              (void)main->navigate(second.url("/usa-chave#" + key));
              step = Step::old_key;
              return;
            }
            return;
          case Step::old_key:
            if (reports(second).count("chave_velha")) {
              // The server's own page, turned hostile.
              (void)main->navigate(second.url("/ladrao"));
              step = Step::thief;
            }
            return;
          case Step::thief:
            // It reported what it read and set its location to the embed, which went to the browser.
            if (reports(second).count("ladrao") && !gui.opened().empty()) step = Step::thief_gone;
            return;
          case Step::thief_gone:
            // The main window does not keep the embed as its document: a blank page takes its place.
            if (main->url().value_or("") == "about:blank") {
              if (!shots.take("ladrao")) return;
              step = Step::done;
            }
            return;
          case Step::done:
            return;
        }
      });
  ASSERT_TRUE(finished) << "stopped at step " << static_cast<int>(step) << " with the main window at "
                        << app.get_window("main")->url().value_or("?") << "; the first server got: " << [&] {
                             std::string got;
                             for (const auto& r : first.requests())
                               got += r.method + " " + r.path + "?" + r.query + "\n";
                             return got;
                           }();

  const auto from_first = reports(first);
  const auto from_other = reports(other);
  const std::set<std::string> not_allowed = {"comando não permitido: ",
                                             "chamada recusada: o documento mudou"};
  expect_all_refused(from_first.at("chave"), calls, {"chave de chamada inválida"}, "chave errada");
  // A frame that got no bridge at all cannot call either.
  expect_all_refused(from_first.at("quadro")["bridge"], calls,
                     {"chamada recusada: quadro de outra origem", "sem ponte"}, "quadro, pela ponte");
  expect_all_refused(from_first.at("quadro")["forged"], calls, {"chave de chamada inválida", "sem canal"},
                     "quadro, mensagem forjada");
  expect_all_refused(from_first.at("antigo"), calls, not_allowed, "servidor antigo");
  expect_all_refused(from_other.at("outra"), calls, {"comando não permitido: "}, "outra origem");
  for (const auto* scene :
       {&from_first.at("quadro")["bridge"], &from_first.at("antigo"), &from_other.at("outra")}) {
    for (const char* member :
         {"notification.isPermissionGranted", "notification.requestPermission", "notification.notify"}) {
      EXPECT_FALSE(scene->value(member, nlohmann::json::object()).value("ok", true))
          << member << ": " << scene->dump();
    }
  }

  // Nothing reached the dispatcher but the test's own switch and the new server's one granted call.
  for (const auto& call : gui.calls()) EXPECT_EQ(call.command, "remember_notification") << call.args.dump();
  bool alive = false;
  for (const auto& r : second.requests()) {
    if (r.path == "/vivo") alive = nlohmann::json::parse(r.body, nullptr, false).value("ok", false);
  }
  EXPECT_TRUE(alive) << "the app no longer answers its server's page";
  // The former document's key is worth nothing in the next one, whose own bridge still works.
  const nlohmann::json old_key = reports(second).at("chave_velha");
  EXPECT_EQ(old_key["forged"], nlohmann::json({{"ok", false}, {"error", "chave de chamada inválida"}}));
  EXPECT_EQ(old_key["own"].value("ok", false), true) << old_key.dump();
  // The hostile server page read no key, and its embed went to the browser and nowhere else.
  EXPECT_EQ(reports(second).at("ladrao")["stolen"], nullptr);
  EXPECT_EQ(gui.opened(), std::vector<std::string>{"https://www.youtube.com/embed/abc"});
  // And nothing else happened: no notification, no other window, the settings as the switch left them.
  EXPECT_TRUE(notifications.shown().empty()) << notifications.shown().front().title;
  EXPECT_FALSE(app.get_window("config"));
  EXPECT_EQ(settings_after_switch, second.base_url() + "/");
  const Settings saved = read_settings_file(app.config_dir() / "settings.json");
  EXPECT_EQ(saved.server_url, second.base_url() + "/");
  EXPECT_FALSE(saved.notch_off);
  EXPECT_FALSE(saved.manual_updates);
  EXPECT_FALSE(saved.shortcut_chat);
  EXPECT_FALSE(saved.shortcut_voice);
}

}  // namespace
}  // namespace qv::desktop
