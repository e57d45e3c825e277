#!/usr/bin/env bash
# Puts Wine's own fonts (Tahoma, MS Sans Serif, Marlett, ...: package fonts-wine) into the
# Fonts folder of a Wine prefix. Debian's Wine does not load them from where the package
# puts them, so windows would otherwise show substitutes and the caption buttons draw as
# letters. Safe to run again; copies only what is missing.
#   WINEPREFIX=... scripts/wine-fonts.sh
set -euo pipefail
prefix=${WINEPREFIX:?set WINEPREFIX}
fonts=$prefix/drive_c/windows/Fonts
for source in /usr/share/wine/fonts /usr/lib/wine/fonts /usr/share/fonts/wine; do
  [ -d "$source" ] || continue
  mkdir -p "$fonts"
  for font in "$source"/*.ttf "$source"/*.fon; do
    [ -f "$font" ] || continue
    [ -e "$fonts/$(basename "$font")" ] || cp "$font" "$fonts/"
  done
done
