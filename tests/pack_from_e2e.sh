#!/usr/bin/env bash
# The real binaries: a folder unpacked without a manifest, edited, and packed against the
# original archive (--from without --manifest). Members keep the original's order; unchanged
# ones are its entries byte for byte (a picture copied, never encoded again); changed ones are
# packed anew; new files come at the end; members whose file is gone are left out.
# Usage: pack_from_e2e.sh UNPACK_BINARY PACK_BINARY DEMO_ARCHIVE
set -u
unpack=$1 pack=$2 demo=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The bytes (in hex) of the entry of member NAME in ARCHIVE: name, 0 byte, length, data.
entry() {
  local archive=$1 name=$2 at length
  at=$(LC_ALL=C grep -obUaF -- "$name" "$archive" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] || { echo "no entry $name"; return; }
  length=$(od -An -tu4 -j $((at + ${#name} + 1)) -N4 "$archive" | tr -d ' ')
  tail -c +$((at + 1)) "$archive" | head -c $((${#name} + 5 + length)) | od -An -tx1
}

mkdir "$work/tree"
"$unpack" -q -C "$work/tree" "$demo" || fail "unpack status $?"

# Each case: a name, the edits (run in the case's copy of the folder), the pack's extra
# options, and the lines expected after "Packing from".
run_case() {
  local name=$1 edit=$2 options=$3 expected=$4 t=$work/$1 out status
  cp -r "$work/tree" "$t"
  (cd "$t" && eval "$edit") || fail "$name: the edit failed"
  out=$("$pack" $options --from "$demo" -C "$t" "$work/$name.paq" 2>"$work/err"); status=$?
  [ $status -eq 0 ] || fail "$name: pack status $status: $(cat "$work/err")"
  [ ! -s "$work/err" ] || fail "$name: stderr: $(cat "$work/err")"
  [ "$(echo "$out" | sed -n '3,$p')" = "$expected" ] || fail "$name: output:
$out"
  "$unpack" -q -t "$work/$name.paq" || fail "$name: the archive does not test clean"
  mkdir "$work/$name-back"
  "$unpack" -q -C "$work/$name-back" "$work/$name.paq" || fail "$name: the archive does not unpack"
  diff -r "$t" "$work/$name-back" >/dev/null || fail "$name: the folder did not come back: $(diff -r "$t" "$work/$name-back")"
}

# Nothing edited: the original, byte for byte.
run_case untouched ":" "" "Unchanged: readme.txt
Unchanged: maps\\town.txt
Unchanged: maps\\forest.txt
Unchanged: gfx\\title.jaz
Done! 4 files packed
1 jaz files packed
4 unchanged, 0 changed, 0 new, 0 left out"
cmp -s "$demo" "$work/untouched.paq" || fail "an untouched folder did not give the original back"

# A text changed in place at the same size (its bytes compared), one that grew, one deleted,
# a picture with one byte changed at the same size, a new file in a new folder: the order is
# the original's, the new file last.
run_case edited "tr 'a-z' 'A-Z' <maps/town.txt >t && mv t maps/town.txt
echo more >>maps/forest.txt
rm readme.txt
printf '\\377' | dd of=gfx/title.jaz.jpg bs=1 seek=1000 conv=notrunc status=none
mkdir -p a/new && echo new >a/new/file.txt" "" "Left out: readme.txt (its file is gone)
Changed: maps\\town.txt
Changed: maps\\forest.txt
Changed: gfx\\title.jaz
New: a\\new\\file.txt
Done! 4 files packed
1 jaz files packed
0 unchanged, 3 changed, 1 new, 1 left out"

# At level 0 a picture encoded again would be stored: the unchanged picture is the original's
# entry, and so is every other unchanged member.
run_case level0 "echo changed >maps/town.txt" "-0" "Unchanged: readme.txt
Changed: maps\\town.txt
Unchanged: maps\\forest.txt
Unchanged: gfx\\title.jaz
Done! 4 files packed
1 jaz files packed
3 unchanged, 1 changed, 0 new, 0 left out"
for member in 'gfx\title.jaz' 'readme.txt' 'maps\forest.txt'; do
  [ "$(entry "$demo" "$member")" = "$(entry "$work/level0.paq" "$member")" ] ||
    fail "the entry of $member is not the original's"
done

# A picture that grew, and the original archive lying in the folder packed: it is no member.
run_case grown "head -c 100 gfx/title.jaz.jpg >>gfx/title.jaz.jpg
cp '$demo' original.paq" "" "Unchanged: readme.txt
Unchanged: maps\\town.txt
Unchanged: maps\\forest.txt
Changed: gfx\\title.jaz
New: original.paq
Done! 5 files packed
1 jaz files packed
3 unchanged, 1 changed, 1 new, 0 left out"
[ "$(entry "$demo" 'gfx\title.jaz')" != "$(entry "$work/grown.paq" 'gfx\title.jaz')" ] || fail "a grown picture was copied"
out=$("$pack" --from "$work/grown/original.paq" -C "$work/grown" "$work/grown2.paq" 2>&1) || fail "pack --from inside: $out"
case "$out" in *"original.paq"*"Done"*) fail "the original in the folder was packed: $out" ;; esac
case "$out" in *"3 unchanged, 1 changed, 0 new, 0 left out") ;; *) fail "pack --from inside: $out" ;; esac

# An error: an original that does not exist.
"$pack" -q --from "$work/none.paq" -C "$work/tree" "$work/x.paq" 2>"$work/err"; status=$?
[ $status -eq 1 ] || fail "status $status for a missing original"
grep -q "none.paq" "$work/err" || fail "stderr for a missing original: $(cat "$work/err")"

# Packed over the original itself: written beside it while it is read, then renamed over it.
mkdir "$work/over"
cp "$demo" "$work/over/copy.paq"
"$pack" -q --from "$work/over/copy.paq" -C "$work/tree" "$work/over/copy.paq" 2>"$work/err" || fail "over the original: $(cat "$work/err")"
cmp -s "$demo" "$work/over/copy.paq" || fail "an untouched folder packed over its original did not give it back"
echo "readme, changed" >"$work/tree/readme.txt"
out=$("$pack" --from "$work/over/copy.paq" -C "$work/tree" "$work/over/copy.paq" 2>&1) || fail "over the original: $out"
case "$out" in *"Changed: readme.txt"*"3 unchanged, 1 changed, 0 new, 0 left out") ;; *) fail "over the original: $out" ;; esac
[ "$(ls -A "$work/over")" = "copy.paq" ] || fail "files left beside the archive: $(ls -A "$work/over")"
mkdir "$work/over-back"
"$unpack" -q -C "$work/over-back" "$work/over/copy.paq" || fail "the archive packed over its original does not unpack"
diff -r "$work/tree" "$work/over-back" >/dev/null || fail "the folder did not come back from the archive packed over its original"
echo "pack --from end-to-end: all checks passed"
