#!/usr/bin/env bash
# Folder-read benchmark: how fast `qmkit scan` reads the dates and sizes of a
# folder of phone HEIC photos, next to exiv2 reading DateTimeOriginal from the
# same files.
#
#   bench/scan_bench.sh [QMKIT]      (default: the newest build*/tools/qmkit/qmkit)
#
# Environment: SIZES (default "2000 20000"), RUNS (default 3, at least 3),
# BENCH_DIR (default: a new folder under /tmp, removed at the end unless
# KEEP=1), CORPUS (default: ../shared/corpus beside the repository).
#
# The photos are hard links of the corpus phone HEICs (so they take no disk
# space and share the page cache, which is warm). Every figure is the median
# of RUNS runs; before each timed command an untimed `sync` empties the dirty
# pages, and the order of the commands is reversed from one run to the next,
# so that neither tool always runs first.
#
# Prints seconds, microseconds per photo, peak resident memory (GNU time) and,
# for qmkit, the memory per photo: the growth of the peak between the smallest
# and the largest folder per photo, beside the size of the report per photo.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
bench_name=scan_bench
source "$here/lib.sh"
qmkit="$(bench_binary qmkit "${1:-}" "$repo"/../build*/tools/qmkit/qmkit "$repo"/build*/tools/qmkit/qmkit)"
corpus="${CORPUS:-$repo/../shared/corpus}"
sizes=(${SIZES:-2000 20000})
bench_runs
bench_require_tools exiv2 /usr/bin/time python3
phones=(md-IMG_2927.HEIC x2-Stonehenge.heic)  # both carry DateTimeOriginal
bench_require_corpus "${phones[@]}"

bench_work_folder qm-scan-bench
echo "scan_bench: qmkit $qmkit, work folder $work" >&2

# The sources, copied once so that the links are on the work folder's disk.
mkdir -p "$work/sources"
for file in "${phones[@]}"; do cp "$corpus/$file" "$work/sources/$file"; done
sources=("$work/sources"/*)

results="$work/results.txt"
: >"$results"

for size in "${sizes[@]}"; do
  folder="$work/h$size"
  python3 - "$folder" "$size" "${sources[@]}" <<'PY'
import os, sys
folder, size, sources = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
os.makedirs(folder)
for i in range(size):
    os.link(sources[i % len(sources)], os.path.join(folder, f"IMG_{i:05d}.HEIC"))
PY
  cat "${sources[@]}" >/dev/null  # warm the page cache

  for ((run = 1; run <= runs; run++)); do
    bench_order "$run" "qmkit scan" "exiv2 -g"
    for name in "${order[@]}"; do
      case "$name" in
        "qmkit scan")
          time_it "$name" "$size" "$qmkit" scan "$folder" --zone UTC
          cp "$work/out.txt" "$work/report$size.json"
          ;;
        "exiv2 -g")
          time_it "$name" "$size" sh -c 'cd "$1" && exec exiv2 -g Exif.Photo.DateTimeOriginal -Pv -- *' sh "$folder"
          lines=$(wc -l <"$work/out.txt")
          (( lines == size )) || { echo "scan_bench: exiv2 printed $lines dates for $size photos" >&2; exit 1; }
          ;;
      esac
    done
  done
  python3 - "$work/report$size.json" "$size" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
photos = report["photos"]
size = int(sys.argv[2])
dated = sum(1 for p in photos if "taken" in p)
problems = [p for p in photos if "problem" in p]
if len(photos) != size or problems or dated == 0:
    sys.exit(f"scan_bench: qmkit read {len(photos)} photos, {dated} dated, {len(problems)} with problems")
PY
  stat -c %s "$work/report$size.json" >"$work/report$size.bytes"
  rm -rf "$folder"
done

python3 - "$results" "$work" <<'PY'
import statistics, sys, os
rows = [line.rstrip("\n").split("|") for line in open(sys.argv[1])]
runs = {}
for name, size, seconds, peak, cpu, load in rows:
    runs.setdefault((name, int(size)), []).append((float(seconds), int(peak), float(cpu), float(load)))
sizes = sorted({size for _, size in runs})
names = ["qmkit scan", "exiv2 -g"]
median = lambda values: statistics.median(values)
print(f"{'method':<12}{'photos':>8}{'runs':>6}{'seconds':>10}{'us/photo':>10}{'x exiv2':>9}{'CPU s':>8}{'peak MB':>9}  load")
for size in sizes:
    exiv2 = median([r[0] for r in runs[("exiv2 -g", size)]])
    for name in names:
        values = runs[(name, size)]
        seconds = median([r[0] for r in values])
        peak = median([r[1] for r in values])
        cpu = median([r[2] for r in values])
        loads = [r[3] for r in values]
        ratio = seconds / exiv2 if exiv2 > 0 else float("inf")
        print(f"{name:<12}{size:>8}{len(values):>6}{seconds:>10.3f}{seconds * 1e6 / size:>10.1f}{ratio:>9.2f}{cpu:>8.2f}"
              f"{peak / 1024:>9.1f}  {min(loads):.1f}-{max(loads):.1f}")
if len(sizes) >= 2:
    small, large = sizes[0], sizes[-1]
    peak = lambda size: median([r[1] for r in runs[("qmkit scan", size)]])
    report = lambda size: int(open(os.path.join(sys.argv[2], f"report{size}.bytes")).read())
    growth = (peak(large) - peak(small)) * 1024 / (large - small)
    per_report = (report(large) - report(small)) / (large - small)
    loads = [r[3] for size in (small, large) for r in runs[("qmkit scan", size)]]
    print(f"qmkit memory per photo: {growth:.0f} bytes of peak RSS, of which the JSON report text is {per_report:.0f} bytes"
          f" (beyond the report: {growth - per_report:.0f} bytes)  load {min(loads):.1f}-{max(loads):.1f}")
PY
