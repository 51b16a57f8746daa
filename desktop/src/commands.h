// The command surface: the 22 commands that pages may call, one table row each, and the dispatcher that
// the shell hands every call that passed its key and permission checks.
//
// A feature adds its command by setting the body of its row in command_table() (commands.cpp), the one
// place where bodies are wired. Until then its row answers the shell's "comando indisponível" error.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "qv/result.h"
#include "qv/shell/invoke.h"

namespace qv::desktop {

enum class ArgType { text, flag };  // a JSON string, a JSON boolean

struct ArgSpec {
  std::string_view key;
  ArgType type = ArgType::text;
};

// Who holds the allow permission of a command.
enum class Grantee {
  local_pages,      // the static allow list: local pages in "main" and "config"
  painel_remoto,    // window "main", the server's origin (and local pages there)
  painel_and_ilha,  // by both runtime capabilities (open_settings)
  ilha_remota,      // window "ilha"
};

// What a command body gets: the app, the calling window and its arguments, read in the row's order.
class CommandCall {
 public:
  using Value = std::variant<std::monostate, std::string, bool>;

  CommandCall(shell::App& app, shell::Window window) : app_(&app), window_(std::move(window)) {}

  shell::App& app() const { return *app_; }
  const shell::Window& window() const { return window_; }
  // The argument at `index` of the row; the dispatcher has checked its type before the body runs.
  const std::string& text(std::size_t index) const { return std::get<std::string>(args_.at(index)); }
  bool flag(std::size_t index) const { return std::get<bool>(args_.at(index)); }

  void set_arg(std::size_t index, Value value) { args_.at(index) = std::move(value); }

 private:
  shell::App* app_;
  shell::Window window_;
  std::array<Value, 2> args_{};
};

// A command that answers before it returns: a JSON value, or an error text for the page.
using CommandBody = Result<nlohmann::json> (*)(const CommandCall& call);
// The same for a result object whose keys must reach the page in the order written (get_settings).
using OrderedCommandBody = Result<nlohmann::ordered_json> (*)(const CommandCall& call);
// A command that answers later (check_updates): it keeps the responder and answers exactly once.
using DeferredBody = void (*)(const CommandCall& call, shell::Responder responder);
// Empty: the command's feature is not in this build.
using Body = std::variant<std::monostate, CommandBody, OrderedCommandBody, DeferredBody>;

struct CommandRow {
  std::string_view name;
  std::array<ArgSpec, 2> args{};  // the first `arg_count` are used
  std::size_t arg_count = 0;
  Grantee granted_to = Grantee::local_pages;
  Body body{};

  std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
  bool available() const { return !std::holds_alternative<std::monostate>(body); }
  bool deferred() const { return std::holds_alternative<DeferredBody>(body); }
};

// The 22 rows, in the order of the surface's reference table.
std::span<const CommandRow> command_table();

// The row of exactly this name (byte for byte, letter case counts); nothing for any other text.
const CommandRow* find_command(std::string_view name);

// Matches the call's name against the table, reads its arguments in the row's order (the first missing
// or mistyped one answers the shell's argument error and nothing runs), runs the body and answers once.
// False, leaving the call alone, only when no row has the name. Main thread.
bool invoke_handler(shell::Invocation& call);

// ---- the surface's own commands ----

// get_server: the configured server address in normal form, or null.
nlohmann::json get_server(const shell::App& app);

// remember_notification: remembers the server page a desktop notification was about, unless the main
// window has the focus (then it forgets any remembered one). Errors: "sem servidor", "endereço inválido",
// "fora do servidor do Vesk".
Result<nlohmann::json> remember_notification(shell::App& app, std::string_view url);

// island_open: opens a server path in the main window; "caminho inválido" for a path of the wrong form.
Result<nlohmann::json> island_open(shell::App& app, std::string_view path);

}  // namespace qv::desktop
