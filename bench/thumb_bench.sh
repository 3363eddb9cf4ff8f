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
#   vipsthumbnail -s 120    libvips, its default threads and one thread
#   table_bench screen      with BIG photos (hard links of the JPEGs): time from
#                           the end of the read to the first rows' thumbnails on
#                           screen, main-thread lateness while they load and
#                           while scrolling, memory
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
bench="${1:-}"
if [[ -z "$bench" ]]; then
  bench="$(ls -t "$repo"/build*/bench/views/table_bench 2>/dev/null | head -n 1 || true)"
fi
[[ -x "$bench" ]] || { echo "thumb_bench: no table_bench binary (give its path as the first argument)" >&2; exit 2; }
corpus="${CORPUS:-$repo/../shared/corpus}"
jpegs="${JPEGS:-1000}"
heics="${HEICS:-200}"
big="${BIG:-10000}"
for tool in exiftool exiv2 heif-convert vipsthumbnail /usr/bin/time xvfb-run; do
  command -v "$tool" >/dev/null || { echo "thumb_bench: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
for file in md-IMG_2927.HEIC nk-autumn_1440x960.heic et-Canon.jpg x2-DSC_3079.jpg; do
  [[ -f "$corpus/$file" ]] || { echo "thumb_bench: $corpus/$file is missing" >&2; exit 2; }
done

work="${BENCH_DIR:-$(mktemp -d /tmp/qm-thumb-bench.XXXXXX)}"
mkdir -p "$work"
cleanup() { [[ "${KEEP:-0}" == 1 ]] || rm -rf "$work"; }
trap cleanup EXIT
echo "thumb_bench: $bench, work folder $work" >&2

# --- The photos (kept from an earlier run in the same BENCH_DIR) -----------------
jpegdir="$work/jpeg"
heicdir="$work/heic"
if [[ "$(ls "$jpegdir" 2>/dev/null | wc -l)" != "$jpegs" || "$(ls "$heicdir" 2>/dev/null | wc -l)" != "$heics" ]]; then
rm -rf "$jpegdir" "$heicdir" "$work/bases"
bases="$work/bases"
mkdir -p "$bases"
n=0
for source in md-IMG_2927.HEIC nk-autumn_1440x960.heic; do
  for quality in 45 60 75; do
    base="$bases/base$n.jpg"
    heif-convert -q "$quality" "$corpus/$source" "$base" >/dev/null 2>&1
    size=$(stat -c %s "$base")
    if (( size < 100000 || size > 500000 )); then rm -f "$base"; continue; fi
    exiftool -q -overwrite_original -all= --icc_profile:all "$base"
    exiftool -q -overwrite_original -ExifByteOrder=Little-endian -TagsFromFile "$corpus/et-Canon.jpg" -all:all "$base"
    if (( n % 2 == 1 )); then
      exiftool -q -overwrite_original -TagsFromFile "$corpus/x2-DSC_3079.jpg" -xmp:all -iptc:all "$base"
    fi
    exiftool -q -overwrite_original "-DateTimeOriginal=2003:12:0$((n % 9 + 1)) 06:46:52" "$base"
    n=$((n + 1))
  done
done
(( n > 0 )) || { echo "thumb_bench: no base photo of 100-500 KB could be made" >&2; exit 1; }

mkdir -p "$jpegdir"
bases_list=("$bases"/base*.jpg)
for ((i = 0; i < jpegs; i++)); do
  cp "${bases_list[i % ${#bases_list[@]}]}" "$jpegdir/IMG_$(printf %05d "$i").jpg"
done
exiftool -q -overwrite_original '-ImageUniqueID<${FileName}' "$jpegdir" >/dev/null

mkdir -p "$heicdir"
heic_sources=("$corpus/md-IMG_2927.HEIC" "$corpus/nk-autumn_1440x960.heic")
for ((i = 0; i < heics; i++)); do
  cp "${heic_sources[i % 2]}" "$heicdir/IMG_$(printf %05d "$i").heic"
done
fi
cat "$jpegdir"/* "$heicdir"/* >/dev/null

# --- Thumbnail rate --------------------------------------------------------------
rate() { # rate NAME COUNT COMMAND...: seconds and files per second
  local name="$1" count="$2"
  shift 2
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "thumb_bench: $name failed:" >&2
    tail -n 5 "$work/err.txt" >&2
    exit 1
  }
  read -r seconds peak <"$work/time.txt"
  python3 -c 'import sys; n, s, name, peak = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3], int(sys.argv[4]); print(f"{name:<40} {n:6d} files {s:7.2f} s {n / max(s, 0.001):8.1f} per s  peak {peak // 1024} MB")' \
    "$count" "$seconds" "$name" "$peak"
}

for kind in ${KINDS:-jpeg heic}; do
  dir="$work/$kind"
  count=$(ls "$dir" | wc -l)
  rate "table_bench thumbs ($kind)" "$count" env QT_QPA_PLATFORM=offscreen "$bench" thumbs "$dir"
  grep -q " 0 without a thumbnail" "$work/out.txt" || { echo "thumb_bench: $(cat "$work/out.txt")" >&2; exit 1; }
  sed 's/^/  /' "$work/out.txt"
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  rate "vipsthumbnail -s 120 ($kind)" "$count" vipsthumbnail -s 120 -o "$work/vips/%s.jpg" "$dir"/*
  rm -rf "$work/vips" && mkdir -p "$work/vips"
  rate "vipsthumbnail -s 120, 1 thread ($kind)" "$count" env VIPS_CONCURRENCY=1 vipsthumbnail -s 120 -o "$work/vips/%s.jpg" "$dir"/*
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
echo "--- table_bench screen with $big photos"
xvfb-run -a -s "-screen 0 1100x760x24" "$bench" screen "$bigdir" 2>/dev/null
