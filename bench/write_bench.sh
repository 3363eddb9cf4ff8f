#!/usr/bin/env bash
# Batch-writing benchmark: how fast `qmkit write` puts a new date into a folder
# of camera JPEGs, into dated copies and in place, next to the usual tools.
#
#   bench/write_bench.sh [QMKIT]      (default: the newest build/*/tools/qmkit/qmkit)
#
# Environment: SIZES (default "500 2000"), RUNS (default 3, at least 3),
# METHODS (names below, separated by commas; default all), BENCH_DIR (default:
# a new folder under /tmp, removed at the end unless KEEP=1), CORPUS (default:
# ../shared/corpus beside the repository).
#
# The photos are real pictures (the corpus HEIC photos decoded to JPEG at a few
# qualities, 250-500 KB each) carrying a camera's EXIF with its maker note
# (taken from the corpus Canon JPEG), half of them also an XMP packet and IPTC
# keywords; every copy gets its own ImageUniqueID so no two files are alike.
#
# Compared, each on the same photos, page cache warm; every figure is the
# median of RUNS runs, with an untimed `sync` before each timed command and
# the order of the commands reversed from one run to the next:
#   qmkit copies     qmkit write --to copies:OUT  (scan, plan, write, picture check, read-back, file dates)
#   qmkit in place   qmkit write --to inplace     (the same through a hidden sibling and a replace)
#   exiftool -o      exiftool -AllDates=... -o OUT/ (three dates, copies)
#   cp + exiv2       cp -r, then exiv2 -M"set Exif.Photo.DateTimeOriginal ..." on the copies
#   cp -r            plain copy: the floor
#   cp -r + sync     the same, flushed to disk at the end (qmkit's copies are)
#   safe replace     each file written to a sibling, flushed and renamed over
#                    the original: what qmkit in place costs the disk
# and prints seconds, milliseconds per photo, the ratios to cp -r and to
# cp -r + sync, the user + system CPU seconds, the peak resident memory (GNU
# time) and the load average during the runs, for every size.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
bench_name=write_bench
source "$here/lib.sh"
qmkit="$(bench_binary qmkit "${1:-}" "$repo"/../build*/tools/qmkit/qmkit "$repo"/build*/tools/qmkit/qmkit)"
corpus="${CORPUS:-$repo/../shared/corpus}"
sizes=(${SIZES:-500 2000})
bench_require_tools exiftool exiv2 heif-convert /usr/bin/time python3
bench_require_corpus md-IMG_2927.HEIC nk-autumn_1440x960.heic et-Canon.jpg x2-DSC_3079.jpg

bench_work_folder qm-write-bench
echo "write_bench: qmkit $qmkit, work folder $work" >&2

# --- The photos ----------------------------------------------------------------
# Photos made by an earlier run in the same BENCH_DIR (KEEP=1) are used again
# when there are enough of them.
bases="$work/bases"
max=0
for size in "${sizes[@]}"; do (( size > max )) && max=$size; done
all="$work/all"
if (( $(ls "$all" 2>/dev/null | grep -c '^IMG_.*\.jpg$' || true) < max )) || ! ls "$bases"/base*.jpg >/dev/null 2>&1; then
rm -rf "$bases" "$all"
bench_camera_jpegs "$bases"
for base in "$bases"/base*.jpg; do
  canon_tags=$(exiv2 -pa "$base" 2>/dev/null | grep -c '^Exif\.Canon' || true)
  (( canon_tags > 20 )) || { echo "write_bench: $base: the maker note did not come along ($canon_tags tags)" >&2; exit 1; }
done
bench_camera_copies "$bases" "$max" "$all"
fi
bases_list=("$bases"/base*.jpg)
total_bytes=$(du -sb "$all" | cut -f1)
made=$(ls "$all" | grep -c '^IMG_.*\.jpg$')  # an earlier run may have made more than this one needs
echo "write_bench: $max photos, $((total_bytes / made / 1024)) KB each on average, ${#bases_list[@]} pictures" >&2

# --- Timing --------------------------------------------------------------------
# Every figure is the median of RUNS runs (at least 3). Before each timed
# command an untimed `sync` writes out what the previous one left dirty, so
# that one tool's unwritten data does not slow the next, and the order of the
# commands is reversed from one run to the next.
bench_runs
results="$work/results.txt"
: >"$results"

# What the disk costs a careful writer, with no metadata work at all: a copy
# that is on disk at the end, and the crash-safe replacement of every original
# (new contents in a sibling, flushed, renamed over it).
safe_replace='
import os, sys
for name in sorted(os.listdir(sys.argv[1])):
    path = os.path.join(sys.argv[1], name)
    with open(path, "rb") as f: data = f.read()
    sibling = os.path.join(sys.argv[1], "." + name + ".new")
    fd = os.open(sibling, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    os.write(fd, data)
    os.fdatasync(fd)
    os.close(fd)
    os.rename(sibling, path)
'

# measure NAME SIZE SRC: prepares the method's output untimed, then times it.
measure() {
  local name="$1" size="$2" src="$3"
  case "$name" in
    "cp -r")
      rm -rf "$work/cp"
      time_it "$name" "$size" cp -r "$src" "$work/cp" ;;
    "qmkit copies" | "qmkit in place")
      time_qmkit_write "$name" "$size" "$src" "$size" "$date_text" ;;
    "exiftool -o")
      time_exiftool_copies "$name" "$size" "$src" ;;
    "cp + exiv2")
      rm -rf "$work/exiv2"
      time_it "$name" "$size" sh -c 'cp -r "$1" "$2" && exiv2 -M"set Exif.Photo.DateTimeOriginal 1987:06:14 10:00:00" "$2"/*.jpg' \
        sh "$src" "$work/exiv2" ;;
    "cp -r + sync")
      rm -rf "$work/cpsync"
      time_it "$name" "$size" sh -c 'cp -r "$1" "$2" && sync -f "$2"' sh "$src" "$work/cpsync" ;;
    "safe replace")
      rm -rf "$work/replace"
      cp -r "$src" "$work/replace"
      cat "$work/replace"/* >/dev/null
      time_it "$name" "$size" python3 -c "$safe_replace" "$work/replace" ;;
  esac
}

names=("qmkit copies" "qmkit in place" "exiftool -o" "cp + exiv2" "cp -r" "cp -r + sync" "safe replace")
# METHODS picks some of them (default: all).
if [[ -n "${METHODS:-}" ]]; then IFS=, read -r -a names <<<"$METHODS"; fi
date_text="1987-06-14 10:00:00"
for size in "${sizes[@]}"; do
  src="$work/src$size"
  rm -rf "$src"
  mkdir -p "$src"
  for ((i = 0; i < size; i++)); do ln "$all/IMG_$(printf %05d "$i").jpg" "$src/" 2>/dev/null \
    || cp "$all/IMG_$(printf %05d "$i").jpg" "$src/"; done
  cat "$src"/* >/dev/null  # warm the page cache

  for ((run = 1; run <= runs; run++)); do
    bench_order "$run" "${names[@]}"
    for name in "${order[@]}"; do measure "$name" "$size" "$src"; done
  done
done

# Every tool wrote the date (one file each, largest batch).
check="IMG_00000.jpg"  # the first photo gets the date itself, the others follow it
for out in "$work/copies/$check" "$work/inplace/$check" "$work/exiftool/$check" "$work/exiv2/$check"; do
  [[ -e "$out" ]] || continue  # a method left out by METHODS
  got=$(exiftool -s3 -DateTimeOriginal "$out")
  [[ "$got" == "1987:06:14 10:00:00" ]] || { echo "write_bench: $out has DateTimeOriginal \"$got\"" >&2; exit 1; }
done

# --- Table ---------------------------------------------------------------------
python3 - "$results" <<'EOF'
import statistics, sys
rows = [line.rstrip("\n").split("|") for line in open(sys.argv[1])]
runs = {}
for name, size, seconds, peak, cpu, load in rows:
    runs.setdefault((name, int(size)), []).append((float(seconds), int(peak), float(cpu), float(load)))
order = ["qmkit copies", "qmkit in place", "exiftool -o", "cp + exiv2", "cp -r", "cp -r + sync", "safe replace"]
names = [name for name in order if any(key[0] == name for key in runs)]
sizes = sorted({size for _, size in runs})
median = statistics.median
def floor(name, size):
    values = runs.get((name, size))
    return median([v[0] for v in values]) if values else None
# CPU s: user + system seconds of the command (median), which other work on
# the machine changes less than the elapsed time; load: the one-minute load
# average at the end of the runs (lowest-highest).
print(f"{'method':<16}{'photos':>8}{'runs':>6}{'seconds':>10}{'ms/photo':>10}{'x cp -r':>9}{'x cp+sync':>10}"
      f"{'CPU s':>8}{'CPU ms/photo':>14}{'peak MB':>9}  load")
for size in sizes:
    plain, synced = floor("cp -r", size), floor("cp -r + sync", size)
    ratio = lambda seconds, base: f"{seconds / base:.2f}" if base else "-"
    for name in names:
        values = runs[(name, size)]
        seconds = median([v[0] for v in values])
        peak = median([v[1] for v in values])
        cpu = median([v[2] for v in values])
        loads = [v[3] for v in values]
        print(f"{name:<16}{size:>8}{len(values):>6}{seconds:>10.2f}{seconds * 1000 / size:>10.2f}"
              f"{ratio(seconds, plain):>9}{ratio(seconds, synced):>10}{cpu:>8.2f}{cpu * 1000 / size:>14.2f}"
              f"{peak / 1024:>9.1f}  {min(loads):.1f}-{max(loads):.1f}")
EOF
