#!/usr/bin/env bash
# Builds libdeflate for the Windows programs: Debian's source package, compiled with MinGW-w64
# by its own Makefile into a static library, installed under build/third-party/mingw-w64
# (include/libdeflate.h, lib/libdeflate.a), where the Windows CMake build finds it. Debian has
# no MinGW package of it. Does nothing when the library is there already.
# Needs a deb-src entry for the machine's Debian archive (scripts/install-deps.sh adds one).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build/third-party/mingw-w64
[ -f "$prefix/lib/libdeflate.a" ] && [ -f "$prefix/include/libdeflate.h" ] && exit 0
work=$PWD/build/third-party/source
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source -qq libdeflate >/dev/null 2>&1) || {
  echo "libdeflate-mingw: apt-get source libdeflate failed (is there a deb-src entry? run scripts/install-deps.sh)" >&2
  exit 1
}
src=$(find "$work" -maxdepth 1 -type d -name 'libdeflate-*' | head -n1)
make -C "$src" -s -j"$(nproc)" CC=x86_64-w64-mingw32-gcc libdeflatestatic.lib >/dev/null
mkdir -p "$prefix/lib" "$prefix/include"
cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
cp "$src/libdeflate.h" "$prefix/include/"
cp "$src/COPYING" "$prefix/COPYING.libdeflate"
rm -rf "$work"
echo "libdeflate-mingw: built $(basename "$src") into $prefix"
