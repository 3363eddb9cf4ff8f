# Shared parts of the benchmark scripts; sourced, never run. Each script sets
# `bench_name` (its name, for messages) before calling these.

# bench_binary NAME ARG PATH...: ARG when given, else the newest of the paths
# (globs already expanded); exits when it is not a program.
bench_binary() {
  local name="$1" found="$2"
  shift 2
  [[ -n "$found" ]] || found="$(ls -t "$@" 2>/dev/null | head -n 1 || true)"
  [[ -x "$found" ]] || { echo "$bench_name: no $name binary (give its path as the first argument)" >&2; exit 2; }
  echo "$found"
}

# bench_require_tools TOOL...: exits naming the first tool that is missing.
bench_require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
  done
}

# bench_require_corpus FILE...: exits naming the first corpus file that is missing.
bench_require_corpus() {
  local file
  for file in "$@"; do
    [[ -f "$corpus/$file" ]] || { echo "$bench_name: $corpus/$file is missing" >&2; exit 2; }
  done
}

# bench_work_folder PREFIX: sets `work` to BENCH_DIR or a new folder under
# /tmp, removed at the end unless KEEP=1.
bench_work_folder() {
  work="${BENCH_DIR:-$(mktemp -d "/tmp/$1.XXXXXX")}"
  mkdir -p "$work"
  trap '[[ "${KEEP:-0}" == 1 ]] || rm -rf "$work"' EXIT
}

# bench_runs: sets `runs` to RUNS (default 3), refusing fewer than 3.
bench_runs() {
  runs="${RUNS:-3}"
  (( runs >= 3 )) || { echo "$bench_name: RUNS must be at least 3" >&2; exit 2; }
}

# time_it NAME KEY COMMAND...: an untimed sync (so that one command's unwritten
# data does not slow the next), then the command under GNU time; records
# "NAME|KEY|SECONDS|PEAK_KB|CPU_SECONDS|LOAD" in $results (CPU_SECONDS: user
# plus system time of the command and its children; LOAD: the one-minute load
# average when it ended, as other work on the machine slows every figure),
# its output in $work/out.txt.
time_it() {
  local name="$1" key="$2" seconds peak user system load
  shift 2
  sync
  /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "$bench_name: $name ($key) failed:" >&2
    tail -n 5 "$work/err.txt" >&2
    exit 1
  }
  read -r seconds peak user system <"$work/time.txt"
  read -r load _ </proc/loadavg
  echo "$name|$key|$seconds|$peak|$(python3 -c "print(round($user + $system, 2))")|$load" >>"$results"
}

# bench_load: the one-minute load average now.
bench_load() {
  local load
  read -r load _ </proc/loadavg
  echo "$load"
}

# bench_order RUN NAME...: sets `order` to the names, reversed on even runs,
# so that no command always runs first.
bench_order() {
  local run="$1" k
  shift
  order=("$@")
  if (( run % 2 == 0 )); then
    order=()
    for ((k = $#; k >= 1; k--)); do order+=("${!k}"); done
  fi
}

# qmkit_failures REPORT: "FAILED WRITTEN" of a `qmkit write` report.
qmkit_failures() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(len(r["failures"]), len(r["written"]))' "$1"
}

# time_exiftool_copies NAME KEY SRC: times ExifTool writing the three dates
# into copies of the folder SRC's photos in $work/exiftool.
time_exiftool_copies() {
  rm -rf "$work/exiftool"
  mkdir -p "$work/exiftool"
  time_it "$1" "$2" exiftool -q -AllDates="1987:06:14 10:00:00" -o "$work/exiftool/" "$3"
}

# time_qmkit_write NAME KEY SRC EXPECTED DATE: times `qmkit write` of the
# folder SRC, into dated copies ("qmkit copies", in $work/copies) or in place
# ("qmkit in place", on a warm copy in $work/inplace with its undo log), and
# exits unless it wrote EXPECTED photos and failed none.
time_qmkit_write() {
  local name="$1" key="$2" src="$3" expected="$4" date="$5" failed written
  case "$name" in
    "qmkit copies")
      rm -rf "$work/copies"
      time_it "$name" "$key" "$qmkit" write "$src" --to "copies:$work/copies" --zone UTC --exact "$date" ;;
    "qmkit in place")
      rm -rf "$work/inplace" "$work/undo.json"
      cp -r "$src" "$work/inplace"
      cat "$work/inplace"/* >/dev/null
      time_it "$name" "$key" "$qmkit" write "$work/inplace" --to inplace --zone UTC --exact "$date" \
        --log "$work/undo.json" ;;
  esac
  read -r failed written < <(qmkit_failures "$work/out.txt")
  [[ "$failed" == 0 && "$written" == "$expected" ]] || { echo "$bench_name: $name ($key) wrote $written, failed $failed" >&2; exit 1; }
}

# bench_camera_jpegs FOLDER: makes the base camera JPEGs there: the corpus
# phone pictures decoded to JPEG at a few qualities, those of 100-500 KB kept,
# each given a camera's EXIF with its maker note in the camera's byte order
# (the decoder's own EXIF goes first, so that the maker note's offsets stay
# right), every other one also an XMP packet and IPTC keywords.
bench_camera_jpegs() {
  local bases="$1" n=0 source quality base size
  mkdir -p "$bases"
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
  (( n > 0 )) || { echo "$bench_name: no base photo of 100-500 KB could be made" >&2; exit 1; }
}

# bench_camera_copies BASES COUNT FOLDER: COUNT copies of the bases in
# FOLDER (IMG_00000.jpg, ...), each with its own ImageUniqueID so that no two
# files are alike.
bench_camera_copies() {
  local bases_list=("$1"/base*.jpg) count="$2" folder="$3" i
  mkdir -p "$folder"
  for ((i = 0; i < count; i++)); do
    cp "${bases_list[i % ${#bases_list[@]}]}" "$folder/IMG_$(printf %05d "$i").jpg"
  done
  exiftool -q -overwrite_original '-ImageUniqueID<${FileName}' "$folder" >/dev/null
}
