// The GTK clipboard under Xvfb: plain text replaces rich content, a second copy replaces the first, and a
// NUL does not cut the copy short.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qv/sys/clipboard.h"

namespace {

std::vector<std::string> targets(GtkClipboard* c) {
  std::vector<std::string> out;
  GdkAtom* atoms = nullptr;
  gint n = 0;
  if (gtk_clipboard_wait_for_targets(c, &atoms, &n)) {
    for (gint i = 0; i < n; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      out.emplace_back(name);
      g_free(name);
    }
    g_free(atoms);
  }
  return out;
}

}  // namespace

TEST(GtkClipboard, PlainTextReplacesWhateverWasThere) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Something rich first: HTML beside the text.
  static const GtkTargetEntry kRich[] = {{const_cast<gchar*>("text/html"), 0, 0},
                                         {const_cast<gchar*>("UTF8_STRING"), 0, 1}};
  ASSERT_TRUE(gtk_clipboard_set_with_data(
      c, kRich, 2,
      +[](GtkClipboard*, GtkSelectionData* d, guint info, gpointer) {
        const char* t = info == 0 ? "<b>rico</b>" : "rico";
        gtk_selection_data_set(d, gtk_selection_data_get_target(d), 8, reinterpret_cast<const guchar*>(t),
                               int(strlen(t)));
      },
      nullptr, nullptr));
  auto before = targets(c);
  ASSERT_NE(std::find(before.begin(), before.end(), "text/html"), before.end());

  auto clipboard = qv::sys::make_gtk_clipboard();
  clipboard->set_text("SELECT 1;\n-- código");
  gchar* text = gtk_clipboard_wait_for_text(c);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "SELECT 1;\n-- código");
  g_free(text);
  auto after = targets(c);
  EXPECT_EQ(std::find(after.begin(), after.end(), "text/html"), after.end()) << "no rich copy is left";

  clipboard->set_text("segundo");
  text = gtk_clipboard_wait_for_text(c);
  EXPECT_STREQ(text, "segundo");
  g_free(text);

  // A code block can hold a NUL (a server may send U+0000): the copy is whole, the NUL shown as U+FFFD.
  using namespace std::string_literals;
  clipboard->set_text("antes\0depois do nulo"s);
  text = gtk_clipboard_wait_for_text(c);
  EXPECT_STREQ(text, "antes\uFFFDdepois do nulo");
  g_free(text);
  clipboard.reset();  // hands the text to a clipboard manager, where one runs; none here: it returns at once
}
