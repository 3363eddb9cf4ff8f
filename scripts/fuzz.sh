#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each one
# for a bounded time.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# A target <name> is fuzz/<name>_fuzz.cpp. Its seeds are written afresh into
# build-fuzz/seeds/<name>/ before every run (by fuzz/<name>_seeds.cpp when
# that exists, else by scripts/make-fuzz-seeds.sh); inputs the fuzzer finds
# go to build-fuzz/corpus/<name>/ and
# crashing inputs to build-fuzz/artifacts/<name>/. Without names, every
# target that fuzz/CMakeLists.txt defines is run. Exits non-zero when any
# target failed to build or found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET="${1:-60}"
shift || true

# The fuzzer needs clang; the code needs a clang that reads libstdc++'s
# <expected> (clang 19 does, clang 14 does not).
if [ -z "${CXX:-}" ]; then
  if command -v clang++-19 >/dev/null; then CXX=clang++-19; CC=clang-19; else CXX=clang++; CC=clang; fi
fi
CC="${CC:-clang}"
# Readable stack traces: the sanitizers do not find the symbolizer by themselves.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for symbolizer in llvm-symbolizer-19 llvm-symbolizer; do
    if command -v "$symbolizer" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH="$(command -v "$symbolizer")"
      break
    fi
  done
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null

if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
else
  # Every target that fuzz/CMakeLists.txt defines.
  mapfile -t TARGETS < <(ninja -C build-fuzz -t targets all | sed -n 's/^fuzz\/\([A-Za-z0-9_]*\)_fuzz: .*/\1/p' | sort -u)
fi

# Seeds of the targets that scripts/make-fuzz-seeds.sh writes (sample
# pictures, XMP packets, names, undo logs).
bash scripts/make-fuzz-seeds.sh build-fuzz/seeds

failed=()
for name in "${TARGETS[@]}"; do
  if ! cmake --build build-fuzz --target "${name}_fuzz"; then
    failed+=("$name (build)")
    continue
  fi
  seeds="build-fuzz/seeds/$name"
  mkdir -p "$seeds" "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name"
  if [ -f "fuzz/${name}_seeds.cpp" ]; then
    cmake --build build-fuzz --target "${name}_seeds"
    "build-fuzz/fuzz/${name}_seeds" "$seeds"
  fi
  # RAW inputs must reach LibRaw, which runs in the helper program: one run
  # of the DNG seed through the photo reader shows the helper's answer in
  # the debug log (a helper that is not found says so there).
  if [ "$name" = image_source ]; then
    probe_log="$(QUILLMERE_DEBUG=1 "build-fuzz/fuzz/${name}_fuzz" "$seeds/sample-1-dng" 2>&1 || true)"
    if ! grep -Eq 'raw probe of .* by .*: (raw|not raw)$' <<<"$probe_log"; then
      echo "== $name: the RAW probe helper was not reached" >&2
      grep 'raw probe of' <<<"$probe_log" >&2 || true
      failed+=("$name (RAW probe helper)")
      continue
    fi
    echo "== $name: $(grep -c 'raw probe of' <<<"$probe_log") RAW probe(s) answered by the helper"
  fi
  # A run of one input above 10 seconds is a hang, above 2 GB a memory bomb.
  options=(-max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
           -artifact_prefix="build-fuzz/artifacts/$name/")
  if [ -f "fuzz/$name.dict" ]; then options+=(-dict="fuzz/$name.dict"); fi
  echo "== $name: ${SECONDS_PER_TARGET}s"
  if ! "build-fuzz/fuzz/${name}_fuzz" "${options[@]}" "build-fuzz/corpus/$name" "$seeds"; then
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "crashes found by: ${failed[*]} (inputs in build-fuzz/artifacts/)" >&2
  exit 1
fi
echo "no crashes"
