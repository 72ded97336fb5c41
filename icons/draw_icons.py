#!/usr/bin/env python3
"""Draws the application's icon files into this folder: an upward arrow on a rounded square.

Standard library only; the output is the same on every run. The shapes are laid out on a 32-unit
grid with straight edges on whole units, so the 32 x 32 picture (also the window and tray icon) is
crisp, and anti-aliased by distance to the edge at every size.

    python3 icons/draw_icons.py
"""

import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

TOP = (59, 130, 200)     # background at the top edge
BOTTOM = (37, 99, 168)   # and at the bottom edge
ARROW = (255, 255, 255)


def rounded_square(x, y):
    """Signed distance (grid units) to the square 1..31 with corner radius 7."""
    r = 7.0
    qx = abs(x - 16.0) - 15.0 + r
    qy = abs(y - 16.0) - 15.0 + r
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def arrow(x, y):
    """Signed distance (grid units, exact along the edges) to the arrow: a 45-degree head from
    (16, 7) down to the base 7..25 at y = 16, and a stem 13..19 from there to y = 25."""
    head = max((abs(x - 16.0) - (y - 7.0)) * math.sqrt(0.5), y - 16.0)
    stem = max(13.0 - x, x - 19.0, 15.0 - y, y - 25.0)
    return min(head, stem)


def coverage(distance_px):
    return min(1.0, max(0.0, 0.5 - distance_px))


def render(size):
    """RGBA rows, top first, of the icon at size x size pixels."""
    unit = size / 32.0
    rows = []
    for py in range(size):
        y = (py + 0.5) / unit
        t = min(1.0, max(0.0, (y - 1.0) / 30.0))
        bg = [a + (b - a) * t for a, b in zip(TOP, BOTTOM)]
        row = bytearray()
        for px in range(size):
            x = (px + 0.5) / unit
            alpha = coverage(rounded_square(x, y) * unit)
            if alpha == 0.0:
                row += b"\0\0\0\0"
                continue
            mark = coverage(arrow(x, y) * unit)
            rgb = [round(c + (w - c) * mark) for c, w in zip(bg, ARROW)]
            row += bytes(rgb) + bytes([round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\0" + r for r in rows)  # filter "none" on every row

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon holding PNG images, smallest first."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    """A macOS icon family of PNG images, each under its four-letter type."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    sizes = (16, 24, 32, 48, 64, 128, 256, 512)
    pictures = {size: png(size) for size in sizes}
    (HERE / "32x32.png").write_bytes(pictures[32])
    (HERE / "128x128.png").write_bytes(pictures[128])
    (HERE / "128x128@2x.png").write_bytes(pictures[256])
    (HERE / "icon.ico").write_bytes(ico([(s, pictures[s]) for s in (16, 24, 32, 48, 64, 128, 256)]))
    (HERE / "icon.icns").write_bytes(icns([
        (b"ic11", pictures[32]),   # 16 pt at 2x
        (b"ic12", pictures[64]),   # 32 pt at 2x
        (b"ic07", pictures[128]),
        (b"ic13", pictures[256]),  # 128 pt at 2x
        (b"ic08", pictures[256]),
        (b"ic14", pictures[512]),  # 256 pt at 2x
        (b"ic09", pictures[512]),
    ]))


if __name__ == "__main__":
    main()
