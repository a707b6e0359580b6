#!/usr/bin/env bash
# Installs every package needed to build, run and test the player. Safe to run again: it only calls
# apt-get when something is missing, and refreshes the package lists once before installing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
  # libraries the player links
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core libx11-dev libx11-xcb-dev libxcb1-dev libxcb-randr0-dev libxfixes-dev libgl-dev libgles-dev
  libasound2-dev libconcurrentqueue-dev liblz4-dev libarchive-dev libpng-dev libdbus-1-dev libudev-dev
  libadplug-dev libfontconfig1-dev
  # speech synthesiser the sound build renders the voice packs with
  flite1-dev
  # tests and benchmarks
  lld  # the LLVM linker, beside binutils' bfd and gold: a static link of the runtime is tried with each
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libgl1-mesa-dri libegl-mesa0 mesa-utils
  alsa-utils dbus libxmp-dev libopenmpt-dev
  openbox  # a real window manager, on a display of the window tests' own
  libxtst-dev  # keys held on the X server's own keyboard, its auto-repeat included
  libfuse3-dev fuse3  # a file system of the tests' own that holds or slows every call in the kernel
  njam-data tecnoballz-data  # real game music (MOD, S3M, XM) the tracker is checked against
  locales  # the locale sources a wide-scan test builds a BIG5-HKSCS locale from
  # the voice benchmark's independent listener: a speech recogniser and its US English model
  libpocketsphinx-dev pocketsphinx-en-us
  # public-domain bitmap fonts for the console font ROM
  xfonts-base
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
