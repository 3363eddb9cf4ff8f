#!/usr/bin/env bash
# Fails when a file of the image layer (QuillmereKit/Platform) includes a
# header of the core library above it. The layer stands in for the platform's
# image and file frameworks, so it must build on its own: the planner, the
# photos and the guesses depend on it, never the other way round.
# Usage: check-layers.sh [source folder]   (run by ctest as LayerIncludes)
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
platform="$root/QuillmereKit/Platform"
[ -d "$platform" ] || { echo "no folder $platform" >&2; exit 2; }
# Every quoted include of QuillmereKit/<name> or QuillmereKit/<folder>/<name>
# whose folder is not Platform.
found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"QuillmereKit/' "$platform" \
        | grep -vE '#[[:space:]]*include[[:space:]]*"QuillmereKit/Platform/' || true)
if [ -n "$found" ]; then
    echo "QuillmereKit/Platform includes headers from above it:" >&2
    echo "$found" >&2
    exit 1
fi
echo "QuillmereKit/Platform includes nothing from above it."
