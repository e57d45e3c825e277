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
[ "$(cat "$work/err")" = "ravmoor-unpack: Cannot open file missing.paq" ] || fail "stderr: $(cat "$work/err")"
[ ! -s "$work/out.txt" ] || fail "quiet run printed lines"
[ -f "$work/out/gfx/title.jaz.jpg" ] || fail "second archive did not run"

# Piped standard error never shows the progress line.
"$bin" -C "$work/out" "$work/demo.paq" 2>&1 >/dev/null | grep -q . && fail "progress on a pipe"

# Usage errors exit with 2.
"$bin" --bogus >/dev/null 2>&1; [ $? -eq 2 ] || fail "usage error status"
echo "cli end-to-end: all checks passed"
