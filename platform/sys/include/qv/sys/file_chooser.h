// The system's dialog for choosing files to open: several files at once, no folders, files on this machine
// only, modal over the window that asked for it. The dialog runs while choose_files() waits (the main loop
// keeps turning inside it).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::sys {

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen files as file:// URIs in the dialog's order; none when the user cancelled or closed it.
  std::optional<std::vector<std::string>> choose_files() { return choose_files_impl(); }

 protected:
  virtual std::optional<std::vector<std::string>> choose_files_impl() = 0;
};

// For tests: hands out the queued answers in order (a cancel once they run out) and counts the dialogs.
class RecordingFileChooser final : public FileChooser {
 public:
  std::vector<std::optional<std::vector<std::string>>> answers;
  int shown = 0;

 protected:
  std::optional<std::vector<std::string>> choose_files_impl() override {
    const auto index = static_cast<std::size_t>(shown++);
    return index < answers.size() ? answers[index] : std::nullopt;
  }
};

// GTK's file chooser dialog (gtk_init must have run). `parent` gives the GtkWindow* the dialog belongs to
// at the moment it opens (none: a dialog of its own); the dialog is transient for it, modal and kept above
// it, and is presented with the time of the event that asked for it, so the window manager raises it.
std::unique_ptr<FileChooser> make_gtk_file_chooser(std::function<void*()> parent);

}  // namespace qv::sys
