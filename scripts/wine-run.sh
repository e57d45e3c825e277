#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the project's own Wine prefix.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/ravmoor-unpack/wine}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# A program that crashes ends at once with Wine's report of the fault, rather than waiting in
# Wine's debugger (which would hold a test run until its timeout).
if [ ! -f "$WINEPREFIX/.no-crash-debugger" ]; then
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d '' /f \
    >/dev/null 2>&1 && touch "$WINEPREFIX/.no-crash-debugger"
fi
"$(dirname "$0")/wine-fonts.sh"
exec wine "$@"
