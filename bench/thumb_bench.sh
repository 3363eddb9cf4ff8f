#!/usr/bin/env bash
# Thumbnail benchmark: how fast the photo table's thumbnail maker turns camera
# JPEGs and phone HEICs into 120-pixel thumbnails, next to vipsthumbnail, and
# how the table behaves with a folder of 10,000 photos.
#
#   bench/thumb_bench.sh [TABLE_BENCH]   (default: the newest build*/bench/views/table_bench)
#
# Environment: JPEGS (default 1000), HEICS (default 200), BIG (default 10000),
# KINDS (default "jpeg heic"), SCREEN (default 1; 0 leaves out the table run),
# BENCH_DIR (default: a new folder under /tmp, removed at the end unless
# KEEP=1), CORPUS (default: ../shared/corpus beside the repository).
#
# The JPEGs are made as bench/write_bench.sh makes them: the corpus phone
# pictures decoded to JPEG at a few qualities (250-500 KB each) with a camera's
# EXIF and maker note, each copy with its own ImageUniqueID. The HEICs are
# copies of the corpus phone HEICs. Page cache warm.
#
# Printed:
#   table_bench thumbs      our maker, run by the table's thumbnail cache (its
#                           workers, several files at once, as in the app)
#   vipsthumbnail -s 120    libvips, as many single-thread processes as our maker
#                           has workers, each side on that many cores; the rates
#                           per core, CPU seconds and the load average beside them
#   table_bench screen      with BIG photos (hard links of the JPEGs): time from
#                           the end of the read to the first rows' thumbnails on
#                           screen, main-thread lateness while they load and
#                           while scrolling, memory
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
bench_name=thumb_bench
source "$here/lib.sh"
bench="$(bench_binary table_bench "${1:-}" "$repo"/build*/bench/views/table_bench)"
corpus="${CORPUS:-$repo/../shared/corpus}"
jpegs="${JPEGS:-1000}"
heics="${HEICS:-200}"
big="${BIG:-10000}"
bench_require_tools exiftool exiv2 heif-convert vipsthumbnail taskset /usr/bin/time xvfb-run
bench_require_corpus md-IMG_2927.HEIC nk-autumn_1440x960.heic et-Canon.jpg x2-DSC_3079.jpg

bench_work_folder qm-thumb-bench
echo "thumb_bench: $bench, work folder $work" >&2

# --- The photos (kept from an earlier run in the same BENCH_DIR) -----------------
jpegdir="$work/jpeg"
heicdir="$work/heic"
if [[ "$(ls "$jpegdir" 2>/dev/null | wc -l)" != "$jpegs" || "$(ls "$heicdir" 2>/dev/null | wc -l)" != "$heics" ]]; then
rm -rf "$jpegdir" "$heicdir" "$work/bases"
bench_camera_jpegs "$work/bases"
bench_camera_copies "$work/bases" "$jpegs" "$jpegdir"

mkdir -p "$heicdir"
heic_sources=("$corpus/md-IMG_2927.HEIC" "$corpus/nk-autumn_1440x960.heic")
for ((i = 0; i < heics; i++)); do
  cp "${heic_sources[i % 2]}" "$heicdir/IMG_$(printf %05d "$i").heic"
done
fi
cat "$jpegdir"/* "$heicdir"/* >/dev/null

# --- Thumbnail rate --------------------------------------------------------------
# Our maker runs on the thumbnail cache's workers; vipsthumbnail runs as that
# many processes of one thread each, the files dealt out among them in turn.
# Each side gets as many cores as it has workers (taskset: our maker on cores
# 0..N-1, vipsthumbnail process k on core k), so that the rates per core
# compare the work, not the number of threads.
probe="$work/probe"
rm -rf "$probe" && mkdir -p "$probe"
cp "$(ls "$jpegdir"/* | head -n 1)" "$probe/"
workers=$(env QT_QPA_PLATFORM=offscreen "$bench" thumbs "$probe" | sed -n 's/.* with \([0-9]*\) workers.*/\1/p')
[[ "$workers" =~ ^[1-9][0-9]*$ ]] || { echo "thumb_bench: the worker count could not be read" >&2; exit 1; }
(( workers <= $(nproc) )) || workers=$(nproc)
cores="0-$((workers - 1))"

# vips_processes N OUT FILE...: N vipsthumbnail processes of one thread each,
# process k pinned to core k, the files dealt out among them in turn.
vips_processes() {
  local n="$1" out="$2" k i status=0 pids=()
  shift 2
  for ((k = 0; k < n; k++)); do
    local part=()
    for ((i = k + 1; i <= $#; i += n)); do part+=("${!i}"); done
    (( ${#part[@]} > 0 )) || continue
    VIPS_CONCURRENCY=1 taskset -c "$k" vipsthumbnail -s 120 -o "$out/%s.jpg" "${part[@]}" &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || status=1; done
  return "$status"
}

rate() { # rate NAME COUNT CORES COMMAND...: seconds, files per second and per second per core, CPU seconds, load
  local name="$1" count="$2" used="$3" seconds peak user system
  shift 3
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "thumb_bench: $name failed:" >&2
    tail -n 5 "$work/err.txt" >&2
    exit 1
  }
  read -r seconds peak user system <"$work/time.txt"
  python3 -c '
import sys
n, s, name, peak, cores, cpu, load = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]) + float(sys.argv[7]), sys.argv[8]
rate = n / max(s, 0.001)
print(f"{name:<46} {n:6d} files {s:7.2f} s {rate:8.1f} per s {rate / cores:7.1f} per s per core  CPU {cpu:6.2f} s  peak {peak // 1024} MB  load {load}")' \
    "$count" "$seconds" "$name" "$peak" "$used" "$user" "$system" "$(bench_load)"
}

# The maker may start fewer workers on the cores it is given than it has
# unpinned; the line under its figures says how many it ran.
echo "--- our maker on cores $cores against $workers vipsthumbnail processes of one thread, one on each of those cores"
for kind in ${KINDS:-jpeg heic}; do
  dir="$work/$kind"
  count=$(ls "$dir" | wc -l)
  rate "table_bench thumbs ($kind)" "$count" "$workers" env QT_QPA_PLATFORM=offscreen taskset -c "$cores" "$bench" thumbs "$dir"
  grep -q " 0 without a thumbnail" "$work/out.txt" || { echo "thumb_bench: $(cat "$work/out.txt")" >&2; exit 1; }
  sed 's/^/  /' "$work/out.txt"
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  rate "vipsthumbnail -s 120, $workers processes ($kind)" "$count" "$workers" \
    bash -c "$(declare -f vips_processes); vips_processes \"\$@\"" vips "$workers" "$work/vips" "$dir"/*
  [[ "$(ls "$work/vips" | wc -l)" == "$count" ]] || { echo "thumb_bench: vipsthumbnail made $(ls "$work/vips" | wc -l) of $count" >&2; exit 1; }
done

# --- The table with a big folder --------------------------------------------------
[[ "${SCREEN:-1}" == 1 ]] || exit 0
bigdir="$work/big"
rm -rf "$bigdir"
mkdir -p "$bigdir"
python3 - "$jpegdir" "$bigdir" "$big" <<'PY'
import os, sys
source, target, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.listdir(source))
for i in range(count):
    os.link(os.path.join(source, files[i % len(files)]), os.path.join(target, f"IMG_{i:06d}.jpg"))
PY
echo "--- table_bench screen with $big photos (load average $(bench_load))"
xvfb-run -a -s "-screen 0 1100x760x24" "$bench" screen "$bigdir" 2>/dev/null
