#!/usr/bin/env bash
# Takes the README's pictures of the workbench's day: runs the built Workbench.exe under Wine in
# an X server of its own on a small demo archive (made with the native build's
# make_demo_archive from demo/ and a few members written here), drives it with the keyboard
# and saves the part of the screen the window covers after each step, as
# docs/screenshots/workbench-*.png.
#   [RAV_SCREENSHOT_DPI=96] scripts/screenshots.sh [WINDOWS_BUILD_DIR] [NATIVE_BUILD_DIR] [OUTPUT_DIR]
# Defaults: build/windows, build/native, docs/screenshots. Needs xvfb, xdotool, imagemagick
# and wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
native=$(realpath -m "${2:-$root/build/native}")
out=$(realpath -m "${3:-$root/docs/screenshots}")
exe=$build/workbench/Workbench.exe
maker=$native/make_demo_archive
for needed in "$exe" "$maker"; do
  if [ ! -f "$needed" ]; then
    echo "screenshots: $needed is missing; build Workbench (Windows) and make_demo_archive (native) first" >&2
    exit 1
  fi
done
mkdir -p "$out"

# The demo archive: the demo's members, a UTF-8 text and a few bytes of binary data.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'Greetings, traveller.\r\nGr\xc3\xbc\xc3\x9fe, Reisende!\r\nSalut, voyageuse \xe2\x80\x93 caf\xc3\xa9 ou th\xc3\xa9 ?\r\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbf\xd1\x83\xd1\x82\xd0\xbd\xd0\xb8\xd0\xba!\r\n' \
  > "$work/greetings.txt"
head -c 600 "$root/demo/title.jpg" | tail -c 300 > "$work/tiles.bin"
"$maker" "$work/demo.paq" 'gfx\title.jaz'="$root/demo/title.jpg" readme.txt="$root/demo/readme.txt" \
  'maps\town.txt'="$root/demo/town.txt" 'maps\forest.txt'="$root/demo/forest.txt" \
  'text\greetings.txt'="$work/greetings.txt" 'data\tiles.bin'="$work/tiles.bin"

# A prefix of its own in which Wine draws the window's frame itself (no window manager runs
# in the X server), with the workbench's settings as on a first run.
export WINEPREFIX=${RAV_SCREENSHOT_WINEPREFIX:-$build/wine-screenshots}
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/user.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
"$root/scripts/wine-fonts.sh"
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${RAV_SCREENSHOT_DPI:-96}" /f >/dev/null 2>&1
wine reg delete 'HKCU\Software\Ravmoor Unpacker\Workbench' /f >/dev/null 2>&1 || true
wineserver -w || true
rm -rf "$WINEPREFIX/drive_c/Ravmoor" && mkdir -p "$WINEPREFIX/drive_c/Ravmoor"
cp "$work/demo.paq" "$WINEPREFIX/drive_c/Ravmoor/demo.paq"

export RAV_EXE=$exe RAV_OUT=$out RAV_WINE_RUN=$root/scripts/wine-run.sh
timeout --kill-after=10 240 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
  set -euo pipefail
  "$RAV_WINE_RUN" "$RAV_EXE" "C:\\Ravmoor\\demo.paq" &
  program=$!
  trap "kill $program 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true" EXIT
  window=
  for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --name "^demo.paq - Workbench\$" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then echo "screenshots: the window did not open" >&2; exit 1; fi
  sleep 2
  # Saves the window (and a menu open over it) as NAME.png, in few colours to keep it small.
  shot() {
    sleep 1.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -colors 128 "PNG8:$RAV_OUT/$1.png"
    echo "screenshots: $1.png, ${WIDTH}x${HEIGHT}"
  }
  key() { xdotool key "$@"; }
  # A click in the list below its rows gives the window the keyboard.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 200)) $((Y + 400)) click 1
  key Down Home                  # the picture (the first row), previewed
  shot workbench-picture
  key shift+F10                  # the list right-click menu
  shot workbench-menu
  key Escape
  key End                        # the UTF-8 text, previewed as UTF-8
  key Up
  shot workbench-text
  key End                        # binary data, as hex that fits the pane
  shot workbench-hex
  key alt+f                      # the File menu, with the recent archives
  shot workbench-file-menu
  key Escape Escape
'
