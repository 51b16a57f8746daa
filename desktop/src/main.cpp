// qel-vesk-desktop: the Qel Vesk desktop app.
#include "app.h"

int main() {
  qv::desktop::desktop_main();
}
