#!/usr/bin/env bash
# Draws the demo archive's picture (demo/title.jpg) with ImageMagick. Run it to remake it.
set -euo pipefail
cd "$(dirname "$0")/.."
convert -size 160x96 -seed 7 plasma:fractal -blur 0x1 -quality 85 demo/title.jpg
