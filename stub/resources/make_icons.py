#!/usr/bin/env python3
"""Draws the stub's two icons and writes them as 16-colour .ico files.

icon99.ico  (the file's icon in the shell): 32x32 and 16x16
icon103.ico (the dialogs' and the window class's icon): 32x32

The picture is our own: a parcel (a brown box with a lighter lid) and a
green arrow leaving it. Run it again after changing the drawing; the output
is committed, so a build needs no Python.
"""
import struct
import sys
from pathlib import Path

# The standard 16-colour VGA palette, as Windows' 4-bit icons use it (B, G, R).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_BLUE_BGR_RED, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, BRIGHT_RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)
TRANSPARENT = None


def draw(size):
    """Returns rows (top first) of palette indices or TRANSPARENT."""
    s = size / 32.0
    pixels = [[TRANSPARENT] * size for _ in range(size)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                pixels[y][x] = colour

    # the box: outline black, body olive (brown), lid yellow, tape silver
    rect(3, 12, 25, 30, BLACK)
    rect(4, 13, 24, 29, OLIVE)
    rect(3, 9, 25, 13, BLACK)
    rect(4, 10, 24, 12, YELLOW)
    rect(13, 10, 15, 29, SILVER)
    # the arrow: up and to the right, green with a dark edge
    rect(20, 2, 31, 5, GREEN)
    rect(27, 2, 31, 12, GREEN)
    for i in range(9):
        rect(18 + i, 11 - i, 21 + i, 13 - i, LIME)
    return pixels


def bitmap(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    xor_rows = []
    and_rows = []
    for row in reversed(pixels):  # bottom-up
        nibbles = [(p if p is not None else 0) for p in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        xor_rows.append(data + b"\0" * (-len(data) % 4))
        bits = 0
        mask = bytearray()
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is None else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\0" * (-len(mask) % 4))
    return header + palette + b"".join(xor_rows) + b"".join(and_rows)


def icon(sizes):
    images = [bitmap(draw(size)) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    return out + b"".join(images)


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).parent
    (folder / "icon99.ico").write_bytes(icon([32, 16]))
    (folder / "icon103.ico").write_bytes(icon([32]))


if __name__ == "__main__":
    main()
