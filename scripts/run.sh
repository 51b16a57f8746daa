#!/usr/bin/env bash
# Sets everything up, builds, and starts the desktop app.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
app=$(find build -path '*Contents/MacOS/qel-vesk-desktop' -type f -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$app" ]; then
  echo "run: qel-vesk-desktop is not built yet; nothing to start" >&2
  exit 1
fi
exec "$app" "$@"
