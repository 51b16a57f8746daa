// The WebKitGTK views made through the module opened on first use, under Xvfb: the first view opens the
// module and its page talks to the app as a linked-in view's does; a module that cannot be loaded, or was
// replaced since the factory was made, gives views that load nothing, and the program goes on.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <link.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gtk_test_host.h"
#include "qv/testing/fake_peer.h"
#include "qv/web/web_view_module.h"

namespace qv::web {
namespace {

using json = nlohmann::json;

// Whether a library whose file name holds `part` is loaded in this process.
bool loaded(const std::string& part) {
  struct Find {
    const std::string* part;
    bool found = false;
  } find{&part};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Find*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).find(*f->part) != std::string::npos)
          f->found = true;
        return 0;
      },
      &find);
  return find.found;
}

class WebViewModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_gtk_with_own_folders("qv-web-module-"); }

  void TearDown() override {
    view.reset();
    // A view leaves its host on the main loop.
    spin([] { return false; }, std::chrono::milliseconds(200));
  }

  void make_view(WebViewFactory& factory) {
    WebViewOptions options;
    options.message_handler = "vesk";
    WebViewDelegate delegate;
    delegate.message = [this](const json& body) { messages.push_back(body); };
    delegate.navigation = [](const std::string&) { return true; };
    delegate.media_capture = [](const MediaCaptureRequest& asked) { return asked.audio && !asked.video; };
    view = factory.create(options, test_window.host.get(), std::move(delegate));
  }

  int children() const {
    GList* list = gtk_container_get_children(GTK_CONTAINER(fixed));
    const int n = static_cast<int>(g_list_length(list));
    g_list_free(list);
    return n;
  }

  testing::FakePeer peer;
  TestWindow test_window;
  GtkWidget* fixed = test_window.fixed;
  std::unique_ptr<HiddenWebView> view;
  std::vector<json> messages;
};

TEST_F(WebViewModule, TheFirstViewOpensTheModuleAndItsPageReachesTheApp) {
  peer.route("GET", "/hello",
             testing::Reply{.body = "<!doctype html><script>"
                                    "window.webkit.messageHandlers.vesk.postMessage({type: 'state', n: 2});"
                                    "</script>",
                            .content_type = "text/html; charset=utf-8"});
  auto factory = make_module_web_view_factory(QV_WEB_GTK_MODULE);
  EXPECT_FALSE(loaded("libwebkit2gtk")) << "nothing is opened before the first view";
  make_view(*factory);
  EXPECT_TRUE(loaded("libqv-web-gtk.so"));
  EXPECT_TRUE(loaded("libwebkit2gtk"));
  EXPECT_EQ(children(), 1);
  view->load(peer.url("/hello"), std::chrono::seconds(10));
  ASSERT_TRUE(spin([&] { return !messages.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(messages[0], json::parse(R"({"type": "state", "n": 2})"));
}

TEST_F(WebViewModule, AModuleThatCannotBeOpenedGivesViewsThatLoadNothing) {
  peer.route("GET", "/hello", testing::Reply{.body = "<!doctype html>", .content_type = "text/html"});
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv-web-module-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path not_a_module = dir / "not-a-module.so";
  std::ofstream(not_a_module) << "not a module";
  // The real module, replaced by an update after the factory was made and before its first view.
  const std::filesystem::path replaced = dir / "libqv-web-gtk.so";
  std::filesystem::copy_file(QV_WEB_GTK_MODULE, replaced, std::filesystem::copy_options::overwrite_existing);
  auto replaced_factory = make_module_web_view_factory(replaced);
  std::filesystem::copy_file(QV_WEB_GTK_MODULE, dir / "new",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(dir / "new", replaced);

  const std::vector<std::filesystem::path> modules{"/nonexistent/libqv-web-gtk.so", "libqv-web-gtk.so", "",
                                                   not_a_module, replaced};
  for (const std::filesystem::path& module : modules) {
    auto factory = module == replaced ? std::move(replaced_factory) : make_module_web_view_factory(module);
    make_view(*factory);
    ASSERT_NE(view, nullptr) << module;
    view->load(peer.url("/hello"), std::chrono::seconds(1));
    view->evaluate("1");
    EXPECT_EQ(children(), 0) << module;
    spin([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(peer.requests().empty()) << module;
    view.reset();
  }
  std::filesystem::remove_all(dir);
}

// The program's options reach the views the module makes: with the mock devices a page gets the
// microphone WebKit generates, on any machine; without them, whatever the machine has (an error here).
TEST_F(WebViewModule, TheProgramsOptionsReachTheModulesViews) {
  peer.route("GET", "/mic",
             testing::Reply{.body = "<!doctype html><script>"
                                    "const post = (m) => window.webkit.messageHandlers.vesk.postMessage(m);"
                                    "navigator.mediaDevices.getUserMedia({audio: true}).then("
                                    "  (s) => s.getAudioTracks().forEach((t) => post({state: t.readyState,"
                                    "                                                label: t.label})),"
                                    "  (e) => post({error: e.name}));"
                                    "</script>",
                            .content_type = "text/html; charset=utf-8"});
  for (const char* mock : {"1", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(mock ? mock : "(unset)");
    messages.clear();
    auto factory = make_module_web_view_factory(QV_WEB_GTK_MODULE, gtk_web_view_options(mock));
    make_view(*factory);
    view->load(peer.url("/mic"), std::chrono::seconds(10));
    ASSERT_TRUE(spin([&] { return !messages.empty(); }, std::chrono::seconds(20)));
    ASSERT_EQ(messages.size(), 1u);
    if (mock) {
      EXPECT_EQ(messages[0], json::parse(R"({"state": "live", "label": "Mock audio device 1"})"));
    } else {
      EXPECT_FALSE(messages[0].value("label", "").starts_with("Mock")) << messages[0];
    }
    view.reset();
    spin([] { return false; }, std::chrono::milliseconds(200));
  }
}

TEST(WebViewModuleOptions, OnlyOneSwitchesTheMockDevicesOn) {
  const struct {
    const char* value;
    bool mock;
  } cases[] = {{nullptr, false}, {"", false},   {"1", true},   {"0", false},
               {"true", false},  {" 1", false}, {"1 ", false}, {"11", false}};
  for (const auto& c : cases)
    EXPECT_EQ(gtk_web_view_options(c.value).mock_capture_devices, c.mock) << (c.value ? c.value : "(unset)");
}

TEST(WebViewModulePath, TheModuleLiesBesideTheProgram) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(gtk_web_view_module_path(), self.parent_path() / "libqv-web-gtk.so");
}

}  // namespace
}  // namespace qv::web
