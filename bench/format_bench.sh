#!/usr/bin/env bash
# Writing benchmark for the kinds other than JPEG: how fast `qmkit write` puts
# a new date into phone HEICs, scanned TIFFs and PNGs, into dated copies and in
# place, next to ExifTool doing the same on the same files.
#
#   bench/format_bench.sh [QMKIT]     (default: the newest build*/tools/qmkit/qmkit)
#
# Environment: COUNT (files per kind, default 40), RUNS (default 3, at least 3),
# KINDS (default "heic tiff png"), TIFF_SIZE (a geometry for convert -resize,
# such as 1600x1200, for smaller TIFFs; default: the picture's own size),
# FLUSH_ROWS (default 1; 0 leaves out the "+ flush" rows, which double
# ExifTool's share of a long run), BENCH_DIR (default: a new folder under
# /tmp, removed at the end unless KEEP=1), CORPUS (default: ../shared/corpus).
#
# The files: the corpus phone HEIC (md-IMG_2927.HEIC, 4032x3024, a grid of
# tiles) copied as it is; its picture decoded and saved as an uncompressed
# TIFF (a scanner's usual output) and as a PNG, each given the corpus Canon
# JPEG's EXIF. The COUNT copies of each are made unique: each gets its own
# ImageUniqueID (its file name). Every figure is the median of RUNS runs,
# with an untimed `sync` before each timed command and the order of the
# commands reversed from one run to the next. Printed: seconds, milliseconds per file, and ExifTool's time
# over ours (above 1 means we are faster).
#
# qmkit flushes what it writes to disk (a batch's copies at its end, each
# replaced original before its rename); ExifTool leaves that to the system.
# The "+ flush" rows time ExifTool followed by `sync -d` on the files it
# wrote (their contents flushed, as ours are), for a like-for-like figure.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
bench_name=format_bench
source "$here/lib.sh"
qmkit="$(bench_binary qmkit "${1:-}" "$repo"/build*/tools/qmkit/qmkit)"
corpus="${CORPUS:-$repo/../shared/corpus}"
count="${COUNT:-40}"
bench_runs
kinds=(${KINDS:-heic tiff png})
bench_require_tools exiftool heif-convert convert /usr/bin/time python3
bench_require_corpus md-IMG_2927.HEIC et-Canon.jpg

bench_work_folder qm-format-bench
echo "format_bench: qmkit $qmkit, work folder $work" >&2

# --- The files ------------------------------------------------------------------
heif-convert -q 90 "$corpus/md-IMG_2927.HEIC" "$work/picture.png" >/dev/null
declare -A base
base[heic]="$corpus/md-IMG_2927.HEIC"
if [[ -n "${TIFF_SIZE:-}" ]]; then
  convert "$work/picture.png" -resize "$TIFF_SIZE" -compress none "$work/base.tif"
else
  convert "$work/picture.png" -compress none "$work/base.tif"
fi
base[tiff]="$work/base.tif"
cp "$work/picture.png" "$work/base.png"
base[png]="$work/base.png"
exiftool -q -overwrite_original -tagsFromFile "$corpus/et-Canon.jpg" -exif:all "$work/base.tif" "$work/base.png"

declare -A extension=([heic]=HEIC [tiff]=tif [png]=png)

results="$work/results.txt"
: >"$results"
date_text="1987-06-14 10:00:00"
measure() {
  local name="$1" kind="$2" src="$3"
  case "$name" in
    "qmkit copies" | "qmkit in place")
      time_qmkit_write "$name" "$kind" "$src" "$count" "$date_text" ;;
    "exiftool -o")
      time_exiftool_copies "$name" "$kind" "$src" ;;
    "exiftool in place")
      rm -rf "$work/etinplace"
      cp -r "$src" "$work/etinplace"
      cat "$work/etinplace"/* >/dev/null
      time_it "$name" "$kind" exiftool -q -overwrite_original -AllDates="1987:06:14 10:00:00" "$work/etinplace" ;;
    "exiftool -o + flush")
      rm -rf "$work/exiftool"
      mkdir -p "$work/exiftool"
      time_it "$name" "$kind" sh -c 'exiftool -q -AllDates="1987:06:14 10:00:00" -o "$1/" "$2" && sync -d "$1"/*' \
        sh "$work/exiftool" "$src" ;;
    "exiftool in place + flush")
      rm -rf "$work/etinplace"
      cp -r "$src" "$work/etinplace"
      cat "$work/etinplace"/* >/dev/null
      time_it "$name" "$kind" sh -c 'exiftool -q -overwrite_original -AllDates="1987:06:14 10:00:00" "$1" && sync -d "$1"/*' \
        sh "$work/etinplace" ;;
  esac
}

names=("qmkit copies" "exiftool -o" "exiftool -o + flush" "qmkit in place" "exiftool in place" "exiftool in place + flush")
if [[ "${FLUSH_ROWS:-1}" == 0 ]]; then names=("qmkit copies" "exiftool -o" "qmkit in place" "exiftool in place"); fi
for kind in "${kinds[@]}"; do
  src="$work/src-$kind"
  rm -rf "$src"
  mkdir -p "$src"
  for ((i = 0; i < count; i++)); do cp "${base[$kind]}" "$src/IMG_$(printf %04d "$i").${extension[$kind]}"; done
  exiftool -q -overwrite_original '-ImageUniqueID<${FileName}' "$src" >/dev/null
  cat "$src"/* >/dev/null
  for ((run = 1; run <= runs; run++)); do
    bench_order "$run" "${names[@]}"
    for name in "${order[@]}"; do measure "$name" "$kind" "$src"; done
  done
done

python3 - "$results" "$count" <<'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, kind, seconds, peak, cpu, load = line.strip().split("|")
    rows.setdefault((kind, name), []).append((float(seconds), int(peak), float(cpu), float(load)))
count = int(sys.argv[2])
kinds = []
for kind, _ in rows:
    if kind not in kinds: kinds.append(kind)
print(f"{'kind':6} {'method':26} {'median s':>9} {'ms/file':>9} {'CPU s':>7} {'peak MB':>8} {'exiftool/us':>12} {'+ flush/us':>14}  load")
for kind in kinds:
    med = {name: statistics.median(r[0] for r in v) for (k, name), v in rows.items() if k == kind}
    for (k, name), v in rows.items():
        if k != kind: continue
        m = med[name]
        peak = max(r[1] for r in v) / 1024
        cpu = statistics.median(r[2] for r in v)
        loads = [r[3] for r in v]
        ratio = ""
        if name == "qmkit copies": ratio = f"{med['exiftool -o'] / m:.2f}x"
        if name == "qmkit in place": ratio = f"{med['exiftool in place'] / m:.2f}x"
        flushed = ""
        if name == "qmkit copies" and "exiftool -o + flush" in med: flushed = f"{med['exiftool -o + flush'] / m:.2f}x"
        if name == "qmkit in place" and "exiftool in place + flush" in med:
            flushed = f"{med['exiftool in place + flush'] / m:.2f}x"
        print(f"{kind:6} {name:26} {m:9.2f} {1000 * m / count:9.1f} {cpu:7.2f} {peak:8.1f} {ratio:>12} {flushed:>14}"
              f"  {min(loads):.1f}-{max(loads):.1f}")
EOF
