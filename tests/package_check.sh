#!/usr/bin/env bash
# Checks the two packages as a user gets them. The .deb: its declared dependencies cover every
# library its program loads; unpacked into a throwaway root, the installed program, manual page
# and bash completion work on the demo archive. The .zip: it holds the Windows programs, the
# README and nothing they need beside them, and its command-line tools run under Wine from
# the unpacked folder. Usage: package_check.sh PACKAGE_DIR DEMO_ARCHIVE DEMO_PICTURE
set -u
dir=$1 demo=$2 picture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

debs=("$dir"/*.deb) zips=("$dir"/*.zip)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $dir"
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "expected one .zip in $dir"
cp "$demo" "$work/demo.paq"

echo "== ${debs[0]##*/}"
depends=$(dpkg-deb -f "${debs[0]}" Depends)
declared=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
dpkg -x "${debs[0]}" "$work/root" || fail "dpkg -x"
# Every program the package installs is checked alike; ravmoor-unpack must be one of them.
programs=($(cd "$work/root/usr/bin" && ls -1))
[[ " ${programs[*]} " == *" ravmoor-unpack "* ]] || fail "ravmoor-unpack is not installed"
for program in "${programs[@]}"; do
  bin=$work/root/usr/bin/$program
  "$bin" --help | grep -q "^Usage: $program " || fail "$program --help"
  # Every shared library the program loads comes from a package named in Depends.
  for lib in $(ldd "$bin" | awk '$3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
    owner=""
    for path in "$lib" "$(readlink -f "$lib")" "${lib#/usr}" "/usr$lib"; do
      owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    [ -n "$owner" ] || fail "no package owns $lib"
    grep -Fxq "$owner" <<<"$declared" || fail "$lib ($owner) is not in Depends: $depends"
  done
  zcat "$work/root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1" || fail "man page of $program"
  # The completion offers the program's options: "--he" becomes "--help".
  completed=$(bash -c "source '$work/root/usr/share/bash-completion/completions/$program' &&
    f=\$(complete -p $program | awk '{print \$3}') && COMP_WORDS=($program --he) COMP_CWORD=1 &&
    \$f && echo \"\${COMPREPLY[*]}\"" 2>&1)
  [ "$completed" = "--help" ] || fail "bash completion of $program: $completed"
done
[ -f "$work/root/usr/share/doc/ravmoor-unpacker/README.md" ] || fail "README not installed"

bin=$work/root/usr/bin/ravmoor-unpack
mkdir "$work/out"
"$bin" -q -C "$work/out" "$work/demo.paq" || fail "installed program: unpack"
cmp -s "$work/out/gfx/title.jaz.jpg" "$picture" || fail "installed program: picture differs"
[ -f "$work/out/maps/town.txt" ] || fail "installed program: maps/town.txt missing"
"$bin" -t "$work/demo.paq" | tail -n1 | grep -q "^No faults found: 4 members" || fail "installed program: --test"
"$bin" -O -i 'GFX\*.jaz' "$work/demo.paq" | cmp -s - "$picture" || fail "installed program: --to-stdout"
"$bin" -l --json "$work/demo.paq" | grep -q '"stated_size"' || fail "installed program: --list --json"
echo "installed program: unpack, test, to-stdout and json work"
if [ -x "$work/root/usr/bin/ravmoor-pack" ]; then
  # The way back: the unpacked demo packs again into an archive that unpacks the same.
  "$work/root/usr/bin/ravmoor-pack" -q -C "$work/out" "$work/repacked.paq" || fail "installed ravmoor-pack"
  mkdir "$work/again"
  "$bin" -q -C "$work/again" "$work/repacked.paq" || fail "unpacking the repacked archive"
  diff -r "$work/out" "$work/again" >/dev/null || fail "the repacked archive unpacks differently"
  echo "installed ravmoor-pack: packs the unpacked demo again"
fi

echo "== ${zips[0]##*/}"
mkdir "$work/win"
unzip -q "${zips[0]}" -d "$work/win" || fail "unzip"
expected=$(printf '%s\n' README.md Unpacker.exe "${programs[@]/%/.exe}" | sort)
[ "$(cd "$work/win" && ls -1 | sort)" = "$expected" ] || fail "zip holds: $(ls "$work/win")"
# Only the system's own DLLs: nothing needs to lie beside an .exe.
for exe in "$work"/win/*.exe; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}'); do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | shell32.dll | ole32.dll | advapi32.dll | \
        msvcrt.dll | api-ms-win-*.dll) ;;
      *) fail "${exe##*/} needs $dll beside it" ;;
    esac
  done
done
# Under Wine, from the unpacked folder: the output goes to files, never to a pipe (a Wine that
# starts its services would hold the pipe open).
wine=$(cd "$(dirname "$0")/../scripts" && pwd)/wine-run.sh
mkdir -p "$work/wout"
(cd "$work" && "$wine" win/ravmoor-unpack.exe -q -C wout demo.paq >wine.out 2>wine.err) ||
  fail "ravmoor-unpack.exe: $(cat "$work/wine.err")"
cmp -s "$work/wout/gfx/title.jaz.jpg" "$picture" || fail "ravmoor-unpack.exe: picture differs"
(cd "$work" && "$wine" win/ravmoor-unpack.exe -O -i 'gfx/title.jaz' demo.paq >wine.jpg 2>wine.err) ||
  fail "ravmoor-unpack.exe -O: $(cat "$work/wine.err")"
cmp -s "$work/wine.jpg" "$picture" || fail "ravmoor-unpack.exe -O: bytes differ"
for program in "${programs[@]}"; do
  (cd "$work" && "$wine" "win/$program.exe" --help >wine.out 2>wine.err) || fail "$program.exe --help"
  grep -q "^Usage: $program " "$work/wine.out" || fail "$program.exe --help: $(cat "$work/wine.out")"
done
echo "Windows programs: run under Wine from the unpacked .zip"
echo "packages: all checks passed"
