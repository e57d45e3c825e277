#!/usr/bin/env python3
"""Draws the tool's icon, MAINICON: one 32 x 32 image in the 16 standard colours (4 bits per
pixel), an open crate with a blue arrow rising out of it. Writes an .ico file.

    python3 make_icon.py Unpacker.ico
"""
import struct
import sys

# The 16 standard colours, by index.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, MAROON, OLIVE, NAVY, GRAY, SILVER, YELLOW, BLUE, AQUA, WHITE = 0, 1, 3, 4, 8, 7, 11, 12, 14, 15
SIZE = 32
CLEAR = None  # transparent


def draw():
    img = [[CLEAR] * SIZE for _ in range(SIZE)]

    def put(x, y, c):
        if 0 <= x < SIZE and 0 <= y < SIZE:
            img[y][x] = c

    def rect(x0, y0, x1, y1, fill, outline=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                put(x, y, outline if edge and outline is not None else fill)

    # Inside of the crate, seen through its open top: dark.
    for y in range(14, 19):
        for x in range(6 + (18 - y) // 2, 26 - (18 - y) // 2 + 1):
            put(x, y, MAROON)
    # Flaps folded outwards, left and right.
    for i in range(6):
        for x in range(1 + i // 2, 6 + i // 2):
            put(x, 13 + i, OLIVE)
        for x in range(26 - i // 2, 31 - i // 2):
            put(x, 13 + i, OLIVE)
        put(1 + i // 2, 13 + i, BLACK)
        put(30 - i // 2, 13 + i, BLACK)
    # Front of the crate, with planks and a shaded side.
    rect(4, 18, 27, 30, YELLOW, BLACK)
    for y in (22, 26):
        for x in range(5, 27):
            put(x, y, OLIVE)
    for y in range(19, 30):
        put(26, y, OLIVE)
        put(25, y, OLIVE)
    # The arrow rising out of the crate: a shaft with a highlight, then the head.
    for y in range(9, 18):
        for x in range(13, 19):
            put(x, y, BLUE)
        put(12, y, NAVY)
        put(19, y, NAVY)
        put(14, y, AQUA)
    for i in range(8):  # head rows from the tip (y = 1) down to y = 8
        y = 1 + i
        for x in range(15 - i, 17 + i):
            put(x, y, BLUE)
        put(14 - i, y, NAVY)
        put(17 + i, y, NAVY)
        if y > 2:
            put(15 - (y - 1) // 2, y, AQUA)
    for x in range(6, 26):  # underside of the head
        if img[9][x] is CLEAR or x < 12 or x > 19:
            put(x, 9, NAVY)
    # A highlight along the crate's top edge.
    for x in range(5, 25):
        put(x, 19, WHITE)
    return img


def ico_bytes(img):
    xor_rows, and_rows = [], []
    for row in reversed(img):  # bottom-up
        nibbles = [0 if c is CLEAR else c for c in row]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c is CLEAR else 0)
        and_rows.append(struct.pack(">I", bits))
    xor = b"".join(xor_rows)
    mask = b"".join(and_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "Unpacker.ico"
    with open(out, "wb") as f:
        f.write(ico_bytes(draw()))


if __name__ == "__main__":
    main()
