/*
 * Reports how much memory the heap and the process hold, asks glibc to return free heap memory to
 * the system, and counts those requests. Without glibc the heap figures are 0 and nothing is
 * returned.
 */
#include "qv/free_memory.h"

#include <atomic>
#include <fstream>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

namespace {
std::atomic<std::size_t> given_back{0};
}  // namespace

std::size_t free_heap_bytes() {
#if defined(__GLIBC__)
  return mallinfo2().fordblks;
#else
  return 0;
#endif
}

std::size_t heap_bytes_in_use() {
#if defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/status");
  // The kernel gives this figure in kB, hence the factor.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

bool give_back_free_memory(std::size_t keep) {
#if defined(__GLIBC__)
  // A keep of 0 skips the test, so the trim runs regardless.
  if (keep > 0 && free_heap_bytes() <= keep) return false;
  malloc_trim(0);
  ++given_back;
  return true;
#else
  (void)keep;
  return false;
#endif
}

std::size_t times_given_back() {
  return given_back.load();
}

}  // namespace qv
