/*
 * Routes each page call by name through one constant table. invoke_handler finds the row, reads
 * the arguments that row declares into a CommandCall, runs the row's body and passes the result to
 * the responder. The adapters ending in _body give functions of differing signatures the shapes
 * that Body accepts. They pick arguments by position, so a row and its adapter must agree on order
 * and type. The dispatcher does not consult granted_to, which here is only data in the table.
 */
#include "commands.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "browser_login.h"
#include "navigation.h"
#include "notch.h"
#include "page_policies.h"
#include "server_address.h"
#include "server_paths.h"
#include "server_switch.h"
#include "settings_summary.h"
#include "settings_window.h"
#include "shortcuts.h"
#include "state.h"
#include "tray.h"
#include "updates.h"

namespace qv::desktop {
namespace {

// constexpr, like the row helpers, so that the whole table can be a compile-time constant.
constexpr ArgSpec text(std::string_view key) {
  return {key, ArgType::text};
}
constexpr ArgSpec flag(std::string_view key) {
  return {key, ArgType::flag};
}

// Each overload sets arg_count to match the specs it takes, so no row states the number by hand.
// Leaving out the body keeps std::monostate, which the dispatcher answers with the unavailable
// error.
constexpr CommandRow row(std::string_view name, Grantee who, Body body = {}) {
  return CommandRow{name, {}, 0, who, body};
}
// The second slot is filler: arguments() spans arg_count entries, here 1, so the dispatcher does
// not see it.
constexpr CommandRow row(std::string_view name, ArgSpec a, Grantee who, Body body = {}) {
  return CommandRow{name, {a, ArgSpec{}}, 1, who, body};
}
// Two is the limit of both CommandRow::args and CommandCall::args_; a command with three arguments
// needs both arrays widened as well as a new overload.
constexpr CommandRow row(std::string_view name, ArgSpec a, ArgSpec b, Grantee who, Body body = {}) {
  return CommandRow{name, {a, b}, 2, who, body};
}

// ---- bodies of this surface's own commands, as the table calls them ----

Result<nlohmann::json> get_server_body(const CommandCall& call) {
  // get_server has no error case and returns plain JSON; the conversion to Result happens here.
  return get_server(call.app());
}
Result<nlohmann::json> remember_notification_body(const CommandCall& call) {
  return remember_notification(call.app(), call.text(0));
}
// Reads its argument (the dispatcher has) and does nothing else: the island window is not ours.
Result<nlohmann::json> island_expand_body(const CommandCall&) {
  return nullptr;
}
Result<nlohmann::json> island_open_body(const CommandCall& call) {
  return island_open(call.app(), call.text(0));
}

// ---- bodies of the other features' commands ----

Result<nlohmann::ordered_json> get_settings_body(const CommandCall& call) {
  // The ordered return type selects OrderedCommandBody, and with it answer_ordered. Plain
  // nlohmann::json would sort the keys by name.
  return get_settings(call.app());
}
Result<nlohmann::json> save_server_body(const CommandCall& call) {
  return save_server(call.app(), call.text(0));
}
Result<nlohmann::json> set_notch_body(const CommandCall& call) {
  // flag(0) throws std::bad_variant_access if the row declares text at that position, so change
  // the row and this line together.
  return set_notch(call.app(), call.flag(0));
}
Result<nlohmann::json> notch_settings_body(const CommandCall& call) {
  return notch_settings(call.app());
}
Result<nlohmann::ordered_json> notch_session_request_body(const CommandCall& call) {
  return notch_session_request(call.app(), call.text(0));
}
Result<nlohmann::json> notch_set_session_body(const CommandCall& call) {
  // Index 0 is the token and 1 the role, as in the row. Both are text, so swapping them would
  // still compile and pass the dispatcher's type checks.
  return notch_set_session(call.app(), call.text(0), call.text(1));
}
Result<nlohmann::json> notch_logout_body(const CommandCall& call) {
  return notch_logout(call.app());
}
Result<nlohmann::json> start_browser_login_body(const CommandCall& call) {
  return start_browser_login(call.app());
}
Result<nlohmann::json> change_server_body(const CommandCall& call) {
  return change_server(call.app());
}
Result<nlohmann::json> open_external_body(const CommandCall& call) {
  return open_external(call.app(), call.text(0));
}
Result<nlohmann::json> server_switch_ready_body(const CommandCall& call) {
  return server_switch_ready(call.app());
}
// The CommandCall lives on invoke_handler's stack and is gone before a late answer, so only the
// app and the moved responder are passed on.
void check_updates_body(const CommandCall& call, shell::Responder responder) {
  check_updates(call.app(), std::move(responder));
}
Result<nlohmann::json> set_auto_update_body(const CommandCall& call) {
  return set_auto_update(call.app(), call.flag(0));
}
// Answers only on failure: on success the app restarts with the call still open.
void install_update_body(const CommandCall& call, shell::Responder responder) {
  install_update(call.app(), std::move(responder));
}

Result<nlohmann::json> set_autostart_body(const CommandCall& call) {
  return set_autostart(call.app(), call.flag(0));
}
Result<nlohmann::json> save_shortcuts_body(const CommandCall& call) {
  return save_shortcuts(call.app(), call.text(0), call.text(1));
}
Result<nlohmann::json> open_settings_body(const CommandCall& call) {
  return open_settings(call.app());
}
Result<nlohmann::json> show_app_menu_body(const CommandCall& call) {
  return show_app_menu(call.app(), call.window());
}

using enum Grantee;

// Arguments in the order they are read; an empty body marks a command whose feature is not in this
// build yet.
constexpr std::array<CommandRow, 22> kTable{{
    row("get_server", local_pages, get_server_body),
    row("get_settings", local_pages, get_settings_body),
    row("save_server", text("url"), local_pages, save_server_body),
    row("change_server", local_pages, change_server_body),
    row("check_updates", local_pages, check_updates_body),  // answers later, from a task
    row("set_auto_update", flag("enabled"), local_pages, set_auto_update_body),
    row("install_update", local_pages, install_update_body),
    row("set_autostart", flag("enabled"), local_pages, set_autostart_body),
    row("set_notch", flag("enabled"), local_pages, set_notch_body),
    row("notch_settings", local_pages, notch_settings_body),
    row("save_shortcuts", text("chat"), text("voice"), local_pages, save_shortcuts_body),
    row("remember_notification", text("url"), painel_remoto, remember_notification_body),
    row("open_external", text("url"), painel_remoto, open_external_body),
    row("start_browser_login", painel_remoto, start_browser_login_body),
    row("open_settings", painel_and_ilha, open_settings_body),
    row("show_app_menu", painel_remoto, show_app_menu_body),
    row("notch_session_request", text("role"), painel_remoto, notch_session_request_body),
    row("notch_set_session", text("token"), text("role"), painel_remoto, notch_set_session_body),
    row("notch_logout", painel_remoto, notch_logout_body),
    row("server_switch_ready", painel_remoto, server_switch_ready_body),
    row("island_expand", flag("expanded"), ilha_remota, island_expand_body),
    row("island_open", text("path"), ilha_remota, island_open_body),
}};

// The shell's text for a command that is allowed but not part of this build.
std::string unavailable(std::string_view name) {
  return "comando indisponível: " + std::string(name);
}

}  // namespace

// The span views an array with static storage, so it stays valid for the life of the process.
std::span<const CommandRow> command_table() {
  return kTable;
}

const CommandRow* find_command(std::string_view name) {
  // The first match wins, so a second row with the same name would never be reached.
  for (const CommandRow& r : kTable) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

bool invoke_handler(shell::Invocation& call) {
  const CommandRow* command = find_command(call.command);
  // Returned before the responder is touched, and before the thread check: an unknown name does
  // not abort even off the main thread.
  if (command == nullptr) return false;
  if (!call.app.on_main_thread()) {
    // The shell delivers calls on the main thread; anything else would race the windows and menus.
    std::fprintf(stderr, "comandos: %s chamado fora da thread principal\n", call.command.c_str());
    std::abort();
  }

  CommandCall run(call.app, call.window);
  const auto arguments = command->arguments();
  // Reading stops at the first failure. If save_shortcuts comes with "chat" but no "voice", slot 0
  // is filled, slot 1 is refused, and the body does not run.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const ArgSpec& arg = arguments[i];
    if (arg.type == ArgType::text) {
      auto value = shell::string_arg(call, arg.key);
      if (!value) {
        call.responder.reject(value.error());
        // True even though the argument was refused: the call has been answered, while false would
        // mean that no row has this name.
        return true;
      }
      run.set_arg(i, std::move(*value));
    } else {
      // This branch takes every type other than text, so a new ArgType needs its own case or it
      // will be read as a boolean.
      auto value = shell::bool_arg(call, arg.key);
      if (!value) {
        call.responder.reject(value.error());
        return true;
      }
      run.set_arg(i, *value);
    }
  }

  // The first two kinds are answered as soon as their body returns. The deferred kind takes the
  // responder by move, so nothing after that branch may use it.
  if (auto* body = std::get_if<CommandBody>(&command->body)) {
    call.responder.answer((*body)(run));
  } else if (auto* ordered = std::get_if<OrderedCommandBody>(&command->body)) {
    call.responder.answer_ordered((*ordered)(run));
  } else if (auto* deferred = std::get_if<DeferredBody>(&command->body)) {
    (*deferred)(run, std::move(call.responder));
  } else {
    call.responder.reject(unavailable(command->name));
  }
  return true;
}

nlohmann::json get_server(const shell::App& app) {
  auto server = configured_server(app);
  if (!server) return nullptr;
  return server->href();
}

Result<nlohmann::json> remember_notification(shell::App& app, std::string_view url) {
  auto server = configured_server(app);
  if (!server) return fail("sem servidor");
  // A relative address is about a page of the server; an absolute one stands as it is.
  auto resolved = Url::parse(url, &*server);
  if (!resolved) return fail("endereço inválido");
  // Checked after resolving, so relative and absolute addresses meet the same test. A refusal up
  // to here leaves an earlier remembered notification untouched.
  if (resolved->origin() != server->origin()) return fail("fora do servidor do Vesk");

  // The focus question comes before the lock, which is then held for the change alone.
  bool focused = false;
  if (auto main = app.get_window(kMainWindow)) {
    auto answer = main->is_focused();
    // With no main window, or when the focus query fails, the page counts as unfocused and is
    // remembered rather than dropped.
    focused = answer.ok() && *answer;
  }
  auto pending = app.expect_state<PendingNotification>();
  const TimePoint now = app.scheduler().now();
  // There is one slot: a newer notification replaces the older one and restarts its age.
  // on_window_event empties the slot at the next focus and opens the address only if it is younger
  // than kNotificationTtl.
  pending->remembered.with_or_die("PendingNotification", [&](std::optional<RememberedNotification>& r) {
    if (focused) {
      // Also clears an older address, which the next focus event could otherwise open over what
      // the user is reading.
      r.reset();
    } else {
      r = RememberedNotification{resolved->href(), now};
    }
  });
  return nullptr;
}

Result<nlohmann::json> island_open(shell::App& app, std::string_view path) {
  // The form is checked before the window is touched. After that the page gets null whatever
  // open_main_at does, since its outcome is not passed on.
  if (!is_valid_server_path(path)) return fail("caminho inválido");
  open_main_at(app, path);
  return nullptr;
}

}  // namespace qv::desktop
