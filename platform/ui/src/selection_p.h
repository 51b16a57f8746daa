// Text selection and link clicks of one view tree: which texts hold the selection, its anchor and focus,
// and the press under way. One text holds the selection at a time; the texts of a selection group count as
// one text, whose offsets run through them all, the separators between them included.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input_p.h"
#include "view_p.h"

namespace qv::ui {

// The selectable texts of the selection group at `group`, in reading order, and the text they make
// together.
std::vector<const Element*> group_texts(const Element& group);
std::string joined_text(const Element& group, const std::vector<const Element*>& texts);
// What the group's text holds between its texts `i` and `i + 1` (empty outside a group).
std::string_view group_separator(const Element& group, std::size_t i);

class TextSelection {
 public:
  // A primary press at `p` on `path` (the hit path, root first), made `when`; with `extend` (Shift held), a
  // press in the text that holds the selection moves the selection's focus there. A press on no text belongs
  // to the selectable text (or group) right above it. True when what is shown selected changed.
  bool press(const std::vector<Element*>& path, Point p, InputTime when, bool extend = false);
  // The pointer moved with the button held. True when the selection changed.
  bool drag(const Element* root, Point p);
  struct Release {
    bool dragged = false;             // the press became a selection drag: it is no tap
    std::optional<std::string> link;  // a click on a web link (http or https only)
  };
  Release release(const Element* root, Point p);
  bool pressing() const { return pressing_; }
  bool dragging() const { return dragging_; }

  // The text view or selection group that holds the selection (its element's id), 0 for none.
  std::uint64_t holder() const { return id_; }
  // The selected range of the text element `id`, in its own offsets. In a selection group it may begin
  // before the text (below 0: the selection comes from the text before) and end past it (it goes on through
  // what follows the text).
  std::optional<std::pair<int, int>> range_in(std::uint64_t id) const;
  // The selected plain text; empty without a selection.
  std::string text() const;
  // Before a rebuild: where the text (or group) holding the selection lies, so that the one built in its
  // place can be found after it.
  void note_place(const Element& holder) { place_ = holder.frame; }
  // After a rebuild: the selection stays while its text is there with the same characters up to the
  // selection's end (text streamed in after it keeps it, however a group's texts are cut). A text that went
  // hands it to the one that took its place (a streamed answer to the history line that replaces it): of the
  // texts that show the same characters up to the selection's end, the one nearest to where it lay. True
  // when it was dropped.
  bool revalidate(const Element* root);
  // True when there was something selected.
  bool clear();

 private:
  // Where a text of the selection starts in the one text, where what it can select ends, and where the next
  // text starts (after the separator).
  struct Span {
    int start = 0, end = 0, next = 0;
  };
  // A caret position under a point: the text it falls in, and its offset there.
  struct Hit {
    const Element* text;
    int local;
    int start;
  };

  bool empty() const { return anchor_ == focus_; }
  std::pair<int, int> ordered() const { return std::minmax(anchor_, focus_); }
  // The texts of the selection at `unit` (the group, or the text itself).
  std::vector<const Element*> texts(const Element& unit) const;
  // Reads the texts at `unit` into plain_ and spans_.
  void collect(const Element& unit);
  std::optional<Hit> hit(const Element& unit, Point p) const;
  // The word around `offset` of the one text, read across its texts.
  std::pair<int, int> word_at(int offset) const;
  // The text (or group, as the selection's is) nearest to place_ whose characters up to `end` are those
  // of `was`; null when none is.
  const Element* heir(const Element* root, const std::string& was, std::size_t end) const;
  void extend_to(const Element& unit, Point p);

  std::uint64_t id_ = 0;     // the text view or selection group holding the selection; 0: none
  std::uint64_t group_ = 0;  // the selection group's id, 0 for a text alone
  std::string plain_;        // the one text when the selection was made
  std::unordered_map<std::uint64_t, Span> spans_;
  int end_ = 0;  // where the one text's selectable characters end
  int anchor_ = 0, focus_ = 0;
  Rect place_;  // where the holder lay before the last rebuild

  bool pressing_ = false, dragging_ = false;
  Point press_at_;
  std::uint64_t link_id_ = 0;
  std::string link_;
  std::uint64_t last_press_id_ = 0;
  InputTime last_press_{};
  Point last_press_at_;
  int clicks_ = 0;
  std::pair<int, int> unit_{};     // the word (or the whole text) a double or triple click picked
  std::pair<int, int> reached_{};  // the word a drag after a double click last reached
};

}  // namespace qv::ui
