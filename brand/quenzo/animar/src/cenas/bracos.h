// Keyed arm poses shared by the scenes: the four arm points of the mascot at key times, eased from key to
// key.
#pragma once

#include <vector>

#include "cena.h"

namespace qv::quenzo::animar {

// One key: right hand, right elbow, left hand, left elbow (rig space) at time t, reached with easing e.
struct PoseBracos {
  double t = 0;
  Ease e = Ease::io;
  Point hr, er, hl, el;
};

struct Bracos {
  Point hr, er, hl, el;
};

// The arms at time t (`poses` holds at least two keys): the first key before the table, the last after it,
// eased between the two keys around t.
Bracos bracos_em(const std::vector<PoseBracos>& poses, double t);

}  // namespace qv::quenzo::animar
