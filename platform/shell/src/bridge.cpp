// The page bridge's checks and the shell's own page commands. Every message a page posts passes here, in
// this order: well-formed, invoke key, calling frame, permission; only then does a command run.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app_core.h"
#include "qv/crypto.h"
#include "qv/json.h"
#include "qv/shell/manifests.h"
#include "qv/url.h"

namespace qv::shell {

namespace {

constexpr std::string_view kKeyMarker = "var key = '";
constexpr std::string_view kKeyPlaceholder = "@QV_INVOKE_KEY@";

// The shell parts whose page commands the shell answers itself.
constexpr std::string_view kCoreParts[] = {"app",       "event", "image",   "menu",  "path",
                                           "resources", "tray",  "webview", "window"};

// Compares without an early exit, so the time taken tells a page nothing about the key.
bool same_key(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string unavailable(std::string_view command) {
  return "comando indisponível: " + std::string(command);
}

}  // namespace

bool same_document_origin(std::string_view a, std::string_view b) {
  const bool local_a = is_app_url(a);
  const bool local_b = is_app_url(b);
  if (local_a || local_b) return local_a && local_b;
  auto ua = Url::parse(a);
  auto ub = Url::parse(b);
  if (!ua || !ub) return false;
  const Origin oa = ua->origin();
  const Origin ob = ub->origin();
  return !oa.is_opaque() && !ob.is_opaque() && oa == ob;
}

std::optional<std::string> invoke_key_in_script(std::string_view bridge_script) {
  const auto start = bridge_script.find(kKeyMarker);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + kKeyMarker.size();
  const auto end = bridge_script.find('\'', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(bridge_script.substr(from, end - from));
}

InitScript AppCore::top_bridge_script(std::string_view key) {
  std::string top(scripts::kPageBridge);
  // The key is base64url, so it needs no escaping inside the quotes.
  if (auto at = top.find(kKeyPlaceholder); at != std::string::npos)
    top.replace(at, kKeyPlaceholder.size(), key);
  return {std::move(top), ScriptFrames::top};
}

std::string AppCore::fresh_key() {
  if (!first_key_.empty()) return std::exchange(first_key_, {});
  auto bytes = crypto::random_bytes(kInvokeKeyBytes);
  if (!bytes) {
    // Without a key no page could call, and an empty or reused one would let any page call.
    std::fprintf(stderr, "shell: fonte aleatória do sistema falhou: %s\n", bytes.error().c_str());
    std::abort();
  }
  return crypto::base64url_encode(*bytes);
}

void AppCore::renew_key(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WindowRecord& record = it->second;
  if (std::exchange(record.first_load, false)) return;
  record.next_key = fresh_key();
  backend_->set_page_bridge(label, top_bridge_script(record.next_key));
}

bool AppCore::document_key_is(std::string_view label, std::string_view key) const {
  auto it = windows_.find(label);
  return it != windows_.end() && !it->second.document_key.empty() && same_key(key, it->second.document_key);
}

void AppCore::page_message(std::string_view label, std::string_view committed_url, std::string_view message,
                           PageReply reply) {
  auto refuse = [&](std::string error) { reply(reply_text(fail(std::move(error)))); };

  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return refuse("chamada inválida");
  const nlohmann::json& msg = *parsed;
  const auto key = json::get_string(msg, "key");
  const auto command = json::get_string(msg, "cmd");
  const auto href = json::get_string(msg, "href");
  const auto top = json::get_bool(msg, "top");
  if (!key || !command || !href || !top) return refuse("chamada inválida");
  if (!has_window(label)) return refuse("janela desconhecida");
  // Only the key of the document the window shows now: not another window's, not a replaced document's.
  if (!document_key_is(label, *key)) return refuse("chave de chamada inválida");

  // The shell's own record of the document decides; the page's claims can only narrow it. A top frame
  // whose address no longer has the committed document's origin sent the call from a document that has
  // since been replaced; a sub-frame of another origin may never call.
  if (committed_url.empty() || !same_document_origin(*href, committed_url)) {
    return refuse(*top ? "chamada recusada: o documento mudou" : "chamada recusada: quadro de outra origem");
  }

  nlohmann::json args = nlohmann::json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) return refuse(argument_error(*command, "os argumentos devem ser um objeto"));
    args = *a;
  }

  Caller caller;
  caller.window_label = std::string(label);
  caller.webview_label = caller.window_label;
  caller.local = is_app_url(committed_url);
  caller.url = *top ? std::string(committed_url) : *href;
  if (!authority_.allowed(*command, caller)) return refuse("comando não permitido: " + *command);

  auto channel = std::make_shared<detail::ReplyChannel>();
  channel->hub = reply_hub_;
  // Answers reach the main thread before this runs (Responder::deliver). One given after the calling
  // document was replaced is not for whatever document the window shows by then. (A window that is gone
  // takes no answer at all.)
  channel->reply = [hub = std::weak_ptr<detail::ReplyHub>(reply_hub_), window = std::string(label),
                    key = *key, reply = std::move(reply)](std::string text) {
    AppCore* core = nullptr;
    if (auto h = hub.lock()) {
      std::lock_guard lock(h->mu);
      core = h->core;
    }
    if (core != nullptr && core->has_window(window) && !core->document_key_is(window, key)) {
      text = reply_text(fail("chamada recusada: o documento mudou"));
    }
    reply(std::move(text));
  };
  Invocation call{*app_,
                  Window(*app_, std::string(label)),
                  *command,
                  std::move(args),
                  std::move(caller),
                  Responder(std::move(channel))};
  dispatch(call);
}

void AppCore::dispatch(Invocation& call) {
  const std::string_view command = call.command;
  if (command.rfind("plugin:", 0) == 0) {
    const auto bar = command.find('|');
    if (bar == std::string_view::npos) return call.responder.reject(unavailable(command));
    const std::string_view part = command.substr(7, bar - 7);
    const std::string_view name = command.substr(bar + 1);
    if (std::find(std::begin(kCoreParts), std::end(kCoreParts), part) != std::end(kCoreParts)) {
      return core_command(call, part, name);
    }
    Plugin* p = plugin(part);
    if (p == nullptr || !p->command(call)) {
      if (call.responder.pending()) call.responder.reject(unavailable(command));
    }
    return;
  }
  if (!invoke_handler || !invoke_handler(call)) {
    if (call.responder.pending()) call.responder.reject("comando desconhecido: " + call.command);
  }
}

void AppCore::core_command(Invocation& call, std::string_view part, std::string_view command) {
  if (part == "event") return event_command(call, command);
  if (part == "window") return window_command(call, command);
  if (part == "app") {
    const AppIdentity& id = context_.identity;
    if (command == "name") return call.responder.resolve(id.product_name);
    if (command == "version") return call.responder.resolve(id.version);
    if (command == "identifier") return call.responder.resolve(id.identifier);
    if (command == kShellVersionCommand) return call.responder.resolve(std::string(kShellVersion));
    // Not installed from a package this shell knows of.
    if (command == "bundle_type") return call.responder.resolve(nullptr);
    if (command == "supports_multiple_windows") return call.responder.resolve(true);
  }
  if (part == "webview" && command == "get_all_webviews") {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& [label, record] : windows_) all.push_back({{"label", label}, {"windowLabel", label}});
    return call.responder.resolve(std::move(all));
  }
  call.responder.reject(unavailable(call.command));
}

void AppCore::event_command(Invocation& call, std::string_view command) {
  const auto event = json::get_string(call.args, "event");
  if (!event || !plain_name(*event)) {
    return call.responder.reject(argument_error(call.command, "`event` deve ser um nome de evento"));
  }
  const std::string label = call.window.label();
  if (command == "listen" || command == "unlisten") {
    const auto handler = json::get_int(call.args, "handler");
    if (!handler || *handler < 0)
      return call.responder.reject(argument_error(call.command, "`handler` inválido"));
    auto& subs = windows_.at(label).subscriptions;
    if (command == "listen") {
      subs[*event].insert(*handler);
      return call.responder.resolve(*handler);
    }
    if (auto it = subs.find(*event); it != subs.end()) {
      it->second.erase(*handler);
      if (it->second.empty()) subs.erase(it);
    }
    return call.responder.resolve(nullptr);
  }
  // The shell's and its plugins' own events ("deep-link://new-url") carry what only the app may say;
  // a page may listen to them but never send one.
  if ((command == "emit" || command == "emit_to") && reserved_event(*event)) {
    return call.responder.reject("evento reservado ao app: " + *event);
  }
  const nlohmann::json payload = call.args.contains("payload") ? call.args["payload"] : nlohmann::json();
  if (command == "emit") {
    call.responder.resolve(nullptr);
    emit_to_app(*event, payload);
    emit_to_pages({}, *event, payload);
    return;
  }
  if (command == "emit_to") {
    const auto target = json::get_string(call.args, "target");
    if (!target)
      return call.responder.reject(argument_error(call.command, "`target` deve ser o rótulo de uma janela"));
    call.responder.resolve(nullptr);
    emit_to_app(*event, payload);
    if (has_window(*target)) emit_to_pages(*target, *event, payload);
    return;
  }
  call.responder.reject(unavailable(call.command));
}

void AppCore::window_command(Invocation& call, std::string_view command) {
  if (command == "get_all_windows") return call.responder.resolve(window_labels());
  // The window asked about: "label" when given, else the caller's own.
  std::string target = call.window.label();
  if (auto l = json::get_string(call.args, "label")) target = *l;
  if (!has_window(target)) return call.responder.reject("janela não existe: " + target);
  auto s = backend_->status(target);
  if (!s) return call.responder.reject(s.error());
  if (command == "title") return call.responder.resolve(s->title);
  if (command == "inner_size") {
    return call.responder.resolve({{"width", s->inner_size.width}, {"height", s->inner_size.height}});
  }
  if (command == "outer_position") {
    return call.responder.resolve({{"x", s->outer_position.x}, {"y", s->outer_position.y}});
  }
  if (command == "is_visible") return call.responder.resolve(s->visible);
  if (command == "is_focused") return call.responder.resolve(s->focused);
  if (command == "is_minimized") return call.responder.resolve(s->minimized);
  if (command == "is_maximized") return call.responder.resolve(s->maximized);
  if (command == "is_fullscreen") return call.responder.resolve(s->fullscreen);
  if (command == "is_decorated") return call.responder.resolve(s->decorated);
  call.responder.reject(unavailable(call.command));
}

}  // namespace qv::shell
