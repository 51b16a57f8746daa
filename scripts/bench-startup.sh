#!/usr/bin/env bash
# Start-up benchmark: qel-vesk-desktop against a minimal WebKitGTK window of our own showing the same start
# page, each started `runs` times (default 7) on a display and a session bus of the benchmark's own; prints
# every run and the medians with their ratios (app / minimal window).
#   bash scripts/bench-startup.sh [runs] [idle seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
idle=${2:-10}
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target desktop_startup_bench
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- \
  build/desktop/bench/desktop_startup_bench --runs "$runs" --idle "$idle"
