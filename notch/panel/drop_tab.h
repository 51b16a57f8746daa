// The drop tab: files dropped on the notch or chosen here wait in the store until the user sends them
// with a question or a quick prompt; the tab shows the upload's progress, confirms a send for 1.4 s and
// then moves the panel to the chat tab, where the answer arrives.
//
// Its two pieces of view state (the question's text and the names of the last send) belong to the tab's
// view and start empty whenever the panel builds the tab anew. A send outlives the view that started it:
// it holds the shared objects and only a weak handle to that view's state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_watch.h"
#include "notch_model.h"
#include "qv/clock.h"
#include "qv/sys/file_chooser.h"
#include "qv/sys/file_icons.h"
#include "qv/sys/sounds.h"
#include "qv/ui/image.h"
#include "qv/ui/view.h"
#include "vesk_store.h"

namespace qv::notch {

// What the tab reaches beyond the model and the store; every pointer may be null (nothing to choose
// with, no icons, silence) and must outlive the tab and the sends it started.
struct DropTabServices {
  Scheduler& scheduler;
  sys::Sounds* sounds = nullptr;
  sys::FileChooser* chooser = nullptr;
  sys::FileIcons* icons = nullptr;
};

// Which of the four views shows: the first that holds of an upload running, names of a send being
// confirmed, files waiting, else the drop zone.
enum class DropView { uploading, ready, choose, zone };
DropView drop_view(std::optional<double> upload_progress, bool sent_empty, bool dropped_empty);

// 100 × progress rounded to a whole number, halves away from zero; a value outside 0…1 is clamped and one
// that is not a number shows 0.
int upload_percent(double progress);

// Texts that follow the number of files: the chooser's title, its second line and the field's placeholder.
std::string chooser_title(std::size_t files);
std::string chooser_subtitle(std::size_t files);
std::string question_placeholder(std::size_t files);
// The ready view's title for the names that went.
std::string ready_title(const std::vector<std::string>& names);
// "Perguntar" sends only a question that holds more than spaces and tabs (a line break counts as text).
bool can_ask(std::string_view question);

// The uploading view at a progress, and the ready view for the names that went.
ui::View drop_uploading(double progress);
ui::View drop_ready(const std::vector<std::string>& names);

struct QuickPrompt {
  std::string_view title;
  std::string_view symbol;
  std::string_view prompt;
};
const std::array<QuickPrompt, 3>& quick_prompts();

// How long the confirmation shows before the panel moves to the chat tab.
inline constexpr Duration kReadyTime = std::chrono::milliseconds(1400);
// The side of a file chip's icon, in points.
inline constexpr int kFileIconSize = 18;

// Waiting files that a send could not read, with the tab rather than in the store's lastError (which the
// next poll clears): kept until they leave the waiting list, so the reason shows as long as they wait.
class UnreadFiles : public ui::Observable {
 public:
  explicit UnreadFiles(VeskStore& store);
  ~UnreadFiles() override;
  UnreadFiles(const UnreadFiles&) = delete;
  UnreadFiles& operator=(const UnreadFiles&) = delete;

  void add(const std::vector<std::filesystem::path>& files);
  // The waiting files among them, in the waiting list's order.
  std::vector<std::filesystem::path> waiting() const;

 private:
  // Forgets the files that no longer wait; true when some went.
  bool prune();
  VeskStore& store_;
  std::vector<std::filesystem::path> files_;
  std::uint64_t slot_ = 0;
};

class DropTab {
 public:
  // The model, the store and the services must outlive the tab and every view it built.
  DropTab(NotchModel& model, VeskStore& store, DropTabServices services);
  ~DropTab();
  DropTab(const DropTab&) = delete;
  DropTab& operator=(const DropTab&) = delete;

  // The tab's view, with fresh view state.
  ui::View body() const;

  // Asks the user for files with the system dialog; the chosen ones that do not wait yet join the waiting
  // files, and the notch swallows (also when none was new). A cancelled dialog changes nothing.
  void pick() const;

  // Sends every waiting file with `prompt` (trimmed; blank sends nothing) as a new conversation. `question`
  // is emptied at once; `sent` holds the names that went while the confirmation shows, if the view is still
  // there. Returns at once.
  void send(std::string_view prompt, const ui::State<std::string>& question,
            const ui::State<std::vector<std::string>>& sent) const;

 private:
  ui::View zone() const;
  ui::View choose(const ui::State<std::string>& question,
                  const ui::State<std::vector<std::string>>& sent) const;
  ui::View file_chip(const std::filesystem::path& file) const;
  const ui::Image* icon(const std::filesystem::path& file) const;

  NotchModel& model_;
  VeskStore& store_;
  DropTabServices services_;
  std::unique_ptr<FieldWatch<NotchModel::Field>> model_watch_;
  std::unique_ptr<FieldWatch<VeskStore::Field>> store_watch_;
  // Shared with the sends, which may end after the tab is gone.
  std::shared_ptr<UnreadFiles> unread_;
  // Icons by file, looked up once; an invalid image where none resolved.
  mutable std::map<std::filesystem::path, ui::Image> icons_;
};

}  // namespace qv::notch
