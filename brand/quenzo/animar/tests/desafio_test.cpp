// The scene "desafio": its keyed arms and tracks, the rocket's path, the feet, the springs and the commands
// that each stretch of the timeline draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>

#include "cenas/desafio.h"

namespace {

using namespace qv::quenzo;
using namespace qv::quenzo::animar;

// Wide enough for the rounding of interpolated values, yet far below any visible difference.
constexpr double kTol = 1e-9;

// The default suits interpolated values; the rocket path passes a wider tolerance for its sums of
// sines and exponentials.
void expect_point(Point got, Point want, double tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
}

// Names of the image commands, "vento", "sombra" ..., in drawing order.
std::vector<std::string> nomes(const std::vector<Cmd>& cmds) {
  std::vector<std::string> out;
  for (const Cmd& c : cmds) {
    // A command type that matches no branch adds no name, so the list would come out shorter than
    // the commands. A new type needs a branch here before tests can see it.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // Asking for a name field covers the image commands without listing their types, and it
          // reports which picture is drawn, not just that one is.
          if constexpr (requires { v.name; })
            out.push_back(v.name);
          else if constexpr (std::is_same_v<T, cmd::Sombra>)
            out.push_back(v.clip ? "sombra-recortada" : "sombra");
          else if constexpr (std::is_same_v<T, cmd::Fumaca>)
            out.push_back("fumaca");
          else if constexpr (std::is_same_v<T, cmd::Brilho>)
            out.push_back("brilho");
          else if constexpr (std::is_same_v<T, cmd::Vento>)
            out.push_back("vento");
          else if constexpr (std::is_same_v<T, cmd::Notas>)
            out.push_back("notas");
          else if constexpr (std::is_same_v<T, cmd::NoCorpo>)
            std::visit(
                [&](const auto& p) {
                  using P = std::decay_t<decltype(p)>;
                  // Parts on the body are unwrapped to their own name, so a mug held in the hand
                  // and one in the scene both read "caneca". The last branch takes any other
                  // unnamed part as "fone-frente".
                  if constexpr (requires { p.name; })
                    out.push_back(p.name);
                  else if constexpr (std::is_same_v<P, corpo::FoneAtras>)
                    out.push_back("fone-atras");
                  else
                    out.push_back("fone-frente");
                },
                v.part);
        },
        c);
  }
  return out;
}

// Whole names are compared, so asking for "sombra" doesn't find "sombra-recortada".
bool tem(const std::vector<Cmd>& cmds, const std::string& nome) {
  const auto n = nomes(cmds);
  return std::find(n.begin(), n.end(), nome) != n.end();
}

// Plays the scene from 0 at `fps` up to (not including) `ate`, returning the last frame and its time.
std::pair<Quadro, double> ate(CenaDesafio& cena, double fps, double ate) {
  Quadro q;
  double last = 0;
  // Each frame is computed, not just the last, because the springs and the thrown mug carry state
  // from one frame to the next. With an end time of 0 or less no frame runs, and a default frame
  // with time 0 comes back.
  for (double t = 0; t < ate; t += 1 / fps) {
    q = cena.quadro(t, 1 / fps);
    last = t;
  }
  return {q, last};
}

TEST(CenaDesafio, TracksAtKeysAndBetween) {
  struct Case {
    const char* track;
    const Track& k;
    double t;
    double want;
  };
  const double io_half = 0.5;  // io at the middle of a span
  // Times before the first key and after the last show that a track holds its end values: -1 gives
  // 0 and 30 gives 8. The rising squash at 6.85 is a third of the way from 6.8 to 6.95 and comes
  // to 0.8 + 0.34 · 5/9, about 0.989.
  const Case cases[] = {
      {"lean before the first key", CenaDesafio::lean(), -1, 0},
      {"lean at a key", CenaDesafio::lean(), 5.9, 7},
      {"lean halfway 0 → −3", CenaDesafio::lean(), 0.6, -3 * io_half},
      {"lean after the last key", CenaDesafio::lean(), 30, 8},
      {"squash at the crouch", CenaDesafio::squash(), 6.8, 0.8},
      {"squash at the take-off peak", CenaDesafio::squash(), 6.95, 1.14},
      // 0.8 → 1.14 with `out` at a third of the span: 1 − (2/3)².
      {"squash rising out", CenaDesafio::squash(), 6.85, 0.8 + 0.34 * (1 - 4.0 / 9)},
      {"lookX looking at the mug", CenaDesafio::look_x(), 1.6, -0.75},
      {"lookY", CenaDesafio::look_y(), 11.8, -0.7},
      {"mouth", CenaDesafio::mouth(), 5.25, 0.85},
      {"happy switches linearly", CenaDesafio::happy(), 3.475, 0.5},
      {"happy on", CenaDesafio::happy(), 4, 1},
      {"brow", CenaDesafio::brow(), 5.7, 9},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.k.at(c.t), c.want, kTol) << c.track;
  // The sampled times touch only some of the keys; the counts catch a key added or lost elsewhere
  // in a track.
  EXPECT_EQ(CenaDesafio::lean().k.size(), 18u);
  EXPECT_EQ(CenaDesafio::squash().k.size(), 22u);
  EXPECT_EQ(CenaDesafio::look_x().k.size(), 21u);
  EXPECT_EQ(CenaDesafio::look_y().k.size(), 16u);
  EXPECT_EQ(CenaDesafio::mouth().k.size(), 15u);
  EXPECT_EQ(CenaDesafio::happy().k.size(), 16u);
  EXPECT_EQ(CenaDesafio::brow().k.size(), 7u);
}

TEST(CenaDesafio, ArmKeys) {
  EXPECT_EQ(CenaDesafio::poses_b().size(), 28u);
  struct Case {
    double t;
    Point hr, er, hl, el;
  };
  // Right hand, right elbow, left hand, left elbow, in body coordinates. The rest pose is mirrored
  // about x = 273: 467 + 79 and 436 + 110 both make 546. Times outside the keys hold the first or
  // the last pose, as -1 and 40 show.
  const Case cases[] = {
      {-1, {467, 432}, {436, 388}, {79, 432}, {110, 388}},
      {3.5, {467, 432}, {436, 388}, {212, 394}, {66, 480}},
      // Halfway from 1.4 to 1.8 (io gives one half).
      {1.6, {467, 432}, {436, 388}, {71.5, 439}, {107, 393}},
      {12.55, {420, 178}, {484, 300}, {214, 444}, {100, 484}},
      {40, {306, 444}, {446, 484}, {214, 444}, {100, 484}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const auto b = CenaDesafio::bracos(c.t);
    expect_point(b.hr, c.hr);
    expect_point(b.er, c.er);
    expect_point(b.hl, c.hl);
    expect_point(b.el, c.el);
  }
  // With `back` the mug arm overshoots on its way to 3.5.
  EXPECT_GT(CenaDesafio::bracos(3.3).hl.x, 212);
}

TEST(CenaDesafio, RocketPathAndTilt) {
  struct Case {
    double t;
    Point want;
  };
  // While it waits, the height is 640 + 3 · sin(5t), so 6.2 gives sin 31. From 7.45 on, a bounce
  // of 26 · sin(16Δ) · exp(-5Δ) runs on Δ = t - 7.45, which is 8.15 at 15.6; by then it is
  // practically 0 and the climb of 60 and the slow float of 6 · sin(2.4t) remain. The last row
  // adds the exit to x = 1950 and another 90 upwards.
  const Case cases[] = {
      {0, {-500, 550}},
      {5.19, {-500, 550}},
      {5.2, {-500, 550}},  // b = 0 and y = 640 − 90
      {6.2, {450, 640 + 3 * std::sin(31.0)}},
      {7.0, {450, 640 + 3 * std::sin(35.0)}},
      // On landing the bounce starts at 0.
      {7.45, {450, 640 + 6 * std::sin(2.4 * 7.45) * 0}},
      {15.6, {450, 640 + 26 * std::sin(16 * 8.15) * std::exp(-5 * 8.15) - 60 + 6 * std::sin(2.4 * 15.6)}},
      {17.4,
       {1950, 640 + 26 * std::sin(16 * 9.95) * std::exp(-5 * 9.95) - 60 + 6 * std::sin(2.4 * 17.4) - 90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    expect_point(CenaDesafio::foguete(c.t), c.want, 1e-6);
  }
  // Before the rocket arrives it has no tilt; at 16.0 the sway, the remainder of the landing
  // bounce and a steady -5 add up.
  EXPECT_EQ(CenaDesafio::inclinacao_foguete(5), 0);
  EXPECT_NEAR(CenaDesafio::inclinacao_foguete(16.0),
              1.5 * std::sin(2.4 * 16) + 3 * std::sin(16 * 8.55) * std::exp(-5 * 8.55) - 5, 1e-9);
}

TEST(CenaDesafio, FeetWalkJumpAndRide) {
  expect_point(CenaDesafio::pes(0).first, {470, 770});
  // The second value tells whether the mascot rides. It is still false just before the jump at 6.8
  // and, as checked below, in mid-air.
  EXPECT_FALSE(CenaDesafio::pes(6.79).second);
  // The jump starts on the ground and ends on the seat.
  expect_point(CenaDesafio::pes(6.8).first, {470, 770});
  // The rocket stands at (450, 640) at this moment, which puts the seat at (476.4, 625.7), about
  // 144 above the ground at 770.
  const Point f = CenaDesafio::foguete(7.45);
  const auto [seat, riding] = CenaDesafio::pes(7.45);
  EXPECT_TRUE(riding);
  expect_point(seat, {f.x + 26.4, f.y - 102.31952662721893 + 6 + 82.026});
  // Mid-jump the point is above both ends.
  const auto [mid, mid_riding] = CenaDesafio::pes(7.125);
  // 7.125 is the middle of the jump from 6.8 to 7.45. Since y grows downwards and the seat is the
  // higher end, being 50 less than the seat's y means being above both ends.
  EXPECT_FALSE(mid_riding);
  EXPECT_LT(mid.y, seat.y - 50);
}

TEST(CenaDesafio, FirstFrameStandsAtRest) {
  CenaDesafio cena;
  const Quadro q = cena.quadro(0, 1.0 / 30);
  // The origin is found from the feet at (470, 770): 470 - 285.6 = 184.4 and 770 - 575.4 = 194.6.
  // These offsets are body lengths times 1.05, for instance 272 · 1.05 = 285.6.
  expect_point(q.origem, {184.4, 194.6}, 1e-9);
  expect_point(*q.rig.hand_r, {467, 432});
  expect_point(*q.rig.hand_l, {79, 432});
  expect_point(*q.rig.elbow_pos_r, {436, 388});
  expect_point(*q.rig.elbow_pos_l, {110, 388});
  // No mug, rocket or shadow is drawn yet; the mascot alone makes up the first frame.
  EXPECT_TRUE(q.atras.empty());
  EXPECT_TRUE(q.frente.empty());
  EXPECT_EQ(q.rig.eye_open, 1);
  EXPECT_EQ(q.rig.mouth_open, 0.55);
  EXPECT_EQ(q.rig.smile, 0.85);
  EXPECT_EQ(q.rig.gray, 0);
  EXPECT_EQ(q.rig.hop, 0);
}

TEST(CenaDesafio, SpringsHoldStillWithoutTimeAndFollowWithIt) {
  CenaDesafio cena;
  // dt 0: two sub-steps of length 0, nothing moves however far the targets are.
  const Quadro still = cena.quadro(12.55, 0);
  // The target at 12.55 has the right hand at (420, 178), so a hand still at (467, 432) shows that
  // springs start at the rest pose and don't jump to the pose of the first time asked for.
  expect_point(*still.rig.hand_r, {467, 432});
  EXPECT_EQ(cena.m_lean.x, 0);
  EXPECT_EQ(cena.m_lean.v, 0);
  // One 1/30 s step towards the raised right hand: on the way, not there.
  cena.quadro(12.55, 1.0 / 30);
  // This spring holds the right hand's height, from 432 at rest to the target 178. One frame must
  // leave it strictly between the two, with a negative velocity because up is towards smaller y.
  EXPECT_LT(cena.m_h[1].x, 432);
  EXPECT_GT(cena.m_h[1].x, 178);
  EXPECT_LT(cena.m_h[1].v, 0);
}

TEST(CenaDesafio, BlinksAt) {
  CenaDesafio cena;
  struct Case {
    double t;
    double blink;
  };
  // A blink starts at 0.9 and lasts 0.22 s: half shut at 0.175 of that time (0.9385), fully shut
  // at 0.4 and half open again at 0.75. The last row checks another blink that starts at 17.0.
  const Case cases[] = {{0.5, 0},
                        {0.9, 0},
                        {0.9 + 0.22 * 0.175, 0.5},
                        {0.9 + 0.22 * 0.4, 1},
                        {0.9 + 0.22 * 0.75, 0.5},
                        {1.2, 0},
                        {17.0 + 0.22 * 0.4, 1}};
  // The times skip ahead without the frames between, and the values are still exact, so a blink
  // depends on the time alone and not on a spring.
  for (const Case& c : cases) EXPECT_NEAR(cena.quadro(c.t, 1.0 / 30).rig.blink, c.blink, 1e-9) << c.t;
}

TEST(CenaDesafio, JumpKeepsTheOriginAndRaisesTheBody) {
  CenaDesafio cena;
  double highest = 0;
  double last_hop = 0;
  for (double t = 0; t < 7.45; t += 1.0 / 30) {
    const Quadro q = cena.quadro(t, 1.0 / 30);
    if (t < 6.8) continue;
    SCOPED_TRACE(t);
    // The origin stays at ground level during the jump; the height goes into the rig's hop
    // instead. Adding it to both would lift the body twice.
    EXPECT_NEAR(q.origem.y, 194.6, 1e-9);
    EXPECT_FALSE(tem(q.atras, "sombra"));
    EXPECT_EQ(q.rig.leg_l, -6);
    highest = std::max(highest, q.rig.hop);
    last_hop = q.rig.hop;
  }
  // Up over the seat, then down onto it.
  const double seat_hop = (770 - CenaDesafio::pes(7.45).first.y) / 1.05;
  EXPECT_GT(highest, seat_hop + 60);
  // The last frame before 7.45 is at about 7.433, not quite on the seat, which is why a difference
  // of 8 is allowed.
  EXPECT_NEAR(last_hop, seat_hop, 8);
  const Quadro riding = cena.quadro(7.46, 1.0 / 30);
  // Once riding, hop no longer carries the height of the jump but takes the fixed value 420; the
  // seat now places the mascot through the origin.
  EXPECT_EQ(riding.rig.hop, 420);
  EXPECT_EQ(riding.rig.lift_l, 3);
  // The rocket is also listed in front, before the clipped shadow, so the shadow falls on the
  // rocket that covers the mascot.
  EXPECT_EQ(nomes(riding.frente)[0], "foguete");
  EXPECT_EQ(nomes(riding.frente)[1], "sombra-recortada");
}

// What each stretch of the timeline draws, behind and in front of the mascot.
TEST(CenaDesafio, CommandsAlongTheTimeline) {
  CenaDesafio cena;
  struct Case {
    double t;
    std::vector<std::string> atras;
    std::vector<std::string> frente;
  };
  // At 9.25 the mug is in both lists: the thrown one already flies behind while the held one is
  // still drawn in front. Between 12.5 and 12.9 the headphones' front part moves from behind the
  // mascot to in front of it.
  const Case cases[] = {
      {1.0, {}, {}},
      {1.5, {}, {"caneca", "brilho", "fumaca"}},
      {3.7, {}, {"caneca"}},  // at the mouth: no steam
      {5.0, {}, {"caneca", "fumaca"}},
      {5.5, {"vento", "chama", "foguete"}, {"caneca", "fumaca"}},
      {6.5, {"chama", "foguete"}, {"caneca", "fumaca"}},
      {8.0, {"chama", "foguete", "sombra"}, {"foguete", "sombra-recortada", "caneca", "fumaca"}},
      {9.25, {"caneca", "chama", "foguete", "sombra"}, {"foguete", "sombra-recortada", "caneca", "fumaca"}},
      {9.5, {"caneca", "chama", "foguete", "sombra"}, {"foguete", "sombra-recortada"}},
      {10.5, {"chama", "foguete", "sombra", "notebook-fechado"}, {"foguete", "sombra-recortada"}},
      {10.9, {"chama", "foguete", "sombra"}, {"foguete", "sombra-recortada", "notebook-fechado"}},
      {11.1, {"chama", "foguete", "sombra"}, {"foguete", "sombra-recortada", "notebook-aberto"}},
      {12.5,
       {"chama", "foguete", "sombra", "fone-atras", "fone-frente"},
       {"foguete", "sombra-recortada", "notebook-aberto"}},
      {12.9,
       {"chama", "foguete", "sombra", "fone-atras"},
       {"foguete", "sombra-recortada", "notebook-aberto", "fone-frente"}},
      {14.0,
       {"chama", "foguete", "sombra", "fone-atras"},
       {"foguete", "sombra-recortada", "notebook-aberto", "fone-frente", "notas"}},
      {16.0,
       {"vento", "chama", "foguete", "sombra", "fone-atras"},
       {"foguete", "sombra-recortada", "notebook-aberto", "fone-frente", "notas"}},
  };
  // Time runs on from case to case, so the rows must stay in ascending order. A row earlier than
  // the one before it would compute no frame and compare empty lists.
  double t = 0;
  for (const Case& c : cases) {
    // Every frame in between, so the springs and the thrown mug see the whole timeline.
    Quadro q;
    // The small margin lets in the frame meant to fall on c.t when the summed time ends a hair
    // above it. For a time between frames, the last one before it is compared: 9.25 uses the frame
    // at about 9.233.
    for (; t <= c.t + 1e-9; t += 1.0 / 30) q = cena.quadro(t, 1.0 / 30);
    SCOPED_TRACE(c.t);
    EXPECT_EQ(nomes(q.atras), c.atras);
    EXPECT_EQ(nomes(q.frente), c.frente);
  }
}

TEST(CenaDesafio, MugIsThrownOnceAndFallsOutOfThePicture) {
  CenaDesafio cena;
  double t = 0;
  double first_after = -1;
  for (; t < 9.25; t += 1.0 / 30) {
    cena.quadro(t, 1.0 / 30);
    // The summed time can end just below or just above 9.2, so the first frame of the throw is
    // recorded here instead of being assumed.
    if (t >= 9.2 && first_after < 0) first_after = t;
  }
  ASSERT_TRUE(cena.caneca_solta);
  // The flight is timed from the frame that released the mug, not from the nominal 9.2, so the
  // equality is exact.
  EXPECT_EQ(cena.caneca_solta->t0, first_after);
  const auto solta = *cena.caneca_solta;
  // Later frames do not throw it again.
  cena.quadro(t, 1.0 / 30);
  EXPECT_EQ(cena.caneca_solta->t0, solta.t0);
  EXPECT_EQ(cena.caneca_solta->v, (Point{-620, -820}));
  // It rises, then falls below the picture: y = y0 − 820·Δ + 1000·Δ², past 1000 within about 2 s.
  const auto caneca_em = [&](double when) {
    // Asking for a frame also advances the scene, so the calls must go forward in time. The thrown
    // mug comes first behind the mascot, which is why only the first name is looked at.
    const Quadro f = cena.quadro(when, 1.0 / 30);
    return !f.atras.empty() && nomes(f.atras)[0] == "caneca";
  };
  // About 0.4 s after the throw the mug is 820 · 0.4 - 1000 · 0.16 = 168 above its start; after
  // 2.3 s it is more than 3000 below it and no longer drawn.
  EXPECT_TRUE(caneca_em(9.6));
  EXPECT_FALSE(caneca_em(11.5));
}

TEST(CenaDesafio, MugNeverThrownWhenNoFrameFallsInTheThrowWindow) {
  CenaDesafio cena;
  // The two frames fall on either side of the throw window, which opens at 9.2 and has closed by
  // 9.29. At such a low frame rate the release is missed, and the mug then appears in neither
  // list.
  cena.quadro(9.19, 0.1);
  const Quadro q = cena.quadro(9.29, 0.1);
  EXPECT_FALSE(cena.caneca_solta);
  EXPECT_FALSE(tem(q.atras, "caneca"));
  EXPECT_FALSE(tem(q.frente, "caneca"));
}

TEST(CenaDesafio, RidesAwayWithTheRocket) {
  CenaDesafio cena;
  const auto [q, last] = ate(cena, 30, 17.4);
  const Point f = CenaDesafio::foguete(last);
  EXPECT_GT(f.x, 1850);
  // The origin follows the seat, 26.4 right of the rocket's x, less the 285.6 from origin to feet,
  // so mascot and rocket leave together without drifting apart.
  EXPECT_NEAR(q.origem.x, f.x + 26.4 - 285.6, 1e-9);
}

TEST(CenaDesafio, WithoutArmsInTheRigTheMugSitsByTheBodyOrigin) {
  const MascotRigData empty;
  // This rig has no hand or elbow positions, so the missing ones have to count as (0, 0) instead
  // of being read.
  CenaDesafio cena(empty);
  // Held from 2.05 on: centred 31.2 right of the missing hand's (0, 0), its angle 0.
  for (double t = 0; t < 2.2; t += 1.0 / 30) cena.quadro(t, 1.0 / 30);
  const Quadro q = cena.quadro(2.2, 1.0 / 30);
  ASSERT_EQ(nomes(q.frente)[0], "caneca");
  // A held mug is an image part wrapped in a body command. std::get throws for any other kind, so
  // a mug placed in scene coordinates would fail here even though its name matches.
  const auto& no_corpo = std::get<cmd::NoCorpo>(q.frente[0]);
  const auto& caneca = std::get<corpo::ImgF>(no_corpo.part);
  expect_point(caneca.center, {31.2, -1.3325}, 1e-9);
}

}  // namespace
