#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: natively, then the
# Windows build under Wine (with a virtual display for the desktop tool's tests).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
echo "== native tests"
(cd build/native && ctest --output-on-failure -j2)
echo "== Windows tests under Wine"
(cd build/windows && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure)
