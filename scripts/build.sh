#!/usr/bin/env bash
# Configures and builds everything into build/ (Release with debug info),
# with compiler warnings as errors. The sanitizer and fuzz builds configure
# folders of their own (build-asan/, build-fuzz/) without it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)"
