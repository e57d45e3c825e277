#!/usr/bin/env bash
# The real ravmoor-mount through FUSE: every file read through the mount matches what
# ravmoor-unpack writes, byte for byte, for plain members, pictures and hostile archives;
# members the unpack cannot write give EIO and one message; parallel random reads; unmounting
# leaves no process; a killed mount is cleared by fusermount3 -u; in the background, the
# messages go to the system log, each failing member named once however many read it at once.
# Needs root, /dev/fuse, fusermount3 and unshare: without them it fails, saying so.
# Usage: mount_e2e.sh MOUNT_BINARY UNPACK_BINARY FIXTURE_MAKER LOG_LISTENER
set -u
fail() { echo "FAIL: $*"; exit 1; }

# Run by unshare in a mount namespace of its own: /dev is a fresh tmpfs holding the devices
# the mount needs and, as /dev/log, a socket that the listener serves as the system log. The
# damaged archive is mounted in the background and its failing pictures read by several
# readers at once; the log must name each of them once, from the mount's process.
background_log() {  # MOUNT_BINARY LOG_LISTENER WORK
  local mount_bin=$1 listener=$2 work=$3 n i pid listener_pid readers=()
  local mnt=$work/mnt-log
  mkdir -p "$work/dev" "$mnt"
  mount --rbind /dev "$work/dev" && mount -t tmpfs private-dev /dev || fail "background log: a private /dev"
  for n in fuse null zero urandom; do
    touch "/dev/$n" && mount --bind "$work/dev/$n" "/dev/$n" || fail "background log: /dev/$n"
  done
  "$listener" /dev/log "$work/syslog" &
  listener_pid=$!
  for ((i = 0; i < 200; i++)); do
    [ -S /dev/log ] && break
    sleep 0.05
  done
  [ -S /dev/log ] || fail "background log: the listener did not start"
  "$mount_bin" --cache-size=1M "$work/damaged.paq" "$mnt" 2>"$work/bg.err" || fail "background log: the mount: $(cat "$work/bg.err")"
  pid=$(pgrep -f "ravmoor-mount --cache-size=1M $work/damaged.paq") || fail "background log: no mount process"
  for n in 1 2 3 4 5 6; do
    (for i in 1 2 3; do cat "$mnt/short.jaz.jpg" "$mnt/bad.jaz.jpg"; done >/dev/null 2>&1) &
    readers+=($!)
  done
  wait "${readers[@]}"
  cat "$mnt/bad.jaz.jpg" >/dev/null 2>"$work/cat.err" && fail "background log: bad.jaz.jpg reads"
  grep -q "Input/output error" "$work/cat.err" || fail "background log: $(cat "$work/cat.err")"
  cmp -s "$mnt/ok1.jaz.jpg" "$work/out-damaged/ok1.jaz.jpg" || fail "background log: ok1.jaz.jpg differs"
  fusermount3 -u "$mnt" || fail "background log: fusermount3 -u"
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$listener_pid"
  [ -s "$work/bg.err" ] && fail "background log: the mount wrote on its standard error: $(cat "$work/bg.err")"
  # Exactly two lines, one for each picture, from the mount's process as the log shows it.
  [ "$(wc -l <"$work/syslog")" = 2 ] || fail "background log: $(cat "$work/syslog")"
  for n in bad.jaz short.jaz; do
    [ "$(grep -c "ravmoor-mount\[$pid\]: .*$n" "$work/syslog")" = 1 ] ||
      fail "background log: $n is not named once by process $pid: $(cat "$work/syslog")"
  done
  grep -q "short.jaz.*before its stated size" "$work/syslog" || fail "background log: $(cat "$work/syslog")"
}
if [ "${1:-}" = --background-log ]; then
  background_log "$2" "$3" "$4"
  exit 0
fi

mount_bin=$1 unpack=$2 maker=$3 listener=$4
[ -c /dev/fuse ] || fail "/dev/fuse is missing: the mount cannot be tested here"
command -v fusermount3 >/dev/null || fail "fusermount3 is missing (Debian package fuse3)"
unshare -m true 2>/dev/null ||
  fail "the system log test needs a mount namespace of its own: root and unshare (util-linux)"

work=$(mktemp -d)
pids=()
cleanup() {
  for mnt in "$work"/mnt*; do
    [ -d "$mnt" ] && grep -qs " $mnt " /proc/mounts && fusermount3 -u -z "$mnt" 2>/dev/null
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
"$maker" "$work" || fail "making the fixtures"

# Mounts ARCHIVE at $work/mnt-NAME in the foreground (messages to $work/NAME.log), waits until
# the mount answers; sets mnt and pid.
mount_archive() {  # NAME ARCHIVE [OPTION]...
  local name=$1 archive=$2 i
  shift 2
  mnt=$work/mnt-$name
  mkdir -p "$mnt"
  "$mount_bin" -f "$@" "$archive" "$mnt" 2>"$work/$name.log" &
  pid=$!
  pids+=("$pid")
  for ((i = 0; i < 200; i++)); do
    grep -qs " $mnt fuse" /proc/mounts && return 0
    kill -0 "$pid" 2>/dev/null || fail "$name: the mount ended: $(cat "$work/$name.log")"
    sleep 0.05
  done
  fail "$name: not mounted after 10 s"
}
# Unmounts and checks that the mount's process has gone.
unmount() {  # NAME
  local i
  fusermount3 -u "$mnt" || fail "$1: fusermount3 -u"
  for ((i = 0; i < 200; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && fail "$1: the mount's process is still there after unmounting"
  wait "$pid" || fail "$1: the mount's exit status is $?"
}

# Compares the mount with an unpack of the same archive: the same folders; every file the
# unpack wrote is read through the mount with the same bytes; every other file of the mount
# fails with EIO, and the mount names its member once. Extra files are listed in $work/failed.
compare() {  # NAME ARCHIVE
  local name=$1 archive=$2 f
  rm -rf "$work/out-$name" && mkdir "$work/out-$name"
  "$unpack" -q -C "$work/out-$name" "$archive" 2>"$work/unpack-$name.err"
  (cd "$work/out-$name" && find . -type f | sort) >"$work/unpacked"
  (cd "$mnt" && find . -type f | sort) >"$work/mounted"
  comm -23 "$work/unpacked" "$work/mounted" | grep -q . &&
    fail "$name: files the unpack writes are missing from the mount: $(comm -23 "$work/unpacked" "$work/mounted")"
  while read -r f; do
    cmp -s "$work/out-$name/$f" "$mnt/$f" || fail "$name: $f differs from the unpack's"
    [ "$(stat -c %s "$mnt/$f")" = "$(stat -c %s "$work/out-$name/$f")" ] || fail "$name: size of $f"
  done <"$work/unpacked"
  comm -13 "$work/unpacked" "$work/mounted" >"$work/failed"
  while read -r f; do
    cat "$mnt/$f" >/dev/null 2>"$work/cat.err" && fail "$name: $f reads, though the unpack fails on it"
    grep -q "Input/output error" "$work/cat.err" || fail "$name: $f: $(cat "$work/cat.err")"
    cat "$mnt/$f" >/dev/null 2>&1
  done <"$work/failed"
  # The timestamps are the archive's; nothing is writable.
  [ "$(stat -c %Y "$mnt")" = "$(stat -c %Y "$archive")" ] || fail "$name: the root's time is not the archive's"
  touch "$mnt/new" 2>/dev/null && fail "$name: the mount takes a new file"
  return 0
}
# The mount's messages name MEMBER exactly once.
said_once() {  # NAME MEMBER
  local n
  n=$(grep -c -F "$2" "$work/$1.log")
  [ "$n" = 1 ] || fail "$1: $2 is named $n times: $(cat "$work/$1.log")"
}

# ---- plain members and pictures (the picture cache small enough that the large ones stream)
mount_archive plain "$work/plain.paq"
compare plain "$work/plain.paq"
[ -s "$work/failed" ] && fail "plain: files failed: $(cat "$work/failed")"
[ "$(ls -R "$mnt" | grep -c '\.bin$')" = 250 ] || fail "plain: ls -R does not show 250 files"
unmount plain

# A walk of the tree takes every entry from the listings: no name is looked up on its own.
mount_archive walk "$work/plain.paq" -d
cp -r "$mnt/." "$work/walk-copy" || fail "walk: cp -r of the mount"
diff -r "$work/walk-copy" "$work/out-plain" >/dev/null || fail "walk: the copy differs from the unpack"
n=$(grep -c "opcode: LOOKUP" "$work/walk.log")
[ "$n" = 0 ] || fail "walk: $n names looked up one by one"
# Nor is each file opened through the mount: the first open tells the kernel there are none.
n=$(grep -c "opcode: OPEN " "$work/walk.log")
[ "$n" -le 1 ] || fail "walk: $n files opened through the mount"
unmount walk

mount_archive pictures "$work/pictures.paq" --cache-size=1M
compare pictures "$work/pictures.paq"
[ -s "$work/failed" ] && fail "pictures: files failed: $(cat "$work/failed")"

# Random offsets and sizes from several processes at once, large pictures among them.
(cd "$work/out-pictures" && find . -type f) >"$work/files"
reader() {  # SEED
  local RANDOM=$1 i f size offset count
  mapfile -t files <"$work/files"
  for ((i = 0; i < 40; i++)); do
    f=${files[RANDOM % ${#files[@]}]}
    size=$(stat -c %s "$work/out-pictures/$f")
    offset=$(((RANDOM * 32768 + RANDOM) % size))
    count=$((1 + (RANDOM * 32768 + RANDOM) % 300000))
    cmp -s <(dd if="$mnt/$f" iflag=skip_bytes,count_bytes skip=$offset count=$count bs=65536 2>/dev/null) \
           <(dd if="$work/out-pictures/$f" iflag=skip_bytes,count_bytes skip=$offset count=$count bs=65536 2>/dev/null) ||
      { echo "$f at $offset, $count bytes"; return 1; }
  done
}
readers=()
for seed in 1 2 3 4 5 6; do
  reader $seed >"$work/reader-$seed" &
  readers+=($!)
done
for i in "${!readers[@]}"; do
  wait "${readers[$i]}" || fail "parallel reads differ from the unpack's: $(cat "$work/reader-$((i + 1))")"
done
[ -s "$work/pictures.log" ] && fail "pictures: messages: $(cat "$work/pictures.log")"
unmount pictures

# ---- hostile archives: each compared with its unpack; what fails is named once
mount_archive cut "$work/cut.paq"
compare cut "$work/cut.paq"
[ "$(cat "$work/failed")" = "./c.bin" ] || fail "cut: failing files: $(cat "$work/failed")"
said_once cut "c.bin"
unmount cut

mount_archive damaged "$work/damaged.paq" --cache-size=1M
compare damaged "$work/damaged.paq"
# The unpack stops at the first failure; the mount fails each bad picture on its own.
[ "$(cat "$work/failed")" = "$(printf './bad.jaz.jpg\n./short.jaz.jpg')" ] ||
  fail "damaged: failing files: $(cat "$work/failed")"
said_once damaged "bad.jaz"
said_once damaged "short.jaz"
grep -q "before its stated size" "$work/damaged.log" || fail "damaged: $(cat "$work/damaged.log")"
unmount damaged

# A picture that fails without a byte to read fails when opened.
mount_archive nolead "$work/nolead.paq"
compare nolead "$work/nolead.paq"
[ "$(cat "$work/failed")" = "./nolead.jaz.jpg" ] || fail "nolead: failing files: $(cat "$work/failed")"
said_once nolead "nolead.jaz"
unmount nolead

mount_archive refused "$work/refused.paq"
compare refused "$work/refused.paq"
[ -s "$work/failed" ] && fail "refused: files failed: $(cat "$work/failed")"
[ "$(cd "$mnt" && find . | sort | tr '\n' ' ')" = ". ./fine.txt ./x ./x/fine2.txt " ] ||
  fail "refused: tree: $(cd "$mnt" && find .)"
said_once refused 'left out member "..\evil.txt"'
said_once refused 'left out member "dir\"'
unmount refused

mount_archive duplicates "$work/duplicates.paq"
compare duplicates "$work/duplicates.paq"
[ -s "$work/failed" ] && fail "duplicates: files failed: $(cat "$work/failed")"
[ "$(cat "$mnt/same.txt")" = "second, longer than the first" ] || fail "duplicates: the later does not win"
unmount duplicates

# ---- an archive cut short under the mount: its reads fail with EIO and a message, the mount
# goes on serving what it still holds
cp "$work/plain.paq" "$work/shrinking.paq"
mount_archive shrinking "$work/shrinking.paq"
last=$(cd "$work/out-plain" && ls d2 | sort -t f -k2 -n | tail -n1)
truncate -s 1000000 "$work/shrinking.paq"
cat "$mnt/d2/$last" >/dev/null 2>"$work/cat.err" && fail "shrinking: d2/$last still reads"
grep -q "Input/output error" "$work/cat.err" || fail "shrinking: $(cat "$work/cat.err")"
said_once shrinking "changed"
cmp -s "$mnt/d0/f0.bin" "$work/out-plain/d0/f0.bin" || fail "shrinking: a member before the cut"
unmount shrinking

# ---- what is no archive is refused before mounting, with the unpack's message
printf 'PK\003\004 not a paq archive at all, but a zip' >"$work/zip.paq"
mkdir -p "$work/mnt-none"
"$mount_bin" -f "$work/zip.paq" "$work/mnt-none" 2>"$work/zip.err"; status=$?
[ $status = 1 ] || fail "a zip file: exit status $status"
"$unpack" -C "$work" "$work/zip.paq" >/dev/null 2>"$work/zip-unpack.err"
[ "$(sed 's/^ravmoor-mount: //' "$work/zip.err")" = "$(sed 's/^ravmoor-unpack: //' "$work/zip-unpack.err")" ] ||
  fail "a zip file: $(cat "$work/zip.err") against $(cat "$work/zip-unpack.err")"
grep -qs " $work/mnt-none " /proc/mounts && fail "a zip file was mounted"
"$mount_bin" --bogus 2>/dev/null; [ $? = 2 ] || fail "usage error status"
"$mount_bin" --help | grep -q "fusermount3 -u MOUNTPOINT" || fail "--help does not say how to unmount"

# ---- in the background: mounts, serves, and goes with its unmount
mkdir -p "$work/mnt-bg"
"$mount_bin" "$work/plain.paq" "$work/mnt-bg" || fail "background mount"
grep -qs " $work/mnt-bg fuse" /proc/mounts || fail "background mount: not mounted"
cmp -s "$work/out-plain/d1/f150.bin" "$work/mnt-bg/d1/f150.bin" || fail "background mount: bytes"
pgrep -f "ravmoor-mount $work/plain.paq" >/dev/null || fail "background mount: its process is not found"
fusermount3 -u "$work/mnt-bg" || fail "background unmount"
for ((i = 0; i < 200; i++)); do
  pgrep -f "ravmoor-mount $work/plain.paq" >/dev/null || break
  sleep 0.05
done
pgrep -f "ravmoor-mount $work/plain.paq" >/dev/null && fail "background mount: a process stays after unmounting"

# ---- in the background, the messages go to the system log (a private one: see background_log)
unshare -m --propagation private "$0" --background-log "$mount_bin" "$listener" "$work" ||
  fail "in the background: the messages in the system log"

# ---- a killed mount leaves a mountpoint that fusermount3 -u clears
mount_archive killed "$work/plain.paq"
{ kill -KILL "$pid" && wait "$pid"; } 2>/dev/null
ls "$mnt" >/dev/null 2>&1 && fail "killed: the mountpoint still answers"
fusermount3 -u "$mnt" || fail "killed: fusermount3 -u"
grep -qs " $mnt " /proc/mounts && fail "killed: still mounted after fusermount3 -u"
ls "$mnt" >/dev/null || fail "killed: the mountpoint is not a plain folder again"
echo "mount end-to-end: all passed"
