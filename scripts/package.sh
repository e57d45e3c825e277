#!/usr/bin/env bash
# Makes both packages in build/packages: the Debian package (from build/native) and the
# Windows .zip (from build/windows). Installs what is missing and builds both trees first.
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
ls -1 "$out"
