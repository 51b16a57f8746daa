// Text selection and link clicks of one view tree: which selectable text holds the selection, its anchor
// and focus, and the press under way. One text view holds the selection at a time.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "view_p.h"

namespace qv::ui {

class TextSelection {
 public:
  // A primary press at `p` on `path` (the hit path, root first). True when what is shown selected changed.
  bool press(const std::vector<Element*>& path, Point p, TimePoint now);
  // The pointer moved with the button held. True when the selection changed.
  bool drag(const Element* root, Point p);
  struct Release {
    bool dragged = false;             // the press became a selection drag: it is no tap
    std::optional<std::string> link;  // a click on a web link (http or https only)
  };
  Release release(const Element* root, Point p);
  bool pressing() const { return pressing_; }
  bool dragging() const { return dragging_; }

  std::optional<std::pair<int, int>> range_in(std::uint64_t id) const;
  // The selected plain text; empty without a selection.
  std::string text() const;
  // After a rebuild: the selection stays while its view is there with the same text up to the selection's
  // end (text streamed in after it keeps it). True when it was dropped.
  bool revalidate(const Element* root);
  // True when there was something selected.
  bool clear();

 private:
  bool empty() const { return anchor_ == focus_; }
  std::pair<int, int> ordered() const { return std::minmax(anchor_, focus_); }
  void extend_to(const Element& el, Point p);

  std::uint64_t id_ = 0;  // the text view holding the selection; 0: none
  std::string plain_;     // its plain text when the selection was made
  int anchor_ = 0, focus_ = 0;

  bool pressing_ = false, dragging_ = false;
  Point press_at_;
  std::uint64_t link_id_ = 0;
  std::string link_;
  std::uint64_t last_press_id_ = 0;
  TimePoint last_press_{};
  Point last_press_at_;
  int clicks_ = 0;
  std::pair<int, int> unit_{};  // the word (or the whole text) a double or triple click picked
};

}  // namespace qv::ui
