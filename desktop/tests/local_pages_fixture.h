// Driving the app's local pages in the real engine: a script runs in a window's page as the body of an
// async function, and its answer (or its failure) comes back to the test through the page bridge's
// event "gui-test". Screenshots of a window are cut from the X screen.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui_fixture.h"
#include "qv/shell/assets.h"

namespace qv::desktop::testing {

// Helpers every driving script may use: `until(f, ms)` waits until f() is truthy (or throws after `ms`),
// `$` finds an element by id, `view(el)` tells what a person sees of it.
constexpr std::string_view kDriverPrelude = R"js(
const $ = (id) => document.getElementById(id);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (f, ms = 15000) => {
  const end = Date.now() + ms;
  for (;;) {
    const v = f();
    if (v) return v;
    if (Date.now() > end) throw new Error("esperou demais: " + f.toString());
    await pause(25);
  }
};
const shown = (el) => !!el && !el.hidden && el.getClientRects().length > 0 &&
  getComputedStyle(el).visibility !== "hidden";
const view = (el) => el && ({ text: el.textContent, shown: shown(el), disabled: !!el.disabled,
  checked: el.checked === undefined ? null : el.checked });
)js";

class PageDriver {
 public:
  explicit PageDriver(GuiApp& gui) : gui_(gui) {}

  // Registers the listener; call once, after GuiApp::start().
  void attach() {
    gui_.app().listen("gui-test", [this](const nlohmann::json& payload) {
      if (payload.is_object() && payload.value("id", -1) == waiting_) answer_ = payload;
    });
  }

  // Waits until the window `label` shows the local page `file` with its bridge and its load handlers run.
  ::testing::AssertionResult wait_for_page(const std::string& label, std::string_view file) {
    const std::string url = shell::app_url(file);
    const bool there = gui_.pump_until([&] {
      auto w = gui_.app().get_window(label);
      return w && w->url().value_or("") == url;
    });
    if (!there) return ::testing::AssertionFailure() << label << " never showed " << url;
    // A script sent while the document is still being replaced is lost with it: ask again, soon at first
    // and then waiting longer each time, for a slow machine.
    for (const int ms : {500, 1000, 2000, 4000, 8000, 8000}) {
      auto a = ask(
          label,
          "await until(() => document.readyState === 'complete'); await pause(200); return location.href;",
          std::chrono::milliseconds(ms));
      if (a && a->value("ok", false) && (*a)["value"] == url) return ::testing::AssertionSuccess();
    }
    auto w = gui_.app().get_window(label);
    return ::testing::AssertionFailure()
           << "the page " << url << " in " << label << " never answered (it shows "
           << (w ? w->url().value_or("?") : "no window") << ", titled \""
           << (w ? w->title().value_or("?") : "") << "\")";
  }

  // Loads the page of window `label` anew and waits until the new document has run its load handlers.
  ::testing::AssertionResult reload(const std::string& label) {
    auto marked =
        ask(label, "window.__qvOldDocument = true; setTimeout(() => location.reload(), 0); return true;");
    if (!marked || !marked->value("ok", false)) return ::testing::AssertionFailure() << "could not reload";
    // A script sent while the document is being replaced is lost with it: the waits start short.
    std::chrono::milliseconds limit(250);
    for (int attempt = 0; attempt < 30;
         ++attempt, limit = std::min(limit * 2, std::chrono::milliseconds(2000))) {
      auto a = ask(label,
                   "await until(() => document.readyState === 'complete'); await pause(200);"
                   " return !window.__qvOldDocument;",
                   limit);
      if (a && a->value("ok", false) && (*a)["value"] == true) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the page in " << label << " was not loaded anew";
  }

  // Runs `body` in the page of window `label` and answers its report: {"ok": true, "value": ...} or
  // {"ok": false, "error": "..."}; nothing when the page did not answer within `limit`.
  std::optional<nlohmann::json> ask(const std::string& label, std::string_view body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    start(label, body);
    (void)gui_.pump_until([&] { return answer_.has_value(); }, limit);
    return answer_;
  }

  // The value that `body` answers; fails the test when the script failed or did not answer.
  nlohmann::json value(const std::string& label, std::string_view body) {
    auto a = ask(label, body);
    if (!a) {
      ADD_FAILURE() << "the page in " << label << " did not answer: " << body;
      return nullptr;
    }
    if (!a->value("ok", false)) {
      ADD_FAILURE() << "the script failed in " << label << ": " << a->value("error", "") << "\n" << body;
      return nullptr;
    }
    return (*a)["value"];
  }

  // Runs the event loop for `d`, so what the app posts meanwhile happens.
  void settle(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    (void)gui_.pump_until([&] { return std::chrono::steady_clock::now() >= end; }, std::chrono::seconds(60));
  }

  // Light or dark appearance for every page, as the desktop's setting would give it.
  void set_dark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                 nullptr);
    settle(std::chrono::milliseconds(400));
  }

  // Resizes the window `label` and waits until the page has its new width.
  ::testing::AssertionResult resize(const std::string& label, shell::Size size) {
    auto w = gui_.app().get_window(label);
    if (!w) return ::testing::AssertionFailure() << "no window " << label;
    (void)w->set_inner_size(size);
    auto a = ask(label, "await until(() => window.innerWidth === " + std::to_string(size.width) +
                            " && window.innerHeight === " + std::to_string(size.height) +
                            ", 5000); await pause(200); return true;");
    if (!a || !a->value("ok", false))
      return ::testing::AssertionFailure() << "the page never got " << size.width << "x" << size.height;
    return ::testing::AssertionSuccess();
  }

  // Saves the window `label` as a PNG in the build tree. The window is placed at `place` first (no other
  // window may cover it there), and the picture is cut there at its inner size.
  ::testing::AssertionResult screenshot(const std::string& label, const std::filesystem::path& file,
                                        shell::Point place = {0, 0}) {
    auto w = gui_.app().get_window(label);
    if (!w) return ::testing::AssertionFailure() << "no window " << label;
    auto size = w->inner_size();
    if (!size) return ::testing::AssertionFailure() << size.error();
    (void)w->set_outer_position(place);
    settle(std::chrono::milliseconds(600));
    auto at = w->outer_position();
    if (!at) return ::testing::AssertionFailure() << at.error();
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::remove(file);
    const std::string cmd = "import -silent -window root -crop " + std::to_string(size->width) + "x" +
                            std::to_string(size->height) + "+" + std::to_string(at->x) + "+" +
                            std::to_string(at->y) + " +repage '" + file.string() + "'";
    if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(file))
      return ::testing::AssertionFailure() << "import failed: " << cmd;
    return ::testing::AssertionSuccess();
  }

 private:
  void start(const std::string& label, std::string_view body) {
    answer_.reset();
    waiting_ = ++counter_;
    auto w = gui_.app().get_window(label);
    if (!w) return;
    const std::string id = std::to_string(waiting_);
    std::string script = "(async () => {";
    script += kDriverPrelude;
    script += body;
    script += "\n})().then((v) => window.__QV__.emit('gui-test', {id: " + id +
              ", ok: true, value: v === undefined ? null : v}),"
              " (e) => window.__QV__.emit('gui-test', {id: " +
              id + ", ok: false, error: String(e && e.message || e)}));";
    (void)w->eval(script);
  }

  GuiApp& gui_;
  int counter_ = 0;
  int waiting_ = -1;
  std::optional<nlohmann::json> answer_;
};

}  // namespace qv::desktop::testing
