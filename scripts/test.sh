#!/usr/bin/env bash
# Installs what is missing, builds both trees and runs every test: natively, then the
# Windows build under Wine (with a virtual display for the desktop tool's tests), then the
# packages as a user installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
# A failing test prints its failures alone, so that they stand at the end of the log.
export GTEST_BRIEF=1
scripts/install-deps.sh
scripts/build.sh
echo "== native tests"
(cd build/native && ctest --output-on-failure -j2)
echo "== Windows tests under Wine"
(cd build/windows && xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure)
echo "== packages: make the .deb, the .zip and the .msi, then install and run what they hold"
scripts/package.sh >/dev/null
tests/package_check.sh build/packages build/native/demo/ravmoor-demo.paq demo/title.jpg
echo "== the Windows Installer package under Wine (a prefix of its own, on a virtual display)"
tests/msi_check.sh build/packages/ravmoor-unpacker-*-x64.msi build/windows build/native/demo/ravmoor-demo.paq demo/title.jpg
echo "== native tests with AddressSanitizer and UndefinedBehaviorSanitizer (build/sanitize)"
cmake -S . -B build/sanitize -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRAV_FUZZ=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/sanitize -j"$(nproc)"
symbolizer=$(ls /usr/lib/llvm-*/bin/llvm-symbolizer 2>/dev/null | head -n1 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
(cd build/sanitize && UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2)
echo "== short fuzz of each target, from the seeds and the saved crash inputs"
RAV_FUZZ_BUILD=$PWD/build/sanitize fuzz/run.sh "${RAV_CI_FUZZ_SECONDS:-60}"
