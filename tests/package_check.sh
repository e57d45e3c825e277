#!/usr/bin/env bash
# Checks the two packages as a user gets them. The .deb: its declared dependencies cover every
# library its program loads; unpacked into a throwaway root, the installed program, manual page
# and bash completion work on the demo archive. The .zip: it holds the Windows programs, the
# README and nothing they need beside them, and its command-line tools run under Wine from
# the unpacked folder. Both: the licence, the third-party notices and the changelog, a README
# whose links resolve, the copyright in --version, and bash completion of names with spaces.
# Usage: package_check.sh PACKAGE_DIR DEMO_ARCHIVE DEMO_PICTURE
set -u
dir=$1 demo=$2 picture=$3
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
copyright="Copyright (c) 2026 The Ravmoor Unpacker authors"

# The notices name every library the programs contain (NAME as their section headings do).
check_notices() {  # FILE NAME...
  local file=$1 name
  shift
  [ -f "$file" ] || fail "no third-party notices: $file"
  for name in "$@"; do
    grep -q "^$name" "$file" || fail "$file has no section for $name"
  done
}
# Every relative link of a README names a file shipped beside it.
check_readme_links() {  # FOLDER
  local target
  [ -f "$1/README.md" ] || fail "README not installed in $1"
  for target in $(grep -o '](\([^)]*\))' "$1/README.md" | sed 's/^](//; s/)$//; s/#.*//' | grep -v '^[a-z]*:'); do
    [ -f "$1/$target" ] || fail "README links to $target, which is not in the package"
  done
}
# --version names the package's version and the copyright.
check_version() {  # PROGRAM VERSION OUTPUT_FILE
  [ "$(head -n1 "$3" | tr -d '\r')" = "$1 $2" ] || fail "$1 --version: $(head -n1 "$3")"
  grep -Fq "$copyright" "$3" || fail "$1 --version shows no copyright: $(cat "$3")"
}

debs=("$dir"/*.deb) zips=("$dir"/*.zip)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $dir"
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "expected one .zip in $dir"
cp "$demo" "$work/demo.paq"

echo "== ${debs[0]##*/}"
version=$(dpkg-deb -f "${debs[0]}" Version)
depends=$(dpkg-deb -f "${debs[0]}" Depends)
declared=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
dpkg -x "${debs[0]}" "$work/root" || fail "dpkg -x"
# Every program the package installs is checked alike; ravmoor-unpack must be one of them.
programs=($(cd "$work/root/usr/bin" && ls -1))
notices=("JSON for Modern C++")  # compiled into ravmoor-unpack
[[ " ${programs[*]} " == *" ravmoor-unpack "* ]] || fail "ravmoor-unpack is not installed"
# ravmoor-mount, with fusermount3 (fuse3), which mounts and unmounts it.
[[ " ${programs[*]} " == *" ravmoor-mount "* ]] || fail "ravmoor-mount is not installed"
grep -Fxq fuse3 <<<"$declared" || fail "fuse3 is not in Depends: $depends"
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
    # A library beyond the C and C++ runtimes needs its section in the notices.
    case $owner in
      zlib1g) notices+=(zlib) ;;
      libdeflate*) notices+=(libdeflate) ;;
    esac
  done
  zcat "$work/root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1" || fail "man page of $program"
  # The completion offers the program's options: "--he" becomes "--help".
  completed=$(bash -c "source '$work/root/usr/share/bash-completion/completions/$program' &&
    f=\$(complete -p $program | awk '{print \$3}') && COMP_WORDS=($program --he) COMP_CWORD=1 &&
    \$f && echo \"\${COMPREPLY[*]}\"" 2>&1)
  [ "$completed" = "--help" ] || fail "bash completion of $program: $completed"
  "$bin" --version >"$work/version.out" || fail "$program --version"
  check_version "$program" "$version" "$work/version.out"
done

# Bash completion of names holding spaces, typed with backslashes or after an opening quote:
# -C completes folders, --manifest files, and the unpacker's operands archives and folders.
mkdir -p "$work/names/out dir/inner" "$work/names/my archives"
touch "$work/names/my archives/set one.paq" "$work/names/my archives/notes two.txt" "$work/names/out file"
complete_words() {  # PROGRAM WORD... (the last one is being completed); prints one reply a line
  (cd "$work/names" && bash -c 'source "$0" && f=$(complete -p "$1" | awk "{print \$3}") &&
    COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) && { "$f"; printf "%s\n" "${COMPREPLY[@]}"; }' \
    "$work/root/usr/share/bash-completion/completions/$1" "$@" 2>&1)
}
# Each case: the replies expected (joined by "|"), " <- ", the words (as the shell quotes them).
while read -r line; do
  expected=${line%% <- *}
  eval "args=(${line#* <- })"
  got=$(complete_words "${args[@]}" | sort | paste -sd'|')
  [ "$got" = "$expected" ] || fail "completing ${args[*]}: got '$got', expected '$expected'"
done <<'CASES'
out dir <- ravmoor-unpack -C 'out\ d'
out dir <- ravmoor-unpack --directory = '"out d'
out dir/inner <- ravmoor-unpack -C "'out dir/"
my archives/set one.paq <- ravmoor-unpack 'my\ archives/s'
my archives/set one.paq <- ravmoor-unpack -q 'my\ archives/'
my archives/notes two.txt <- ravmoor-unpack --manifest '"my archives/n'
out dir <- ravmoor-pack -C 'out\ '
out dir|out file <- ravmoor-pack new.paq 'out\ '
my archives/set one.paq <- ravmoor-mount -f 'my\ archives/s'
out dir <- ravmoor-mount --cache-size=8M x.paq 'out\ '
CASES
echo "bash completion: names with spaces"

doc=$work/root/usr/share/doc/ravmoor-unpacker
check_readme_links "$doc"
check_notices "$doc/THIRD-PARTY-NOTICES.txt" "${notices[@]}"
# The copyright file: Debian's machine-readable format, our copyright, and the licence's text
# exactly as LICENSE has it.
[ -f "$doc/copyright" ] || fail "no /usr/share/doc/ravmoor-unpacker/copyright"
head -n1 "$doc/copyright" | grep -Fxq "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
grep -Fxq "Copyright: 2026 The Ravmoor Unpacker authors" "$doc/copyright" || fail "copyright names not the authors"
licence=$(awk -v RS= '/^License: Expat\n/' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//')
[ "$licence" = "$(sed '1,/^Copyright/d' "$source/LICENSE" | sed '/./,$!d')" ] ||
  fail "the copyright file's Expat text differs from LICENSE"
# The changelog: where and how Debian keeps a native package's, its newest entry this version.
[ -f "$doc/changelog.gz" ] && [ ! -e "$doc/changelog" ] || fail "no changelog.gz"
[ "$(gzip -dc "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version" ] ||
  fail "changelog.gz's newest entry is not $version"
echo "licence, copyright file, notices, changelog and README links"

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

if [ -c /dev/fuse ] && command -v fusermount3 >/dev/null; then
  # The mount shows the demo as the unpack wrote it.
  mkdir "$work/mnt"
  "$work/root/usr/bin/ravmoor-mount" "$work/demo.paq" "$work/mnt" || fail "installed ravmoor-mount"
  diff -r "$work/out" "$work/mnt" >/dev/null; same=$?
  fusermount3 -u "$work/mnt"
  [ $same = 0 ] || fail "the mounted demo differs from the unpacked one"
  echo "installed ravmoor-mount: mounts the demo as it unpacks"
else
  fail "/dev/fuse or fusermount3 is missing: the installed ravmoor-mount cannot be checked"
fi

echo "== ${zips[0]##*/}"
# ravmoor-mount is Linux-only: the Windows programs are the others.
winprograms=()
for program in "${programs[@]}"; do
  [ "$program" = ravmoor-mount ] || winprograms+=("$program")
done
programs=("${winprograms[@]}")
mkdir "$work/win"
unzip -q "${zips[0]}" -d "$work/win" || fail "unzip"
expected=$(printf '%s\n' README.md LICENSE THIRD-PARTY-NOTICES.txt CHANGELOG.md docs Unpacker.exe Workbench.exe \
  "${programs[@]/%/.exe}" | sort)
[ "$(cd "$work/win" && ls -1 | sort)" = "$expected" ] || fail "zip holds: $(ls "$work/win")"
cmp -s "$work/win/LICENSE" "$source/LICENSE" || fail "the zip's LICENSE differs"
check_readme_links "$work/win"
check_notices "$work/win/THIRD-PARTY-NOTICES.txt" zlib libdeflate "JSON for Modern C++" "MinGW-w64 runtime and winpthreads"
grep -q "^## \[$version\] - " "$work/win/CHANGELOG.md" || fail "the zip's CHANGELOG.md has no $version"
for exe in Unpacker.exe Workbench.exe; do
  x86_64-w64-mingw32-strings -e l "$work/win/$exe" | grep -Fxq "$copyright" ||
    fail "$exe's version information names no copyright"
done
# Only the system's own DLLs: nothing needs to lie beside an .exe.
for exe in "$work"/win/*.exe; do
  for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print tolower($3)}'); do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | comdlg32.dll | shell32.dll | ole32.dll | advapi32.dll | comctl32.dll | \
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
  (cd "$work" && "$wine" "win/$program.exe" --version >wine.out 2>wine.err) || fail "$program.exe --version"
  check_version "$program" "$version" "$work/wine.out"
done
echo "Windows programs: run under Wine from the unpacked .zip"
echo "packages: all checks passed"
