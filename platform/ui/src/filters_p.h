// What the pixel filters and layers report about their work, for tests and benchmarks.
#pragma once

namespace qv::ui::detail {

// How many blurs this thread has run.
long blur_count();
// How many layer surfaces this thread has made.
long layer_count();
// How many pixels the layer surfaces this thread has made held, in all.
long layer_pixels();

}  // namespace qv::ui::detail
