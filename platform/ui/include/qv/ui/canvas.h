// The drawing canvas: a graphics context over cairo in the manner of a 2-D "GraphicsContext".
//
// A Canvas is a value. It carries its own transform, clip, opacity, blend mode and filters; a copy has
// its own of each, and drawing through a copy never changes the original:
//
//   void draw_badge(qv::ui::Canvas c) {            // by value: changes stay here
//     c.translate(10, 4);
//     c.set_opacity(0.5);
//     c.fill(Path::ellipse({0, 0, 8, 8}), Color::rgb(0.24, 0.72, 0.47));
//   }
//
// Transforms given to translate/scale/rotate/concat apply to points before the ones already set, so
// `c.translate(x, y); c.rotate(a);` rotates about (x, y). Clips intersect. Every drawing operation is
// composited on its own with the canvas's opacity, blend mode and filters; draw_layer() groups several
// operations into one composited layer. An operation under a transform that collapses the plane (scale
// 0, NaN) is refused and draws nothing; the canvas stays usable.
//
// Canvases are made by a backend (offscreen image, GTK window); they borrow the backend's surface and
// must not outlive it. Only the main (drawing) thread uses a canvas.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/ui/color.h"
#include "qv/ui/geometry.h"
#include "qv/ui/image.h"
#include "qv/ui/path.h"
#include "qv/ui/text.h"

namespace qv::ui {

struct GradientStop {
  Color color;
  double location = 0;  // 0…1 along the gradient
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct LinearGradient {
  std::vector<GradientStop> stops;
  Point start;
  Point end;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

struct RadialGradient {
  std::vector<GradientStop> stops;
  Point center;
  double start_radius = 0;
  double end_radius = 0;
  friend bool operator==(const RadialGradient&, const RadialGradient&) = default;
};

// What a fill or stroke paints with.
using Shading = std::variant<Color, LinearGradient, RadialGradient>;

// Stops spread evenly from 0 to 1.
std::vector<GradientStop> even_stops(const std::vector<Color>& colors);

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };

struct StrokeStyle {
  double width = 1;
  LineCap cap = LineCap::butt;
  LineJoin join = LineJoin::miter;
  double miter_limit = 10;
  std::vector<double> dash = {};  // lengths of on and off runs; empty: solid
  double dash_phase = 0;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;

  static StrokeStyle round(double width) {
    return {.width = width, .cap = LineCap::round, .join = LineJoin::round};
  }
};

enum class BlendMode {
  normal,
  multiply,
  screen,
  overlay,
  darken,
  lighten,
  color_dodge,
  color_burn,
  soft_light,
  hard_light,
  difference,
  exclusion,
  plus_lighter,     // adds colours
  destination_out,  // erases where drawn
  source_atop,
};

// Filters applied when an operation or a layer is composited, in the order added.
struct BlurFilter {
  double radius = 0;  // in points; a Gaussian blur of standard deviation radius / 2
  friend bool operator==(const BlurFilter&, const BlurFilter&) = default;
};
struct ShadowFilter {
  Color color = Color::black(0.33);
  double radius = 0;
  Point offset;  // in the canvas's space
  friend bool operator==(const ShadowFilter&, const ShadowFilter&) = default;
};
struct SaturationFilter {
  double amount = 1;  // 0: grey; 1: unchanged
  friend bool operator==(const SaturationFilter&, const SaturationFilter&) = default;
};
struct ColorMultiplyFilter {
  Color color;
  friend bool operator==(const ColorMultiplyFilter&, const ColorMultiplyFilter&) = default;
};
using Filter = std::variant<BlurFilter, ShadowFilter, SaturationFilter, ColorMultiplyFilter>;

namespace detail {
struct Target;
struct ClipState;
}  // namespace detail

class Canvas {
 public:
  // For backends: a canvas drawing on `target` through `base` (normally the pixel scale).
  Canvas(std::shared_ptr<detail::Target> target, const Transform& base);
  ~Canvas();
  Canvas(const Canvas&);
  Canvas& operator=(const Canvas&);
  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;

  // --- state (each copy has its own) ---
  const Transform& transform() const { return ctm_; }
  void set_transform(const Transform& t) { ctm_ = t; }
  void translate(double dx, double dy) { ctm_ = ctm_.translated(dx, dy); }
  void scale(double sx, double sy) { ctm_ = ctm_.scaled(sx, sy); }
  void scale(double s) { scale(s, s); }
  void rotate(double radians) { ctm_ = ctm_.rotated(radians); }
  // Appends `t`: points go through `t` first, then through what was set before.
  void concat(const Transform& t) { ctm_ = t.then(ctm_); }

  double opacity() const { return opacity_; }
  void set_opacity(double o);
  BlendMode blend_mode() const { return blend_; }
  void set_blend_mode(BlendMode m) { blend_ = m; }
  void add_filter(const Filter& f) { filters_.push_back(f); }
  const std::vector<Filter>& filters() const { return filters_; }

  // Intersects the clip with the filled area of `path` in the current space.
  void clip(const Path& path, FillRule rule = FillRule::non_zero);
  // Intersects the clip with the coverage (alpha) of what `mask` draws on a fresh transparent layer.
  void clip_to_layer(const std::function<void(Canvas&)>& mask);
  // Bounds of the current clip in this canvas's space (the whole target when nothing clips).
  Rect clip_bounds() const;

  // --- drawing ---
  void fill(const Path& path, const Shading& shading, FillRule rule = FillRule::non_zero);
  void stroke(const Path& path, const Shading& shading, const StrokeStyle& style);
  void stroke(const Path& path, const Shading& shading, double width) {
    stroke(path, shading, StrokeStyle{.width = width});
  }
  // Draws the image scaled into `rect`.
  void draw_image(const Image& image, const Rect& rect);
  // Draws the image at its size in points (pixels / `scale`) with its `anchor` at `at`.
  void draw_image(const Image& image, Point at, UnitPoint anchor = UnitPoint::center(), double scale = 1);
  // Draws shaped text with its `anchor` (of the text's box) at `at`.
  void draw_text(const TextLayout& text, Point at, UnitPoint anchor = UnitPoint::center());
  void draw_text(const AttributedString& text, const TextStyle& style, Point at,
                 UnitPoint anchor = UnitPoint::center());
  // Draws everything `content` draws as one layer, composited with this canvas's opacity, blend mode,
  // filters and clip. The layer's canvas starts with this transform and no clip, opacity or filters.
  void draw_layer(const std::function<void(Canvas&)>& content);
  // Like draw_layer, shown only inside `area` (in this canvas's space): the layer holds only what lies
  // within its filters' reach around the area, so a shadow or blur inside comes out as in a whole layer.
  void draw_layer_in(const Rect& area, const std::function<void(Canvas&)>& content);
  // Like draw_layer, for content that paints only inside `reach` (in this canvas's space) and depends on
  // nothing but `key` and this transform: its pixels are kept (a few, per thread) and composited again
  // while the key, the scale and rotation and the sub-pixel position stay the same.
  void draw_kept_layer(const std::string& key, const Rect& reach,
                       const std::function<void(Canvas&)>& content);
  // Paints the whole clip area.
  void fill_all(const Shading& shading);

  // Size of the target in this canvas's points, ignoring the transform's translation and rotation.
  Size target_size() const;

 private:
  struct Layer;
  // `reach`, when given, bounds in this canvas's space what `op` can paint: a layer it needs is no larger.
  void render(const std::function<void(void* cr, double alpha)>& op, bool op_applies_alpha,
              const Rect* reach = nullptr);
  // `shown_in`, when given, bounds (in this canvas's space) where the layer will show: it holds that area and
  // what lies within its filters' reach around it.
  std::optional<Layer> make_layer(const Rect* reach = nullptr, const Rect* shown_in = nullptr) const;
  void composite(Layer& layer);

  std::shared_ptr<detail::Target> target_;
  Transform ctm_;
  std::shared_ptr<const detail::ClipState> clip_;
  double opacity_ = 1;
  BlendMode blend_ = BlendMode::normal;
  std::vector<Filter> filters_;
};

}  // namespace qv::ui
