/*
 * Imitates the server of the desktop app for tests: conversations, preferences, media, event
 * streams and two small web pages. The API paths answer under both the owner and the member prefix
 * and share their contents. Fixed endpoints go through answer() and the remaining requests through
 * the peer's fallback, answer_other(); both first wait while the endpoint is held, then use a
 * scripted reply if there is one, then the stored contents. Test threads and server threads share
 * these maps under `mu_`. FakePeer keeps the routes and the request log under a lock of its own.
 */
#include "qv/testing/fake_vesk.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qv/url.h"

namespace qv::testing {

namespace {

// Held requests give up after this long, so a forgotten release() fails a test instead of hanging it.
constexpr auto kHoldLimit = std::chrono::seconds(20);

Reply json_reply(std::string body) {
  return Reply{.status = 200, .body = std::move(body), .content_type = "application/json"};
}

// The id is encoded here, while the tail is appended as given and must bring its own leading
// slash.
std::string conversation_path(std::string_view id, std::string_view tail) {
  return "/conversations/" + percent_encode(id, EncodeSet::component) + std::string(tail);
}

bool is_voice_page(std::string_view path) {
  for (std::string_view page : {"/admin/embed/voz", "/embed/voz"}) {
    if (path == page ||
        (path.substr(0, page.size()) == page && path.size() > page.size() && path[page.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace

Reply FakeVesk::voice_page() {
  std::ifstream in(QV_TESTING_PAGES "/voice_page.html");
  std::stringstream html;
  html << in.rdbuf();
  nlohmann::json config;
  {
    // Takes the lock itself, so a caller must not hold `mu_` already; answer_other() calls this
    // before locking.
    std::lock_guard lock(mu_);
    config = {
        {"messages", nlohmann::json::parse(voice_messages_, nullptr, false)},
        {"escape", voice_escape_},
        {"repeat", voice_repeat_every_ > 0
                       ? nlohmann::json{{"messages", nlohmann::json::parse(voice_repeat_, nullptr, false)},
                                        {"every", voice_repeat_every_}}
                       : nlohmann::json()}};
  }
  std::string page = html.str();
  // The marker includes the `null` after the comment, so the configuration takes the place of the
  // whole value.
  const std::string marker = "/*CONFIG*/ null";
  // "<" escaped, so no text in the configuration can end the script element.
  std::string text = config.dump();
  std::string safe;
  // Inside a JavaScript string the escape stands for the same character, so the page reads the
  // text unchanged.
  for (char c : text) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
  if (auto at = page.find(marker); at != std::string::npos) page.replace(at, marker.size(), safe);
  return Reply{.status = 200, .body = std::move(page), .content_type = "text/html; charset=utf-8"};
}

void FakeVesk::set_voice_page(std::string messages_json, std::string escape_to) {
  std::lock_guard lock(mu_);
  voice_messages_ = std::move(messages_json);
  voice_escape_ = std::move(escape_to);
}

void FakeVesk::set_voice_page_repeat(std::string messages_json, int every_ms) {
  std::lock_guard lock(mu_);
  voice_repeat_ = std::move(messages_json);
  // Zero or less turns the repeat off; the page then gets null for it.
  voice_repeat_every_ = every_ms;
}

std::vector<std::string> FakeVesk::voice_reports() const {
  std::vector<std::string> out;
  // The reports are taken from the request log, in order of arrival, so clearing that log clears
  // them too.
  for (const RecordedRequest& r : requests_to("/voice-page/report")) out.push_back(r.body);
  return out;
}

FakeVesk::FakeVesk() {
  contents_["/ui-prefs"] = "{}";
  contents_["/conversations"] = "[]";
  route_both("/ui-prefs", "/ui-prefs");
  route_both("/conversations", "/conversations");
  // The same page is served at both addresses. Other paths need a route of their own or fall to
  // answer_other().
  for (const char* page : {"/admin/", "/"}) {
    peer_.route("GET", page, Reply{.body = std::string(kWebApp), .content_type = "text/html; charset=utf-8"});
  }
  peer_.route("GET", "/admin/api/setup-status",
              Reply{.body = R"({"configured":true})", .content_type = "application/json"});
  peer_.fallback([this](const RecordedRequest& r) { return answer_other(r); });
}

// The server's web application, as small as the desktop app's tests need: it hands the notch app a session
// through the page bridge when the page loads and whenever the app asks (the session hook), and answers the
// app's question before a switch of server.
const std::string_view FakeVesk::kWebApp = R"html(<!doctype html>
<html lang="pt-BR"><head><meta charset="utf-8"><title>Vesk</title>
<style>body{font:16px sans-serif;margin:0;background:#eef3f8;color:#1d2733}
header{background:#233a5e;color:#fff;padding:14px 24px;font-weight:600}main{padding:24px}</style></head>
<body><header>Vesk · Gestão (servidor de teste)</header>
<main><p id="estado">Carregando…</p><p id="notch"></p></main>
<script>
"use strict";
const bridge = window.__QV__;
const show = (id, text) => { document.getElementById(id).textContent = text; };
async function handNotchSession() {
  if (!bridge) return show("notch", "sem o app");
  try {
    const answer = await bridge.invoke("notch_session_request", { role: "dono" });
    if (!answer.needed) return show("notch", "notch já conectado");
    await bridge.invoke("notch_set_session", { token: "vesk_sessao_de_teste_0123456789", role: "dono" });
    show("notch", "sessão entregue ao notch de " + answer.deviceName);
  } catch (e) {
    show("notch", "falha: " + e);
  }
}
window.__QEL_VESK_NOTCH_SESSION__ = handNotchSession;
window.__QEL_VESK_NOTCH_SESSION_END__ = () => bridge && bridge.invoke("server_switch_ready", {});
show("estado", bridge ? "Conectado ao app Qel Vesk." : "Aberto fora do app.");
handNotchSession();
</script></body></html>)html";

FakeVesk::~FakeVesk() {
  // The handlers use `this`, so the server has to be stopped before the members are destroyed.
  stop();
}

void FakeVesk::route_both(const std::string& endpoint, const std::string& contents_key) {
  // Registers both prefixes with one handler body, which gets the endpoint without its prefix. A
  // script or a hold on an endpoint therefore applies to owner and member alike.
  for (std::string_view prefix : {kOwnerPrefix, kMemberPrefix}) {
    peer_.route("GET", std::string(prefix) + endpoint,
                [this, endpoint, contents_key](const RecordedRequest& r) {
                  return answer(r, endpoint, contents_key);
                });
  }
}

// Call with `mu_` locked through `lock`; the wait releases it, so the maps may have changed on
// return. The result is false only when the server is stopping: after a release, and also once
// kHoldLimit has passed, it is true and the request is answered.
bool FakeVesk::wait_while_held(std::unique_lock<std::mutex>& lock, const std::string& endpoint) {
  if (!held_.count(endpoint)) return true;
  ++waiting_[endpoint];
  // Wakes wait_until_held(), which watches the count just raised.
  cv_.notify_all();
  cv_.wait_for(lock, kHoldLimit, [&] { return stopping_ || !held_.count(endpoint); });
  --waiting_[endpoint];
  return !stopping_;
}

Reply FakeVesk::answer_other(const RecordedRequest& request) {
  std::string_view path = request.path;
  if (request.method == "GET" && is_voice_page(path)) return voice_page();
  if (request.method == "POST" && path == "/voice-page/report") return json_reply("{}");
  bool prefixed = false;
  for (std::string_view prefix : {kOwnerPrefix, kMemberPrefix}) {
    if (path.substr(0, prefix.size()) == prefix) {
      path.remove_prefix(prefix.size());
      prefixed = true;
      break;
    }
  }
  if (!prefixed) return Reply{.status = 404, .body = "no route"};
  std::string endpoint(path);
  // GET endpoints are keyed by the bare path and other methods by method and path, such as "POST
  // /conversations". script(), hold() and release() expect the same form.
  std::string key = request.method == "GET" ? endpoint : request.method + " " + endpoint;

  std::unique_lock lock(mu_);
  if (!wait_while_held(lock, key)) return Reply{.status = 503, .body = "stopping"};
  // Looked up after the wait, so a test can hold a request, set a script and then release it to
  // get that reply.
  if (auto it = scripts_.find(key); it != scripts_.end()) return it->second;

  // "/conversations/<id>/<tail>"
  std::string id, tail;
  constexpr std::string_view kConversations = "/conversations/";
  if (path.substr(0, kConversations.size()) == kConversations) {
    std::string_view rest = path.substr(kConversations.size());
    auto slash = rest.find('/');
    // "/conversations/a%20b/messages" gives the id "a b" and the tail "/messages". With no second
    // slash the rest is all id and the tail stays empty.
    id = percent_decode(rest.substr(0, slash));
    if (slash != std::string_view::npos) tail = std::string(rest.substr(slash));
  }
  if (request.method == "POST" && endpoint == "/conversations") {
    // The ids count up from the first request: "nova-1", then "nova-2".
    return json_reply(nlohmann::json{{"sessionId", "nova-" + std::to_string(++new_conversations_)}}.dump());
  }
  if (request.method == "POST" && tail == "/messages")
    return json_reply(nlohmann::json{{"sessionId", id}}.dump());
  if (request.method == "POST" && (tail == "/answer" || tail == "/interrupt")) return json_reply("{}");
  if (request.method == "GET" && tail.rfind("/media/", 0) == 0) {
    // Looked up by the path still encoded, which is the form set_media() stores.
    if (auto it = contents_.find(endpoint); it != contents_.end()) {
      return Reply{.status = 200, .body = it->second, .content_type = "application/octet-stream"};
    }
    return Reply{.status = 404, .body = "no such file"};
  }
  if (request.method == "POST" && endpoint == "/mobile/web-handoff") {
    // Parsing does not throw here; a body that is not an object with a text `path` falls back to
    // "/". A path of "/x" gives "/x?handoff=fake".
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    std::string page = body.is_object() && body.contains("path") && body["path"].is_string()
                           ? body["path"].get<std::string>()
                           : std::string("/");
    return json_reply(nlohmann::json{{"url", page + "?handoff=fake"}}.dump());
  }
  return Reply{.status = 404, .body = "no route"};
}

// `endpoint` selects the hold and the script, `contents_key` the stored JSON. Its key is the path
// without a prefix.
Reply FakeVesk::answer(const RecordedRequest&, std::string endpoint, std::string contents_key) {
  std::unique_lock lock(mu_);
  if (!wait_while_held(lock, endpoint)) return Reply{.status = 503, .body = "stopping"};
  if (auto it = scripts_.find(endpoint); it != scripts_.end()) return it->second;
  if (auto it = contents_.find(contents_key); it != contents_.end()) return json_reply(it->second);
  return Reply{.status = 404, .body = "no such conversation"};
}

void FakeVesk::set_ui_prefs(std::string json) {
  std::lock_guard lock(mu_);
  contents_["/ui-prefs"] = std::move(json);
}

void FakeVesk::set_conversations(std::string json) {
  std::lock_guard lock(mu_);
  contents_["/conversations"] = std::move(json);
}

void FakeVesk::set_history(std::string_view id, std::string json) {
  std::string endpoint = conversation_path(id, "/messages");
  {
    std::lock_guard lock(mu_);
    contents_[endpoint] = std::move(json);
  }
  // Registered after the contents are stored, so a request that finds the route also finds the
  // history.
  route_both(endpoint, endpoint);
}

void FakeVesk::set_media(std::string_view id, std::string_view encoded_name, std::string bytes) {
  std::lock_guard lock(mu_);
  // Needs no route, as answer_other() serves media from the contents. The name must already be
  // encoded as the client will request it.
  contents_[conversation_path(id, "/media/" + std::string(encoded_name))] = std::move(bytes);
}

void FakeVesk::script(std::string endpoint, Reply reply) {
  {
    std::lock_guard lock(mu_);
    // The endpoint is copied and not moved, because it is used again below.
    scripts_.insert_or_assign(endpoint, std::move(reply));
  }
  // Other methods and dynamic paths are answered by answer_other().
  if (endpoint.find(' ') == std::string::npos) route_both(endpoint, endpoint);
}

void FakeVesk::clear_script(const std::string& endpoint) {
  std::lock_guard lock(mu_);
  // The route that script() added stays. An endpoint with stored contents goes back to serving
  // them; one without gets a 404.
  scripts_.erase(endpoint);
}

void FakeVesk::hold(std::string endpoint) {
  {
    std::lock_guard lock(mu_);
    held_.insert(endpoint);
  }
  // Routed like a script, so a held GET endpoint that has neither a script nor contents ends in a
  // 404 once it is released.
  if (endpoint.find(' ') == std::string::npos) route_both(endpoint, endpoint);
}

void FakeVesk::release(const std::string& endpoint) {
  {
    std::lock_guard lock(mu_);
    held_.erase(endpoint);
  }
  // Every waiter wakes and looks again for its own endpoint, so requests held on others go back to
  // waiting.
  cv_.notify_all();
}

bool FakeVesk::wait_until_held(const std::string& endpoint, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    auto it = waiting_.find(endpoint);
    // Counts requests waiting right now, so it turns false again once they are released.
    return it != waiting_.end() && it->second > 0;
  });
}

std::shared_ptr<EventStream> FakeVesk::stream(std::string_view id, std::string_view prefix) {
  // Stream and refusal share one route, so the later call of stream() or refuse_stream() wins for
  // that id and prefix.
  return peer_.stream("GET", std::string(prefix) + conversation_path(id, "/stream"));
}

void FakeVesk::refuse_stream(std::string_view id, Reply reply, std::string_view prefix) {
  peer_.route("GET", std::string(prefix) + conversation_path(id, "/stream"), std::move(reply));
}

std::vector<RecordedRequest> FakeVesk::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (RecordedRequest& r : peer_.requests()) {
    // Compares the full path as sent, so an API endpoint has to be given with its prefix.
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

void FakeVesk::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  // Held requests must wake first, because stopping the peer waits for running handlers and would
  // otherwise sit out the hold limit. `mu_` is released by then, as those handlers need it to
  // finish.
  cv_.notify_all();
  peer_.stop();
}

}  // namespace qv::testing
