#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/QuillmereApp/quillmere "$@"
