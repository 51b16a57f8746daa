#include "cena.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "mascot_renderer.h"
#include "qv/ui/offscreen.h"
#include "qv/ui/path.h"
#include "qv/ui/text.h"

namespace qv::quenzo::animar {

using ui::Canvas;
using ui::CornerStyle;
using ui::LineCap;
using ui::LineJoin;
using ui::Path;
using ui::StrokeStyle;

double ease(Ease e, double t) {
  // A time that is not a number counts as the start.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  switch (e) {
    case Ease::io:
      return t < 0.5 ? 4 * t * t * t : 1 - std::pow(2 - 2 * t, 3) / 2;
    case Ease::out:
      return 1 - (1 - t) * (1 - t);
    case Ease::back: {
      const double u = t - 1;
      return 1 + 2.70158 * u * u * u + 1.70158 * u * u;
    }
    case Ease::inQ:
      return t * t;
    case Ease::lin:
      return t;
  }
  return t;
}

double Track::at(double t) const {
  if (k.empty()) return 0;
  if (t <= k.front().time) return k.front().value;
  for (std::size_t i = 1; i < k.size(); ++i) {
    if (k[i].time >= t) {
      const Key& a = k[i - 1];
      const Key& b = k[i];
      return a.value + (b.value - a.value) * ease(b.ease, (t - a.time) / std::max(b.time - a.time, 0.000001));
    }
  }
  return k.back().value;
}

std::int64_t Mola::substeps(double dt) {
  const double n = std::ceil(240 * dt);
  // Compared before converting: a step that is not a number, or too long for the count, has no int.
  if (!(n > 2)) return 2;
  return n < static_cast<double>(max_substeps) ? static_cast<std::int64_t>(n) : max_substeps;
}

double Mola::step(double target, double k, double c, double dt) {
  const std::int64_t n = substeps(dt);
  const double h = dt / static_cast<double>(n);
  for (std::int64_t i = 0; i < n; ++i) {
    v = v + ((target - x) * k - v * c) * h;
    x = x + v * h;
  }
  return x;
}

namespace {

constexpr double kDegree = std::numbers::pi / 180;
// How far the shadow's blur (radius 14, sigma 7) can carry paint beyond the oval: 4 sigma.
constexpr double kSombraAlcance = 28;

double fractional(double x) {
  return x - std::trunc(x);
}

StrokeStyle line(double width, LineJoin join) {
  return {.width = width, .cap = LineCap::round, .join = join, .miter_limit = 10};
}

// The blurred oval of a shadow, drawn once for each size, opacity, cut and pixel scale and kept (per
// thread): the scenes move the same shadow from frame to frame, and blurring it costs more than the rest of
// it. Its pixel grid is placed at the oval's position with a fraction of a pixel's shift, smooth as the blur
// is. As when it is blurred in place, the oval is first cut where `bounds` (the canvas's clip bounds, the
// frame's edges included) cut it. Nothing for a canvas that turns or stretches one axis more than the other.
std::optional<ui::Image> sombra_borrada(const cmd::Sombra& c, const Transform& t, const Rect& bounds) {
  const double s = t.a;
  if (t.b != 0 || t.c != 0 || t.d != s || !(s > 0) || !std::isfinite(s)) return std::nullopt;
  const Rect area{0, 0, c.oval.width + 2 * kSombraAlcance, c.oval.height + 2 * kSombraAlcance};
  if (!(area.width > 0 && area.height > 0) || !std::isfinite(area.width + area.height)) return std::nullopt;
  // What the clip and the frame leave of the area, in the image's space, to a 64th of a unit, so that the
  // same cut is found again.
  const auto q = [](double v) { return std::round(v * 64) / 64; };
  const Rect cut =
      intersect(area, {q(bounds.x - c.oval.x + kSombraAlcance), q(bounds.y - c.oval.y + kSombraAlcance),
                       q(bounds.width), q(bounds.height)});
  if (cut.empty() || !std::isfinite(cut.x + cut.y + cut.width + cut.height)) return std::nullopt;
  struct Kept {
    double width, height, opacity, scale;
    Rect cut;
    ui::Image image;
  };
  thread_local std::vector<Kept> kept;
  for (const Kept& k : kept)
    if (k.width == c.oval.width && k.height == c.oval.height && k.opacity == c.opacity && k.scale == s &&
        k.cut == cut)
      return k.image;
  // Whole pixels, so that the image is drawn unscaled.
  auto image = ui::OffscreenImage::create({std::ceil(area.width * s) / s, std::ceil(area.height * s) / s}, s);
  if (!image) return std::nullopt;
  Canvas canvas = image->canvas();
  canvas.clip(Path::rect(cut));
  canvas.add_filter(ui::BlurFilter{14});
  canvas.fill(Path::ellipse({kSombraAlcance, kSombraAlcance, c.oval.width, c.oval.height}),
              Color::black(c.opacity));
  constexpr std::size_t kKept = 4;
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.push_back({c.oval.width, c.oval.height, c.opacity, s, cut, image->to_image()});
  return kept.back().image;
}

// Draws a prop image `w` wide, centred on the origin of the canvas's space; nothing when it is missing.
void draw_prop(Canvas& ctx, const std::optional<ui::Image>& image, double w) {
  const double h = w * image->pixel_height() / std::max(image->pixel_width(), 1);
  ctx.draw_image(*image, {-w / 2, -h / 2, w, h});
}

void draw_placed(Canvas ctx, const std::string& name, Point c, double w, double angle, bool flip) {
  if (w <= 1) return;
  const auto image = mascot_props::image(name);
  if (!image) return;
  ctx.translate(c.x, c.y);
  ctx.rotate(angle * kDegree);
  if (flip) ctx.scale(-1, 1);
  draw_prop(ctx, image, w);
}

// A four-pointed star of size r around q: quadratic curves bent towards the centre.
Path star(Point q, double r) {
  Path p;
  p.move_to({q.x, q.y - r});
  p.quad_to(q, {q.x + r, q.y});
  p.quad_to(q, {q.x, q.y + r});
  p.quad_to(q, {q.x - r, q.y});
  p.quad_to(q, {q.x, q.y - r});
  return p;
}

// A rounded rectangle of the headphones, placed by the ear cup's own rotation and offset.
Path cup(const Rect& r, double radius, const Transform& e) {
  return Path::rounded_rect(r, radius, CornerStyle::continuous).transformed(e);
}

struct Draw {
  Canvas& ctx;

  void operator()(const cmd::Img& c) const {
    if (c.width <= 1) return;
    const auto image = mascot_props::image(c.name);
    if (!image) return;
    ctx.set_opacity(c.opacity);
    ctx.translate(c.center.x, c.center.y);
    ctx.rotate(c.angle * kDegree);
    // The squash flattens the image; its widening stops at 1 / 0.6.
    ctx.scale(1 / std::max(c.squash, 0.6), c.squash);
    draw_prop(ctx, image, c.width);
  }
  void operator()(const cmd::ImgMundo& c) const {
    draw_placed(ctx, c.name, c.center, c.width, c.angle, c.flip);
  }
  void operator()(const cmd::ImgRecorte& c) const {
    ctx.clip(Path::rect(c.clip));
    draw_placed(ctx, c.name, c.center, c.width, c.angle, false);
  }
  void operator()(const cmd::Sombra& c) const {
    if (c.clip) ctx.clip(Path::rect(*c.clip));
    // The blurred oval reaches no farther than the blur's reach (three box passes of about sigma = 7 each):
    // bound the work by it, so that it is not the whole frame.
    ctx.clip(Path::rect(c.oval.inset(-kSombraAlcance)));
    if (const std::optional<ui::Image> blurred = sombra_borrada(c, ctx.transform(), ctx.clip_bounds())) {
      const double s = ctx.transform().a;
      ctx.draw_image(*blurred, {c.oval.x - kSombraAlcance, c.oval.y - kSombraAlcance,
                                blurred->pixel_width() / s, blurred->pixel_height() / s});
      return;
    }
    ctx.add_filter(ui::BlurFilter{14});
    ctx.fill(Path::ellipse(c.oval), Color::black(c.opacity));
  }
  void operator()(const cmd::Fumaca& c) const {
    if (!(c.strength > 0.01)) return;
    for (int j = 0; j < 3; ++j) {
      const double f = fractional(j / 3.0 + 0.55 * c.time);
      const double x0 = c.base.x + 16.0 * (j - 1);
      const double y0 = c.base.y - 8 - 40 * f;
      Path p;
      for (int m = 0; m < 15; ++m) {
        const double s = m / 14.0;
        const Point q{x0 + 7 * (s + 0.3) * std::sin(6 * s + 5 * c.time + 2 * j), y0 - 70 * s};
        if (m == 0)
          p.move_to(q);
        else
          p.line_to(q);
      }
      ctx.stroke(p, CenaView::branco.opacity(std::sin(f * std::numbers::pi) * c.strength * 0.85),
                 line(7, LineJoin::round));
    }
  }
  void operator()(const cmd::Brilho& c) const {
    const double k = c.progress;
    if (!(k > 0 && k < 1)) return;
    ctx.fill(star(c.center, 70 * k * (1 - k) * 2.2), CenaView::branco.opacity(1 - k));
    for (int j = 0; j < 8; ++j) {
      const double r = 90 * k + 40;
      const double phi = j * std::numbers::pi / 4 + 0.3;
      const Point q{c.center.x + r * std::cos(phi), c.center.y + r * std::sin(phi)};
      const double size = (j % 2 == 0 ? 14 : 9) * (1 - k) + 3;
      ctx.fill(star(q, size), (j % 2 == 0 ? CenaView::lilas : CenaView::branco).opacity(1 - k));
    }
  }
  void operator()(const cmd::Vento& c) const {
    for (int i = 0; i < 4; ++i) {
      const double y = c.origin.y - 60 + 40.0 * i;
      Path p;
      p.move_to({c.origin.x - 40 - (i % 2 == 1 ? 30 : 0), y});
      p.line_to({c.origin.x - 180 - 25.0 * i, y});
      ctx.stroke(p, CenaView::lilas.opacity(0.6 * c.strength), line(6, LineJoin::miter));
    }
  }
  void operator()(const cmd::Notas& c) const {
    for (int n = 0; n < 3; ++n) {
      const double f = fractional(n / 3.0 + 0.45 * c.time);
      const ui::TextStyle style{
          .font = ui::Font::system(44, ui::FontWeight::bold),
          .color = CenaView::lilas.opacity(std::sin(f * std::numbers::pi) * c.strength)};
      const Point at{c.origin.x + 30 + 80 * f + 14 * std::sin(9 * f + n), c.origin.y - 150 * f};
      ctx.draw_text(n % 2 == 0 ? "\u266A" : "\u266B", style, at, ui::UnitPoint::center());
    }
  }
  void operator()(const cmd::NoCorpo& c) const {
    ctx.concat(c.t);
    CenaView::desenha_no_corpo(ctx, c.part);
  }
};

struct DrawBody {
  Canvas& ctx;

  void operator()(const corpo::Img& p) const { draw_placed(ctx, p.name, p.center, p.width, p.angle, false); }
  void operator()(const corpo::ImgF& p) const {
    draw_placed(ctx, p.name, p.center, p.width, p.angle, p.flip);
  }
  void operator()(const corpo::FoneAtras& p) const {
    ctx.concat(p.t);
    const Transform e = Transform::rotation(0.10471975511965977).then(Transform::translation(410, 292));
    const Path a = cup({-29, -46, 58, 92}, 26.1, e);
    const Path b = cup({-30.16, -34.96, 34.8, 69.92}, 16.24, e);
    Path band;
    band.move_to({116, 262}).cubic_to({100, -28}, {430, -40}, {410, 246});
    ctx.stroke(band, CenaView::branco, line(40, LineJoin::miter));
    ctx.stroke(band, CenaView::lilas, line(20, LineJoin::miter));
    ctx.stroke(band, CenaView::lilas_esc, line(6, LineJoin::miter));
    ctx.stroke(a, CenaView::branco, StrokeStyle{.width = 20});
    ctx.fill(a, CenaView::lilas);
    ctx.fill(b, CenaView::lilas_esc);
  }
  void operator()(const corpo::FoneFrente& p) const {
    ctx.concat(p.t);
    const Transform e = Transform::rotation(-0.13962634015954636).then(Transform::translation(114, 300));
    const Path a = cup({-35, -52, 70, 104}, 31.5, e);
    const Path b = cup({-5.6, -39.52, 42, 79.04}, 19.6, e);
    ctx.stroke(a, CenaView::branco, StrokeStyle{.width = 22});
    ctx.fill(a, CenaView::lilas);
    ctx.fill(b, CenaView::lilas_esc);
    Path shine;
    shine.move_to({96, 268}).line_to({94, 318});
    ctx.stroke(shine, CenaView::branco.opacity(0.85), line(7, LineJoin::miter));
  }
};

}  // namespace

void CenaView::desenha(Canvas ctx, const Cmd& c) {
  std::visit(Draw{ctx}, c);
}

void CenaView::desenha_no_corpo(Canvas ctx, const NoCorpo& part) {
  std::visit(DrawBody{ctx}, part);
}

void CenaView::paint(Canvas& canvas) const {
  Canvas ctx = canvas;
  ctx.scale(escala, escala);
  for (const Cmd& c : q.atras) desenha(ctx, c);
  Canvas mascot = ctx;
  mascot.translate(q.origem.x, q.origem.y);
  mascot_renderer::draw(mascot, q.rig, {}, {545 * mascot_size / 580, mascot_size});
  for (const Cmd& c : q.frente) desenha(ctx, c);
}

ui::View CenaView::view() const {
  const Size frame = size();
  return ui::canvas_view([view = *this, frame](Canvas& canvas, Size offered) {
           Canvas c = canvas;
           c.translate((offered.width - frame.width) / 2, (offered.height - frame.height) / 2);
           view.paint(c);
         })
      .frame(frame.width, frame.height);
}

}  // namespace qv::quenzo::animar
