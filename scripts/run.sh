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

# Registers this build's app for the user as the handler of its URL scheme (the browser sign-in comes back
# through it): a desktop entry in the user's applications folder, made the default for the scheme. The app
# itself never changes the user's handlers.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" build/CMakeCache.txt; }
id=$(cache_value QV_DESKTOP_BUNDLE_ID)
scheme=$(cache_value QV_DEEP_LINK_SCHEME)
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
build/desktop/config/qv_desktop_entry --program "$(realpath "$app")" --out "$apps/$id.desktop"
if ! gio mime "x-scheme-handler/$scheme" "$id.desktop" >/dev/null; then
  echo "run: could not make the app the handler of $scheme: links; the browser sign-in will not come back" >&2
fi

exec "$app" "$@"
