#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  libicu-dev libexiv2-dev libheif-dev libheif-examples libraw-dev libtiff-dev libpng-dev \
  libjpeg62-turbo-dev libcairo2-dev nlohmann-json3-dev libsodium-dev libarchive-dev \
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n \
  libattr1-dev libacl1-dev xvfb xauth x11-apps imagemagick xdotool \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libimage-exiftool-perl exiv2 time libvips-tools \
  clang libclang-rt-14-dev clang-19 libclang-rt-19-dev >/dev/null
