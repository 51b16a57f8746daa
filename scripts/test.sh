#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. GUI tests start their own Xvfb (see qv_add_test).
# The suite's build favours build time over debugging: clang without debug information and lld; a
# developer's own build keeps the default RelWithDebInfo with the system compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
CC=clang-14 CXX=clang++-14 cmake -S . -B build-ci -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
  -DQV_TEST_SHARDS=4 -DQV_PRECOMPILED_HEADERS=ON
cmake --build build-ci -j "$jobs"
cd build-ci
ctest --output-on-failure -j "$jobs"
