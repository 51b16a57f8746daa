// A launch of an app with the single-instance guard, for single_instance_test. Usage:
//   shell_single_instance_probe <identifier> [args...]
// Exit status 0: a running instance took the launch over; 3: this launch was the first and reached setup.
#include <cstdio>
#include <memory>

#include "qv/manual_scheduler.h"
#include "qv/shell/headless.h"
#include "qv/shell/single_instance.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qv::ManualScheduler scheduler;
  auto builder = qv::shell::AppBuilder::make_default();
  if (!builder) return 2;
  builder->plugin(
      qv::shell::single_instance_plugin([](qv::shell::App&, std::vector<std::string>, std::string) {}));
  builder->setup([](qv::shell::App& app) {
    app.exit(3);
    return qv::Status{};
  });
  qv::shell::Context context;
  context.identity = {"probe", "0", argv[1]};
  auto app =
      std::move(*builder).build(std::move(context), std::make_unique<qv::shell::HeadlessBackend>(scheduler));
  if (!app) return 2;
  return (*app)->run();
}
