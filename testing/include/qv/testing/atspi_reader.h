// What a screen reader reads of a program, for tests: a private accessibility bus started on the session
// bus of the test (dbus-run-session gives each test its own), and the accessible tree of a program there,
// read over AT-SPI from outside the program as a screen reader does.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv::testing {

// One accessible object as a screen reader meets it, with where it is on the screen.
struct AccessibleNode {
  std::string role;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text;  // what an entry or a text holds
  bool showing = false;
  int mid_x() const { return x + width / 2; }
  int mid_y() const { return y + height / 2; }
};

class AccessibilityBus {
 public:
  // Starts the accessibility bus launcher; programs started afterwards (without NO_AT_BRIDGE) join it.
  AccessibilityBus();
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  bool ok() const { return pid_ > 0; }
  // "role\tname" for every accessible object of the application with process id `pid`, depth first; empty
  // while the application is not on the bus.
  std::vector<std::string> tree_of(int pid) const;
  // The same objects with their screen extents (0 × 0 where an object has none).
  std::vector<AccessibleNode> nodes_of(int pid) const;
  // Reads the tree of `pid` until it holds every line of `wanted` or `limit` (real time: X and D-Bus round
  // trips) passes; returns the last tree read.
  std::vector<std::string> wait_for(int pid, const std::vector<std::string>& wanted,
                                    std::chrono::milliseconds limit) const;
  // The lines of `tree` for a control or text (push button, label, text, entry) that has no name.
  static std::vector<std::string> unnamed(const std::vector<std::string>& tree);

 private:
  int pid_ = -1;
};

}  // namespace qv::testing
