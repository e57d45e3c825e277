#!/usr/bin/env bash
# Times Workbench.exe showing the whole member list of an archive of 65,536 members (or the
# counts given) beside ravmoor-unpack.exe --list of it, and its Extract All of an archive of
# 200 MB (or the sizes given) beside ravmoor-unpack.exe unpacking it, and its Test of that
# archive beside ravmoor-unpack.exe -t, under Wine in an X server of its own.
#   [RAV_WORKBENCH_BENCH_MEMBERS="65536"] [RAV_WORKBENCH_BENCH_MEGABYTES="200"]
#   bench/workbench.sh [RUNS]   (median of RUNS rounds, default 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
windows=$root/build/windows

echo "== building (Release) in $windows"
"$root/scripts/libdeflate-mingw.sh"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DRAV_BENCH=ON >/dev/null
cmake --build "$windows" -j2 --target Workbench ravmoor-unpack workbench_bench workbench_extract_bench >/dev/null

export WINEPREFIX=${WINEPREFIX:-$windows/wine-bench}
export WINEDEBUG=-all
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once
args=("$(winepath -w "$windows/workbench/Workbench.exe")" "$(winepath -w "$windows/ravmoor-unpack.exe")")
# winepath's Wine session has no display; the window would join it if it were still there.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
for members in ${RAV_WORKBENCH_BENCH_MEMBERS:-65536}; do
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$root/scripts/wine-run.sh" \
    "$windows/bench/workbench_bench.exe" "${args[@]}" "$members" "$runs"
done
for megabytes in ${RAV_WORKBENCH_BENCH_MEGABYTES:-200}; do
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$root/scripts/wine-run.sh" \
    "$windows/bench/workbench_extract_bench.exe" "${args[@]}" "$megabytes" "$runs"
done
wineserver -k >/dev/null 2>&1 || true
