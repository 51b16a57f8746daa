#!/usr/bin/env bash
# Sets everything up, builds the programs of the app bundle, and starts the desktop app.
# Only what the bundle holds is built (the desktop app, the notch app, the animation tool and the desktop
# entry tool the lines below run), with the test suite's fast settings: clang and lld, optimised, without
# debug information, no tests or benchmarks. A developer's build with everything stays `cmake -B build`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld \
  -DQV_TESTS=OFF -DQV_BENCHMARKS=OFF -DQV_PRECOMPILED_HEADERS=ON >/dev/null
cmake --build build-run -j "$(nproc)" --target qel-vesk-desktop VeskNotch quenzo-animar qv_desktop_entry
build=build-run
app=$(find "$build" -path '*Contents/MacOS/qel-vesk-desktop' -type f -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$app" ]; then
  echo "run: qel-vesk-desktop is not built yet; nothing to start" >&2
  exit 1
fi

# Registers this build's app for the user as the handler of its URL scheme (the browser sign-in comes back
# through it): a desktop entry in the user's applications folder, made the default for the scheme. The app
# itself never changes the user's handlers.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
id=$(cache_value QV_DESKTOP_BUNDLE_ID)
scheme=$(cache_value QV_DEEP_LINK_SCHEME)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
"$build/desktop/config/qv_desktop_entry" --program "$(realpath "$app")" --out "$apps/$id.desktop"
if ! gio mime "x-scheme-handler/$scheme" "$id.desktop" >/dev/null; then
  echo "run: could not make the app the handler of $scheme: links; the browser sign-in will not come back" >&2
fi

exec "$app" "$@"
