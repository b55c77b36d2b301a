#!/usr/bin/env python3
"""Draws the program's logo (waveform bars on a dark rounded square) and writes the icon files.

Run from anywhere: python3 native/icons/make_icons.py. Uses the standard library only.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BACKGROUND = (24, 24, 32)
BAR = (255, 122, 48)
BARS = [0.30, 0.55, 0.85, 0.60, 0.95, 0.45, 0.70, 0.35]  # heights as parts of the inner box


def inside_rounded(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def colour_at(x, y, size):
    """The colour of one point of the logo, or None outside it."""
    if not inside_rounded(x, y, size, size * 0.22):
        return None
    margin = size * 0.18
    inner = size - 2 * margin
    slot = inner / len(BARS)
    i = int((x - margin) // slot)
    if 0 <= i < len(BARS) and margin <= x < size - margin:
        within = (x - margin) - i * slot
        height = BARS[i] * inner
        top = size / 2 - height / 2
        if slot * 0.2 <= within <= slot * 0.8 and top <= y <= top + height:
            return BAR
    return BACKGROUND


def draw(size, samples=4):
    """RGBA rows of the logo at `size` pixels, supersampled for smooth edges."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples, size)
                    if c is not None:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            n = samples * samples
            row += bytes((r // a, g // a, b // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(images):
    """Apple icon container with PNG entries: ic07 (128), ic08 (256)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    """Windows icon container with PNG entries."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def main():
    pngs = {size: png(draw(size)) for size in (16, 32, 48, 128, 256)}
    outputs = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.icns": icns([(b"ic07", pngs[128]), (b"ic08", pngs[256])]),
        "icon.ico": ico([(s, pngs[s]) for s in (16, 32, 48, 256)]),
    }
    for name, data in outputs.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
