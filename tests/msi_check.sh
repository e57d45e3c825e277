#!/usr/bin/env bash
# Checks the Windows Installer package under Wine, in a Wine prefix of its own (made here and
# removed at the end, so that the other Wine tests' prefix is left alone):
#  - a silent install: the files, the Start menu shortcuts, PATH, the installed programs
#    list's entry and the .paq file type's keys; then each verb's command, as the registry
#    holds it, run on archives whose paths have spaces and a character outside the ANSI code
#    page, and what lands on disk; two archives started together go to one Unpacker window;
#  - the same version again, a newer one over it and an older one over the newer (test
#    versions built here from the same files): one entry, the newer files;
#  - a silent uninstall: nothing the package made remains, the user's files and the
#    Workbench's settings do;
#  - PATH left alone with ADD_TO_PATH=0, and an installation for the current user only.
# Usage: msi_check.sh PACKAGE.msi WINDOWS_BUILD_DIR DEMO_ARCHIVE DEMO_PICTURE
# Runs itself under a virtual display (xvfb-run) when there is none: the verbs show windows.
set -u
[ $# -eq 4 ] || { echo "usage: $0 PACKAGE.msi WINDOWS_BUILD_DIR DEMO_ARCHIVE DEMO_PICTURE" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
msi=$(realpath "$1") build=$(realpath "$2") demo=$3 picture=$4
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
export WINEPREFIX=$work/prefix
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
wine=$source/scripts/wine-run.sh
fail() { echo "FAIL: $*"; exit 1; }

# Wine's output goes to files, never to a pipe (a Wine that starts its services would hold the
# pipe open); its registry answers come back with Windows line ends.
run() { "$wine" "$@" >"$work/out" 2>"$work/err"; }
reg_data() {  # KEY [NAME]: the value's data (the default value without NAME); fails when missing
  if [ $# -eq 2 ]; then run reg query "$1" /v "$2" || return 1; else run reg query "$1" /ve || return 1; fi
  tr -d '\r' <"$work/out" | grep -E '^    .*    REG_[A-Z_]+    ' | head -n1 | sed -E 's/^    .*    REG_[A-Z_]+    //'
}
key_exists() { run reg query "$1"; }
# A Windows path in the prefix, as a Unix one.
unix_path() { local p=${1#[Cc]:\\}; printf '%s/drive_c/%s' "$WINEPREFIX" "${p//\\//}"; }
msi_version() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }'; }
msi_product() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }

version=$(msi_version "$msi")
product=$(msi_product "$msi")
[ -n "$version" ] && [ -n "$product" ] || fail "no version or product code in $msi"
machine_env='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
install_dir='C:\Program Files\Ravmoor Unpacker\'
dir=$(unix_path "$install_dir")
classes='HKCR'

# The test versions: the same files, one with the next patch number, one older; the newer one's
# changelog gets a line of its own, to tell its files from the others'.
stage=$work/stage
cmake --install "$build" --prefix "$stage" --strip >/dev/null || fail "cmake --install $build"
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
cp -r "$stage" "$work/stage-newer"
echo "test build $newer" >>"$work/stage-newer/CHANGELOG.md"
"$source/packaging/windows/make-msi.sh" "$work/stage-newer" "$newer" "$work/newer.msi" >/dev/null ||
  fail "make-msi.sh $newer"
[ "$(msi_product "$work/newer.msi")" != "$product" ] || fail "the product code is the same for $version and $newer"
[ "$(msiinfo export "$work/newer.msi" Upgrade | tr -d '\r' | awk -F'\t' 'NR > 3 { print $1 }' | sort -u)" = \
  "$(msiinfo export "$msi" Upgrade | tr -d '\r' | awk -F'\t' 'NR > 3 { print $1 }' | sort -u)" ] ||
  fail "the upgrade code differs between $version and $newer"
"$source/packaging/windows/make-msi.sh" "$stage" "$version" "$work/again.msi" >/dev/null || fail "make-msi.sh $version"
[ "$(msi_product "$work/again.msi")" = "$product" ] || fail "the product code of $version is not made from the version"

# Entries of the installed programs list named Ravmoor Unpacker, one line each: KEY VERSION.
entries() {
  run reg query "$uninstall_key" /s || return
  tr -d '\r' <"$work/out" | awk '/^HKEY_/ { key = $0; sub(/^HKEY_LOCAL_MACHINE/, "HKLM", key) } /^    DisplayName    REG_SZ    Ravmoor Unpacker$/ { named[key] = 1 }
    /^    DisplayVersion    REG_SZ    / { version[key] = $3 } END { for (k in named) print k, version[k] }'
}
install() {  # MSI [PROPERTY=VALUE...]
  run msiexec /i "$@" /qn
}

echo "== install $version"
install "$msi" || fail "install"
expected=$(printf '%s\n' CHANGELOG.md LICENSE README.md THIRD-PARTY-NOTICES.txt Unpacker.exe Workbench.exe \
  paq-file.ico ravmoor-pack.exe ravmoor-unpack.exe docs docs/manifest.md docs/window.png docs/workbench.png \
  docs/workbench-thumbnails.png docs/screenshots docs/screenshots/workbench-picture.png docs/screenshots/workbench-menu.png \
  docs/screenshots/workbench-text.png docs/screenshots/workbench-hex.png docs/screenshots/workbench-file-menu.png | sort)
[ "$(cd "$dir" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort)" = "$expected" ] ||
  fail "installed files: $(cd "$dir" && find . | sort | tr '\n' ' ')"
# Each installed file is the package's, and the package's programs are the build's (up to
# what stripping changes).
msiextract -C "$work/extracted" "$msi" >/dev/null || fail "msiextract"
for f in $expected; do
  [ -d "$dir/$f" ] || cmp -s "$dir/$f" "$work/extracted/Program Files/Ravmoor Unpacker/$f" ||
    cmp -s "$dir/$f" "$work/extracted/Ravmoor Unpacker/$f" || fail "installed $f differs from the package's"
done
for f in README.md docs/window.png; do
  cmp -s "$dir/$f" "$stage/$f" || fail "installed $f differs from the build's"
done
# The Start menu folder, in the all-users or the user's menu (Wine puts an all-users
# installation's shortcuts in the user's), with the two programs.
menus=$(find "$WINEPREFIX/drive_c" -type d -path '*Start Menu/Programs/Ravmoor Unpacker')
[ "$(wc -l <<<"$menus")" -eq 1 ] && [ -n "$menus" ] || fail "Start menu folders: '$menus'"
[ "$(ls "$menus" | sort | paste -sd' ')" = "Unpacker.lnk Workbench.lnk" ] || fail "Start menu holds: $(ls "$menus")"
for program in Unpacker Workbench; do
  grep -aq "$program.exe" "$menus/$program.lnk" || fail "$program.lnk does not start $program.exe"
done
path=$(reg_data "$machine_env" PATH) || fail "no PATH"
[[ ";$path;" == *";$install_dir;"* ]] || fail "PATH lacks the installation folder: $path"
# The installed programs list.
[ "$(entries)" = "$uninstall_key\\$product $version" ] || fail "installed programs list: $(entries)"
entry=$uninstall_key\\$product
[ "$(reg_data "$entry" Publisher)" = "Ravmoor Unpacker developers" ] || fail "no publisher"
[ "$(reg_data "$entry" UninstallString)" = "MsiExec.exe /X$product" ] || fail "uninstall string: $(reg_data "$entry" UninstallString)"
size=$(reg_data "$entry" Size) && [ "${size:-0}" -gt 1000 ] || fail "installed size: '$size'"
packed=$(tr -d '{}-' <<<"$product" | awk '{ # a product code as Windows Installer keeps it: each part reversed
  s = $0; out = ""
  n = split("8 4 4 2 2 2 2 2 2 2 2", len, " ")
  pos = 1
  for (i = 1; i <= n; i++) { part = substr(s, pos, len[i]); pos += len[i]
    if (i <= 3) { r = ""; for (j = length(part); j > 0; j--) r = r substr(part, j, 1); out = out r }
    else out = out substr(part, 2, 1) substr(part, 1, 1) }
  print out }')
icon=$(reg_data "HKLM\\Software\\Classes\\Installer\\Products\\$packed" ProductIcon) || fail "no product icon"
[[ $icon == *Unpacker.ico ]] || fail "product icon: $icon"
# The file type: KEY|NAME (empty: the default value)|DATA.
while IFS='|' read -r key name data; do
  data=${data//@DIR@/$install_dir}
  if [ -n "$name" ]; then got=$(reg_data "$classes\\$key" "$name"); else got=$(reg_data "$classes\\$key"); fi ||
    fail "no $key ${name:-(default)}"
  [ "$got" = "$data" ] || fail "$key ${name:-(default)}: '$got', expected '$data'"
done <<'KEYS'
.paq||Ravmoor.Archive
Ravmoor.Archive||Ravmoor archive
Ravmoor.Archive\DefaultIcon||@DIR@paq-file.ico
Ravmoor.Archive\shell||open
Ravmoor.Archive\shell\open\command||"@DIR@Workbench.exe" "%1"
Ravmoor.Archive\shell\open|MultiSelectModel|Single
Ravmoor.Archive\shell\unpackhere\command||"@DIR@Unpacker.exe" "%1"
Ravmoor.Archive\shell\unpackhere|MultiSelectModel|Player
Ravmoor.Archive\shell\unpackto\command||"@DIR@Unpacker.exe" --into-folder "%1"
Ravmoor.Archive\shell\unpackto|MultiSelectModel|Player
KEYS
cmp -s "$(unix_path "$(reg_data "$classes\\Ravmoor.Archive\\DefaultIcon")")" "$source/packaging/windows/paq-file.ico" ||
  fail "the file type's icon is not installed"
echo "files, Start menu, PATH, installed programs list, file type"

# The verbs. Each archive lies in a folder whose name has a space and a Cyrillic letter
# (outside the Western code page Wine uses here).
user_dir='C:\My archives ж'
mkdir -p "$(unix_path "$user_dir")"
for name in "one ж" "two ж" "three ж"; do cp "$demo" "$(unix_path "$user_dir\\$name.paq")"; done
# verb_command VERB ARCHIVE: the registry's command with %1 given, as words.
verb_words() {
  local command
  command=$(reg_data "$classes\\Ravmoor.Archive\\shell\\$1\\command") || fail "no command for $1"
  command=${command//%1/$2}
  eval "words=(${command//\\/\\\\})"
}
# wait_for FILE...: until every one is there (60 s at most).
wait_for() {
  local f tries=0
  while [ $tries -lt 120 ]; do
    for f in "$@"; do [ -s "$f" ] || break; done
    [ -s "$f" ] && sleep 1 && return 0
    sleep 0.5
    tries=$((tries + 1))
  done
  return 1
}
unpacked_ok() {  # FOLDER (Unix): the demo's members are there
  cmp -s "$1/gfx/title.jaz.jpg" "$picture" && [ -f "$1/maps/town.txt" ] && [ -f "$1/maps/forest.txt" ]
}
close_windows() {  # IMAGE: close the program's windows, as the user would, and wait for its end
  "$wine" taskkill /im "$1" >/dev/null 2>&1
  wait
}

# "Unpack here": into the archive's own folder.
verb_words unpackhere "$user_dir\\one ж.paq"
"$wine" "${words[@]}" >/dev/null 2>&1 &
target=$(unix_path "$user_dir")
wait_for "$target/gfx/title.jaz.jpg" "$target/maps/town.txt" "$target/maps/forest.txt" || fail "Unpack here wrote nothing"
close_windows Unpacker.exe
unpacked_ok "$target" || fail "Unpack here: the members differ"
rm -rf "$target/gfx" "$target/maps" "$target/readme.txt"
# "Unpack to NAME\" on two archives selected together: each is started on its own, at once; the
# second hands its archive to the first one's window, so one window shows, and both unpack,
# each into a folder named after it.
for name in "two ж" "three ж"; do
  verb_words unpackto "$user_dir\\$name.paq"
  "$wine" "${words[@]}" >/dev/null 2>&1 &
done
wait_for "$target/two ж/gfx/title.jaz.jpg" "$target/two ж/maps/forest.txt" "$target/three ж/gfx/title.jaz.jpg" \
  "$target/three ж/maps/forest.txt" || fail "Unpack to: nothing in the named folders ($(ls "$target"))"
windows=$(xdotool search --onlyvisible --name '^"Ravmoor" Unpacker$' 2>/dev/null | wc -l)
close_windows Unpacker.exe
[ "$windows" -eq 1 ] || fail "two archives unpacked together showed $windows Unpacker windows"
for name in "two ж" "three ж"; do unpacked_ok "$target/$name" || fail "Unpack to: $name differs"; done
# Open (double-click): the Workbench shows the archive.
verb_words open "$user_dir\\one ж.paq"
"$wine" "${words[@]}" >/dev/null 2>&1 &
shown=""
for _ in $(seq 60); do
  shown=$(xdotool search --onlyvisible --name '\.paq - Workbench$' 2>/dev/null | head -n1)
  [ -n "$shown" ] && break
  sleep 0.5
done
title=$([ -n "$shown" ] && xdotool getwindowname "$shown")
close_windows Workbench.exe
[ "$title" = "one ж.paq - Workbench" ] || fail "open: the Workbench shows '$title'"
echo "verbs: unpack here, unpack to a named folder (two at once, one window), open"

echo "== the same version again, a newer one over it, an older one over that"
install "$work/again.msi" || fail "installing $version again"
[ "$(entries)" = "$uninstall_key\\$product $version" ] || fail "after installing $version again: $(entries)"
install "$work/newer.msi" || fail "installing $newer over $version"
newer_product=$(msi_product "$work/newer.msi")
[ "$(entries)" = "$uninstall_key\\$newer_product $newer" ] || fail "after installing $newer: $(entries)"
grep -q "test build $newer" "$dir/CHANGELOG.md" || fail "$newer left the older CHANGELOG.md"
install "$msi" && fail "$version installed over $newer"
[ "$(entries)" = "$uninstall_key\\$newer_product $newer" ] || fail "after trying $version over $newer: $(entries)"
grep -q "test build $newer" "$dir/CHANGELOG.md" || fail "trying $version over $newer changed the files"
path=$(reg_data "$machine_env" PATH)
[ "$(tr ';' '\n' <<<"$path" | grep -cFx "$install_dir")" -eq 1 ] || fail "PATH after the upgrades: $path"
echo "one entry, the newer version's files, one PATH entry"

echo "== uninstall"
# The Workbench's remembered settings, and files of the user's in the installation folder's
# neighbourhood, stay.
run reg add 'HKCU\Software\Ravmoor Unpacker\Workbench' /v Remembered /t REG_SZ /d yes /f || fail "reg add"
run msiexec /x "$work/newer.msi" /qn || fail "uninstall: $(cat "$work/err")"
[ ! -e "$dir" ] || fail "left in the installation folder: $(cd "$dir" && find . | tr '\n' ' ')"
[ -z "$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Ravmoor Unpacker*')" ] || fail "Start menu entries remain"
path=$(reg_data "$machine_env" PATH)
[[ ";$path;" != *"Ravmoor Unpacker"* ]] || fail "PATH still names the installation folder: $path"
[ -z "$(entries)" ] || fail "installed programs list still has: $(entries)"
for key in "$classes\\.paq" "$classes\\Ravmoor.Archive" "$classes\\Applications\\Workbench.exe" \
  'HKLM\Software\Ravmoor Unpacker' 'HKCU\Software\Ravmoor Unpacker\Installer'; do
  key_exists "$key" && fail "$key remains"
done
[ "$(reg_data 'HKCU\Software\Ravmoor Unpacker\Workbench' Remembered)" = yes ] || fail "the Workbench's settings went"
unpacked_ok "$target/two ж" || fail "the user's unpacked files went"
echo "nothing of the package's remains; the user's files and settings do"

echo "== ADD_TO_PATH=0, then for the current user only"
before=$(reg_data "$machine_env" PATH)
install "$msi" ADD_TO_PATH=0 || fail "install with ADD_TO_PATH=0"
[ -f "$dir/ravmoor-unpack.exe" ] || fail "ADD_TO_PATH=0 installed no programs"
[ "$(reg_data "$machine_env" PATH)" = "$before" ] || fail "ADD_TO_PATH=0 changed PATH: $(reg_data "$machine_env" PATH)"
run msiexec /x "$msi" /qn || fail "uninstall after ADD_TO_PATH=0"
# ALLUSERS empty: the current user's installation. Its PATH entry is the user's own, not the
# machine's (Wine's installer keeps its files and file type where an all-users one has them).
install "$msi" 'ALLUSERS=""' || fail "install for the current user"
user_path=$(reg_data 'HKCU\Environment' PATH) || fail "the user's PATH was not set"
[[ ";$user_path;" == *";$install_dir;"* ]] || fail "the user's PATH lacks the installation folder: $user_path"
[[ ";$(reg_data "$machine_env" PATH);" != *"Ravmoor Unpacker"* ]] || fail "a current-user installation changed the machine's PATH"
[ -f "$dir/Unpacker.exe" ] || fail "current user: no Unpacker.exe"
# (Windows Installer keeps the scope an installation had for its removal; Wine's does not, so
# the removal is told it here.)
run msiexec /x "$msi" /qn 'ALLUSERS=""' || fail "uninstall for the current user"
[[ ";$(reg_data 'HKCU\Environment' PATH);" != *"Ravmoor Unpacker"* ]] || fail "the user's PATH still names the installation folder"
[ ! -e "$dir" ] || fail "current user: files remain after uninstall"
echo "installer: all checks passed"
