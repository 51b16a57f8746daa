// Handing the heap's free memory back: memory freed between blocks still in use leaves the process's
// resident set only when it is given back.
#include "qv/free_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

TEST(FreeMemory, WhatIsFreedBetweenBlocksInUseGoesBackOnlyWhenGivenBack) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only glibc's allocator is known to keep what is freed";
#endif
  // An allocator put in glibc's place (a sanitizer's) leaves glibc's figures at zero.
  if (qv::heap_bytes_in_use() == 0) GTEST_SKIP() << "the allocator does not tell what it has handed out";
  qv::give_back_free_memory(0);
  // 24 MiB in small blocks, written so that their pages are resident; all but every sixteenth let go.
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 6144; ++i) {
    blocks.push_back(std::make_unique<char[]>(4096));
    std::memset(blocks.back().get(), i, 4096);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (i % 16 != 0) blocks[i].reset();
  EXPECT_GT(qv::free_heap_bytes(), std::size_t(20) << 20);
  const std::size_t given = qv::times_given_back();
  EXPECT_FALSE(qv::give_back_free_memory(std::size_t(1) << 30)) << "less than a gibibyte is free: kept";
  EXPECT_EQ(qv::times_given_back(), given);
  const std::size_t kept = qv::resident_bytes();
  EXPECT_TRUE(qv::give_back_free_memory(std::size_t(8) << 20));
  EXPECT_EQ(qv::times_given_back(), given + 1);
  EXPECT_LT(qv::resident_bytes(), kept - (std::size_t(12) << 20))
      << "most of the 22.5 MiB let go leaves the resident set";
}
