#!/usr/bin/env bash
# Builds the project and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs every test there.
# Undefined behaviour stops the program, so the test that reaches it fails;
# leaks fail the test unless tests/sanitizers/lsan.supp names them.
#
#   scripts/sanitize.sh [ctest arguments, e.g. -R HeifItems]
#
# Exits non-zero when the build or any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The same settings for the test discovery during the build, the tests, and the
# programs the tests start (qmkit, the window program, the RAW probe helper).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_SANITIZE="address;undefined" -DQM_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan --parallel "$(nproc)"
ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" "$@"
