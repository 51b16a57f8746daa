// The program's start: the parts of the app's assembly that need the real backend.
#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "qv/clock.h"
#include "qv/desktop/config/assets.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/log.h"
#include "qv/shell/gtk.h"
#include "qv/shell/update_client.h"
#include "qv/shell/update_probation.h"
#include "signal_exit.h"

namespace qv::desktop {
namespace {

// Start-up faults end the process the way an unrecoverable fault does: the message, then status 101.
[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

void desktop_main() {
  run();
}

void run() {
  // The probation of a new version counts from here, as the process that started it counts from its start.
  const TimePoint started = monotonic_now();
  // Taken before any thread starts: the report a new version on probation owes the process that installed it.
  shell::StartReport report = shell::StartReport::take_from_environment();
  // And the versions that failed in the run before this one and that its failed-update file could not keep.
  shell::UpdaterOptions updater;
  updater.started = started;
  // Every package brings it, and every start after an installation runs it: the bundle's program by its
  // fixed name, not the file this process runs from (a launcher may have exec'd one of another name).
  updater.executable_name = std::string(build_settings::kPackageName);
  updater.unsaved_failures =
      std::make_shared<shell::UnsavedFailedUpdates>(shell::take_failed_updates_from_environment());
  StepTimer timer("início");
  auto builder = shell::AppBuilder::make_default();
  if (!builder) stop("erro ao gerar a chave da ponte das páginas: " + builder.error());
  assemble(*builder, std::move(updater));
  timer.done("plugins e tratadores montados");

  // The display and the web engine start on this thread while the context is built on its own.
  Result<std::unique_ptr<shell::Backend>> backend = fail("o contexto não foi gerado");
  auto context = build_context_on_thread(embedded_assets(), build_context, [&backend, &timer] {
    backend = shell::make_gtk_backend();
    timer.done("GTK e contexto web, com o contexto do app sendo gerado");
  });
  if (!context) {
    const ContextError& error = context.error();
    if (error.kind == ContextError::Kind::thread_start) {
      stop("unable to create thread with 8MiB stack: " + error.message);
    }
    stop("falha ao criar o contexto gerado do app: " + error.message);
  }

  timer.done("contexto do app gerado na sua thread (o que restava dele)");
  if (!backend) stop("erro ao iniciar o Qel Vesk: " + backend.error());
  auto app = std::move(*builder).build(shell_context(std::move(*context)), std::move(*backend));
  if (!app) stop("erro ao iniciar o Qel Vesk: " + app.error());
  (*app)->manage(std::make_shared<shell::StartReport>(std::move(report)));
  timer.done("app construído");

  // SIGTERM and SIGINT end the loop like quitting does, so the exit event always runs.
  SignalExit signals(**app);
  const int code = (*app)->run(on_run_event);
  signals.stop();
  app->reset();
  std::exit(code);
}

}  // namespace qv::desktop
