// What the pixel filters report about their work, for tests and benchmarks.
#pragma once

namespace qv::ui::detail {

// How many blurs this thread has run.
long blur_count();

}  // namespace qv::ui::detail
