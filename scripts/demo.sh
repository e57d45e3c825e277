#!/usr/bin/env bash
# Installs what is missing, builds, unpacks the demo archive with the command-line tool and
# opens the desktop tool (under Wine) when there is a display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
rm -rf demo-out && mkdir demo-out
cp build/native/demo/ravmoor-demo.paq demo-out/
echo "== ravmoor-unpack demo-out/ravmoor-demo.paq"
build/native/ravmoor-unpack demo-out/ravmoor-demo.paq
if [ -n "${DISPLAY:-}" ] && [ -f build/windows/ui/Unpacker.exe ]; then
  echo "== Opening the desktop tool; choose demo-out/ravmoor-demo.paq with Open"
  scripts/wine-run.sh build/windows/ui/Unpacker.exe
else
  echo "== No display: the desktop tool needs one (run it with scripts/wine-run.sh build/windows/ui/Unpacker.exe)."
  build/native/ravmoor-unpack --help
fi
