// What a test of the app on the real GTK/WebKitGTK backend needs around it, all private to the test:
// its own configuration folder and download folder, a default browser that only writes down the
// addresses it is given (found by GIO through the test's own data folders), a notification service of
// its own on the test's session bus, and a loop that runs the app until a condition holds.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "commands.h"
#include "key_recording_backend.h"
#include "qv/desktop/config/build_settings.h"
#include "qv/shell/gtk.h"
#include "qv/shell/notification.h"
#include "qv/testing/temp_dir.h"
#include "test_app.h"

namespace qv::desktop::testing {

namespace fs = std::filesystem;

// The default browser and mail client of every GUI test in this process: GIO caches what it found in
// the data folders, so they are set once, before the first lookup.
class RecordingBrowser {
 public:
  static RecordingBrowser& instance() {
    static RecordingBrowser b;
    return b;
  }
  // mimeapps.list: the recorder is the default for the three schemes.
  static constexpr const char* kDefaults =
      "[Default Applications]\n"
      "x-scheme-handler/http=qv-test-browser.desktop\n"
      "x-scheme-handler/https=qv-test-browser.desktop\n"
      "x-scheme-handler/mailto=qv-test-browser.desktop\n";

  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear() { fs::remove(log_); }

 private:
  RecordingBrowser() {
    log_ = root_ / "opened.txt";
    const fs::path apps = root_ / "data" / "applications";
    fs::create_directories(apps);
    const fs::path recorder = root_ / "browser.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(apps / "qv-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Navegador de teste\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(apps / "mimeapps.list") << kDefaults;
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    // The system's folders stay (the web engine needs their schemas and MIME data); the default set here
    // wins over any browser installed there.
    const char* system = std::getenv("XDG_DATA_DIRS");
    ::setenv("XDG_DATA_DIRS", system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share",
             1);
  }
  // Removed as the process ends.
  qv::testing::TempDir dir_{"qv-gui-browser"};
  fs::path root_ = dir_.path();
  fs::path log_;
};

// A session bus of the test's own (dbus-daemon --session), made the process's session bus for its life,
// so nothing the test does on D-Bus meets the desktop it runs on.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char arg0[] = "dbus-daemon", arg1[] = "--session", arg2[] = "--nofork", arg3[] = "--print-address";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (!line.empty()) {
      address_ = line;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
  }
  ~PrivateSessionBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return !address_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// org.freedesktop.Notifications on the session bus, served from a thread of its own so that the app's
// blocking calls are answered while its main loop waits. Needs a session bus (PrivateSessionBus); without
// one, ready() is false.
class FakeNotificationService {
 public:
  FakeNotificationService() : thread_([this] { serve(); }) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return state_ != State::starting; });
  }
  ~FakeNotificationService() {
    {
      std::lock_guard lock(mu_);
      if (loop_ != nullptr) g_main_loop_quit(loop_);
    }
    thread_.join();
  }
  bool ready() const {
    std::lock_guard lock(mu_);
    return state_ == State::serving;
  }
  std::vector<shell::Notification> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  enum class State { starting, serving, failed };

  static constexpr const char* kInterface =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    const std::string m = method;
    if (m == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      std::lock_guard lock(self->mu_);
      shell::Notification n{summary, std::nullopt};
      if (body != nullptr && *body != '\0') n.body = body;
      self->shown_.push_back(std::move(n));
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u)", static_cast<guint32>(self->shown_.size())));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "teste", "qv", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void finish_start(State s) {
    std::lock_guard lock(mu_);
    state_ = s;
    cv_.notify_all();
  }

  void serve() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return finish_start(State::failed);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    bool ok = connection != nullptr && info != nullptr;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {&FakeNotificationService::on_call, nullptr, nullptr, {}};
      ok = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                             info->interfaces[0], &vtable, this, nullptr, nullptr) != 0;
    }
    if (ok) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* do not queue */),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      guint32 result = 0;
      if (reply != nullptr) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
      }
      ok = result == 1;  // primary owner
    }
    if (ok) {
      std::lock_guard lock(mu_);
      loop_ = g_main_loop_new(context, FALSE);
    }
    finish_start(ok ? State::serving : State::failed);
    if (ok) g_main_loop_run(loop_);
    {
      std::lock_guard lock(mu_);
      if (loop_ != nullptr) g_main_loop_unref(loop_);
      loop_ = nullptr;
    }
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::starting;
  GMainLoop* loop_ = nullptr;
  std::vector<shell::Notification> shown_;
  std::thread thread_;
};

// Pictures of a test's steps, for a person to look at: each is taken a moment after its step is reached,
// so the screen shows the step painted, and kept as <folder>/<prefix><name>.png.
class StepShots {
 public:
  StepShots(fs::path folder, std::string prefix) : folder_(std::move(folder)), prefix_(std::move(prefix)) {}
  // False until the moment has passed since the first call for this picture; then takes it and answers true.
  bool take(const std::string& name) {
    const auto now = std::chrono::steady_clock::now();
    if (!due_) due_ = now + std::chrono::milliseconds(800);
    if (now < *due_) return false;
    due_.reset();
    const std::string cmd = "import -window root '" + (folder_ / (prefix_ + name + ".png")).string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    return true;
  }

 private:
  fs::path folder_;
  std::string prefix_;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

struct RecordedCall {
  std::string command;
  nlohmann::json args;
};

// The app as the program assembles it, on the real backend, with a recorder in front of its dispatcher.
class GuiApp {
 public:
  GuiApp() : browser_(RecordingBrowser::instance()) {
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);  // private, as a session's is: the single-instance guard's
    fs::create_directories(root_ / "config");
    std::ofstream(root_ / "config" / "mimeapps.list") << RecordingBrowser::kDefaults;
    fs::create_directories(downloads());
    std::ofstream(root_ / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";
    identifier_ = "test.qelvesk.guipages" + std::to_string(::getpid()) + "n" + std::to_string(counter()++);
    browser_.clear();
  }
  ~GuiApp() { app_.reset(); }

  fs::path downloads() const { return root_ / "baixados"; }

  void write_settings(std::string_view text) {
    fs::create_directories(root_ / "config" / identifier_);
    std::ofstream(root_ / "config" / identifier_ / "settings.json") << text;
  }

  fs::path config_dir() const { return root_ / "config" / identifier_; }
  fs::path xdg_config_home() const { return root_ / "config"; }

  // The updater asks this server (a loopback one: `options` allow its plain http) and checks with this
  // key. Unless a test names one, checks go to a closed loopback port and fail at once, so no test
  // reaches the real update server when the first periodic check comes.
  void use_update_server(std::string endpoint_template, std::string pubkey_base64,
                         shell::UpdaterOptions options) {
    update_endpoint_ = std::move(endpoint_template);
    update_pubkey_ = std::move(pubkey_base64);
    updater_options_ = std::move(options);
  }

  // The command's answer is `answer` (a string rejects with it) instead of what the app would say: for the
  // states of the app that a test cannot bring about.
  void answer_instead(std::string command, nlohmann::json answer, bool reject = false) {
    substitutes_[std::move(command)] = {std::move(answer), reject};
  }

  ::testing::AssertionResult start() {
    auto builder = shell::AppBuilder::make_default();
    if (!builder) return ::testing::AssertionFailure() << builder.error();
    assemble(*builder, updater_options_);
    builder->invoke_handler([this](shell::Invocation& call) {
      calls_.push_back({call.command, call.args});
      if (auto it = substitutes_.find(call.command); it != substitutes_.end()) {
        if (it->second.reject) {
          call.responder.reject(it->second.answer.get<std::string>());
        } else {
          call.responder.answer(it->second.answer);
        }
        return true;
      }
      return qv::desktop::invoke_handler(call);
    });
    auto backend = shell::make_gtk_backend();
    if (!backend) return ::testing::AssertionFailure() << backend.error();
    auto recording = std::make_unique<KeyRecordingBackend>(std::move(*backend));
    keys_ = recording.get();
    auto built =
        build_test_app(std::move(*builder), identifier_, std::move(recording), [this](shell::Context& c) {
          c.plugin_settings["updater"]["endpoints"] = nlohmann::json::array({update_endpoint_});
          c.plugin_settings["updater"]["pubkey"] = update_pubkey_;
        });
    if (!built) return ::testing::AssertionFailure() << built.error();
    app_ = std::move(*built);
    return ::testing::AssertionSuccess();
  }

  shell::App& app() { return *app_; }
  // The invoke keys the app handed to the engine, as a page would read them in its bridge script.
  const KeyRecordingBackend& keys() const { return *keys_; }

  // Runs the event loop, once per app, until `done` holds (checked every 50 ms) or `limit` passes; answers
  // whether `done` held. `step` runs at each check before `done`.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60),
                 const std::function<void()>& step = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool held = false;
    std::function<void()> tick = [&] {
      if (step) step();
      if (done()) {
        held = true;
        app_->exit(0);
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        app_->exit(1);
        return;
      }
      app_->scheduler().post_after(std::chrono::milliseconds(50), tick);
    };
    app_->scheduler().post_after(std::chrono::milliseconds(50), tick);
    // With the program's own run-event handler, so the exit hand-over to the notch app runs as it does there.
    (void)app_->run(on_run_event);
    return held;
  }

  // Like run_until(), but it turns the main loop by hand instead of running the app's loop, which runs
  // only once in an app's life: so a test may wait for one thing after another. Launches the app first.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    if (!launched_) {
      auto launched = app_->launch();
      if (!launched) {
        ADD_FAILURE() << "launch: " << launched.error();
        return false;
      }
      launched_ = true;
    }
    // A tick source, so a turn of the loop never waits long for an event that does not come.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool held = false;
    while (!(held = done()) && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return held;
  }

  const std::vector<RecordedCall>& calls() const { return calls_; }
  std::vector<nlohmann::json> calls_of(std::string_view command) const {
    std::vector<nlohmann::json> out;
    for (const auto& c : calls_) {
      if (c.command == command) out.push_back(c.args);
    }
    return out;
  }
  // mimeapps.list: the recorder is the default for the three schemes.
  static constexpr const char* kDefaults =
      "[Default Applications]\n"
      "x-scheme-handler/http=qv-test-browser.desktop\n"
      "x-scheme-handler/https=qv-test-browser.desktop\n"
      "x-scheme-handler/mailto=qv-test-browser.desktop\n";

  std::vector<std::string> opened() const { return browser_.opened(); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }

  struct Substitute {
    nlohmann::json answer;
    bool reject = false;
  };
  static shell::UpdaterOptions loopback_updater() {
    shell::UpdaterOptions o;
    o.allow_loopback_http = true;
    return o;
  }

  // First, so that it goes last, after the app.
  qv::testing::TempDir dir_{"qv-desktop-gui"};
  RecordingBrowser& browser_;
  std::string update_endpoint_ = "http://127.0.0.1:9/desktop/{{target}}/{{arch}}/{{current_version}}";
  std::string update_pubkey_ = std::string(build_settings::kUpdatePubkey);
  shell::UpdaterOptions updater_options_ = loopback_updater();
  std::map<std::string, Substitute> substitutes_;
  fs::path root_ = dir_.path();
  std::string identifier_;
  std::unique_ptr<shell::App> app_;
  KeyRecordingBackend* keys_ = nullptr;  // owned by the app
  bool launched_ = false;
  std::vector<RecordedCall> calls_;
};

}  // namespace qv::desktop::testing
