#!/usr/bin/env bash
# Runs the built program under a real X server on a folder of sample prints
# and saves pictures of every window, in English and in Spanish, for a person
# to look at:
#
#   window_screenshots.sh QUILLMERE QMKIT OUTPUT-FOLDER
#
# Pictures, each with the language as its suffix (-en, -es):
#   main                      the folder as it opens
#   way-1-one-date … way-5-approximate
#                             each way of setting dates, applied to all photos
#   report                    the report of a batch of dated copies
#   history, import-guide     the sheets (an empty undo history)
#   settings, about, more-apps
#   open-folder, choose-folder
#                             the folder dialogs of "Open Folder…" and of the
#                             copies folder's "Choose…"
#   confirm-originals, report-originals, history-batch, restore-result
#                             a batch into the originals: its confirmation,
#                             its report, the undo history holding it, and the
#                             history after Restore
#
# The program runs without a window manager at 1280 × 800 in the screen's
# top left corner, so the panel's controls are clicked where they stand.
# Exits 77 (skipped) when xvfb-run, xdotool or ImageMagick's import is
# missing.
set -euo pipefail
inside=""
if [ "${1:-}" = "--inside" ]; then inside="$2"; shift 2; fi
program="$1"; qmkit="$2"; out="$3"

# Where the write section's controls stand in the main window (its fix
# panel is 340 pixels wide at the right; the section is at the bottom).
originalsButton=(962 651)
chooseButton=(1223 683)
# The first batch's Restore in the Undo History sheet, from its top left
# corner (the sheet is 560 pixels wide; the button stands left of the
# batch's trash button).
restoreButton=(456 165)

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
newestWindow() { xdotool search --onlyvisible --pid "$pid" | tail -1; }
# The pointer over the newest window gives it the keys (a loaded machine
# may take a moment to follow).
focusNewest() {
  xdotool mousemove --window "$(newestWindow)" 5 5
  sleep 0.5
}
closeNewest() { focusNewest; xdotool key "$1"; }

windowsOf() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | wc -l; }
windowsAtLeast() { [ "$(windowsOf)" -ge "$1" ]; }
windowsExactly() { [ "$(windowsOf)" -eq "$1" ]; }
isGone() { ! xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$1"; }

shoot() { sleep 0.5; import -window root "$out/$1-$language.png"; }

# Opens a window with the keys given (after focusing the main window),
# takes its picture and closes it with the last argument's key.
windowPicture() {
  local name="$1" closeKey="$2"; shift 2
  focusMain
  xdotool key "$@"
  waitFor windowsAtLeast 2
  shoot "$name"
  closeNewest "$closeKey"
  waitFor windowsExactly 1
}

# Chooses the Help menu's item that lies `ups` steps up from its first one
# (the menu wraps around: one step up is its last item).
helpItem() {
  local menuKey="alt+h"
  [ "$language" = "es" ] && menuKey="alt+y"
  focusMain
  xdotool key "$menuKey"
  sleep 0.4
  for _ in $(seq 1 "$1"); do xdotool key Up; done
  xdotool key Return
}

shootLanguage() {
  local folder="$work/$language/Summer 1992"
  mkdir -p "$work/$language/home/.config/Quillmere" "$work/$language/runtime"
  chmod 700 "$work/$language/runtime"
  "$qmkit" samples "$folder" --size 640x480 >/dev/null
  # Answered before: no question about update checks over the windows.
  printf '[Updates]\nautomaticChecks=false\n' >"$work/$language/home/.config/Quillmere/Quillmere.ini"
  export HOME="$work/$language/home" XDG_RUNTIME_DIR="$work/$language/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  # The test runner may ask Qt for its offscreen platform; this needs the X server.
  QT_QPA_PLATFORM=xcb LANGUAGE="$language" QUILLMERE_STATE_LOG=1 "$program" "$folder" >"$work/$language/state.log" 2>&1 &
  pid=$!
  waitFor grep -q "19 photos\|19 fotos" "$work/$language/state.log"
  waitFor windowsAtLeast 1
  main="$(xdotool search --onlyvisible --pid $pid | head -1)"
  sleep 1 # let the thumbnails arrive; a picture, not a check
  shoot main

  # Each way, applied to all photos.
  local ways=(one-date date-range shift from-names approximate)
  for i in 1 2 3 4 5; do
    focusMain
    xdotool key "ctrl+$i" ctrl+Return
    shoot "way-$i-${ways[$((i - 1))]}"
  done

  # A batch of dated copies from the file and folder names.
  focusMain
  xdotool key ctrl+4 ctrl+Return ctrl+s
  waitFor windowsAtLeast 2
  shoot report
  closeNewest Escape
  waitFor windowsExactly 1

  windowPicture history Escape shift+ctrl+y
  windowPicture import-guide Escape shift+ctrl+i
  windowPicture settings ctrl+w ctrl+comma
  windowPicture open-folder Escape ctrl+o

  helpItem 1
  waitFor windowsAtLeast 2
  shoot about
  closeNewest Escape
  waitFor windowsExactly 1

  helpItem 2
  waitFor windowsAtLeast 2
  shoot more-apps
  closeNewest ctrl+w
  waitFor windowsExactly 1

  xdotool mousemove --window "$main" "${chooseButton[@]}" click 1
  waitFor windowsAtLeast 2
  shoot choose-folder
  closeNewest Escape
  waitFor windowsExactly 1

  # A batch into the originals, confirmed (Tab leaves Cancel for "Change
  # Originals"), then put back from the undo history.
  xdotool mousemove --window "$main" "${originalsButton[@]}" click 1
  focusMain
  xdotool key ctrl+Return
  focusMain
  xdotool key ctrl+s
  waitFor windowsAtLeast 2
  shoot confirm-originals
  local confirmation
  confirmation="$(newestWindow)"
  focusNewest
  xdotool key Tab space
  # The report may follow the confirmation at once: wait for that window to
  # go, not for a moment with the main window alone.
  waitFor isGone "$confirmation"
  waitFor windowsAtLeast 2
  sleep 1
  shoot report-originals
  closeNewest Escape
  waitFor windowsExactly 1

  focusMain
  xdotool key shift+ctrl+y
  waitFor windowsAtLeast 2
  shoot history-batch
  xdotool mousemove --window "$(newestWindow)" "${restoreButton[@]}" click 1
  sleep 2
  shoot restore-result
  closeNewest Escape
  waitFor windowsExactly 1

  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Under the X server: one language.
if [ -n "$inside" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  language="$inside"
  shootLanguage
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
