/*
 * Turns command results into the JSON text a page receives and sees that a pending command is
 * answered once. Whichever comes first, an explicit answer or the destructor's rejection, flips
 * the shared answered flag and delivers; later answers do nothing. Delivery happens on the main
 * thread, directly or as a posted task, and is dropped once the hub is gone. The argument helpers
 * hand commands a typed value or a ready error message.
 */
#include "qv/shell/invoke.h"

#include "app_core.h"

namespace qv::shell {

namespace {
// Answered when a command drops its responder: a page must never wait forever.
constexpr const char* kNoAnswer = "comando terminou sem resposta";

// A template so that an ordered_json value keeps its insertion order in the text; plain json would
// sort the keys.
template <class Json>
std::string reply_text_of(const Result<Json>& result) {
  Json reply = Json::object();
  reply["ok"] = result.ok();
  if (result.ok()) {
    reply["value"] = *result;
  } else {
    reply["error"] = result.error();
  }
  // Invalid UTF-8 in a string would make dump() throw; the page gets U+FFFD instead.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string reply_text(const Result<nlohmann::json>& result) {
  return reply_text_of(result);
}

Responder::Responder(Responder&& other) noexcept : channel_(std::move(other.channel_)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The channel about to be overwritten may still have a page waiting on it, so it is rejected
    // first.
    if (pending()) reject(kNoAnswer);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

Responder::~Responder() {
  if (pending()) reject(kNoAnswer);
}

bool Responder::pending() const {
  return channel_ && !channel_->answered.load();
}

void Responder::resolve(nlohmann::json value) {
  answer(Result<nlohmann::json>(std::move(value)));
}
void Responder::reject(std::string error) {
  answer(fail(std::move(error)));
}

void Responder::answer(Result<nlohmann::json> result) {
  // exchange() tests and sets the flag in one step, so of two threads answering at once just one
  // delivers.
  if (!channel_ || channel_->answered.exchange(true)) return;
  deliver(reply_text(result));
}

void Responder::answer_ordered(Result<nlohmann::ordered_json> result) {
  if (!channel_ || channel_->answered.exchange(true)) return;
  deliver(reply_text_of(result));
}

void Responder::deliver(std::string text) {
  auto hub = channel_->hub.lock();
  if (!hub) return;
  if (std::this_thread::get_id() == hub->main_thread) {
    channel_->reply(std::move(text));
    return;
  }
  std::lock_guard lock(hub->mu);
  if (hub->scheduler == nullptr) return;
  std::weak_ptr<detail::ReplyHub> weak = hub;
  hub->scheduler->post([weak, reply = channel_->reply, text = std::move(text)] {
    // Runs on the main thread, where the app is destroyed too: alive now means alive for the call.
    auto alive = weak.lock();
    if (!alive) return;
    {
      std::lock_guard guard(alive->mu);
      if (alive->scheduler == nullptr) return;
    }
    // hub->mu is released by now, so whatever the reply runs can take it again.
    reply(text);
  });
}

// "plugin:window|set_title" gives "set_title"; a command without the prefix or without a bar comes
// back whole. The view borrows from command, so it must not outlive it.
std::string_view Invocation::plugin_command() const {
  std::string_view c = command;
  if (c.rfind("plugin:", 0) != 0) return c;
  const auto bar = c.find('|');
  return bar == std::string_view::npos ? c : c.substr(bar + 1);
}

std::string argument_error(std::string_view command, std::string_view problem) {
  std::string text = "argumento inválido em ";
  text.append(command).append(": ").append(problem);
  return text;
}

Result<std::string> string_arg(const Invocation& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end()) return fail(argument_error(call.command, "falta `" + std::string(key) + "`"));
  // A JSON null counts as present, so it gets the type error and not the missing-key one.
  if (!it->is_string())
    return fail(argument_error(call.command, "`" + std::string(key) + "` deve ser texto"));
  return it->get<std::string>();
}

Result<bool> bool_arg(const Invocation& call, std::string_view key) {
  auto it = call.args.find(std::string(key));
  if (it == call.args.end()) return fail(argument_error(call.command, "falta `" + std::string(key) + "`"));
  if (!it->is_boolean())
    return fail(argument_error(call.command, "`" + std::string(key) + "` deve ser booleano"));
  return it->get<bool>();
}

}  // namespace qv::shell
