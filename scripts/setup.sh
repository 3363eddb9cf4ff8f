#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need.
# When every one of them is installed already, apt is not touched at all (no
# root, no network); otherwise the package lists are refreshed first.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libicu-dev libexiv2-dev libheif-dev libheif-examples libraw-dev libtiff-dev libpng-dev
  libjpeg62-turbo-dev libcairo2-dev nlohmann-json3-dev libsodium-dev libarchive-dev
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  libattr1-dev libacl1-dev libexpat1-dev xvfb xauth x11-apps imagemagick xdotool
  libgtest-dev libgmock-dev libbenchmark-dev
  libimage-exiftool-perl exiv2 time libvips-tools
  clang libclang-rt-14-dev clang-19 libclang-rt-19-dev
  dpkg-dev lintian appstream desktop-file-utils xz-utils
)

# One query for all of them: a package that is not known prints nothing.
installed="$(dpkg-query -W -f='${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null | grep -cx installed || true)"
if [ "$installed" -eq "${#PACKAGES[@]}" ]; then exit 0; fi

echo "setup: $((${#PACKAGES[@]} - installed)) of the packages are missing; installing" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}" >/dev/null
