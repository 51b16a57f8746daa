// What the WebKitGTK tests share: GTK started with XDG folders of the test's own, the main loop run until
// a condition holds, and a shown window whose fixed container hosts the views.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "qv/testing/temp_home.h"
#include "qv/web/hidden_web_view.h"

namespace qv::web {

// Runs the GTK main loop until `done` holds or `limit` passes; the result of `done` then.
inline bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Points the engine's home and XDG folders into a folder of this process's own, removed when the process
// ends, then starts GTK.
inline void start_gtk_with_own_folders(const std::string& prefix) {
  static qv::testing::TempHome home(prefix);
  home.point_here();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
}

// A shown window with a fixed container, the host of the views made in a test.
struct TestWindow {
  TestWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), fixed);
    gtk_window_set_default_size(GTK_WINDOW(window), 100, 100);
    gtk_widget_show_all(window);
    host = std::make_unique<HostView>(fixed);
  }
  ~TestWindow() { gtk_widget_destroy(window); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  std::unique_ptr<HostView> host;
};

}  // namespace qv::web
