#include "qv/ui/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "canvas_p.h"
#include "filters_p.h"
#include "image_p.h"
#include "text_p.h"

namespace qv::ui {

using detail::ClipState;
using detail::PixelRect;
using detail::Target;

namespace detail {

Target::Target(cairo_surface_t* s, PixelRect b) : surface(s), cr(cairo_create(s)), bounds(b) {}
Target::~Target() {
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

namespace {
thread_local long layers = 0, layer_pixel_count = 0;
}  // namespace

long layer_count() {
  return layers;
}
long layer_pixels() {
  return layer_pixel_count;
}

std::shared_ptr<Target> make_image_target(PixelRect bounds) {
  ++layers;
  layer_pixel_count += long(bounds.width) * long(bounds.height);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bounds.width, bounds.height);
  cairo_surface_set_device_offset(s, -bounds.x, -bounds.y);
  return std::make_shared<Target>(s, bounds);
}

void append_path(cairo_t* cr, const Path& path) {
  append_path(cr, path, Transform());
}

void append_path(cairo_t* cr, const Path& path, const Transform& t) {
  cairo_new_path(cr);
  Point cur{};
  Point start{};
  for (const auto& e : path.elements()) {
    switch (e.kind) {
      case PathElement::Kind::move: {
        const Point q = t.apply(e.p[0]);
        cairo_move_to(cr, q.x, q.y);
        start = cur = e.p[0];
        break;
      }
      case PathElement::Kind::line: {
        const Point q = t.apply(e.p[0]);
        cairo_line_to(cr, q.x, q.y);
        cur = e.p[0];
        break;
      }
      case PathElement::Kind::quad: {
        // Cairo has only cubics: raise the degree.
        const Point c1 = t.apply(cur + (e.p[0] - cur) * (2.0 / 3.0));
        const Point c2 = t.apply(e.p[1] + (e.p[0] - e.p[1]) * (2.0 / 3.0));
        const Point end = t.apply(e.p[1]);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        cur = e.p[1];
        break;
      }
      case PathElement::Kind::cubic: {
        const Point c1 = t.apply(e.p[0]), c2 = t.apply(e.p[1]), end = t.apply(e.p[2]);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
        cur = e.p[2];
        break;
      }
      case PathElement::Kind::close:
        cairo_close_path(cr);
        cur = start;
        break;
    }
  }
}

bool path_is_finite(const Path& path) {
  for (const auto& e : path.elements())
    for (const auto& p : e.p)
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

}  // namespace detail

namespace {

cairo_operator_t to_cairo(BlendMode m) {
  switch (m) {
    case BlendMode::normal:
      return CAIRO_OPERATOR_OVER;
    case BlendMode::multiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::screen:
      return CAIRO_OPERATOR_SCREEN;
    case BlendMode::overlay:
      return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::darken:
      return CAIRO_OPERATOR_DARKEN;
    case BlendMode::lighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::color_dodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::color_burn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::soft_light:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::hard_light:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::difference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::exclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::plus_lighter:
      return CAIRO_OPERATOR_ADD;
    case BlendMode::destination_out:
      return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::source_atop:
      return CAIRO_OPERATOR_ATOP;
  }
  return CAIRO_OPERATOR_OVER;
}

void set_matrix(cairo_t* cr, const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_set_matrix(cr, &m);
}

double clamp01(double v) {
  return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

void add_stops(cairo_pattern_t* p, const std::vector<GradientStop>& stops, double alpha) {
  for (const auto& s : stops)
    cairo_pattern_add_color_stop_rgba(p, clamp01(s.location), clamp01(s.color.red), clamp01(s.color.green),
                                      clamp01(s.color.blue), clamp01(s.color.alpha) * alpha);
}

// Sets the source for `shading`, with every colour's opacity multiplied by `alpha`. Patterns take the
// current user space, so gradients follow the canvas transform.
void set_source(cairo_t* cr, const Shading& shading, double alpha) {
  if (const auto* c = std::get_if<Color>(&shading)) {
    cairo_set_source_rgba(cr, clamp01(c->red), clamp01(c->green), clamp01(c->blue),
                          clamp01(c->alpha) * alpha);
  } else if (const auto* g = std::get_if<LinearGradient>(&shading)) {
    cairo_pattern_t* p = cairo_pattern_create_linear(g->start.x, g->start.y, g->end.x, g->end.y);
    add_stops(p, g->stops, alpha);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
  } else if (const auto* r = std::get_if<RadialGradient>(&shading)) {
    cairo_pattern_t* p = cairo_pattern_create_radial(r->center.x, r->center.y, std::max(r->start_radius, 0.0),
                                                     r->center.x, r->center.y, std::max(r->end_radius, 0.0));
    add_stops(p, r->stops, alpha);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p);
    cairo_pattern_destroy(p);
  }
}

bool shading_is_finite(const Shading& s) {
  if (const auto* g = std::get_if<LinearGradient>(&s))
    return std::isfinite(g->start.x + g->start.y + g->end.x + g->end.y);
  if (const auto* r = std::get_if<RadialGradient>(&s))
    return std::isfinite(r->center.x + r->center.y + r->start_radius + r->end_radius);
  return true;
}

void apply_clip(cairo_t* cr, const ClipState& clip) {
  cairo_identity_matrix(cr);
  for (const auto& e : clip.paths) {
    detail::append_path(cr, e.device_path);
    cairo_set_fill_rule(cr,
                        e.rule == FillRule::even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr);
  }
}

// Cairo holds coordinates as 24.8 fixed-point numbers: no pixel lies beyond this.
constexpr double kMaxPixel = 8388607;

// A whole pixel coordinate cairo can take, from any number (not-a-number gives 0).
int to_pixel(double v) {
  return std::isnan(v) ? 0 : int(std::clamp(v, -kMaxPixel, kMaxPixel));
}

PixelRect round_out(const Rect& r) {
  const int x0 = to_pixel(std::floor(r.x)), y0 = to_pixel(std::floor(r.y));
  const int x1 = to_pixel(std::ceil(r.max_x())), y1 = to_pixel(std::ceil(r.max_y()));
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect to_rect(const PixelRect& p) {
  return {double(p.x), double(p.y), double(p.width), double(p.height)};
}

// How many device pixels one unit of `t` spans, on average.
double pixel_scale(const Transform& t) {
  return std::sqrt(std::fabs(t.determinant()));
}

// Appends `path` in device space under an identity matrix, then sets the canvas's matrix `t` back for the
// source: cairo takes no point through its own matrix call, and a gradient still follows the canvas.
void append_device_path(cairo_t* cr, const Path& path, const Transform& t) {
  cairo_identity_matrix(cr);
  detail::append_path(cr, path, t);
  set_matrix(cr, t);
}

// Where `t` draws a pen of `width` round to within 1/64 of a pixel (its singular values nearly equal): the
// scale from its units to pixels, for stroking in device space; nullopt where the pen must follow `t`.
std::optional<double> round_pen_scale(const Transform& t, double width) {
  const double sum = t.a * t.a + t.b * t.b + t.c * t.c + t.d * t.d;
  const double det = t.determinant();
  const double root = std::sqrt(std::max(sum * sum - 4 * det * det, 0.0));
  const double major = std::sqrt((sum + root) / 2), minor = std::sqrt(std::max(sum - root, 0.0) / 2);
  if (!(minor > 0) || !std::isfinite(major) || (major - minor) * width / 2 > 1.0 / 64) return std::nullopt;
  return (major + minor) / 2;
}

const std::shared_ptr<const ClipState>& empty_clip() {
  static const auto clip = std::make_shared<const ClipState>();
  return clip;
}

}  // namespace

std::vector<GradientStop> even_stops(const std::vector<Color>& colors) {
  std::vector<GradientStop> out;
  for (std::size_t i = 0; i < colors.size(); ++i)
    out.push_back({colors[i], colors.size() == 1 ? 0.0 : double(i) / double(colors.size() - 1)});
  return out;
}

struct Canvas::Layer {
  std::shared_ptr<Target> target;
};

Canvas::Canvas(std::shared_ptr<Target> target, const Transform& base)
    : target_(std::move(target)), ctm_(base), clip_(empty_clip()) {}
Canvas::~Canvas() = default;
Canvas::Canvas(const Canvas&) = default;
Canvas& Canvas::operator=(const Canvas&) = default;
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;

void Canvas::set_opacity(double o) {
  opacity_ = clamp01(o);
}

Size Canvas::target_size() const {
  const double k = pixel_scale(ctm_);
  if (!(k > 0)) return {};
  return {target_->bounds.width / k, target_->bounds.height / k};
}

void Canvas::clip(const Path& path, FillRule rule) {
  auto next = std::make_shared<ClipState>(*clip_);
  // A collapsed or broken transform leaves nothing inside the clip.
  if (!ctm_.invertible() || !detail::path_is_finite(path))
    next->paths.push_back({Path(), FillRule::non_zero});
  else
    next->paths.push_back({path.transformed(ctm_), rule});
  clip_ = std::move(next);
}

Rect Canvas::clip_bounds() const {
  Rect r = to_rect(target_->bounds);
  for (const auto& e : clip_->paths) r = intersect(r, e.device_path.bounding_rect());
  if (clip_->mask) r = intersect(r, to_rect(clip_->mask_bounds));
  if (!ctm_.invertible()) return {};
  return Path::rect(r).transformed(ctm_.inverted()).bounding_rect();
}

std::optional<Canvas::Layer> Canvas::make_layer(const Rect* reach, const Rect* shown_in) const {
  // How far, in pixels, the filters carry paint: a redrawn area's layer holds what lies that far around it.
  double spread = 0;
  const double k = pixel_scale(ctm_);
  for (const auto& f : filters_) {
    if (const auto* b = std::get_if<BlurFilter>(&f)) spread += 2 * std::max(b->radius, 0.0) * k + 2;
    if (const auto* s = std::get_if<ShadowFilter>(&f))
      spread += 2 * std::max(s->radius, 0.0) * k + (std::abs(s->offset.x) + std::abs(s->offset.y)) * k + 2;
  }
  if (!std::isfinite(spread)) spread = 0;
  Rect r = to_rect(target_->bounds);
  for (const auto& e : clip_->paths) {
    const Rect b = e.device_path.bounding_rect();
    r = intersect(r, !target_->redrawn.empty() && b == target_->redrawn ? b.inset(-spread) : b);
  }
  if (clip_->mask) r = intersect(r, to_rect(clip_->mask_bounds));
  if (reach) r = intersect(r, Path::rect(*reach).transformed(ctm_).bounding_rect());
  if (shown_in) r = intersect(r, Path::rect(*shown_in).transformed(ctm_).bounding_rect().inset(-spread));
  // An empty intersection keeps a corner that may lie anywhere, however far: it makes no layer.
  if (r.empty()) return std::nullopt;
  PixelRect px = round_out(r);
  if (px.empty()) return std::nullopt;
  return Layer{detail::make_image_target(px)};
}

void Canvas::render(const std::function<void(void*, double)>& op, bool op_applies_alpha, const Rect* reach) {
  if (!ctm_.invertible() || opacity_ <= 0) return;
  const bool grouped = !filters_.empty() || clip_->mask || (opacity_ < 1 && !op_applies_alpha);
  if (!grouped) {
    cairo_t* cr = target_->cr;
    cairo_save(cr);
    apply_clip(cr, *clip_);
    cairo_set_operator(cr, to_cairo(blend_));
    set_matrix(cr, ctm_);
    op(cr, opacity_);
    cairo_restore(cr);
    return;
  }
  // Filters spread paint beyond what the operation covers: only an unfiltered layer is bounded by its reach.
  auto layer = make_layer(filters_.empty() ? reach : nullptr);
  if (!layer) return;
  cairo_t* lcr = layer->target->cr;
  cairo_save(lcr);
  set_matrix(lcr, ctm_);
  op(lcr, 1.0);
  cairo_restore(lcr);
  composite(*layer);
}

namespace {

// Blurring a shadow is most of what a large layer with a shadow costs, and a panel whose content moves
// while its outline stays keeps the same coverage frame after frame: the last few blurred shadows are
// kept (per thread) with the exact coverage they were made from, and reused when it comes again.
struct ShadowKey {
  PixelRect bounds;
  std::array<double, 7> look;  // colour, offset and blur in device pixels
  std::vector<unsigned char> coverage;
  bool operator==(const ShadowKey& o) const {
    return bounds.x == o.bounds.x && bounds.y == o.bounds.y && bounds.width == o.bounds.width &&
           bounds.height == o.bounds.height && look == o.look && coverage == o.coverage;
  }
};
struct KeptShadow {
  ShadowKey key;
  std::vector<unsigned char> pixels;
};
constexpr std::size_t kKeptShadows = 2;
// Larger layers are blurred every time rather than kept.
constexpr long kLargestKeptShadow = 4L << 20;

std::vector<KeptShadow>& kept_shadows() {
  thread_local std::vector<KeptShadow> kept;
  return kept;
}

// The alpha of every pixel of an ARGB32 image surface, row by row.
std::vector<unsigned char> coverage_of(cairo_surface_t* surface) {
  std::vector<unsigned char> out;
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return out;
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  if (long(w) * h > kLargestKeptShadow) return out;
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return out;
  out.reserve(std::size_t(w) * std::size_t(h));
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    for (int x = 0; x < w; ++x) out.push_back(static_cast<unsigned char>(row[x] >> 24));
  }
  return out;
}

std::size_t image_bytes(cairo_surface_t* s) {
  return std::size_t(cairo_image_surface_get_stride(s)) * std::size_t(cairo_image_surface_get_height(s));
}

bool reuse_shadow(const ShadowKey& key, cairo_surface_t* into) {
  if (key.coverage.empty()) return false;
  auto& kept = kept_shadows();
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (!(it->key == key) || it->pixels.size() != image_bytes(into)) continue;
    cairo_surface_flush(into);
    std::memcpy(cairo_image_surface_get_data(into), it->pixels.data(), it->pixels.size());
    cairo_surface_mark_dirty(into);
    std::rotate(kept.begin(), it, it + 1);  // most recently used first
    return true;
  }
  return false;
}

void keep_shadow(ShadowKey key, cairo_surface_t* blurred) {
  if (key.coverage.empty()) return;
  cairo_surface_flush(blurred);
  const unsigned char* data = cairo_image_surface_get_data(blurred);
  if (!data) return;
  auto& kept = kept_shadows();
  kept.insert(kept.begin(), KeptShadow{std::move(key), {data, data + image_bytes(blurred)}});
  if (kept.size() > kKeptShadows) kept.pop_back();
}

// Whether every pixel of a layer's ARGB32 image surface inside `area` (device pixels) is opaque.
bool opaque_within(const Target& layer, const PixelRect& area) {
  cairo_surface_t* surface = layer.surface;
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) return false;
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return false;
  const PixelRect& b = layer.bounds;
  const int x0 = std::max(area.x, b.x) - b.x, x1 = std::min(area.x + area.width, b.x + b.width) - b.x;
  const int y0 = std::max(area.y, b.y) - b.y, y1 = std::min(area.y + area.height, b.y + b.height) - b.y;
  for (int y = y0; y < y1; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
    for (int x = x0; x < x1; ++x)
      if ((row[x] >> 24) != 0xff) return false;
  }
  return true;
}

}  // namespace

void Canvas::composite(Layer& layer) {
  cairo_surface_t* surface = layer.target->surface;
  cairo_surface_flush(surface);
  const double k = pixel_scale(ctm_);
  for (const auto& f : filters_) {
    if (const auto* b = std::get_if<BlurFilter>(&f)) {
      detail::blur_surface(surface, std::max(b->radius, 0.0) * k / 2);
    } else if (const auto* s = std::get_if<SaturationFilter>(&f)) {
      detail::saturate_surface(surface, s->amount);
    } else if (const auto* m = std::get_if<ColorMultiplyFilter>(&f)) {
      detail::multiply_surface(surface, m->color);
    } else if (const auto* sh = std::get_if<ShadowFilter>(&f)) {
      // The shadow is the layer's coverage in the shadow colour, blurred, offset, under the layer. Where the
      // layer is opaque all over the clipped area that shows (a repaint inside a filled panel), it hides
      // whatever lies under it.
      Rect shown = to_rect(layer.target->bounds);
      for (const auto& e : clip_->paths) shown = intersect(shown, e.device_path.bounding_rect());
      if (clip_->mask) shown = intersect(shown, to_rect(clip_->mask_bounds));
      if (shown.empty() || opaque_within(*layer.target, round_out(shown))) continue;
      const PixelRect& b = layer.target->bounds;
      auto shadow = detail::make_image_target(b);
      const Point off = ctm_.apply_vector(sh->offset);
      const Point shift{std::isfinite(off.x) ? off.x : 0, std::isfinite(off.y) ? off.y : 0};
      const double blur = std::max(sh->radius, 0.0) * k / 2;
      ShadowKey key{b,
                    {sh->color.red, sh->color.green, sh->color.blue, sh->color.alpha, shift.x, shift.y, blur},
                    coverage_of(surface)};
      if (!reuse_shadow(key, shadow->surface)) {
        cairo_set_source_rgba(shadow->cr, clamp01(sh->color.red), clamp01(sh->color.green),
                              clamp01(sh->color.blue), clamp01(sh->color.alpha));
        cairo_mask_surface(shadow->cr, surface, shift.x, shift.y);
        cairo_surface_flush(shadow->surface);
        detail::blur_surface(shadow->surface, blur);
        keep_shadow(std::move(key), shadow->surface);
      }
      cairo_set_source_surface(shadow->cr, surface, 0, 0);
      cairo_paint(shadow->cr);
      cairo_surface_flush(shadow->surface);
      layer.target = shadow;
      surface = shadow->surface;
    }
  }
  cairo_t* cr = target_->cr;
  cairo_save(cr);
  apply_clip(cr, *clip_);
  cairo_set_operator(cr, to_cairo(blend_));
  if (clip_->mask) {
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_mask_surface(cr, clip_->mask.get(), 0, 0);
    cairo_pop_group_to_source(cr);
  } else {
    cairo_set_source_surface(cr, surface, 0, 0);
  }
  cairo_paint_with_alpha(cr, opacity_);
  cairo_restore(cr);
}

void Canvas::clip_to_layer(const std::function<void(Canvas&)>& mask) {
  auto next = std::make_shared<ClipState>(*clip_);
  auto layer = make_layer();
  if (!layer || !ctm_.invertible()) {
    next->paths.push_back({Path(), FillRule::non_zero});
    clip_ = std::move(next);
    return;
  }
  Canvas inner(layer->target, ctm_);
  mask(inner);
  cairo_surface_flush(layer->target->surface);
  const PixelRect& b = layer->target->bounds;
  cairo_surface_t* a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, b.width, b.height);
  cairo_surface_set_device_offset(a8, -b.x, -b.y);
  cairo_t* cr = cairo_create(a8);
  if (clip_->mask) {
    cairo_set_source_surface(cr, clip_->mask.get(), 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
  } else {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  }
  cairo_set_source_surface(cr, layer->target->surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(a8);
  next->mask = std::shared_ptr<cairo_surface_t>(a8, cairo_surface_destroy);
  next->mask_bounds = b;
  clip_ = std::move(next);
}

void Canvas::fill(const Path& path, const Shading& shading, FillRule rule) {
  if (path.empty() || !detail::path_is_finite(path) || !shading_is_finite(shading)) return;
  render(
      [&](void* p, double alpha) {
        auto* cr = static_cast<cairo_t*>(p);
        append_device_path(cr, path, ctm_);
        set_source(cr, shading, alpha);
        cairo_set_fill_rule(cr,
                            rule == FillRule::even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      },
      true);
}

void Canvas::fill_all(const Shading& shading) {
  if (!shading_is_finite(shading)) return;
  render(
      [&](void* p, double alpha) {
        auto* cr = static_cast<cairo_t*>(p);
        set_source(cr, shading, alpha);
        cairo_paint(cr);
      },
      true);
}

void Canvas::stroke(const Path& path, const Shading& shading, const StrokeStyle& style) {
  if (path.empty() || !detail::path_is_finite(path) || !shading_is_finite(shading)) return;
  if (!std::isfinite(style.width) || style.width <= 0) return;
  render(
      [&](void* p, double alpha) {
        auto* cr = static_cast<cairo_t*>(p);
        // Under a transform that keeps circles round (to far below a pixel), the outline is stroked in device
        // space, where cairo's stroker does much less work per segment; otherwise the pen follows the
        // canvas's space.
        const std::optional<double> k = round_pen_scale(ctm_, style.width);
        if (k) {
          append_device_path(cr, path, ctm_);
        } else {
          detail::append_path(cr, path);
        }
        set_source(cr, shading, alpha);
        if (k) cairo_identity_matrix(cr);
        const double unit = k.value_or(1);
        cairo_set_line_width(cr, style.width * unit);
        cairo_set_line_cap(cr, style.cap == LineCap::round    ? CAIRO_LINE_CAP_ROUND
                               : style.cap == LineCap::square ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, style.join == LineJoin::round   ? CAIRO_LINE_JOIN_ROUND
                                : style.join == LineJoin::bevel ? CAIRO_LINE_JOIN_BEVEL
                                                                : CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, std::isfinite(style.miter_limit) ? std::max(style.miter_limit, 1.0) : 10.0);
        // A dash cairo would reject (negative, not finite, or nothing but zeros) strokes solid instead.
        bool dash_ok = !style.dash.empty();
        double total = 0;
        std::vector<double> dash;
        dash.reserve(style.dash.size());
        for (double d : style.dash) {
          if (!std::isfinite(d) || d < 0) dash_ok = false;
          total += d;
          dash.push_back(d * unit);
        }
        if (dash_ok && total > 0)
          cairo_set_dash(cr, dash.data(), int(dash.size()),
                         std::isfinite(style.dash_phase) ? style.dash_phase * unit : 0);
        cairo_stroke(cr);
      },
      true);
}

void Canvas::draw_image(const Image& image, const Rect& rect) {
  if (!image.valid() || rect.empty() || !std::isfinite(rect.x + rect.y + rect.width + rect.height)) return;
  cairo_surface_t* src = image.impl()->surface;
  const double sx = rect.width / image.pixel_width(), sy = rect.height / image.pixel_height();
  render(
      [&](void* p, double alpha) {
        auto* cr = static_cast<cairo_t*>(p);
        cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
        cairo_clip(cr);
        cairo_translate(cr, rect.x, rect.y);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint_with_alpha(cr, alpha);
      },
      true);
}

void Canvas::draw_image(const Image& image, Point at, UnitPoint anchor, double scale) {
  if (!image.valid() || !(scale > 0)) return;
  const Size s{image.pixel_width() / scale, image.pixel_height() / scale};
  draw_image(image, Rect{at.x - anchor.x * s.width, at.y - anchor.y * s.height, s.width, s.height});
}

void Canvas::draw_text(const TextLayout& text, Point at, UnitPoint anchor) {
  if (!std::isfinite(at.x) || !std::isfinite(at.y)) return;
  const Size s = text.size();
  const Point origin{at.x - anchor.x * s.width, at.y - anchor.y * s.height};
  // Glyphs may reach past the text's box (overhangs, accents): a line's height of room on every side.
  const Rect reach = Rect{origin.x, origin.y, s.width, s.height}.inset(-std::max(s.height, 1.0));
  render([&](void* p, double) { detail::show_layout(static_cast<cairo_t*>(p), text, origin); }, false,
         &reach);
}

void Canvas::draw_text(const AttributedString& text, const TextStyle& style, Point at, UnitPoint anchor) {
  draw_text(TextLayout(text, style), at, anchor);
}

void Canvas::draw_layer(const std::function<void(Canvas&)>& content) {
  if (!ctm_.invertible() || opacity_ <= 0) return;
  auto layer = make_layer();
  if (!layer) return;
  Canvas inner(layer->target, ctm_);
  content(inner);
  composite(*layer);
}

void Canvas::draw_layer_in(const Rect& area, const std::function<void(Canvas&)>& content) {
  if (!ctm_.invertible() || opacity_ <= 0) return;
  auto layer = make_layer(nullptr, &area);
  if (!layer) return;
  Canvas inner(layer->target, ctm_);
  content(inner);
  Canvas shown = *this;
  shown.clip(Path::rect(area));
  shown.composite(*layer);
}

namespace {

// A layer's pixels kept by draw_kept_layer: what was drawn, under which linear transform and sub-pixel
// offset, and where (device pixels) it lay.
struct KeptLayer {
  std::string key;
  std::array<double, 10> look;  // transform's linear part, sub-pixel offset, reach
  std::shared_ptr<Target> target;
  int origin_x = 0, origin_y = 0;  // the integer part of the transform's offset when drawn
};
constexpr std::size_t kKeptLayers = 16;

std::vector<KeptLayer>& kept_layers() {
  thread_local std::vector<KeptLayer> kept;
  return kept;
}

}  // namespace

void Canvas::draw_kept_layer(const std::string& key, const Rect& reach,
                             const std::function<void(Canvas&)>& content) {
  if (!ctm_.invertible() || opacity_ <= 0) return;
  const double ox = std::floor(ctm_.tx), oy = std::floor(ctm_.ty);
  const Rect device = Path::rect(reach).transformed(ctm_).bounding_rect();
  constexpr double kLargest = 1 << 12;  // pixels a side: larger drawings are not worth keeping
  if (!std::isfinite(ox) || !std::isfinite(oy) || std::fabs(ox) > kMaxPixel || std::fabs(oy) > kMaxPixel ||
      !std::isfinite(device.width) || !std::isfinite(device.height) || device.width > kLargest ||
      device.height > kLargest) {
    draw_layer(content);
    return;
  }
  const std::array<double, 10> look{ctm_.a,       ctm_.b,  ctm_.c,  ctm_.d,      ctm_.tx - ox,
                                    ctm_.ty - oy, reach.x, reach.y, reach.width, reach.height};
  std::vector<KeptLayer>& kept = kept_layers();
  auto it = std::find_if(kept.begin(), kept.end(),
                         [&](const KeptLayer& k) { return k.look == look && k.key == key; });
  if (it == kept.end()) {
    const PixelRect px = round_out(device);
    if (px.empty()) return;
    Layer drawn{detail::make_image_target(px)};
    Canvas inner(drawn.target, ctm_);
    content(inner);
    cairo_surface_flush(drawn.target->surface);
    if (kept.size() >= kKeptLayers) kept.pop_back();
    kept.insert(kept.begin(), KeptLayer{key, look, drawn.target, int(ox), int(oy)});
    it = kept.begin();
  } else if (it != kept.begin()) {
    std::rotate(kept.begin(), it, it + 1);
    it = kept.begin();
  }
  // The same drawing a whole number of pixels away: its pixels, moved.
  const int dx = int(ox) - it->origin_x, dy = int(oy) - it->origin_y;
  const PixelRect& from = it->target->bounds;
  if (filters_.empty()) {
    Layer layer{it->target};
    cairo_surface_set_device_offset(layer.target->surface, -(from.x + dx), -(from.y + dy));
    composite(layer);
    cairo_surface_set_device_offset(layer.target->surface, -from.x, -from.y);
    return;
  }
  // Filters change the layer in place: they get a copy.
  Layer layer{detail::make_image_target({from.x + dx, from.y + dy, from.width, from.height})};
  cairo_set_operator(layer.target->cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(layer.target->cr, it->target->surface, dx, dy);
  cairo_paint(layer.target->cr);
  cairo_surface_flush(layer.target->surface);
  composite(layer);
}

}  // namespace qv::ui
