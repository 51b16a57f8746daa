// The GTK file chooser and file icons under Xvfb: the dialog's settings (several files, no folders, local
// files only, modal, transient for its parent), its answer when confirmed and when cancelled; icons of
// files that exist, of files that are gone and of unknown types come at the asked size.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "qv/sys/file_chooser.h"
#include "qv/sys/file_icons.h"
#include "qv/testing/gtk_dialogs.h"

namespace {

namespace fs = std::filesystem;

using qv::testing::every_tick;
using qv::testing::open_file_dialog;

// Gives each test a folder of its own, and a parent window only if the test asks for one; TearDown
// removes both.
class GtkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folder.
    dir_ = fs::temp_directory_path() / ("qv-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (parent_) gtk_widget_destroy(parent_);
    fs::remove_all(dir_);
  }
  // The temporary stream closes at the end of its statement, so the content is written out before
  // the path is returned.
  fs::path file(const std::string& name) {
    std::ofstream(dir_ / name) << "conteúdo";
    return dir_ / name;
  }
  // Creates the window on the first call and returns the same one afterwards, so the transient-for
  // check compares against the window the chooser was given.
  GtkWidget* parent() {
    if (!parent_) {
      parent_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_widget_show(parent_);
    }
    return parent_;
  }

  fs::path dir_;
  GtkWidget* parent_ = nullptr;
};

TEST_F(GtkFiles, TheChooserTakesSeveralLocalFilesAndGivesTheirUris) {
  const fs::path a = file("relatório.pdf");
  const fs::path b = file("notas.txt");
  auto chooser = qv::sys::make_gtk_file_chooser([this] { return static_cast<void*>(parent()); });
  bool checked = false;
  int ticks = 0;
  // Set up before choose_files(), which returns only once the dialog has been answered: this
  // callback has to give that answer from inside the wait. It returns false while there is more to
  // do and true when it is finished.
  every_tick([&] {
    GtkWidget* dialog = open_file_dialog();
    if (!dialog) return false;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
    // The first tick that finds the dialog checks its settings and switches the folder. Selecting
    // is left to later ticks, since the folder's list is filled in afterwards.
    if (!checked) {
      checked = true;
      EXPECT_TRUE(gtk_file_chooser_get_select_multiple(fc));
      EXPECT_TRUE(gtk_file_chooser_get_local_only(fc));
      EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_OPEN);
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
      EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(parent()));
      gtk_file_chooser_set_current_folder(fc, dir_.c_str());
      return false;
    }
    // Once the folder shows both files, all of its list is selected, as Ctrl+A does.
    ++ticks;
    GtkWidget* list = qv::testing::file_list_with(dialog, 2);
    if (list) gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
    GSList* chosen = gtk_file_chooser_get_uris(fc);
    const guint n = g_slist_length(chosen);
    g_slist_free_full(chosen, g_free);
    // Both files must be selected before the dialog is accepted. Past 200 ticks it is accepted
    // anyway, because without a response choose_files() would keep waiting instead of letting the
    // test fail.
    if (n < 2) {
      if (ticks > 200) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);  // gives up: fails below
      return ticks > 200;
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
  });
  const auto uris = chooser->choose_files();
  ASSERT_TRUE(uris.has_value());
  ASSERT_EQ(uris->size(), 2u);
  // The order of the answer is not checked. The expected URIs come from GLib because the "ó" of
  // the first name is percent-escaped in a URI.
  for (const auto& want : {a, b}) {
    gchar* uri = g_filename_to_uri(want.c_str(), nullptr, nullptr);
    EXPECT_NE(std::find(uris->begin(), uris->end(), std::string(uri)), uris->end()) << uri;
    g_free(uri);
  }
  EXPECT_EQ(open_file_dialog(), nullptr);
}

TEST_F(GtkFiles, ACancelledOrClosedChooserGivesNothing) {
  auto chooser = qv::sys::make_gtk_file_chooser({});
  // Cancelling and closing the window send different responses but must give the same empty
  // answer. One chooser serves both rounds, so it must also work a second time.
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    every_tick([response] {
      GtkWidget* dialog = open_file_dialog();
      if (!dialog) return false;
      gtk_dialog_response(GTK_DIALOG(dialog), response);
      return true;
    });
    EXPECT_EQ(chooser->choose_files(), std::nullopt) << response;
  }
}

TEST_F(GtkFiles, IconsComeAtTheAskedSizeForEveryKindOfFile) {
  auto icons = qv::sys::make_gtk_file_icons();
  const struct {
    fs::path file;
    int size;
  } cases[] = {
      {file("relatório.pdf"), 18},
      {file("sem-tipo"), 18},
      {dir_, 18},                                // a folder
      {dir_ / "sumiu.png", 18},                  // gone: typed by its name
      {dir_ / "sumiu.tipo-que-nao-existe", 36},  // gone and of no known type
  };
  for (const auto& c : cases) {
    const auto px = icons->icon(c.file, c.size);
    ASSERT_TRUE(px.has_value()) << c.file;
    EXPECT_EQ(px->width, c.size) << c.file;
    EXPECT_EQ(px->height, c.size) << c.file;
    // Four bytes per pixel with no row padding: an 18-pixel icon takes 18 * 18 * 4 = 1296 bytes.
    ASSERT_EQ(px->rgba.size(), static_cast<std::size_t>(c.size * c.size * 4)) << c.file;
    int opaque = 0;
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. An 18-pixel
    // icon needs more than 18 of its 324 pixels over half opaque, which a blank image fails.
    for (std::size_t i = 3; i < px->rgba.size(); i += 4) opaque += px->rgba[i] > 128;
    EXPECT_GT(opaque, c.size) << c.file << ": the icon draws something";
  }
  EXPECT_EQ(icons->icon(dir_, 0), std::nullopt);
}

}  // namespace
