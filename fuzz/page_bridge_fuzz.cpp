// The page bridge's message decoding and checks, in the in-memory shell. A page posts any text; "@KEY@" in
// it stands for the window's real invoke key, so the fuzzer gets past the key check and reaches the frame,
// permission and argument checks. Whatever the text, a call reaches the app only with the right key, from
// the window's own document, as a command that document was granted, with an object of arguments; and
// every call is answered.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "qv/manual_scheduler.h"
#include "qv/shell/app.h"
#include "qv/shell/assets.h"
#include "qv/shell/headless.h"
#include "qv/shell/manifests.h"
#include "qv/url.h"

namespace shell = qv::shell;

namespace {

constexpr std::string_view kServer = "https://vesk.test";

struct Harness {
  Harness() {
    auto builder = shell::AppBuilder::make_default();
    FUZZ_CHECK(builder.ok());
    builder->invoke_handler([this](shell::Invocation& call) {
      reached = true;
      FUZZ_CHECK(call.args.is_object());
      if (call.caller.local) {
        FUZZ_CHECK(call.window.label() == "config");
        FUZZ_CHECK(call.command == "get_settings");
      } else {
        FUZZ_CHECK(call.window.label() == "main");
        auto url = qv::Url::parse(call.caller.url);
        FUZZ_CHECK(url.ok());
        FUZZ_CHECK(url->origin() == qv::Url::parse(kServer)->origin());
        FUZZ_CHECK(call.command == "get_settings" || call.command == "open_settings");
      }
      call.responder.resolve(nullptr);
      return true;
    });
    auto backend = std::make_unique<shell::HeadlessBackend>(scheduler);
    headless = backend.get();

    shell::Manifest own;
    for (const char* command : {"get_settings", "open_settings", "save_server"}) {
      std::string id = std::string("allow-") + command;
      own.permissions[id] = shell::Permission{id, {command}, {}};
    }
    shell::Context context;
    context.identity = {"Qel Vesk", "0.1.0", "fuzz.qv.bridge"};
    context.manifests = shell::shell_manifests();
    context.manifests.emplace(std::string(shell::kAppManifestKey), own);
    shell::Grant local;
    local.local = true;
    local.windows = {"config"};
    context.allow_list["get_settings"].push_back(local);
    context.assets = [](std::string_view) -> qv::Result<shell::Asset> {
      return shell::Asset{"<html></html>", ""};
    };
    auto built = std::move(*builder).build(std::move(context), std::move(backend));
    FUZZ_CHECK(built.ok());
    app = std::move(*built);

    shell::Capability remote;
    remote.identifier = "painel-remoto";
    remote.remote_patterns = {std::string(kServer) + "/*"};
    remote.windows = {"main"};
    remote.permissions = {"allow-get_settings", "allow-open_settings"};
    FUZZ_CHECK(app->add_capability(remote).ok());

    open("main", std::string(kServer) + "/admin/");
    open("config", "");
  }

  void open(const std::string& label, const std::string& url) {
    shell::WindowOptions options;
    options.label = label;
    options.url = url.empty() ? shell::app_url("index.html") : url;
    FUZZ_CHECK(app->create_window(std::move(options)).ok());
    headless->finish_load(label);
  }

  // The key the window's page got in its bridge script.
  std::string key_of(std::string_view label) const {
    constexpr std::string_view marker = "var key = '";
    for (const auto& script : headless->window(label)->scripts) {
      const auto at = script.source.find(marker);
      if (at == std::string::npos) continue;
      const auto from = at + marker.size();
      return script.source.substr(from, script.source.find('\'', from) - from);
    }
    std::abort();
  }

  qv::ManualScheduler scheduler;
  shell::HeadlessBackend* headless = nullptr;
  std::unique_ptr<shell::App> app;
  bool reached = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Rebuilt now and then: pages may subscribe to events, and the records of a long run would only grow.
  static std::unique_ptr<Harness> harness;
  static unsigned runs = 0;
  if (!harness || ++runs % 2048 == 0) {
    harness.reset();
    harness = std::make_unique<Harness>();
  }
  if (size == 0) return 0;
  const std::string label = (data[0] & 1) ? "main" : "config";
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string key = harness->key_of(label);
  const bool has_key = text.find("@KEY@") != std::string::npos;
  for (auto at = text.find("@KEY@"); at != std::string::npos; at = text.find("@KEY@", at + key.size()))
    text.replace(at, 5, key);

  harness->reached = false;
  shell::PageCall call;
  call.raw = text;
  auto answer = harness->headless->page_invoke(label, std::move(call));
  harness->scheduler.run_ready();
  FUZZ_CHECK(answer->answered);
  if (harness->reached) FUZZ_CHECK(has_key);
  return 0;
}
