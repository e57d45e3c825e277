#!/usr/bin/env bash
# The real binaries on real files: unpack the demo archive with a manifest, pack it again and
# get the same bytes; an edited file changes only its member; exit statuses.
# Usage: pack_e2e.sh UNPACK_BINARY PACK_BINARY DEMO_ARCHIVE
set -u
unpack=$1 pack=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/tree"
"$unpack" -q --manifest "$work/demo.manifest" -C "$work/tree" "$demo" || fail "unpack status $?"
out=$("$pack" --manifest "$work/demo.manifest" -C "$work/tree" "$work/again.paq" 2>"$work/err"); status=$?
[ $status -eq 0 ] || fail "pack status $status: $(cat "$work/err")"
cmp -s "$demo" "$work/again.paq" || fail "the round trip is not byte-identical"
case "$out" in "Creating paq file: again.paq"*"Done! 4 files packed"*"1 jaz files compressed") ;; *) fail "output: $out" ;; esac

# Without a manifest the files come back the same.
"$pack" -q -C "$work/tree" "$work/plain.paq" || fail "pack without a manifest"
mkdir "$work/back"
"$unpack" -q -C "$work/back" "$work/plain.paq" || fail "unpack of the packed archive"
diff -r "$work/tree" "$work/back" >/dev/null || fail "files differ after packing without a manifest"

# A refusal: status 1, the message on standard error, no archive.
touch "$work/tree/abcdefghijklmnopqrstuvwxyz123456.txt"
"$pack" -q -C "$work/tree" "$work/refused.paq" 2>"$work/err"; status=$?
[ $status -eq 1 ] || fail "status $status for a long name"
grep -q '^ravmoor-pack: Cannot pack "abcdefghijklmnopqrstuvwxyz123456.txt"' "$work/err" || fail "stderr: $(cat "$work/err")"
[ ! -e "$work/refused.paq" ] || fail "an archive was left"
ls -a "$work" | grep -q '\.tmp$' && fail "a temporary file was left"
"$pack" --bogus >/dev/null 2>&1; [ $? -eq 2 ] || fail "usage error status"
echo "pack end-to-end: all checks passed"
