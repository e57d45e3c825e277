#!/usr/bin/env bash
# Times Workbench.exe's thumbnail view of 1,600 pictures under Wine, in an X server of its own:
# a screen of thumbnails filled (goal: 1 s) and the window's answers while the list is
# scrolled through them all (goal: 100 ms), beside the same scroll in the details view.
#   bench/thumbnails.sh [RUNS]   (default 5; the archive of pictures is made once, some 100 MB)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
windows=$root/build/windows

echo "== building (Release) in $windows"
"$root/scripts/libdeflate-mingw.sh"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DRAV_BENCH=ON >/dev/null
cmake --build "$windows" -j2 --target Workbench thumbnails_bench >/dev/null

export WINEPREFIX=${WINEPREFIX:-$windows/wine-bench}
export WINEDEBUG=-all
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once
workbench=$(winepath -w "$windows/workbench/Workbench.exe")
archive=$(winepath -w "$windows/bench-thumbnails.paq")
# winepath's Wine session has no display; the window would join it if it were still there.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
echo "== load before: $(uptime)"
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$root/scripts/wine-run.sh" \
  "$windows/bench/thumbnails_bench.exe" "$workbench" "$archive" "$runs"
echo "== load after: $(uptime)"
wineserver -k >/dev/null 2>&1 || true
