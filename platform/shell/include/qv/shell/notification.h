// Desktop notifications: a title and an optional body, shown by the system's notification service. The
// app reaches them through notify(); pages through the bridge's `notification` member, which the
// notification plugin's page script adds and whose calls pass the permission check like any command.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qv/result.h"
#include "qv/shell/app.h"
#include "qv/shell/manifests.h"

namespace qv::shell {

struct Notification {
  std::string title;
  std::optional<std::string> body;
  friend bool operator==(const Notification&, const Notification&) = default;
};

// The plugin "notification": its page script and the page commands is_permission_granted (true),
// request_permission ("granted") and notify ({title, body?}).
std::unique_ptr<Plugin> notification_plugin();

// Shows `notification` through the backend. A failure (no notification service running, no plugin) is
// one line on standard error and the error; the caller may ignore it. Main thread.
Status notify(App& app, const Notification& notification);

}  // namespace qv::shell
