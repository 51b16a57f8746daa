// The system clipboard, for plain text: what a copy button puts there replaces everything it held.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sys {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces whatever the clipboard holds, rich or not, with `text` as plain text.
  void set_text(std::string_view text) { set_text_impl(text); }

 protected:
  virtual void set_text_impl(std::string_view text) = 0;
};

// For tests: every text set, oldest first; the clipboard holds the last.
class RecordingClipboard final : public Clipboard {
 public:
  std::vector<std::string> sets;
  std::string text() const { return sets.empty() ? std::string() : sets.back(); }

 protected:
  void set_text_impl(std::string_view text) override { sets.emplace_back(text); }
};

// The CLIPBOARD selection through GTK (gtk_init must have run). What was set is handed to a clipboard
// manager when this object goes, so it stays after the program exits where one runs; destroy it while the
// display is still open.
std::unique_ptr<Clipboard> make_gtk_clipboard();

}  // namespace qv::sys
