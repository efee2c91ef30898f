#!/usr/bin/env python3
"""Draws Tarnivel's icon: a stopwatch dial on a green tile.

Writes tarnivel.ico with three images: 32x32 and 16x16 with a 256-colour
palette, 48x48 with 24-bit colour. Run it from this folder; the .ico is
committed, so the build does not need Python.
"""
import math
import struct

TRANSPARENT = None
TILE = (40, 120, 70)
RIM = (30, 30, 30)
FACE = (250, 250, 245)
HAND = (200, 30, 30)
TICK = (60, 60, 60)


def pixel(size, x, y):
    """Colour of pixel (x, y) of a size x size picture, or None (transparent)."""
    c = (size - 1) / 2.0
    u, v = (x - c) / (size / 2.0), (y - c) / (size / 2.0)  # -1..1, y down
    # Rounded-square tile.
    corner = 0.3
    ax, ay = max(abs(u) - (1 - corner), 0), max(abs(v) - (1 - corner), 0)
    if ax * ax + ay * ay > corner * corner:
        return TRANSPARENT
    r = math.hypot(u, v - 0.08)
    # Crown button of the stopwatch.
    if abs(u) < 0.12 and -0.92 < v < -0.68:
        return RIM
    if r > 0.80:
        return TILE
    if r > 0.68:
        return RIM
    angle = math.atan2(u, -(v - 0.08))  # 0 at twelve, clockwise
    # Hand pointing at two o'clock, from the centre.
    hand = math.radians(60)
    along = u * math.sin(hand) - (v - 0.08) * math.cos(hand)
    across = u * math.cos(hand) + (v - 0.08) * math.sin(hand)
    if -0.05 < along < 0.55 and abs(across) < max(0.07, 1.5 / size):
        return HAND
    if r < max(0.1, 1.5 / size):
        return HAND
    # Four ticks at the quarters.
    if size >= 32 and r > 0.5:
        for q in range(4):
            d = abs((angle - q * math.pi / 2 + math.pi) % (2 * math.pi) - math.pi)
            if d * r < 0.06:
                return TICK
    return FACE


def picture(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def mask_rows(size, rows):
    """AND mask, bottom-up, rows padded to 32 bits: 1 = transparent."""
    stride = ((size + 31) // 32) * 4
    out = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, colour in enumerate(row):
            if colour is TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bytes(bits)
    return out


def bitmap_header(size, bits, colours, image_bytes):
    # Height is doubled: colour image plus mask.
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, image_bytes, 0, 0, colours, 0)


def image_256(size):
    rows = picture(size)
    palette = [(0, 0, 0)]
    for row in rows:
        for colour in row:
            if colour is not TRANSPARENT and colour not in palette:
                palette.append(colour)
    assert len(palette) <= 256
    stride = (size + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):
        line = bytes(0 if c is TRANSPARENT else palette.index(c) for c in row)
        pixels += line + bytes(stride - size)
    table = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in palette)
    table += bytes(4 * (256 - len(palette)))
    mask = mask_rows(size, rows)
    return bitmap_header(size, 8, 256, len(pixels) + len(mask)) + table + pixels + mask


def image_24(size):
    rows = picture(size)
    stride = (size * 3 + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):
        line = b"".join(bytes((0, 0, 0)) if c is TRANSPARENT else bytes((c[2], c[1], c[0])) for c in row)
        pixels += line + bytes(stride - len(line))
    mask = mask_rows(size, rows)
    return bitmap_header(size, 24, 0, len(pixels) + len(mask)) + pixels + mask


def main():
    images = [(32, 256, 8, image_256(32)), (16, 256, 8, image_256(16)), (48, 0, 24, image_24(48))]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, colours, bits, blob in images:
        entries += struct.pack("<BBBBHHII", size, size, colours % 256, 0, 1, bits, len(blob), offset + len(data))
        data += blob
    with open("tarnivel.ico", "wb") as f:
        f.write(header + entries + data)


if __name__ == "__main__":
    main()
