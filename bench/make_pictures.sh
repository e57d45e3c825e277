#!/usr/bin/env bash
# Makes the benchmarks' pictures once: 1,920 JPEG pictures of 400x250 pixels (about 61 MB, some
# 32 KB each) in eight folders, cut from seeded plasma pictures with ImageMagick, so that every
# run of the benchmarks sees the same bytes.
#   bench/make_pictures.sh DIR   (does nothing when DIR is already there)
set -euo pipefail
dir=$1
[ -d "$dir" ] && exit 0
echo "== making the pictures (1,920 JPEG files, about 61 MB; takes a few minutes)"
rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
for f in 0 1 2 3 4 5 6 7; do
  mkdir "$dir.tmp/f$f"
  for s in 0 1 2 3 4; do
    convert -seed $((100 + f * 5 + s)) -size 2400x2000 plasma:fractal -crop 400x250 +repage -quality 90 \
      "$dir.tmp/f$f/s${s}p%02d.jpg"
  done
done
mv "$dir.tmp" "$dir"
