#!/usr/bin/env bash
# The real ravmoor-unpack binary on real files: output, exit status, and the demo archive's
# picture coming out byte for byte. Usage: cli_e2e.sh BINARY DEMO_ARCHIVE DEMO_PICTURE
set -u
bin=$1 demo=$2 picture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$demo" "$work/demo.paq"
out=$("$bin" "$work/demo.paq" 2>"$work/err"); status=$?
[ $status -eq 0 ] || fail "exit status $status"
expected="Opening paq file: demo.paq
Inflating to: $work/
Inflating: readme.txt
Inflating: maps\\town.txt
Inflating: maps\\forest.txt
Inflating: gfx\\title.jaz
Done! 4 files inflated
1 jaz files converted"
[ "$out" = "$expected" ] || fail "unexpected output: $out"
[ ! -s "$work/err" ] || fail "unexpected error output: $(cat "$work/err")"
cmp -s "$work/gfx/title.jaz.jpg" "$picture" || fail "picture differs"
[ -f "$work/maps/forest.txt" ] || fail "maps/forest.txt missing"

# A missing archive fails with its path as given; the next archive still runs; status 1.
mkdir "$work/out"
(cd "$work" && "$bin" -q -C out missing.paq demo.paq >"$work/out.txt" 2>"$work/err"); status=$?
[ $status -eq 1 ] || fail "exit status $status for a missing archive"
[ "$(cat "$work/err")" = "ravmoor-unpack: Cannot open file missing.paq: No such file or directory" ] ||
  fail "stderr: $(cat "$work/err")"
[ ! -s "$work/out.txt" ] || fail "quiet run printed lines"
[ -f "$work/out/gfx/title.jaz.jpg" ] || fail "second archive did not run"

# Piped standard error never shows the progress line.
"$bin" -C "$work/out" "$work/demo.paq" 2>&1 >/dev/null | grep -q . && fail "progress on a pipe"

# Usage errors exit with 2.
"$bin" --bogus >/dev/null 2>&1; [ $? -eq 2 ] || fail "usage error status"

# Standard output on a full disk: every mode fails with the system's reason, status 1.
if [ -w /dev/full ]; then
  for mode in "-l" "-l --json" "-t" "-C $work/out" "--help"; do
    # shellcheck disable=SC2086
    "$bin" $mode "$work/demo.paq" >/dev/full 2>"$work/err"; status=$?
    [ $status -eq 1 ] || fail "exit status $status for $mode on a full disk"
    [ "$(cat "$work/err")" = "ravmoor-unpack: Stream write error (standard output): No space left on device" ] ||
      fail "stderr for $mode on a full disk: $(cat "$work/err")"
  done
  # Member bytes stop at the first write that fails, which names its member.
  mkdir "$work/full"
  { printf 'PAQ\001big.bin\000\000\000\020\000'; } >"$work/full/big.paq"   # one member of 1 MiB
  truncate -s $((4 + 8 + 4 + 1048576)) "$work/full/big.paq"
  "$bin" -O "$work/full/big.paq" >/dev/full 2>"$work/err"; status=$?
  [ $status -eq 1 ] || fail "exit status $status for -O on a full disk"
  [ "$(cat "$work/err")" = "ravmoor-unpack: $work/full/big.paq: big.bin: Stream write error (standard output): No space left on device" ] ||
    fail "stderr for -O on a full disk: $(cat "$work/err")"
  # A reader that goes away ends the program as it ends other tools (SIGPIPE); with SIGPIPE
  # ignored the write fails once and the program stops.
  "$bin" -O "$work/full/big.paq" 2>"$work/err" | head -c 1 >/dev/null; status=${PIPESTATUS[0]}
  [ $status -eq 141 ] || fail "exit status $status when the reader went away"
  (trap '' PIPE; "$bin" -O "$work/full/big.paq" 2>"$work/err" | head -c 1 >/dev/null; exit "${PIPESTATUS[0]}"); status=$?
  [ $status -eq 1 ] || fail "exit status $status when the reader went away, SIGPIPE ignored"
  grep -q "Stream write error (standard output): Broken pipe$" "$work/err" || fail "stderr for a closed pipe: $(cat "$work/err")"
fi
# An interrupt part-way through a large member: the member's file is removed, the lines
# printed so far reach the file standard output goes to, and the status is the shell's.
mkdir "$work/sig"
{ printf 'PAQ\001big.bin\000\000\000\000\020'; } >"$work/sig/big.paq"   # one member of 256 MiB
truncate -s $((4 + 8 + 4 + 268435456)) "$work/sig/big.paq"
for signal in INT TERM; do
  "$bin" "$work/sig/big.paq" >"$work/sig/out.txt" 2>"$work/sig/err.txt" &
  pid=$!
  for _ in $(seq 1000); do [ -s "$work/sig/big.bin" ] && break; sleep 0.01; done
  kill -$signal $pid; wait $pid; status=$?
  want=$([ $signal = INT ] && echo 130 || echo 143)
  [ $status -eq "$want" ] || fail "exit status $status after SIG$signal (ran to its end before the signal?)"
  [ ! -e "$work/sig/big.bin" ] || fail "half-written member left after SIG$signal"
  [ "$(tail -n1 "$work/sig/out.txt")" = 'Inflating: big.bin' ] || fail "lines lost after SIG$signal: $(cat "$work/sig/out.txt")"
  [ ! -s "$work/sig/err.txt" ] || fail "error output after SIG$signal: $(cat "$work/sig/err.txt")"
done

echo "cli end-to-end: all checks passed"
