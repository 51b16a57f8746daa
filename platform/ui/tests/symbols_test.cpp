#include "qv/ui/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv/ui/offscreen.h"

using namespace qv::ui;

namespace {

struct Look {
  std::string name = "sparkles";
  Color color = Color::rgb(1, 0.2, 0.1);
  Rect box{3.25, 2.5, 16, 16};
  double scale = 1;
  FontWeight weight = FontWeight::regular;
  double opacity = 1;
  bool grey = false;  // drawn through a saturation filter
};

// The symbol drawn once in one colour (kept and reused), or through a one-colour gradient (drawn anew
// every time).
std::vector<std::uint32_t> draw(const Look& look, bool through_gradient) {
  auto image = OffscreenImage::create({28, 24}, look.scale, Color::rgb8(32, 34, 38));
  Canvas c = image->canvas();
  c.set_opacity(look.opacity);
  if (look.grey) c.add_filter(SaturationFilter{0});
  const Shading shading = through_gradient
                              ? Shading(LinearGradient{{{look.color, 0}, {look.color, 1}}, {0, 0}, {0, 24}})
                              : Shading(look.color);
  draw_symbol(c, look.name, look.box, look.weight, shading);
  return image->argb();
}

// The largest difference of one channel between two pictures of the same size.
int largest_difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) {
    ADD_FAILURE() << "pictures of " << a.size() << " and " << b.size() << " pixels";
    return 0;
  }
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift = 0; shift < 32; shift += 8)
      most = std::max(most, std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)));
  return most;
}

}  // namespace

// A symbol in one colour is kept as a picture after its first drawing; whatever changes what it shows
// draws it anew, and the kept picture looks as the symbol drawn afresh (but for the rounding of an
// antialiased edge).
TEST(Symbols, KeptPicturesFollowWhatTheSymbolShows) {
  const Look first;
  struct Case {
    const char* what;
    Look look;
  } cases[] = {
      {"the same again", first},
      {"another colour", {.color = Color::rgb(0.1, 0.9, 0.3)}},
      {"a translucent colour", {.color = Color::white(0.45)}},
      {"larger", {.box = {3.25, 2.5, 20, 20}}},
      {"at twice the scale", {.scale = 2}},
      {"heavier", {.weight = FontWeight::bold}},
      {"whole pixels away", {.box = {6.25, 5.5, 16, 16}}},
      {"a fraction of a pixel away", {.box = {3.5, 2.75, 16, 16}}},
      {"another symbol", {.name = "checkmark.circle.fill"}},
      {"another symbol with cut-outs", {.name = "person.crop.circle.badge.exclamationmark"}},
      {"at half opacity", {.opacity = 0.5}},
      {"through a filter", {.grey = true}},
      {"after the filtered one", first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    draw(first, false);
    const auto kept = draw(c.look, false);
    const auto again = draw(c.look, false);
    const auto afresh = draw(c.look, true);
    EXPECT_EQ(kept, again);
    EXPECT_LE(largest_difference(kept, afresh), 2);
    EXPECT_GT(largest_difference(kept, draw({.name = "nothing at all", .scale = c.look.scale}, false)), 64)
        << "nothing was drawn";
  }
}
