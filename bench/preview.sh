#!/usr/bin/env bash
# Times Workbench.exe from the selection of a picture of about 1 MB to the picture shown in its
# preview pane (goal: 100 ms), under Wine in an X server of its own.
#   bench/preview.sh [RUNS]   (median of RUNS selections, default 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
windows=$root/build/windows

echo "== building (Release) in $windows"
"$root/scripts/libdeflate-mingw.sh"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DRAV_BENCH=ON >/dev/null
cmake --build "$windows" -j2 --target Workbench preview_bench >/dev/null

export WINEPREFIX=${WINEPREFIX:-$windows/wine-bench}
export WINEDEBUG=-all
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once
workbench=$(winepath -w "$windows/workbench/Workbench.exe")
# winepath's Wine session has no display; the window would join it if it were still there.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$root/scripts/wine-run.sh" \
  "$windows/bench/preview_bench.exe" "$workbench" "$runs"
wineserver -k >/dev/null 2>&1 || true
