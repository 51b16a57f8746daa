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

namespace {

namespace fs = std::filesystem;

// The file chooser dialog on screen, if one is mapped.
GtkWidget* open_dialog() {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(tops);
  return found;
}

// The dialog's list of files (its one tree view), internal children included.
GtkWidget* file_list(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return gtk_widget_get_mapped(widget) ? widget : nullptr;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  struct Search {
    GtkWidget* found = nullptr;
  } search;
  gtk_container_forall(
      GTK_CONTAINER(widget),
      +[](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (!s->found) s->found = file_list(child);
      },
      &search);
  return search.found;
}

// Runs `step` from the main loop every 20 ms until it returns true (inside the dialog's own loop).
void every_tick(std::function<bool()> step) {
  auto* f = new std::function<bool()>(std::move(step));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 20,
      +[](gpointer p) -> gboolean {
        return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
      },
      f, +[](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

class GtkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dir_ = fs::temp_directory_path() / ("qv-files-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (parent_) gtk_widget_destroy(parent_);
    fs::remove_all(dir_);
  }
  fs::path file(const std::string& name) {
    std::ofstream(dir_ / name) << "conteúdo";
    return dir_ / name;
  }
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
  every_tick([&] {
    GtkWidget* dialog = open_dialog();
    if (!dialog) return false;
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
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
    GtkWidget* list = file_list(dialog);
    if (list && gtk_tree_model_iter_n_children(gtk_tree_view_get_model(GTK_TREE_VIEW(list)), nullptr) == 2)
      gtk_tree_selection_select_all(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)));
    GSList* chosen = gtk_file_chooser_get_uris(fc);
    const guint n = g_slist_length(chosen);
    g_slist_free_full(chosen, g_free);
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
  for (const auto& want : {a, b}) {
    gchar* uri = g_filename_to_uri(want.c_str(), nullptr, nullptr);
    EXPECT_NE(std::find(uris->begin(), uris->end(), std::string(uri)), uris->end()) << uri;
    g_free(uri);
  }
  EXPECT_EQ(open_dialog(), nullptr);
}

TEST_F(GtkFiles, ACancelledOrClosedChooserGivesNothing) {
  auto chooser = qv::sys::make_gtk_file_chooser({});
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    every_tick([response] {
      GtkWidget* dialog = open_dialog();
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
    ASSERT_EQ(px->rgba.size(), static_cast<std::size_t>(c.size * c.size * 4)) << c.file;
    int opaque = 0;
    for (std::size_t i = 3; i < px->rgba.size(); i += 4) opaque += px->rgba[i] > 128;
    EXPECT_GT(opaque, c.size) << c.file << ": the icon draws something";
  }
  EXPECT_EQ(icons->icon(dir_, 0), std::nullopt);
}

}  // namespace
