#!/usr/bin/env bash
# Runs the desktop tool's end-to-end tests (a Windows program) under Wine, in an X server of
# their own and a Wine prefix of their own, so that nothing else on the machine (another
# display, another prefix's wineserver) can get in their way.
#   [RAV_GUI_WINEPREFIX=...] [RAV_GUI_DPI=144] run-gui-tests.sh path/to/ui_gui_tests.exe [gtest arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=$1
shift
export WINEPREFIX=${RAV_GUI_WINEPREFIX:-$(dirname "$exe")/wine-gui}
export WINEDEBUG=-all

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
"$here/../../scripts/wine-fonts.sh"
# The screen's dpi (RAV_GUI_DPI, 96 when unset), which the tests read too.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "${RAV_GUI_DPI:-96}" /f >/dev/null 2>&1
wineserver -w || true

cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

# The screen size is one the tests rely on (the window is centred on it). The prefix's
# wineserver is ended before the X server goes, so that no Wine process outlives it.
export RAV_WINE_RUN="$here/../../scripts/wine-run.sh"
timeout --kill-after=10 540 \
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
  bash -c 'status=0; "$RAV_WINE_RUN" "$@" || status=$?; wineserver -k >/dev/null 2>&1 || true; exit $status' \
  run-gui-tests "$exe" "$@"
