#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools this machine lacks.
set -euo pipefail
packages=(cmake make g++ zlib1g-dev libdeflate-dev googletest mingw-w64 libz-mingw-w64-dev wine wine64 fonts-wine xvfb xauth
          xdotool x11-utils imagemagick)
# JSON output of --list --json: header-only, used by the native and the Windows build alike.
packages+=(nlohmann-json3-dev)
# ravmoor-mount: libfuse 3 to build (found with pkg-config) and fusermount3 to mount, unmount
# and test it.
packages+=(libfuse3-dev fuse3 pkg-config)
# Packages: cpack's .deb finds its dependencies with dpkg-shlibdeps (dpkg-dev) and tells
# programs apart with file; the .zip is checked with unzip.
packages+=(dpkg-dev file)
# The Windows Installer package: wixl builds it, msitools' msibuild and msiinfo add the tables
# wixl's source cannot state; python3 makes its product code from the version.
packages+=(wixl msitools python3)
# The sanitizer build and the fuzz targets (clang, its sanitizer and libFuzzer runtimes, and
# llvm-symbolizer for readable reports).
packages+=(clang libclang-rt-14-dev llvm-14)
# The peers and the timer of the benchmarks (bench/run.sh).
packages+=(tar zip unzip time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
update=false
# The Windows programs' libdeflate is built from Debian's source package
# (scripts/libdeflate-mingw.sh), which apt-get fetches from a deb-src entry for the archive
# the machine's own deb entries name.
if ! apt-get source --print-uris libdeflate >/dev/null 2>&1; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      $sudo tee /etc/apt/sources.list.d/ravmoor-unpacker-src.sources >/dev/null
  else
    { grep -h '^deb ' /etc/apt/sources.list 2>/dev/null || true; } | sed 's/^deb /deb-src /' |
      $sudo tee /etc/apt/sources.list.d/ravmoor-unpacker-src.list >/dev/null
  fi
  update=true
fi
[ ${#missing[@]} -eq 0 ] && ! $update && exit 0
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
