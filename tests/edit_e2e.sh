#!/usr/bin/env bash
# The real binaries changing an archive in place: a picture replaced, members deleted and
# renamed, each time with the manifest rewritten so that a pack from the files, with the
# changed archive at hand, gives its bytes again; a full disk and an interrupt leave the
# archive as it was and nothing beside it.
# Usage: edit_e2e.sh UNPACK_BINARY PACK_BINARY DEMO_ARCHIVE
set -u
unpack=$1 pack=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
no_temporaries() { ! find "$work" -name '*.tmp' | grep -q .; }
# The manifest still describes the archive: packing the tree with it gives the archive's bytes.
round_trip() {
  "$pack" -q --from "$work/set.paq" --manifest "$work/set.manifest" -C "$work/tree" "$work/again.paq" 2>"$work/err" ||
    fail "$1: pack from the manifest: $(cat "$work/err")"
  cmp -s "$work/set.paq" "$work/again.paq" || fail "$1: the rewritten manifest does not rebuild the archive"
}

cp "$demo" "$work/set.paq"
mkdir "$work/tree"
"$unpack" -q --manifest "$work/set.manifest" -C "$work/tree" "$work/set.paq" || fail "unpack status $?"

# A new picture in place of the old, at the end of the same member list.
{ cat "$work/tree/gfx/title.jaz.jpg"; echo "retouched"; } >"$work/title.jpg"
cp "$work/title.jpg" "$work/tree/gfx/title.jaz.jpg"
out=$("$pack" -u --manifest "$work/set.manifest" -C "$work/tree" "$work/set.paq" gfx/title.jaz.jpg 2>"$work/err"); status=$?
[ $status -eq 0 ] || fail "update status $status: $(cat "$work/err")"
expected="Editing paq file: set.paq
Taking files from: $work/tree/
Replaced: gfx\\title.jaz
Done! 4 members: 0 added, 1 replaced, 0 deleted, 0 renamed, 3 unchanged"
[ "$out" = "$expected" ] || fail "output of the update: $out"
[ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"
mkdir "$work/back"
"$unpack" -q -C "$work/back" "$work/set.paq" || fail "the changed archive does not unpack"
cmp -s "$work/title.jpg" "$work/back/gfx/title.jaz.jpg" || fail "the new picture did not come back"
round_trip "after the update"

# A delete and a folder rename; the tree follows them, and the round trip still holds.
"$pack" -q -d --manifest "$work/set.manifest" "$work/set.paq" forest.txt || fail "delete"
rm "$work/tree/maps/forest.txt"
out=$("$pack" --rename --manifest "$work/set.manifest" "$work/set.paq" maps places 2>"$work/err") || fail "rename: $(cat "$work/err")"
case "$out" in *"Renamed: maps\\town.txt -> places\\town.txt"*"Done! 3 members: 0 added, 0 replaced, 0 deleted, 1 renamed, 2 unchanged") ;;
  *) fail "output of the rename: $out" ;; esac
mv "$work/tree/maps" "$work/tree/places"
round_trip "after the delete and the rename"
"$unpack" -q -t "$work/set.paq" || fail "the changed archive does not test clean"

# A picture renamed to a plain name is refused, and nothing changes.
cp "$work/set.paq" "$work/before.paq"
"$pack" --rename "$work/set.paq" gfx/title.jaz gfx/title.jpg 2>"$work/err"; status=$?
[ $status -eq 1 ] || fail "status $status for a picture renamed to a plain name"
grep -q "it is a .jaz picture" "$work/err" || fail "stderr: $(cat "$work/err")"
cmp -s "$work/before.paq" "$work/set.paq" || fail "a refused rename changed the archive"

# A full disk: the write fails, the archive is as it was, nothing is left beside it.
if command -v prlimit >/dev/null; then
  head -c 300000 /dev/urandom >"$work/tree/big.bin"
  (trap '' XFSZ; exec prlimit --fsize=100000 "$pack" -q -u -C "$work/tree" "$work/set.paq" big.bin) 2>"$work/err"; status=$?
  [ $status -eq 1 ] || fail "status $status on a full disk: $(cat "$work/err")"
  cmp -s "$work/before.paq" "$work/set.paq" || fail "a full disk changed the archive"
  no_temporaries || fail "a temporary file was left on a full disk"
  rm "$work/tree/big.bin"
fi

# An interrupt while a large file is added: status 130, the archive as it was, no temporary.
mkdir "$work/big"
truncate -s 1536M "$work/big/large.bin"
"$pack" -q -u -C "$work/big" "$work/set.paq" large.bin 2>"$work/err" &
pid=$!
for _ in $(seq 1 500); do
  find "$work" -maxdepth 1 -name '.set.paq*.tmp' | grep -q . && break
  sleep 0.01
done
kill -s INT $pid
wait $pid; status=$?
[ $status -eq 130 ] || fail "status $status after SIGINT: $(cat "$work/err")"
cmp -s "$work/before.paq" "$work/set.paq" || fail "an interrupt changed the archive"
no_temporaries || fail "a temporary file was left after SIGINT"
echo "edit end-to-end: all checks passed"
