#!/usr/bin/env bash
# Builds the benchmarks' tree (Release, tests off, the bench helpers on) and the targets given.
#   bench/build_release.sh BUILD TARGET...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
echo "== building (Release) into $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRAV_BUILD_TESTS=OFF -DRAV_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "$@" >/dev/null
