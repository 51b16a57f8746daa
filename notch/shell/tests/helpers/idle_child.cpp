// Waits for a signal, whatever its arguments: stands in for a running notch app in the retiring tests.
#include <unistd.h>

int main() {
  for (;;) pause();
}
