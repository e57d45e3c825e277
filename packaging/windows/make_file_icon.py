#!/usr/bin/env python3
"""Draws the icon of .paq files in Explorer: a white page with a folded corner and, on it, a
small closed crate, in the 16 standard colours at 32 x 32, written as an .ico file with the
desktop tool's icon writer.

    python3 make_file_icon.py paq-file.ico
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui"))
import make_icon  # noqa: E402
from make_icon import BLACK, CLEAR, GRAY, MAROON, OLIVE, SILVER, WHITE, YELLOW, SIZE  # noqa: E402


def draw():
    img = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            img[y][x] = c

    # The page: x 5..26, y 1..30, its top right corner folded over (8 pixels).
    fold = 8
    for y in range(1, 31):
        for x in range(5, 27):
            if x - 18 > y - 1:  # cut off above the fold's diagonal
                continue
            edge = x in (5, 26) or y in (1, 30) or x - 18 == y - 1
            put(x, y, BLACK if edge else WHITE)
    # The folded-over corner, grey, below the diagonal.
    for y in range(1, fold + 2):
        for x in range(18, 27):
            if x - 18 <= y - 1 and y <= fold + 1 and x <= 18 + fold:
                edge = x == 18 or y == fold + 1
                if x - 18 == y - 1:
                    continue
                put(x, y, BLACK if edge else SILVER)
    # A few lines of text at the page's top.
    for y in (5, 8, 11):
        for x in range(8, 16):
            put(x, y, GRAY)
    # The crate: yellow planks, olive seams and shade, a dark lid.
    for y in range(15, 28):
        for x in range(8, 24):
            edge = x in (8, 23) or y in (15, 27)
            put(x, y, BLACK if edge else YELLOW)
    for x in range(9, 23):
        put(x, 16, MAROON)
        put(x, 17, MAROON)
        put(x, 21, OLIVE)
        put(x, 24, OLIVE)
    for y in range(18, 27):
        put(21, y, OLIVE)
        put(22, y, OLIVE)
    return img


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "paq-file.ico"
    with open(out, "wb") as f:
        f.write(make_icon.ico_bytes(draw()))


if __name__ == "__main__":
    main()
