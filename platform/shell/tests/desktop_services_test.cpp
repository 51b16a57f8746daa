// Desktop notifications and the opener through the headless backend: the app's own calls, the pages'
// notification interface behind the permission check, and where the plugins' page scripts go.
#include <gtest/gtest.h>

#include "qv/shell/assets.h"
#include "qv/shell/notification.h"
#include "qv/shell/opener.h"
#include "shell_fixture.h"

namespace qv::shell {
namespace {

using testing::ShellFixture;

// Stands in for a plugin with a page script, so a test can choose both the name and the text.
// `name()` returns a view into `name_`, valid only while the plugin lives.
class NamedScriptPlugin final : public Plugin {
 public:
  NamedScriptPlugin(std::string name, std::string script)
      : name_(std::move(name)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  std::string page_script() const override { return script_; }

 private:
  std::string name_;
  std::string script_;
};

class DesktopServices : public ShellFixture {
 protected:
  void SetUp() override {
    build([](AppBuilder& b) {
      b.plugin(opener_plugin());
      b.plugin(notification_plugin());
    });
  }

  // The grant names one window and one address pattern. A window with another label at another
  // address, such as `config` below, gets nothing from it. The assertion ends only this helper,
  // not the test that calls it.
  void grant_notifications_to(const std::string& pattern) {
    Capability cap;
    cap.identifier = "painel-remoto";
    cap.remote_patterns = {pattern};
    cap.windows = {"main"};
    cap.permissions = {"notification:default"};
    ASSERT_TRUE(app->add_capability(cap).ok());
  }
};

TEST_F(DesktopServices, AppNotificationsReachTheBackendAndFailuresComeBack) {
  EXPECT_TRUE(notify(*app, {"Download concluído", "a.pdf está na pasta Downloads."}).ok());
  EXPECT_TRUE(notify(*app, {"Só o título", std::nullopt}).ok());
  // The error stays set for later calls, so it is set after the two notifications that must
  // succeed.
  headless->set_notify_error("The name org.freedesktop.Notifications was not provided");
  auto failed = notify(*app, {"t", std::nullopt});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "The name org.freedesktop.Notifications was not provided");
  // The headless backend records a notification even when it reports a failure, so the third entry
  // is the failed one. A missing body stays `nullopt` and does not become empty text.
  EXPECT_EQ(headless->notifications(),
            (std::vector<Notification>{{"Download concluído", "a.pdf está na pasta Downloads."},
                                       {"Só o título", std::nullopt},
                                       {"t", std::nullopt}}));
}

TEST_F(DesktopServices, OpenerHandsTheUrlOverAndReportsTheSystemsError) {
  EXPECT_TRUE(open_url(*app, "https://example.org/a?b=1").ok());
  headless->set_open_error("Nenhum aplicativo registrado para mailto");
  auto failed = open_url(*app, "mailto:a@b.c");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Nenhum aplicativo registrado para mailto");
  // As with notifications, the refused `mailto:` address is recorded too: the list shows what was
  // handed over, not what was opened.
  EXPECT_EQ(headless->opened_urls(), (std::vector<std::string>{"https://example.org/a?b=1", "mailto:a@b.c"}));
}

TEST_F(DesktopServices, PageNotificationsPassThePermissionCheck) {
  grant_notifications_to("https://vesk.test/*");
  open_window("main", "https://vesk.test/chat");
  open_window("config", app_url("config.html"));
  // `value` is compared only when `ok` is true and `error` only when it is false; the other one is
  // a filler.
  struct Case {
    const char* name;
    std::string window;
    std::string command;
    nlohmann::json args;
    bool ok;
    nlohmann::json value;
    std::string error;
  };
  // The first two cases give `{}` for `args`, which makes a JSON null, while the braced pairs make
  // objects. A null body is accepted like an absent one, but a number is an error. The settings
  // window sends valid arguments, so its refusal comes from the permission check.
  const Case cases[] = {
      {"granted", "main", "plugin:notification|is_permission_granted", {}, true, true, ""},
      {"asked", "main", "plugin:notification|request_permission", {}, true, "granted", ""},
      {"title and body",
       "main",
       "plugin:notification|notify",
       {{"title", "t"}, {"body", "b"}},
       true,
       nullptr,
       ""},
      {"null body",
       "main",
       "plugin:notification|notify",
       {{"title", "t2"}, {"body", nullptr}},
       true,
       nullptr,
       ""},
      {"no title",
       "main",
       "plugin:notification|notify",
       {{"body", "b"}},
       false,
       nullptr,
       "argumento inválido em plugin:notification|notify: falta `title`"},
      {"body not text",
       "main",
       "plugin:notification|notify",
       {{"title", "t"}, {"body", 3}},
       false,
       nullptr,
       "argumento inválido em plugin:notification|notify: `body` deve ser texto"},
      {"settings window",
       "config",
       "plugin:notification|notify",
       {{"title", "x"}},
       false,
       nullptr,
       "comando não permitido: plugin:notification|notify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null `args` is sent as an empty object, so the command sees an object without fields.
    auto a = invoke(c.window, c.command, c.args.is_null() ? nlohmann::json::object() : c.args);
    // An unanswered call has no outcome to compare, so the case stops here before `ok`, `value`
    // and `error` are read.
    ASSERT_TRUE(a->answered);
    EXPECT_EQ(a->ok, c.ok) << a->error;
    if (c.ok) {
      EXPECT_EQ(a->value, c.value);
    } else {
      EXPECT_EQ(a->error, c.error);
    }
  }
  // Of the five `notify` calls just two reach the backend: the ones with a bad argument or without
  // permission leave no trace. The null body arrives as `nullopt`.
  EXPECT_EQ(headless->notifications(), (std::vector<Notification>{{"t", "b"}, {"t2", std::nullopt}}));
}

TEST_F(DesktopServices, PageNotificationWithoutAServiceIsRejectedWithItsReason) {
  grant_notifications_to("https://vesk.test/*");
  open_window("main", "https://vesk.test/");
  // The page has permission and valid arguments here, so the backend is what fails. Its text must
  // reach the page unchanged, without the prefix that argument errors carry.
  headless->set_notify_error("sem serviço");
  auto a = invoke("main", "plugin:notification|notify", {{"title", "t"}});
  ASSERT_TRUE(a->answered);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->error, "sem serviço");
}

TEST_F(DesktopServices, NotificationScriptFollowsTheBridgeInTheTopFrameOnly) {
  open_window("main", app_url("index.html"));
  // Scripts are checked by position because a plugin's script may rely on what the bridge set up
  // before it. The opener adds none, so the third one is the notification plugin's.
  const auto& scripts = headless->window("main")->scripts;
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].source.find("__QV__"), std::string::npos);
  EXPECT_EQ(scripts[0].source.find("'notification'"), std::string::npos)
      << "the bridge carries no notifications";
  EXPECT_EQ(scripts[1].frames, ScriptFrames::all);
  // The frames differ on purpose: the script at index 1 goes into all frames, while the
  // notification interface is kept out of embedded ones.
  EXPECT_EQ(scripts[2].frames, ScriptFrames::top);
  EXPECT_NE(scripts[2].source.find("plugin:notification|notify"), std::string::npos);
}

TEST(DesktopServicesWithoutPlugins, CallsFailWithoutThePlugins) {
  testing::ShellHarness h;
  h.build();
  auto n = notify(*h.app, {"t", std::nullopt});
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "notificações indisponíveis");
  auto o = open_url(*h.app, "https://example.org/");
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(o.error(), "opener indisponível");
  // The calls fail before the backend is asked, so neither list has an entry, unlike failures
  // reported by the backend itself.
  EXPECT_TRUE(h.headless->notifications().empty());
  EXPECT_TRUE(h.headless->opened_urls().empty());
}

TEST(PageScriptsFromTheContext, NamedScriptsRunInTheContextsOrderAfterTheBridge) {
  testing::ShellHarness h;
  // This list decides both which plugin scripts run and their order, and it is set before `build`.
  // `notification` comes before `window-state` here, the reverse of how the plugins are added
  // below.
  h.page_scripts = {"core", "autostart", "deep-link", "notification", "opener", "window-state"};
  h.build([](AppBuilder& b) {
    b.plugin(std::make_unique<NamedScriptPlugin>("window-state", "/* window-state */"));
    b.plugin(std::make_unique<NamedScriptPlugin>("notification", "/* notification */"));
    // Its name is not in `page_scripts`, so its script must not appear in the window.
    b.plugin(std::make_unique<NamedScriptPlugin>("unlisted", "/* unlisted */"));
    b.plugin(opener_plugin());  // no script of its own
  });
  h.open_window("main", app_url("index.html"));
  std::vector<std::string> sources;
  for (const InitScript& s : h.headless->window("main")->scripts) sources.push_back(s.source);
  // Two scripts come before those of the plugins, then one each from `notification` and
  // `window-state`. `unlisted` is left out, the opener has no script, and a listed name without a
  // plugin, such as `autostart`, adds no empty entry.
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_NE(sources[0].find("__QV__"), std::string::npos);
  EXPECT_EQ(sources[2], "/* notification */");
  EXPECT_EQ(sources[3], "/* window-state */");
}

}  // namespace
}  // namespace qv::shell
