#include "updates.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "notch.h"
#include "qv/log.h"
#include "qv/shell/notification.h"
#include "qv/shell/updater.h"
#include "settings_store.h"
#include "state.h"

namespace qv::desktop {
namespace {

constexpr std::string_view kArea = "atualização";

void set_item_text(const Updates& updates, std::string_view text) {
  (void)updates.update_item.set_text(text);  // a tray that cannot show it changes nothing else
}

std::optional<std::string> held_version(Updates& updates) {
  return updates.pending.with_or_die("Updates.pending", [](std::optional<DownloadedUpdate>& p) {
    return p ? std::optional<std::string>(p->update.version) : std::nullopt;
  });
}

std::optional<DownloadedUpdate> take_pending(Updates& updates) {
  return updates.pending.with_or_die("Updates.pending", [](std::optional<DownloadedUpdate>& p) {
    std::optional<DownloadedUpdate> taken = std::move(p);
    p.reset();
    return taken;
  });
}

void set_checking(Updates& updates, bool value) {
  updates.checking.with_or_die("Updates.checking", [value](bool& c) { c = value; });
}

bool is_checking(Updates& updates) {
  return updates.checking.with_or_die("Updates.checking", [](bool& c) { return c; });
}

// The old bundle is kept until the new program has started, so a restart that cannot start it goes back.
Result<shell::InstalledUpdate> install(shell::App& app, const DownloadedUpdate& held) {
  auto updater = shell::build_updater(app);
  if (!updater) return fail(updater.error());
  return updater->install_keeping_previous(held.update, held.bytes);
}

// The notch app is in use while it runs and its last "ocupado" is under 1,800 s old.
bool notch_in_use(const shell::App& app) {
  auto notch = notch_state(app);
  if (!notch) return false;
  const int fd = notch->stdin_fd.with_or_die("Notch.stdin", [](int& f) { return f; });
  if (fd == -1) return false;
  auto since =
      notch->busy_since.with_or_die("Notch.busy_since", [](std::optional<TimePoint>& s) { return s; });
  if (!since) return false;
  const TimePoint now = app.scheduler().now();
  // An instant later than now counts as no time passed.
  const Duration age = now > *since ? now - *since : Duration::zero();
  return std::chrono::floor<std::chrono::seconds>(age) < kNotchBusyLimit;
}

// A window other than "ilha" is shown; one whose visibility cannot be read counts as hidden.
bool window_shown(shell::App& app) {
  for (const std::string& label : app.window_labels()) {
    if (label == "ilha") continue;
    auto window = app.get_window(label);
    if (!window) continue;
    auto visible = window->is_visible();
    if (visible.ok() && *visible) return true;
  }
  return false;
}

// The idle installation loop's own state: the count of idle passes in a row.
struct IdleLoop {
  std::int32_t idle_count = 0;
};

void idle_pass(shell::App& app, std::shared_ptr<IdleLoop> loop);

void next_idle_pass(shell::App& app, std::shared_ptr<IdleLoop> loop) {
  app.post_after(kIdlePassInterval, [&app, loop] { idle_pass(app, loop); });
}

// One pass, on the main thread (it reads the windows there); an installation runs on a task.
void idle_pass(shell::App& app, std::shared_ptr<IdleLoop> loop) {
  auto updates = updates_state(app);
  const bool idle = held_version(*updates).has_value() && auto_update_enabled(app) && !notch_in_use(app) &&
                    !window_shown(app);
  if (!idle) {
    loop->idle_count = 0;
    return next_idle_pass(app, std::move(loop));
  }
  loop->idle_count += 1;
  if (loop->idle_count < 2) return next_idle_pass(app, std::move(loop));
  log_line(kArea, "app sem uso, instalando sozinho");
  app.spawn([&app, loop] {
    install_pending_update(app);
    // restart() only asks the app to leave, so this returns after a successful installation too; then
    // the app is on its way out and plans no further pass. After a failed one nothing is held, and the
    // next pass resets the count.
    if (!app.restart_requested()) next_idle_pass(app, loop);
  });
}

// check_updates' wait for a running check: one read of `checking` per call, 500 ms apart.
void wait_for_running_check(shell::App& app, std::shared_ptr<shell::Responder> responder, int reads) {
  auto updates = updates_state(app);
  const bool running = is_checking(*updates);
  auto after_wait = [&app, responder] {
    app.spawn([&app, responder] {
      auto updates = updates_state(app);
      CheckOutcome outcome;
      if (auto version = held_version(*updates)) {
        outcome = {CheckOutcome::Kind::ready, *version};
      } else {
        outcome = check_and_download(app, true);
      }
      responder->answer_ordered(check_updates_answer(outcome));
    });
  };
  if (!running) return after_wait();
  app.post_after(kCheckPoll, [&app, responder, reads, after_wait] {
    if (reads + 1 >= kCheckPolls) return after_wait();
    wait_for_running_check(app, responder, reads + 1);
  });
}

// A periodic check; the next wait starts when it has ended.
void periodic_pass(shell::App& app) {
  (void)check_and_download(app, false);
  app.spawn_after(kCheckInterval, [&app] { periodic_pass(app); });
}

// Keeps the call of a successful install_update unanswered until the process ends.
struct RestartingCall {
  Guarded<std::optional<shell::Responder>> call;
};

}  // namespace

void init_updates(shell::App& app, shell::MenuItem update_item) {
  app.manage(std::make_shared<Updates>(std::move(update_item)));
  idle_install_loop(app);
  periodic_update_check(app);
}

CheckOutcome check_and_download(shell::App& app, bool notify_when_current) {
  auto updates = updates_state(app);

  // 1.-3. One check at a time; a held update answers at once.
  auto early =
      updates->checking.with_or_die("Updates.checking", [&](bool& checking) -> std::optional<CheckOutcome> {
        if (checking) return CheckOutcome{CheckOutcome::Kind::busy, {}};
        if (auto version = held_version(*updates)) return CheckOutcome{CheckOutcome::Kind::ready, *version};
        checking = true;
        return std::nullopt;
      });
  if (early) return *early;

  set_item_text(*updates, "Procurando atualização…");

  auto failed = [&](const std::string& error) {
    set_checking(*updates, false);
    set_item_text(*updates, "Procurar atualização");
    log_line(kArea, error);
    if (notify_when_current) notify(app, "Não consegui procurar atualização", error);
    return CheckOutcome{CheckOutcome::Kind::failed, error};
  };

  auto updater = shell::build_updater(app);
  if (!updater) return failed(updater.error());
  auto found = updater->check(app.stop_token());
  if (!found) return failed(found.error());

  if (!*found) {
    set_checking(*updates, false);
    set_item_text(*updates, "Procurar atualização");
    const std::string current = app.identity().version;
    if (notify_when_current) notify(app, "Qel Vesk atualizado", "Você já está na versão " + current + ".");
    return {CheckOutcome::Kind::up_to_date, current};
  }

  shell::UpdateRecord record = std::move(**found);
  const std::string version = record.version;
  // A version whose program did not start here, or whose package was refused: fetching it again would only
  // fail again, at every check.
  if (auto failed = updater->failed_update(version)) {
    set_checking(*updates, false);
    set_item_text(*updates, "Procurar atualização");
    const bool refused = !failed->refused.empty();
    const std::string what =
        refused ? "foi recusada (" + failed->refused + ")" : "não iniciou neste computador";
    const bool first = updates->not_started_logged.with_or_die(
        "Updates.not_started_logged", [&](std::string& v) { return std::exchange(v, version) != version; });
    if (first) log_line(kArea, "a versão " + version + " " + what + "; ela não é baixada de novo");
    if (notify_when_current) {
      const std::string stays = " e não será baixada de novo. Você continua na versão " +
                                app.identity().version + " até sair uma mais nova.";
      if (refused) {
        notify(app, "A versão nova do Qel Vesk foi recusada", "A versão " + version + " " + what + stays);
      } else {
        notify(app, "A versão nova do Qel Vesk não iniciou",
               "A versão " + version + " não conseguiu iniciar neste computador" + stays);
      }
    }
    if (refused) return {CheckOutcome::Kind::refused, version, failed->refused};
    return {CheckOutcome::Kind::not_started, version};
  }
  set_item_text(*updates, "Baixando a versão " + version + "…");
  auto bytes = updater->download(record, app.stop_token());
  if (!bytes) return failed(bytes.error());

  // The update is stored before `checking` clears, so a check_updates that sees the flag drop finds it
  // held and does not download it a second time.
  updates->pending.with_or_die("Updates.pending", [&](std::optional<DownloadedUpdate>& p) {
    p = DownloadedUpdate{std::move(record), std::move(*bytes)};
  });
  set_checking(*updates, false);
  log_line(kArea, "versão " + version + " baixada e conferida");
  set_item_text(*updates, "Reiniciar para atualizar (" + version + ")");
  if (auto_update_enabled(app)) {
    notify(app, "Atualização do Qel Vesk pronta",
           "A versão " + version +
               " já foi baixada e entra sozinha quando o app estiver sem uso (ou instale agora em "
               "Configurações → Instalar e reiniciar).");
  } else {
    notify(app, "Atualização do Qel Vesk pronta",
           "A versão " + version +
               " já foi baixada. Instale em Configurações → Instalar e reiniciar (ou no menu do ícone).");
  }
  return {CheckOutcome::Kind::ready, version};
}

void periodic_update_check(shell::App& app) {
  app.spawn_after(kFirstCheckDelay, [&app] { periodic_pass(app); });
}

void check_updates(shell::App& app, shell::Responder responder) {
  auto shared = std::make_shared<shell::Responder>(std::move(responder));
  if (auto version = held_version(*updates_state(app))) {
    shared->answer_ordered(check_updates_answer({CheckOutcome::Kind::ready, *version}));
    return;
  }
  wait_for_running_check(app, std::move(shared), 0);
}

nlohmann::ordered_json check_updates_answer(const CheckOutcome& outcome) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  nlohmann::ordered_json ready = nullptr;
  switch (outcome.kind) {
    case CheckOutcome::Kind::up_to_date:
      answer["message"] = "Você já está na versão mais nova (" + outcome.text + ").";
      break;
    case CheckOutcome::Kind::ready:
      answer["message"] =
          "Versão " + outcome.text +
          " baixada e pronta. Clique em \"Instalar e reiniciar\" (o app fecha e volta em alguns "
          "segundos).";
      ready = outcome.text;
      break;
    case CheckOutcome::Kind::failed:
      answer["message"] = "Não consegui procurar atualização: " + outcome.text;
      break;
    case CheckOutcome::Kind::busy:
      answer["message"] = "Ainda procurando… tente de novo em alguns segundos.";
      break;
    case CheckOutcome::Kind::not_started:
      answer["message"] = "A versão " + outcome.text +
                          " não conseguiu iniciar neste computador e não será baixada de novo; você continua "
                          "na versão atual até sair uma mais nova.";
      break;
    case CheckOutcome::Kind::refused:
      answer["message"] = "A versão " + outcome.text + " foi recusada (" + outcome.reason +
                          ") e não será baixada de novo; você continua na versão atual até sair uma mais "
                          "nova.";
      break;
  }
  answer["ready"] = std::move(ready);
  return answer;
}

Result<nlohmann::json> set_auto_update(shell::App& app, bool enabled) {
  // A poisoned settings lock changes and writes nothing; the answer is the same.
  auto stored = change_settings(app, [&](Settings& s) { s.manual_updates = !enabled; });
  if (stored && !*stored) return fail(stored->error());
  return enabled;
}

void notify(shell::App& app, std::string_view title, std::string_view body) {
  // Notifications are shown on the main thread; the caller does not wait for it.
  app.post([&app, n = shell::Notification{std::string(title), std::string(body)}] {
    (void)shell::notify(app, n);
  });
}

void idle_install_loop(shell::App& app) {
  next_idle_pass(app, std::make_shared<IdleLoop>());
}

void install_pending_update(shell::App& app) {
  auto held = take_pending(*updates_state(app));
  if (!held) {
    app.spawn([&app] { (void)check_and_download(app, true); });
    return;
  }
  auto done = install(app, *held);
  if (!done) {
    notify(app, "Não consegui instalar a atualização", done.error());
    return;
  }
  app.restart(std::move(*done));
}

void install_update(shell::App& app, shell::Responder responder) {
  auto held = take_pending(*updates_state(app));
  if (!held) {
    responder.reject("Nenhuma versão baixada. Clique em \"Procurar atualização\".");
    return;
  }
  auto done = install(app, *held);
  if (!done) {
    responder.reject("Não consegui instalar a atualização: " + done.error());
    return;
  }
  // The page's call stays unanswered: the app is leaving.
  app.manage(std::make_shared<RestartingCall>());
  app.expect_state<RestartingCall>()->call.with(
      [&](std::optional<shell::Responder>& c) { c = std::move(responder); });
  app.restart(std::move(*done));
}

}  // namespace qv::desktop
