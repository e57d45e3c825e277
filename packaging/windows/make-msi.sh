#!/usr/bin/env bash
# Makes the Windows Installer package from an installed Windows build.
# Usage: make-msi.sh STAGE VERSION OUTPUT.msi
#   STAGE    the folder the Windows build was installed into (cmake --install)
#   VERSION  MAJOR.MINOR.PATCH
# The product code is made from the version (a name-based UUID), so that every version has its
# own and the same version always the same one; the upgrade code, in the .wxs, never changes.
# wixl builds the package from ravmoor-unpacker.wxs; msibuild then adds what that source
# cannot state: the Environment table (the installation folder appended to PATH, removed
# again on uninstall) and the actions that write and remove it.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 STAGE VERSION OUTPUT.msi" >&2; exit 2; }
stage=$(cd "$1" && pwd) version=$2 output=$3
here=$(cd "$(dirname "$0")" && pwd)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "$0: version '$version' is not MAJOR.MINOR.PATCH" >&2; exit 2; }
for f in Unpacker.exe Workbench.exe ravmoor-unpack.exe ravmoor-pack.exe README.md LICENSE THIRD-PARTY-NOTICES.txt \
  CHANGELOG.md docs/manifest.md docs/window.png docs/workbench.png docs/workbench-thumbnails.png \
  docs/screenshots/workbench-picture.png docs/screenshots/workbench-menu.png docs/screenshots/workbench-text.png \
  docs/screenshots/workbench-hex.png docs/screenshots/workbench-file-menu.png; do
  [ -f "$stage/$f" ] || { echo "$0: $stage/$f is missing" >&2; exit 1; }
done
product_code=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID("76e0a78c-0ae0-43b9-bd0b-43c59e3d1e30"), "ravmoor-unpacker " + sys.argv[1])).upper())' "$version")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# wixl finds sources by relative names only: the build's files and the icons are linked in.
ln -s "$stage" "$work/stage"
mkdir "$work/icons"
cp "$here/paq-file.ico" "$here/../../ui/Unpacker.ico" "$work/icons/"
(cd "$work" && wixl -a x64 -D Version="$version" -D ProductCode="$product_code" -D Stage=stage -D Icons=icons \
  -o package.msi "$here/ravmoor-unpacker.wxs")
# (wixl may report a missing file and still end with 0)
[ -s "$work/package.msi" ] || { echo "$0: wixl made no package" >&2; exit 1; }

# PATH, for all users (*, the system's variables) or for the current user: = sets it on install
# and - removes the entry on uninstall; [~]; appends to what is there.
{
  printf 'Environment\tName\tValue\tComponent_\n'
  printf 's72\tl255\tL255\ts72\n'
  printf 'Environment\tEnvironment\n'
  printf 'PathMachine\t=-*PATH\t[~];[INSTALLDIR]\tPathMachine\n'
  printf 'PathUser\t=-PATH\t[~];[INSTALLDIR]\tPathUser\n'
} >"$work/Environment.idt"
# The two actions at their standard places in the sequence, unless wixl put them there already.
msiinfo export "$work/package.msi" InstallExecuteSequence >"$work/InstallExecuteSequence.idt"
for row in 'RemoveEnvironmentStrings		3300' 'WriteEnvironmentStrings		5200'; do
  grep -q "^${row%%	*}	" "$work/InstallExecuteSequence.idt" || printf '%s\n' "$row" >>"$work/InstallExecuteSequence.idt"
done
# The PATH components' conditions: ADD_TO_PATH=1, and the scope the installation has.
msiinfo export "$work/package.msi" Component >"$work/Component.idt"
awk -F'\t' -v OFS='\t' '
  $1 == "PathMachine" { $5 = "ADD_TO_PATH = \"1\" AND ALLUSERS = \"1\"" }
  $1 == "PathUser" { $5 = "ADD_TO_PATH = \"1\" AND NOT ALLUSERS = \"1\"" }
  { print }' "$work/Component.idt" >"$work/Component.new" && mv "$work/Component.new" "$work/Component.idt"
# The installed size (KiB) the installed programs list shows. The properties a user may set on
# the command line are passed on to the elevated part of an
# installation for all users only when they are named secure (wixl names its upgrade ones).
msiinfo export "$work/package.msi" Property >"$work/Property.idt"
awk -F'\t' -v OFS='\t' '{ sub(/\r$/, "") } $1 == "SecureCustomProperties" { $2 = $2 ";ADD_TO_PATH;MSIINSTALLPERUSER"; found = 1 }
  { print }
  END { if (!found) print "SecureCustomProperties", "ADD_TO_PATH;MSIINSTALLPERUSER"
        print "ARPSIZE", size }' size="$(du -skL "$stage" | cut -f1)" "$work/Property.idt" >"$work/Property.new"
mv "$work/Property.new" "$work/Property.idt"
(cd "$work" && msibuild package.msi -i Environment.idt InstallExecuteSequence.idt Component.idt Property.idt)
mv "$work/package.msi" "$output"
