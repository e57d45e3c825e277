#!/usr/bin/env bash
# Runs the disk-full cases of a test program with every file it writes limited to BYTES, the
# way a full disk stops writes. For the Windows build under Wine, where a program cannot set
# such a limit on itself:
#   tests/with-file-size-limit.sh BYTES PROGRAM [ARGS...]
# PROGRAM runs twice: first without a limit to write its archives (RAV_DISK_FULL=prepare:TOKEN;
# they are larger than the limit), then under the limit to extract them (RAV_DISK_FULL=run:TOKEN).
# SIGXFSZ is ignored, so a write past the limit fails instead of ending the program.
set -euo pipefail
limit=$1
shift
token=$$-$RANDOM
filter=--gtest_filter='Cases/DiskFull.*'

RAV_DISK_FULL=prepare:$token "$@" "$filter"

# Wine's server must not run under the limit (it saves the prefix's registry): keep one
# running, started without it, until the limited run is over.
if command -v wineserver >/dev/null && [ -n "${WINEPREFIX:-}${HOME:-}" ]; then
  export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/ravmoor-unpack/wine}
  wineserver -p 30 2>/dev/null || true
fi

trap '' XFSZ
RAV_DISK_FULL=run:$token prlimit --fsize="$limit" "$@" "$filter"
