// The heap's free memory, handed back to the system. The allocator keeps what is freed between blocks still
// in use for as long as the process lives (it gives back only the top of its heap), so a program that once
// held a few hundred megabytes would stay that large after letting them go.
#pragma once

#include <cstddef>

namespace qv {

// The bytes the allocator holds free: taken from the system and handed to no one. 0 where that cannot be
// told.
std::size_t free_heap_bytes();

// The bytes the allocator has handed out and not had back, for tests and benchmarks; 0 where that cannot
// be told.
std::size_t heap_bytes_in_use();

// The bytes of this process's memory resident in RAM, for tests and benchmarks; 0 where that cannot be told.
std::size_t resident_bytes();

// Hands the allocator's free memory back to the system when it holds more than `keep` of it (at once, without
// looking, when `keep` is 0); true when it did.
bool give_back_free_memory(std::size_t keep);

// How many times this process has handed its free memory back: tests check when that happens.
std::size_t times_given_back();

}  // namespace qv
