/*
 * Draws each entry of kStills offscreen through the mascot's view and writes it as a PNG, counting
 * failures as it goes.
 */
#include "stills.h"

#include "mascot_view.h"
#include "qv/ui/offscreen.h"

namespace qv::notch {

int render_stills(const std::filesystem::path& folder, std::ostream& err) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(folder, ec);
  int failed = 0;
  for (const Still& still : kStills) {
    const quenzo::MascotView mascot(still.state, 580, false, 0, 60);
    const ui::View view = mascot.view().background(ui::Color::rgb(0.08, 0.09, 0.10));
    const std::filesystem::path file = (ec ? folder : dir) / (std::string(still.word) + ".png");
    auto image = ui::render_view(view, mascot.frame_size());
    // A render error is wrapped in the same Status a write returns, so the branch below counts and
    // reports both kinds.
    Status written = image ? image.value().write_png(file) : Status(Unexpected{image.error()});
    if (!written) {
      ++failed;
      err << "mascote: não consegui gravar " << file.string() << ": " << written.error() << "\n"
          << std::flush;
    }
  }
  return failed;
}

}  // namespace qv::notch
