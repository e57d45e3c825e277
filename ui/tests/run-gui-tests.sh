#!/usr/bin/env bash
# Runs the desktop tool's end-to-end tests (a Windows program) under Wine, in an X server of
# their own and a Wine prefix of their own, so that nothing else on the machine (another
# display, another prefix's wineserver) can get in their way.
#   [RAV_GUI_WINEPREFIX=...] [RAV_GUI_DPI="120 144"] run-gui-tests.sh path/to/ui_gui_tests.exe [gtest arguments...]
# With several dpi values the tests run once at each, one after the other.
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
cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

export RAV_WINE_RUN="$here/../../scripts/wine-run.sh"
for dpi in ${RAV_GUI_DPI:-96}; do
  # The screen's dpi, which the tests read too.
  echo "== at $dpi dpi"
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  wineserver -w || true
  # The screen size is one the tests rely on (the window is centred on it). The prefix's
  # wineserver is ended before the X server goes, so that no Wine process outlives it.
  RAV_GUI_DPI=$dpi timeout --kill-after=10 540 \
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash -c 'status=0; "$RAV_WINE_RUN" "$@" || status=$?; wineserver -k >/dev/null 2>&1 || true; exit $status' \
    run-gui-tests "$exe" "$@"
done
