#!/usr/bin/env bash
# Times the desktop tool beside the command-line tool under Wine, on archives of 20,000 and
# 40,000 small members (about 1 KB each, in folders of 100): the window started with the
# archive on its command line, until its list shows the summary line, against
# ravmoor-unpack.exe writing the same lines to a file. Also prints how often the list showed
# new lines (in the slowest whole second) and the longest wait for an answer to WM_NULL.
#   [RAV_WINDOW_BENCH_MEMBERS="20000"] bench/window.sh [RUNS]   (median of RUNS alternating
#   rounds, default 3)
# The data goes to $RAV_BENCH_DATA/window (default build/bench-data/window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
native=$root/build/bench
windows=$root/build/windows
data=${RAV_BENCH_DATA:-$root/build/bench-data}/window

echo "== building (Release): the data maker in $native, the programs in $windows"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DRAV_BUILD_TESTS=OFF -DRAV_BENCH=ON >/dev/null
cmake --build "$native" -j2 --target make_bench_data >/dev/null
"$root/scripts/libdeflate-mingw.sh"
cmake -S "$root" -B "$windows" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
      -DRAV_BENCH=ON >/dev/null
cmake --build "$windows" -j2 --target Unpacker ravmoor-unpack window_bench >/dev/null

export WINEPREFIX=${WINEPREFIX:-$windows/wine-bench}
export WINEDEBUG=-all
"$root/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # makes the prefix once

for members in ${RAV_WINDOW_BENCH_MEMBERS:-20000 40000}; do
  set_dir=$data/m$members
  if [ ! -f "$set_dir/archive.paq" ]; then
    echo "== making $members members"
    rm -rf "$set_dir" "$data/files-$members" && mkdir -p "$set_dir"
    "$native/bench/make_bench_data" files "$data/files-$members" "$members" $((members * 1000)) 3
    "$native/bench/make_bench_data" paq "$set_dir/archive.paq" "$data/files-$members"
    rm -rf "$data/files-$members"
  fi
  echo "== $members members, $runs rounds"
  args=("$(winepath -w "$windows/ui/Unpacker.exe")" "$(winepath -w "$windows/ravmoor-unpack.exe")"
        "$(winepath -w "$set_dir/archive.paq")" "$runs")
  # winepath's Wine session has no display; the window would join it if it were still there.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" "$root/scripts/wine-run.sh" \
    "$windows/bench/window_bench.exe" "${args[@]}"
done
wineserver -k >/dev/null 2>&1 || true
