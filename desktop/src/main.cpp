// qel-vesk-desktop: the Qel Vesk desktop app.
#include "app.h"
#include "qv/log.h"

int main() {
  qv::open_closed_standard_descriptors();
  qv::desktop::desktop_main();
}
