#!/usr/bin/env bash
# The real binaries on real files: unpack the demo archive with a manifest, pack it again and
# get the same bytes; the edits a modder makes (change, delete, rename, new folders, a new
# picture, a backup left behind) come through and unpack again; refusals and exit statuses;
# an interrupt leaves nothing behind.
# Usage: pack_e2e.sh UNPACK_BINARY PACK_BINARY DEMO_ARCHIVE
set -u
unpack=$1 pack=$2 demo=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
no_temporaries() { ! find "$work" -name '*.tmp' | grep -q .; }

mkdir "$work/tree"
"$unpack" -q --manifest "$work/demo.manifest" -C "$work/tree" "$demo" || fail "unpack status $?"
out=$("$pack" --manifest "$work/demo.manifest" -C "$work/tree" "$work/again.paq" 2>"$work/err"); status=$?
[ $status -eq 0 ] || fail "pack status $status: $(cat "$work/err")"
cmp -s "$demo" "$work/again.paq" || fail "the round trip is not byte-identical"
case "$out" in "Creating paq file: again.paq"*"Unchanged: gfx\\title.jaz"*"Done! 4 files packed"*"1 jaz files packed"*"4 unchanged, 0 changed, 0 new, 0 left out") ;;
  *) fail "output: $out" ;; esac
# With the original at hand, the same bytes again.
"$pack" -q --from "$demo" --manifest "$work/demo.manifest" -C "$work/tree" "$work/again2.paq" || fail "pack --from"
cmp -s "$demo" "$work/again2.paq" || fail "the round trip with --from is not byte-identical"

# --from takes a file that kept the size and time it was unpacked with as unchanged without
# reading it: bytes changed behind both come out as the original's; --checksum reads every file
# and finds them. An edit in place that moves the time (by a microsecond here) is caught.
mkdir "$work/quick"
"$unpack" -q --manifest "$work/quick.manifest" -C "$work/quick" "$demo" || fail "unpack into quick"
[ "$(grep -c ' mtime=' "$work/quick.manifest")" -eq 4 ] || fail "the manifest records no time for every file: $(cat "$work/quick.manifest")"
town=$work/quick/maps/town.txt
when=$(stat -c %.9Y "$town")
tr 'a-z' 'A-Z' <"$town" >"$work/town.upper"
cat "$work/town.upper" >"$town"
touch -d "@$when" "$town"
out=$("$pack" --from "$demo" --manifest "$work/quick.manifest" -C "$work/quick" "$work/quick.paq") || fail "pack --from of quick"
cmp -s "$demo" "$work/quick.paq" || fail "a file that kept its size and time was read"
case "$out" in *"Unchanged: maps\town.txt"*) ;; *) fail "output of pack --from: $out" ;; esac
out=$("$pack" --checksum --from "$demo" --manifest "$work/quick.manifest" -C "$work/quick" "$work/quick.paq") ||
  fail "pack --checksum"
case "$out" in *"Changed: maps\town.txt"*"3 unchanged, 1 changed, 0 new, 0 left out") ;; *) fail "output of --checksum: $out" ;; esac
mkdir "$work/quick-back"
"$unpack" -q -C "$work/quick-back" "$work/quick.paq" && cmp -s "$work/town.upper" "$work/quick-back/maps/town.txt" ||
  fail "--checksum did not bring the change"
ns=$((10#${when#*.} + 1000))
touch -d "@$((${when%.*} + ns / 1000000000)).$(printf %09d $((ns % 1000000000)))" "$town"
out=$("$pack" --from "$demo" --manifest "$work/quick.manifest" -C "$work/quick" "$work/quick.paq") || fail "pack --from after an edit"
case "$out" in *"Changed: maps\town.txt"*) ;; *) fail "an edit that moved the time was not seen: $out" ;; esac

# Without a manifest the files come back the same.
"$pack" -q -C "$work/tree" "$work/plain.paq" || fail "pack without a manifest"
mkdir "$work/back"
"$unpack" -q -C "$work/back" "$work/plain.paq" || fail "unpack of the packed archive"
diff -r "$work/tree" "$work/back" >/dev/null || fail "files differ after packing without a manifest"

# What a modder does: change a text, delete one, rename one into new nested folders, add a
# picture in a new folder, leave an editor backup behind. No manifest editing.
cp -r "$work/tree" "$work/edited"
t=$work/edited
echo "A town, translated." >"$t/maps/town.txt"
echo "backup" >"$t/maps/town.txt~"
rm "$t/maps/forest.txt"
mkdir -p "$t/docs/en/old"
mv "$t/readme.txt" "$t/docs/en/old/readme.txt"
mkdir -p "$t/gfx/extra"
{ cat "$t/gfx/title.jaz.jpg"; echo "more"; } >"$t/gfx/extra/second.jaz.jpg"
for from in "" "--from=$demo"; do
  out=$("$pack" $from -x '*~' --manifest "$work/demo.manifest" -C "$t" "$work/edited.paq" 2>"$work/err"); status=$?
  [ $status -eq 0 ] || fail "pack of the edited folder ($from): status $status: $(cat "$work/err")"
  expected="Left out: readme.txt (its file is gone)
Changed: maps\\town.txt
Left out: maps\\forest.txt (its file is gone)
Unchanged: gfx\\title.jaz
New: docs\\en\\old\\readme.txt
New: gfx\\extra\\second.jaz
Done! 4 files packed
2 jaz files packed
1 unchanged, 1 changed, 2 new, 2 left out"
  [ "$(echo "$out" | tail -n 9)" = "$expected" ] || fail "output of the edited pack ($from): $out"
  [ ! -s "$work/err" ] || fail "stderr: $(cat "$work/err")"
done
"$unpack" -q -t "$work/edited.paq" || fail "the edited archive does not test clean"
mkdir "$work/edited-back"
"$unpack" -q -C "$work/edited-back" "$work/edited.paq" || fail "the edited archive does not unpack"
rm "$t/maps/town.txt~"
diff -r "$t" "$work/edited-back" >/dev/null || fail "the edited folder did not come back: $(diff -r "$t" "$work/edited-back")"

# A refusal: status 1, the message on standard error, no archive.
touch "$work/tree/abcdefghijklmnopqrstuvwxyz123456.txt"
: >"$work/tree/empty.jaz.jpg"
"$pack" -q -C "$work/tree" "$work/refused.paq" 2>"$work/err"; status=$?
[ $status -eq 1 ] || fail "status $status for a long name"
grep -q "^ravmoor-pack: $work/refused.paq: abcdefghijklmnopqrstuvwxyz123456.txt: cannot be packed" "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q "^ravmoor-pack: $work/refused.paq: empty.jaz.jpg: cannot be packed: the picture is empty" "$work/err" || fail "stderr: $(cat "$work/err")"
[ ! -e "$work/refused.paq" ] || fail "an archive was left"
no_temporaries || fail "a temporary file was left"
rm "$work/tree/abcdefghijklmnopqrstuvwxyz123456.txt" "$work/tree/empty.jaz.jpg"
# Links are refused, each named, and never followed; -x leaves one out. A hard link is a
# member of its own.
mkdir -p "$work/links/sub" "$work/outside"
echo secret >"$work/outside/s.txt"
echo a >"$work/links/a.txt"
ln "$work/links/a.txt" "$work/links/b.txt"
ln -s ../outside "$work/links/lnkdir"
ln -s ../a.txt "$work/links/sub/lnk.txt"
"$pack" -q -C "$work/links" "$work/links.paq" 2>"$work/err"; status=$?
[ $status -eq 1 ] || fail "status $status for links"
grep -q "^ravmoor-pack: $work/links.paq: lnkdir: cannot be packed: it is a link to a folder" "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q "^ravmoor-pack: $work/links.paq: sub/lnk.txt: cannot be packed: it is a link" "$work/err" || fail "stderr: $(cat "$work/err")"
[ ! -e "$work/links.paq" ] || fail "an archive was left after refused links"
out=$("$pack" -x lnkdir -x lnk.txt -C "$work/links" "$work/links.paq" 2>"$work/err") || fail "pack with links left out: $(cat "$work/err")"
case "$out" in *"Packing: a.txt"*"Packing: b.txt"*"Done! 2 files packed"*) ;; *) fail "output with links left out: $out" ;; esac
"$unpack" -l "$work/links.paq" | grep -q 's.txt' && fail "a file outside the folder was packed"

# A member passed over because its file existed keeps its place: the round trip is the same.
mkdir "$work/skip"
cp "$work/tree/readme.txt" "$work/skip/readme.txt"
"$unpack" -q --skip-old-files --manifest "$work/skip.manifest" -C "$work/skip" "$demo" || fail "unpack with --skip-old-files"
"$pack" -q --manifest "$work/skip.manifest" -C "$work/skip" "$work/skip.paq" || fail "pack after --skip-old-files"
cmp -s "$demo" "$work/skip.paq" || fail "the round trip after --skip-old-files is not byte-identical"
echo "there before" >"$work/skip/readme.txt"
out=$("$pack" --manifest "$work/skip.manifest" -C "$work/skip" "$work/skip.paq") || fail "pack of a changed file passed over"
case "$out" in *"Changed: readme.txt"*"3 unchanged, 1 changed, 0 new, 0 left out") ;; *) fail "output after --skip-old-files: $out" ;; esac

# The manifest is never the archive written.
"$pack" -q --manifest "$work/demo.manifest" -C "$work/tree" "$work/demo.manifest" 2>"$work/err"; status=$?
[ $status -eq 1 ] || fail "status $status for the manifest as the archive"
grep -q "it is the manifest" "$work/err" || fail "stderr: $(cat "$work/err")"
head -1 "$work/demo.manifest" | grep -q '^ravmoor-manifest 2$' || fail "the manifest was overwritten"
"$pack" --bogus >/dev/null 2>&1; [ $? -eq 2 ] || fail "usage error status"
# A dry run's lines that a full disk does not take: status 1 and the system's reason.
if [ -w /dev/full ]; then
  "$pack" -n -C "$work/tree" "$work/dry.paq" >/dev/full 2>"$work/err"; status=$?
  [ $status -eq 1 ] || fail "status $status for a dry run on a full disk"
  [ "$(cat "$work/err")" = "ravmoor-pack: Stream write error (standard output): No space left on device" ] ||
    fail "stderr for a dry run on a full disk: $(cat "$work/err")"
fi

# An interrupt or a termination request while a large file is packed: the temporary file
# beside the archive is removed and the status is the shell's for the signal.
mkdir "$work/big"
truncate -s 1536M "$work/big/large.bin"
for signal in INT TERM; do
  "$pack" -q -C "$work/big" "$work/large.paq" 2>"$work/err" &
  pid=$!
  for _ in $(seq 1 500); do
    find "$work" -maxdepth 1 -name '.large.paq*.tmp' | grep -q . && break
    sleep 0.01
  done
  kill -s $signal $pid
  wait $pid; status=$?
  expected=$([ $signal = INT ] && echo 130 || echo 143)
  [ $status -eq $expected ] || fail "status $status after SIG$signal (expected $expected): $(cat "$work/err")"
  [ ! -s "$work/err" ] || fail "stderr after SIG$signal: $(cat "$work/err")"
  [ ! -e "$work/large.paq" ] || fail "an archive was left after SIG$signal"
  no_temporaries || fail "a temporary file was left after SIG$signal"
done
echo "pack end-to-end: all checks passed"
