// The clipboard on GTK: plain text on the CLIPBOARD selection, stored with the clipboard manager at the end.
#include <gtk/gtk.h>

#include "qv/c_text.h"
#include "qv/sys/clipboard.h"

namespace qv::sys {

namespace {

class GtkClipboardImpl final : public Clipboard {
 public:
  ~GtkClipboardImpl() override {
    // GTK stores only what this program still owns, and only where a clipboard manager runs.
    if (set_) gtk_clipboard_store(clipboard());
  }

 protected:
  void set_text_impl(std::string_view text) override {
    GtkClipboard* c = clipboard();
    // set_text takes the selection anew: every target the last owner offered (rich text too) is gone.
    // It keeps a C string, so a NUL would end the copy there.
    const std::string copied = c_text(text);
    gtk_clipboard_set_text(c, copied.data(), int(copied.size()));
    set_ = true;
  }

 private:
  static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
  bool set_ = false;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard() {
  return std::make_unique<GtkClipboardImpl>();
}

}  // namespace qv::sys
