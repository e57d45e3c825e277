#!/usr/bin/env bash
# Makes the packages in build/packages: the Debian package (from build/native), and from
# build/windows the Windows .zip and the Windows Installer package (.msi, made by
# packaging/windows/make-msi.sh). Installs what is missing and builds both trees first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
out=$PWD/build/packages
rm -rf "$out"
mkdir -p "$out"
for tree in build/native build/windows; do
  (cd "$tree" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"
# The .msi holds what the .zip holds (stripped alike), at the version the project sets.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install build/windows --prefix "$stage" --strip >/dev/null
packaging/windows/make-msi.sh "$stage" "$version" "$out/ravmoor-unpacker-$version-x64.msi"
ls -1 "$out"
