// A page's command call as the app's dispatcher (and a plugin's command handler) receives it, after the
// shell has checked the invoke key, the calling frame and the permission tables.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/acl.h"
#include "qv/shell/window.h"

namespace qv::shell {

class AppCore;

namespace detail {
struct ReplyChannel;
}

// Answers one call, exactly once: a JSON value, or an error text that the page's promise is rejected with.
// Movable, so a command may answer later from any thread (the answer is handed to the main thread). A
// second answer is ignored; a Responder dropped without answering answers the shell's "no answer" error,
// so no page waits forever.
class Responder {
 public:
  Responder() = default;
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::json value);
  void reject(std::string error);
  void answer(Result<nlohmann::json> result);
  // The same for a value whose object keys must reach the page in the order they were written, not
  // sorted (the page sees them in that order, as Object.keys lists them).
  void answer_ordered(Result<nlohmann::ordered_json> result);
  // True until an answer has been given (and for a moved-from or empty Responder, false).
  bool pending() const;

 private:
  friend class AppCore;
  explicit Responder(std::shared_ptr<detail::ReplyChannel> channel) : channel_(std::move(channel)) {}
  void deliver(std::string reply);
  std::shared_ptr<detail::ReplyChannel> channel_;
};

struct Invocation {
  App& app;
  Window window;        // the window whose page called
  std::string command;  // as called: "get_settings", "plugin:window|title"
  nlohmann::json args;  // always a JSON object
  Caller caller;        // window label, local or not, the calling document's URL
  Responder responder;  // move it out to answer later

  // For "plugin:<plugin>|<command>" keys the part after "|"; otherwise the whole command.
  std::string_view plugin_command() const;
};

// The app's dispatcher. Answers false, leaving the responder untouched, when it does not know the command;
// the shell then answers its "unknown command" error. Runs on the main thread.
using InvokeHandler = std::function<bool(Invocation&)>;

// The shell's argument error, as every command should answer a missing or mistyped argument:
// "argumento inválido em <command>: <problem>".
std::string argument_error(std::string_view command, std::string_view problem);
// Reads a string (bool) argument by key; a missing key or another JSON type is the argument error.
Result<std::string> string_arg(const Invocation& call, std::string_view key);
Result<bool> bool_arg(const Invocation& call, std::string_view key);

}  // namespace qv::shell
