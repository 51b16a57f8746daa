// The first run as a user meets it, in the real engine under Xvfb, against the fake Vesk server (which
// serves a small web application that uses the page bridge) and the fake notch app:
//   no configuration → the start page → the address typed and "Conectar" clicked (real X input) → the
//   server's "/admin/" page, which hands the notch app a session ("sessao") → "Configurações…" (Ctrl+,)
//   opens the settings page → its "Trocar servidor…" brings the start page back and the notch app gets
//   "sair" → the app quits and the notch app gets "quit".
// A screenshot of every step stays in the build folder (desktop_first_run_<n>_<step>.png).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_fixture.h"
#include "prefs.h"
#include "qv/desktop/config/assets.h"
#include "qv/shell/assets.h"
#include "qv/testing/fake_vesk.h"
#include "qv/testing/temp_dir.h"
#include "x_input.h"

namespace qv::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToken = "vesk_sessao_de_teste_0123456789";

std::vector<std::string> log_lines(const fs::path& log) {
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Index of the first line equal to `line` at or after `from`; -1 when none.
int find_line(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
  for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == line) return i;
  }
  return -1;
}

// "rgb(31, 143, 85)" → 0x1f8f55.
unsigned long css_rgb(const std::string& css) {
  unsigned r = 0, g = 0, b = 0;
  if (std::sscanf(css.c_str(), "rgb(%u, %u, %u)", &r, &g, &b) != 3) return 0x1000000;
  return (r << 16) | (g << 8) | b;
}

// What a local page says about itself, through the bridge's event channel.
constexpr std::string_view kStartProbe = R"js((function () {
  if (document.readyState !== 'complete' || !window.__QV__) return;
  const button = document.getElementById('connect');
  const field = document.getElementById('url');
  window.__QV__.emit('primeiro-uso', { page: 'inicio', value: field ? field.value : null,
      focused: document.activeElement ? document.activeElement.id : null,
      button: button ? getComputedStyle(button).backgroundColor : null,
      error: (document.getElementById('error') || {}).textContent || '' });
})();)js";

constexpr std::string_view kSettingsProbe = R"js((function () {
  if (document.readyState !== 'complete' || !window.__QV__) return;
  const change = [...document.querySelectorAll('button, a')].find((b) => b.textContent.trim() === 'Trocar servidor…');
  window.__QV__.emit('primeiro-uso', { page: 'configuracoes', change: !!change });
})();)js";

constexpr std::string_view kClickChangeServer = R"js((function () {
  const change = [...document.querySelectorAll('button, a')].find((b) => b.textContent.trim() === 'Trocar servidor…');
  change.click();
})();)js";

TEST(GuiFirstRun, FromTheStartPageToTheServerAndBack) {
  const auto assets = embedded_assets().table;
  if (std::none_of(assets.begin(), assets.end(),
                   [](const EmbeddedAsset& a) { return a.key == "/config.html"; })) {
    GTEST_SKIP() << "this build has no settings page (ui/config.html) yet";
  }
  testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.ready());
  qv::testing::FakeVesk server;
  const std::string origin = server.origin();

  const qv::testing::TempDir dir("qv-first-run");
  const fs::path notch_log = dir.path() / "notch.log";
  ::setenv("QEL_VESK_NOTCH_APP", QV_FAKE_NOTCH_APP, 1);
  ::setenv("FAKE_NOTCH_LOG", notch_log.c_str(), 1);

  testing::GuiApp gui;  // no settings file: the first run
  ASSERT_TRUE(gui.start());
  shell::App& app = gui.app();

  std::optional<nlohmann::json> said;
  app.listen("primeiro-uso", [&](const nlohmann::json& payload) { said = payload; });

  enum class Step { start_page, typed, server_page, settings_page, back_to_start, done };
  Step step = Step::start_page;
  unsigned long button_colour = 0;
  int sessao_at = -1;
  testing::StepShots shots(QV_TEST_OUTPUT_DIR, "desktop_first_run_");
  const bool finished = gui.run_until(
      [&] { return step == Step::done; }, std::chrono::seconds(120),
      [&] {
        auto main = app.get_window("main");
        if (!main) return;
        const std::string url = main->url().value_or("");
        const auto lines = log_lines(notch_log);
        switch (step) {
          case Step::start_page:
            if (url != shell::app_url("index.html")) return;
            if (said && (*said)["page"] == "inicio" && (*said)["button"].is_string()) {
              button_colour = css_rgb((*said)["button"]);
              auto box = testing::x_find_colour(button_colour);
              if (!box || !shots.take("1_pagina_inicial")) return;
              // The address field has the focus; the pointer over the window keeps the keyboard there.
              EXPECT_EQ((*said)["focused"], "url");
              testing::x_move(box->x + box->width / 2, box->y + box->height / 2);
              testing::x_type(origin);
              said.reset();
              step = Step::typed;
            } else {
              (void)main->eval(kStartProbe);
            }
            return;
          case Step::typed:
            if (said && (*said)["value"] == origin) {
              if (!shots.take("2_endereco_digitado")) return;
              auto box = testing::x_find_colour(button_colour);
              ASSERT_TRUE(box);
              testing::x_click(box->x + box->width / 2, box->y + box->height / 2);  // "Conectar"
              said.reset();
              step = Step::server_page;
            } else {
              said.reset();
              (void)main->eval(kStartProbe);
            }
            return;
          case Step::server_page:
            if (url != origin + "/admin/") return;
            sessao_at = find_line(lines, "recv\tsessao dono " + origin + " " + std::string(kToken));
            if (sessao_at < 0 || !shots.take("3_servidor")) return;
            testing::x_control_key("comma");  // "Configurações…"
            step = Step::settings_page;
            return;
          case Step::settings_page: {
            auto settings = app.get_window("config");
            if (!settings) return;
            if (said && (*said)["page"] == "configuracoes" && (*said)["change"] == true) {
              if (!shots.take("4_configuracoes")) return;
              (void)settings->eval(kClickChangeServer);
              step = Step::back_to_start;
            } else {
              (void)settings->eval(kSettingsProbe);
            }
            return;
          }
          case Step::back_to_start:
            if (url != shell::app_url("index.html") || find_line(lines, "recv\tsair", sessao_at + 1) < 0)
              return;
            if (!shots.take("5_pagina_inicial_de_novo")) return;
            step = Step::done;
            return;
          case Step::done:
            return;
        }
      });
  EXPECT_TRUE(finished) << "stopped at step " << static_cast<int>(step) << "; notch log:\n"
                        << [&] {
                             std::string all;
                             for (const auto& l : log_lines(notch_log)) all += l + "\n";
                             return all;
                           }();

  // The app has ended its run: the notch app gets "quit" as it goes.
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    lines = log_lines(notch_log);
    if (find_line(lines, "recv\tquit") >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const int sessao = find_line(lines, "recv\tsessao dono " + origin + " " + std::string(kToken));
  const int sair = find_line(lines, "recv\tsair", sessao + 1);
  const int quit = find_line(lines, "recv\tquit", sair + 1);
  EXPECT_GE(sessao, 0);
  EXPECT_GT(sair, sessao);
  EXPECT_GT(quit, sair);
  // The server's page asked for the session through the bridge, and the settings file forgot the server.
  EXPECT_FALSE(read_settings_file(app.config_dir() / "settings.json").server_url);
}

}  // namespace
}  // namespace qv::desktop
