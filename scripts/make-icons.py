#!/usr/bin/env python3
"""Draws the program's small icons (16, 24 and 32 px) on the pixel grid and
writes them as PNG files to app/icons/. The scalable app/hashbase.svg blurs
at these sizes, so each size is drawn by hand: whole pixels, no smoothing.
Run from anywhere; the PNGs are checked in."""
import pathlib
import struct
import zlib

DARK, LIGHT = (0x1F, 0x4E, 0x8C), (0x2A, 0x65, 0xB0)
WHITE, PALE, GOLD = (0xFF, 0xFF, 0xFF), (0xCF, 0xE0, 0xF7), (0xFF, 0xD7, 0x5E)

# Per size: the corner cut (pixels per row from the corner) and rectangles
# (x, y, width, height, colour) painted in order over the rounded square.
ICONS = {
    16: ([2, 1], [  # the hash sign alone
        (5, 2, 2, 12, WHITE), (9, 2, 2, 12, WHITE), (2, 5, 12, 2, WHITE), (2, 9, 12, 2, WHITE)]),
    24: ([3, 2, 1], [  # the hash sign, the tree, a search glass
        (4, 3, 2, 10, WHITE), (8, 3, 2, 10, WHITE), (2, 5, 10, 2, WHITE), (2, 9, 10, 2, WHITE),
        (15, 5, 1, 15, PALE), (16, 10, 2, 1, PALE), (16, 19, 2, 1, PALE),
        (13, 2, 5, 3, WHITE), (18, 9, 5, 3, WHITE), (18, 18, 5, 3, WHITE), (19, 13, 4, 3, GOLD),
        (4, 14, 4, 2, GOLD), (4, 21, 4, 1, GOLD), (2, 16, 2, 5, GOLD), (8, 16, 2, 5, GOLD),
        (9, 20, 2, 2, GOLD), (10, 21, 2, 2, GOLD)]),
    32: ([4, 2, 1, 1], [
        (6, 4, 2, 11, WHITE), (11, 4, 2, 11, WHITE), (3, 7, 12, 2, WHITE), (3, 11, 12, 2, WHITE),
        (18, 6, 1, 19, PALE), (19, 12, 3, 1, PALE), (22, 13, 1, 10, PALE), (23, 18, 2, 1, PALE),
        (23, 22, 2, 1, PALE), (19, 25, 3, 1, PALE),
        (16, 3, 6, 4, WHITE), (21, 10, 9, 4, WHITE), (21, 24, 9, 4, WHITE),
        (25, 16, 5, 3, GOLD), (25, 20, 5, 3, GOLD),
        (5, 18, 6, 2, GOLD), (5, 27, 6, 2, GOLD), (3, 20, 2, 7, GOLD), (11, 20, 2, 7, GOLD),
        (12, 27, 2, 2, GOLD), (13, 28, 2, 2, GOLD), (14, 29, 2, 2, GOLD)]),
}


def draw(size, cut, rects):
    pixels = [[None] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            row = min(y, size - 1 - y)
            inset = cut[row] if row < len(cut) else 0
            if inset <= x < size - inset:
                pixels[y][x] = LIGHT if y < size // 2 else DARK
    for x0, y0, w, h, colour in rects:
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                pixels[y][x] = colour
    return pixels


def png(pixels):
    size = len(pixels)
    raw = b"".join(b"\0" + b"".join(bytes(p) + b"\xff" if p else b"\0\0\0\0" for p in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


out = pathlib.Path(__file__).resolve().parent.parent / "app" / "icons"
out.mkdir(exist_ok=True)
for size, (cut, rects) in ICONS.items():
    (out / f"hashbase-{size}.png").write_bytes(png(draw(size, cut, rects)))
