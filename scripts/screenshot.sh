#!/usr/bin/env bash
# Takes a picture of the desktop tool's window: runs Unpacker.exe under Wine in an X server of
# its own, waits for the window and saves the part of the screen it covers. With an archive,
# the archive is copied to C:\Ravmoor in the Wine prefix and named on the tool's command line,
# and the picture shows the window after the run; without one, the window as it opens.
#   [RAV_SCREENSHOT_DPI=144] scripts/screenshot.sh [BUILD_DIR] [OUTPUT_PNG] [ARCHIVE]
# BUILD_DIR is the Windows build (default build/windows), OUTPUT_PNG docs/window.png. The
# README's picture: scripts/screenshot.sh build/windows docs/window.png build/native/demo/ravmoor-demo.paq
# Needs xvfb, xdotool, imagemagick and wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/windows}")
out=$(realpath -m "${2:-$root/docs/window.png}")
archive=${3:-}
exe=$build/ui/Unpacker.exe
if [ ! -f "$exe" ]; then
  echo "screenshot: $exe is missing; build the Windows programs first" >&2
  exit 1
fi
mkdir -p "$(dirname "$out")"

# A prefix of its own in which Wine draws the window's frame and caption itself, as no
# window manager runs in the X server.
export WINEPREFIX=${RAV_SCREENSHOT_WINEPREFIX:-$build/wine-screenshot}
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/user.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
"$root/scripts/wine-fonts.sh"
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${RAV_SCREENSHOT_DPI:-96}" /f >/dev/null 2>&1
wineserver -w || true
RAV_ARG=
if [ -n "$archive" ]; then
  rm -rf "$WINEPREFIX/drive_c/Ravmoor" && mkdir -p "$WINEPREFIX/drive_c/Ravmoor"
  cp "$archive" "$WINEPREFIX/drive_c/Ravmoor/"
  RAV_ARG="C:\\Ravmoor\\$(basename "$archive")"
fi
export RAV_ARG

export RAV_EXE=$exe RAV_OUT=$out RAV_WINE_RUN=$root/scripts/wine-run.sh
timeout --kill-after=10 180 xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" bash -c '
  set -euo pipefail
  "$RAV_WINE_RUN" "$RAV_EXE" ${RAV_ARG:+"$RAV_ARG"} &
  program=$!
  trap "kill $program 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true" EXIT
  window=
  for _ in $(seq 1 600); do
    window=$(xdotool search --onlyvisible --name "^\"Ravmoor\" Unpacker\$" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then echo "screenshot: the window did not open" >&2; exit 1; fi
  sleep 3  # let the window finish painting (and a small archive its run)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$RAV_OUT"
  echo "screenshot: ${WIDTH}x${HEIGHT} written to $RAV_OUT"
'
