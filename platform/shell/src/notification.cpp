/*
 * Shows desktop notifications, for pages through the plugin's commands and for native code through
 * notify(). Both ways end in notify(), which needs the main thread and the plugin registered with
 * the app, and logs a failure before returning it.
 */
#include "qv/shell/notification.h"

#include "app_core.h"
#include "qv/json.h"
#include "qv/log.h"

namespace qv::shell {

namespace scripts {
extern const std::string_view kNotificationApi;
}

namespace {

class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return kNotificationPlugin; }
  std::string page_script() const override { return std::string(scripts::kNotificationApi); }

  // Returning true means the command was recognized and answered, even if with an error. False
  // leaves the responder pending.
  bool command(Invocation& call) override {
    const std::string_view command = call.plugin_command();
    // The desktop never asks the user: notifications are the app's own.
    if (command == "is_permission_granted") {
      call.responder.resolve(true);
      return true;
    }
    if (command == "request_permission") {
      call.responder.resolve("granted");
      return true;
    }
    if (command != "notify") return false;
    auto title = string_arg(call, "title");
    if (!title) {
      call.responder.reject(title.error());
      return true;
    }
    Notification n{std::move(*title), std::nullopt};
    // A missing body and a null one mean the same: a notification with a title alone. Other types
    // are rejected.
    if (auto body = call.args.find("body"); body != call.args.end() && !body->is_null()) {
      if (!body->is_string()) {
        call.responder.reject(argument_error(call.command, "`body` deve ser texto"));
        return true;
      }
      n.body = body->get<std::string>();
    }
    auto shown = notify(call.app, n);
    if (shown) {
      // Success has no value to carry, so the page gets null.
      call.responder.resolve(nullptr);
    } else {
      call.responder.reject(shown.error());
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}

Status notify(App& app, const Notification& notification) {
  app.core().require_main("notify");
  Status shown = app.plugin(kNotificationPlugin) != nullptr ? app.core().backend().notify(notification)
                                                            : fail("notificações indisponíveis");
  // Logged here so that a failure leaves a trace even when a native caller ignores the status.
  if (!shown) log_line("notificação", shown.error());
  return shown;
}

}  // namespace qv::shell
