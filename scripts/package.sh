#!/usr/bin/env bash
# Builds what a person downloads into build/packages/, from one build:
#   quillmere_<version>_<arch>.deb    the Debian package (installs under /usr)
#   quillmere-<version>-<arch>.tar.xz the folder-copy archive that the update
#                                     engine replaces a self-contained folder
#                                     copy with: one top-level folder,
#                                     Quillmere/, with bin/quillmere and the
#                                     marker bin/quillmere-folder-copy
# and checks them with the validators Linux distributions use (lintian,
# appstreamcli, desktop-file-validate) when those are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
out=build/packages
rm -rf "$out"
mkdir -p "$out"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/CMakeCache.txt)"

# The Debian package; its dependencies come from dpkg-shlibdeps.
(cd build && cpack -G DEB >/dev/null)
rm -rf "$out/_CPack_Packages"
deb="$(ls "$out"/quillmere_"$version"_*.deb)"

# The folder copy: a plain install into a folder of its own, plus its marker.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cmake --install build --prefix "$stage/Quillmere" --strip >/dev/null
cmake --install build --prefix "$stage/Quillmere" --component folder_copy >/dev/null
archive="$out/quillmere-$version-$(uname -m).tar.xz"
tar -C "$stage" --owner=0 --group=0 --numeric-owner --sort=name -cJf "$archive" Quillmere

# The pictures that the AppStream entry names, as the screenshots test took
# them (ctest's WindowScreenshots), to publish beside the packages.
if [ -f build/screenshots/main-en.png ]; then
  mkdir -p "$out/screenshots"
  cp build/screenshots/main-en.png build/screenshots/report-en.png "$out/screenshots/"
fi

echo "package: $deb"
echo "package: $archive"

# The validators, each where installed (CI installs all three).
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb"
fi
metainfo="build/QuillmereApp/com.larkspurhill.Quillmere.metainfo.xml"
if command -v appstreamcli >/dev/null; then appstreamcli validate --no-net "$metainfo"; fi
if command -v desktop-file-validate >/dev/null; then desktop-file-validate QuillmereApp/data/quillmere.desktop; fi
