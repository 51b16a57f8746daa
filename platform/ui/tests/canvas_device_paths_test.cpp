// Fills and strokes hand cairo their points in device space: the pixels must be those of cairo drawing the
// same path under the canvas's matrix, point by point, under every kind of transform.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../src/canvas_p.h"
#include "qv/ui/canvas.h"
#include "qv/ui/offscreen.h"

using namespace qv::ui;

namespace {

// Canvas image and cairo reference share this side, so both pixel vectors hold 64 × 64 = 4096
// entries in the same row order and can be compared index by index.
constexpr int kSide = 64;

// Premultiplied pixels of what `draw` paints with cairo on a clear kSide × kSide image.
std::vector<std::uint32_t> cairo_pixels(const std::function<void(cairo_t*)>& draw) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* cr = cairo_create(s);
  draw(cr);
  cairo_destroy(cr);
  // Cairo may still hold pending drawing, so the surface is flushed before its memory is read
  // directly.
  cairo_surface_flush(s);
  std::vector<std::uint32_t> out;
  // The stride counts bytes and may include padding after a row. Copying kSide pixels from the
  // start of each row leaves the padding out.
  const int stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < kSide; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    out.insert(out.end(), row, row + kSide);
  }
  cairo_surface_destroy(s);
  return out;
}

// Largest difference of one 8-bit channel, and how many pixels differ at all.
std::pair<int, int> difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  int most = 0, count = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    int here = 0;
    // The four channels sit at shifts 0, 8, 16 and 24. For 0x80402010 against 0x80432010 only the
    // third differs, by 3, so the pixel contributes 3 to the maximum and 1 to the count.
    for (int shift = 0; shift < 32; shift += 8)
      here = std::max(here, std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)));
    most = std::max(most, here);
    count += here > 0;
  }
  return {most, count};
}

// Cairo takes the matrix in the order xx, yx, xy, yy, x0, y0, so x' = a·x + c·y + tx and y' = b·x
// + d·y + ty. The call replaces the current matrix instead of multiplying into it.
void set_cairo_matrix(cairo_t* cr, const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_set_matrix(cr, &m);
}

// Mixes cubic and quadratic curves, lines, a nested ellipse and an open sub-path around the
// origin. A fill closes the open part implicitly, while a stroke puts caps on its ends, so the one
// figure exercises both tests.
Path figure() {
  Path p;
  p.move_to({-10, -6}).cubic_to({-4, -14}, {8, -12}, {10, -2}).quad_to({12, 8}, {2, 10}).line_to({-8, 9});
  p.close();
  p.add_ellipse({-4, -3, 6, 5});  // a second sub-path, inside the first
  p.move_to({-12, 12}).line_to({-6, 11}).line_to({-9, 14});
  return p;
}

struct Space {
  const char* name;
  Transform t;
};

// The fractional translations put edges between pixel boundaries, so antialiased coverage is
// compared too. "tiny" shrinks the figure, about 24 units wide, to roughly 24 × 0.08 ≈ 2 pixels.
const Space kSpaces[] = {
    {"scale", Transform::scaling(1.7, 1.7).then(Transform::translation(31.3, 30.6))},
    {"rotation and scale",
     Transform::rotation(0.37).then(Transform::scaling(2.1, 2.1)).then(Transform::translation(32.2, 31.7))},
    {"squash",
     Transform::scaling(2.4, 1.3).then(Transform::rotation(-0.2)).then(Transform::translation(30, 33))},
    {"mirror", Transform::scaling(-1.9, 1.9).then(Transform::translation(33.4, 30.1))},
    {"tiny", Transform::scaling(0.08, 0.07).then(Transform::translation(20.5, 20.5))},
};

// Runs the five transforms with a flat colour and with a gradient, ten cases in all, and accepts
// no difference in any channel.
TEST(CanvasDevicePaths, FillsMatchCairoUnderTheCanvasMatrix) {
  const Path path = figure();
  const LinearGradient gradient{even_stops({Color::rgb(1, 0, 0), Color::rgb(0, 0, 1)}), {-10, 0}, {10, 0}};
  for (const Space& space : kSpaces) {
    for (const bool shaded : {false, true}) {
      SCOPED_TRACE(std::string(space.name) + (shaded ? ", gradient" : ", colour"));
      auto image = *OffscreenImage::create({kSide, kSide});
      Canvas c = image.canvas();
      c.concat(space.t);
      if (shaded)
        c.fill(path, gradient, FillRule::even_odd);
      else
        c.fill(path, Color::rgb(0.2, 0.6, 0.3, 0.8), FillRule::even_odd);
      const auto expected = cairo_pixels([&](cairo_t* cr) {
        // The matrix has to be set before the path is appended, because cairo transforms points as
        // they are added to the path.
        set_cairo_matrix(cr, space.t);
        detail::append_path(cr, path);  // user space, under the matrix
        if (shaded) {
          cairo_pattern_t* p = cairo_pattern_create_linear(-10, 0, 10, 0);
          cairo_pattern_add_color_stop_rgba(p, 0, 1, 0, 0, 1);
          cairo_pattern_add_color_stop_rgba(p, 1, 0, 0, 1, 1);
          cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
          // Cairo ties a pattern to the user space in effect when it becomes the source. With the
          // matrix already set, the axis from -10 to 10 is transformed together with the path.
          cairo_set_source(cr, p);
          // The context keeps its own reference to the pattern, so the local one can be dropped
          // before the fill.
          cairo_pattern_destroy(p);
        } else {
          cairo_set_source_rgba(cr, 0.2, 0.6, 0.3, 0.8);
        }
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_fill(cr);
      });
      const auto [most, count] = difference(image.argb(), expected);
      EXPECT_EQ(most, 0) << count << " pixels differ";
    }
  }
}

// Strokes the figure with three pens under the five transforms. The styles cover round, square and
// butt caps, all three joins and a dash with a phase.
TEST(CanvasDevicePaths, StrokesMatchCairoUnderTheCanvasMatrix) {
  const Path path = figure();
  struct Style {
    const char* name;
    StrokeStyle style;
  };
  const Style styles[] = {
      {"round", StrokeStyle::round(2.5)},
      {"miter", {.width = 1.5, .cap = LineCap::square, .join = LineJoin::miter, .miter_limit = 4}},
      {"dashed",
       {.width = 1.2, .cap = LineCap::butt, .join = LineJoin::bevel, .dash = {3, 1.5}, .dash_phase = 1}},
  };
  for (const Space& space : kSpaces) {
    for (const Style& s : styles) {
      SCOPED_TRACE(std::string(space.name) + ", " + s.name);
      auto image = *OffscreenImage::create({kSide, kSide});
      Canvas c = image.canvas();
      c.concat(space.t);
      c.stroke(path, Color::rgb(0.9, 0.4, 0.1), s.style);
      const auto expected = cairo_pixels([&](cairo_t* cr) {
        set_cairo_matrix(cr, space.t);
        detail::append_path(cr, path);  // user space, under the matrix
        cairo_set_source_rgba(cr, 0.9, 0.4, 0.1, 1);
        // Cairo applies the matrix to the pen when it strokes, so an uneven scale makes the line
        // uneven: a width of 2.5 under "squash" measures 6 pixels along one axis and 3.25 along
        // the other.
        cairo_set_line_width(cr, s.style.width);
        cairo_set_line_cap(cr, s.style.cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                               : s.style.cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                                : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, s.style.join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                                : s.style.join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                  : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, s.style.miter_limit);
        // A new cairo context draws solid lines, so styles without a dash need no call.
        if (!s.style.dash.empty())
          cairo_set_dash(cr, s.style.dash.data(), int(s.style.dash.size()), s.style.dash_phase);
        cairo_stroke(cr);
      });
      // The pen's polygon may turn with the transform: a round join or cap moves by a small fraction of a
      // pixel, an edge never.
      const auto [most, count] = difference(image.argb(), expected);
      // Two limits work together: 24 of 255 levels bounds how far one pixel may stray, and the
      // count bounds how many may differ at all, 4096 / 100 = 40 after integer division.
      EXPECT_LE(most, 24) << count << " pixels differ";
      EXPECT_LE(count, kSide * kSide / 100) << "largest difference " << most;
    }
  }
}

}  // namespace
