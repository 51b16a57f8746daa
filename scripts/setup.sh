#!/usr/bin/env bash
# Installs every Debian package the project builds, runs and tests with. Idempotent; run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git clang-format
  clang clang-14 lld lld-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libidn2-dev
  libglib2.0-dev libglib2.0-bin libgtk-3-dev libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev libnotify-dev libkeybinder-3.0-dev libsecret-1-dev
  libdbusmenu-glib-dev libdbusmenu-gtk3-dev
  libbrotli-dev brotli libcairo2-dev libpango1.0-dev libfribidi-dev libgdk-pixbuf-2.0-dev libpng-dev libdeflate-dev libxtst-dev libxext-dev libxi-dev libarchive-dev
  libcpp-httplib-dev ffmpeg
  # The update tests publish a release as docs/updates.md tells a publisher to, with the real signing tool.
  minisign
  # What WebKitGTK needs at run time for the voice page: GStreamer's audio playback and capture from the
  # sound server (PipeWire, PulseAudio) or ALSA.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-pulseaudio gstreamer1.0-pipewire
  gstreamer1.0-alsa
  # The notch's system sounds: libcanberra, its PulseAudio driver (PulseAudio or PipeWire's pulse server)
  # and the freedesktop sound theme.
  libcanberra-dev libcanberra-pulse sound-theme-freedesktop
  xvfb xauth dbus-x11 x11-apps imagemagick fonts-dejavu-core gnome-keyring shared-mime-info
  # What a screen reader sees, in tests: the accessibility bus and its client library.
  at-spi2-core libatspi2.0-dev
  nodejs
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
