#!/usr/bin/env bash
# Runs the built program under a real X server on a folder of sample prints
# and saves pictures of the main window and of each sheet, in English and in
# Spanish, for a person to look at:
#
#   window_screenshots.sh QUILLMERE QMKIT OUTPUT-FOLDER
#
# The report sheet comes from a real batch: the plan from the file and
# folder names is applied (Ctrl+Return) and written into dated copies
# (Ctrl+S). Exits 77 (skipped) when xvfb-run, xdotool or ImageMagick's
# import is missing.
set -euo pipefail
inside=""
if [ "${1:-}" = "--inside" ]; then inside="$2"; shift 2; fi
program="$1"; qmkit="$2"; out="$3"

# Waits (up to 30 s) until the command succeeds.
waitFor() {
  for _ in $(seq 1 300); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

# Without a window manager the keyboard follows the pointer: a click on the
# main window's folder header gives it the keys.
focusMain() { xdotool mousemove --window "$main" 400 80 click 1; sleep 0.3; }
# The sheet is the newest window; the pointer over it gives it Escape.
closeSheet() {
  local sheet
  sheet="$(xdotool search --onlyvisible --pid "$pid" | tail -1)"
  xdotool mousemove --window "$sheet" 5 5
  sleep 0.2
  xdotool key Escape
}

windowsOf() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
windowsAtLeast() { [ "$(windowsOf)" -ge "$1" ]; }
windowsExactly() { [ "$(windowsOf)" -eq "$1" ]; }

shoot() {
  local language="$1"
  local folder="$work/$language/Summer 1992"
  mkdir -p "$work/$language/home" "$work/$language/runtime"
  chmod 700 "$work/$language/runtime"
  "$qmkit" samples "$folder" --size 640x480 >/dev/null
  export HOME="$work/$language/home" XDG_RUNTIME_DIR="$work/$language/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  # The test runner may ask Qt for its offscreen platform; this needs the X server.
  QT_QPA_PLATFORM=xcb LANGUAGE="$language" QUILLMERE_STATE_LOG=1 "$program" "$folder" >"$work/$language/state.log" 2>&1 &
  pid=$!
  waitFor grep -q "19 photos\|19 fotos" "$work/$language/state.log"
  waitFor windowsAtLeast 1
  main="$(xdotool search --onlyvisible --pid $pid | head -1)"
  sleep 1 # let the thumbnails arrive; a picture, not a check
  import -window root "$out/main-$language.png"

  focusMain
  xdotool key ctrl+Return
  xdotool key ctrl+s
  waitFor windowsAtLeast 2
  sleep 0.5
  import -window root "$out/report-$language.png"
  closeSheet
  waitFor windowsExactly 1

  focusMain
  xdotool key shift+ctrl+y
  waitFor windowsAtLeast 2
  sleep 0.5
  import -window root "$out/history-$language.png"
  closeSheet
  waitFor windowsExactly 1

  focusMain
  xdotool key shift+ctrl+i
  waitFor windowsAtLeast 2
  sleep 0.5
  import -window root "$out/import-guide-$language.png"

  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Under the X server: one language.
if [ -n "$inside" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  shoot "$inside"
  exit 0
fi

for tool in xvfb-run xdotool import; do
  if ! command -v "$tool" >/dev/null; then echo "skipped: $tool is not installed"; exit 77; fi
done
mkdir -p "$out"
for language in en es; do
  xvfb-run -a -s "-screen 0 1400x900x24" bash "$0" --inside "$language" "$program" "$qmkit" "$out"
done
ls "$out"
