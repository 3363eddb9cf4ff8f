#!/usr/bin/env bash
# Builds test programs with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs their tests there. By default these are the core
# library's and the application model's tests (kit_tests, app_tests: the file
# parsers, the writer and the model's threads), which is where memory faults
# can reach users' files; the window and update programs take as long again
# to build and are left to the ordinary build.
# Undefined behaviour stops the program, so the test that reaches it fails;
# leaks fail the test unless tests/sanitizers/lsan.supp names them.
#
#   scripts/sanitize.sh [ctest arguments, e.g. -R HeifItems]
#
# QM_SANITIZE_TARGETS lists the test programs to build ("all" for every one)
# and QM_SANITIZE_LABELS the ctest labels to run (a regular expression,
# e.g. "kit|app|views"; empty for every test).
#
# QM_JOBS sets the number of parallel build jobs and tests (default: all
# processors); QM_COMPILER_LAUNCHER, e.g. ccache, is put in front of every
# compile.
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

jobs="${QM_JOBS:-$(nproc)}"
launcher=()
if [ -n "${QM_COMPILER_LAUNCHER:-}" ]; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$QM_COMPILER_LAUNCHER" -DCMAKE_CXX_COMPILER_LAUNCHER="$QM_COMPILER_LAUNCHER")
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_SANITIZE="address;undefined" -DQM_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
targets="${QM_SANITIZE_TARGETS-kit_tests app_tests}"
labels="${QM_SANITIZE_LABELS-kit|app}"
target_args=()
if [ -n "$targets" ] && [ "$targets" != all ]; then
  for target in $targets; do target_args+=(--target "$target"); done
fi
label_args=()
if [ -n "$labels" ]; then label_args=(-L "$labels"); fi

cmake --build build-asan --parallel "$jobs" "${target_args[@]}"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" "${label_args[@]}" "$@"
