#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
# Quick when everything is in place: one dpkg query, no network.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64
  # native libraries
  qt6-base-dev qt6-declarative-dev qt6-webengine-dev qt6-webchannel-dev qt6-tools-dev-tools
  libqt6webenginecore6-bin qt6-wayland
  libcurl4-openssl-dev nlohmann-json3-dev libtag1-dev libflac++-dev
  libbrotli-dev libsodium-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libdbus-1-dev libicu-dev
  # test peers (`make run` asks xdotool whether the window is up, and curl whether a server answers)
  flac python3-mutagen libimage-exiftool-perl minisign sox libsox-fmt-mp3 lame strace
  vorbis-tools id3v2 ffmpeg xvfb xauth openbox trayer xdotool xclip x11-utils dbus-x11
  chromium fonts-dejavu-core time dbus-daemon
)

# Node.js 20 or newer comes with the machine (Debian 12's own package is too old for the web build).
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' 2>/dev/null; then
  echo "Node.js 20 or newer is needed on PATH (found: $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -q '^installed$' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
