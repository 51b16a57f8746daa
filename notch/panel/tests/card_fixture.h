// Cards over the store fixture: a store signed in to the fake Vesk server as the owner, running alone (links
// go to the recording workspace), with the cards' services (a recording clipboard, an image decoder on the
// manual clock); and PNG bytes for the server to serve as pictures.
#pragma once

#include <string>

#include "card_services.h"
#include "qv/sys/clipboard.h"
#include "qv/ui/image_decoder.h"
#include "qv/ui/offscreen.h"
#include "store_fixture.h"

namespace qv::notch::card_testing {

// A w × h picture of one colour, as PNG bytes.
inline std::string png_bytes(int w, int h, ui::Color c) {
  auto img = ui::OffscreenImage::create({double(w), double(h)}, 1, c);
  // Encoded in memory: a file in the shared temporary folder is rewritten by test shards running beside us.
  EXPECT_TRUE(img);
  if (!img) return {};
  auto bytes = img->png();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::string();
}

// A blue w × h picture with a yellow ellipse in the middle, as PNG bytes.
inline std::string picture_png(int w, int h) {
  auto img = ui::OffscreenImage::create({double(w), double(h)}, 1, ui::Color::rgb(0.2, 0.45, 0.9));
  img->canvas().fill(ui::Path::ellipse({w * 0.3, h * 0.2, w * 0.4, h * 0.6}), ui::Color::rgb(1, 0.8, 0.2));
  auto bytes = img->png();
  EXPECT_TRUE(bytes);
  return bytes ? *bytes : std::string();
}

class CardTest : public StoreTest {
 protected:
  void SetUp() override {
    seed_session("dono");
    embedded = false;
    make_store();
    ASSERT_TRUE(until_round_done());
  }
  CardServices services() { return {sched, *store, workspace, clipboard, decoder}; }
  sys::RecordingClipboard clipboard;
  ui::ImageDecoder decoder{sched};
};

}  // namespace qv::notch::card_testing
