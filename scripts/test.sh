#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. GUI tests start their own Xvfb (see qv_add_test).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
cd build
ctest --output-on-failure -j "$jobs"
