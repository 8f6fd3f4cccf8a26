#!/usr/bin/env python3
"""Draws the application icon: two beamed notes on a rounded square.

Writes PalveroAudioPlayer.ico beside this script with one image for each
size Windows asks for (256, 128, 48, 32, 24, 16). Each size is drawn from
the shapes directly rather than scaled down from the largest, so the small
ones stay crisp. Standard library only; the output is byte-for-byte
reproducible. Usage: draw_icon.py [OUTPUT]
"""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = (256, 128, 48, 32, 24, 16)

# Colours of the background gradient (top left to bottom right) and the notes.
TOP_LEFT = (0x00, 0x96, 0x88)
BOTTOM_RIGHT = (0x28, 0x35, 0x93)
NOTE = (0xFF, 0xFF, 0xFF)

# Shapes in unit coordinates, y pointing down.
MARGIN, CORNER = 0.04, 0.20
HEADS = [((0.335, 0.715), (0.125, 0.090)), ((0.665, 0.635), (0.125, 0.090))]
HEAD_TILT = math.radians(-22)
STEM_WIDTH = 0.055
BEAM = [(0.405, 0.205), (0.790, 0.125), (0.790, 0.225), (0.405, 0.305)]


def in_rounded_square(x, y):
    lo, hi = MARGIN, 1.0 - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + CORNER), hi - CORNER)
    cy = min(max(y, lo + CORNER), hi - CORNER)
    return (x - cx) ** 2 + (y - cy) ** 2 <= CORNER ** 2


def in_ellipse(x, y, centre, radii):
    dx, dy = x - centre[0], y - centre[1]
    c, s = math.cos(HEAD_TILT), math.sin(HEAD_TILT)
    u, v = dx * c + dy * s, -dx * s + dy * c
    return (u / radii[0]) ** 2 + (v / radii[1]) ** 2 <= 1.0


def in_convex(x, y, corners):
    """Inside a convex polygon whose corners run clockwise on screen."""
    for (x0, y0), (x1, y1) in zip(corners, corners[1:] + corners[:1]):
        if (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0) < 0:
            return False
    return True


def stems():
    """One stem per head, on its right edge, up to the beam."""
    result = []
    for (cx, cy), (rx, _) in HEADS:
        right = cx + rx * math.cos(HEAD_TILT) + 0.005
        left = right - STEM_WIDTH
        top = beam_top_at(left) + 0.01
        result.append([(left, top), (right, top), (right, cy), (left, cy)])
    return result


def beam_top_at(x):
    (x0, y0), (x1, y1) = BEAM[0], BEAM[1]
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0)


STEMS = stems()


def in_note(x, y):
    return (any(in_ellipse(x, y, c, r) for c, r in HEADS)
            or any(in_convex(x, y, s) for s in STEMS)
            or in_convex(x, y, BEAM))


def render(size):
    """Rows of (r, g, b, a) tuples, anti-aliased by supersampling."""
    grid = 4 if size >= 128 else 8
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            square = note = 0
            for sy in range(grid):
                for sx in range(grid):
                    x = (px + (sx + 0.5) / grid) / size
                    y = (py + (sy + 0.5) / grid) / size
                    if in_rounded_square(x, y):
                        square += 1
                        if in_note(x, y):
                            note += 1
            samples = grid * grid
            if square == 0:
                row.append((0, 0, 0, 0))
                continue
            t = (px + py) / (2 * (size - 1))
            back = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
            share = note / square
            colour = [round(b + (n - b) * share) for b, n in zip(back, NOTE)]
            row.append((*colour, round(255 * square / samples)))
        rows.append(row)
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(rows):
    """The classic icon image: 32-bit BGRA bottom-up plus a 1-bit AND mask."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def icon(sizes):
    # Windows Vista and later read PNG inside icons; 256 pixels is stored
    # that way because an uncompressed one would be 256 KiB on its own.
    images = [png(render(s)) if s >= 256 else dib(render(s)) for s in sizes]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for s, data in zip(sizes, images):
        directory += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32,
                                 len(data), offset)
        offset += len(data)
    return directory + b"".join(images)


def main():
    default = Path(__file__).with_name("PalveroAudioPlayer.ico")
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    output.write_bytes(icon(SIZES))


if __name__ == "__main__":
    main()
