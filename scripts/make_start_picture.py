#!/usr/bin/env python3
"""Draws resources/start_picture.png, the 800 x 600 picture the view shows before a stack-up is
loaded: a soft background, a stack-up seen from the side at an angle (substrate, copper pads, a
finger over a button) and three button plates along the bottom edge, whose labels the view writes
over them. Plain Python (zlib): run it again after changing the drawing."""
import struct
import sys
import zlib

W, H = 800, 600
pixels = bytearray(W * H * 4)


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        i = 4 * (y * W + x)
        a = c[3] / 255.0
        for k in range(3):
            pixels[i + k] = int(c[k] * a + pixels[i + k] * (1 - a) + 0.5)
        pixels[i + 3] = 255


def polygon(points, c):
    ys = [p[1] for p in points]
    for y in range(max(int(min(ys)), 0), min(int(max(ys)) + 1, H)):
        yc = y + 0.5
        xs = []
        n = len(points)
        for k in range(n):
            (x0, y0), (x1, y1) = points[k], points[(k + 1) % n]
            if (y0 <= yc < y1) or (y1 <= yc < y0):
                xs.append(x0 + (yc - y0) * (x1 - x0) / (y1 - y0))
        xs.sort()
        for a, b in zip(xs[0::2], xs[1::2]):
            for x in range(max(int(a + 0.5), 0), min(int(b + 0.5), W)):
                put(x, y, c)


def rect(x0, y0, x1, y1, c):
    polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], c)


# Background: a vertical gradient from a light blue-grey to white.
for y in range(H):
    t = y / (H - 1)
    c = (int(214 + 36 * t), int(226 + 26 * t), int(238 + 15 * t), 255)
    for x in range(W):
        put(x, y, c)


def slab(x, y, w, d, h, top, side, front):
    """A box seen from above-front: top face parallelogram, front and right faces."""
    dx, dy = d * 0.6, -d * 0.35
    polygon([(x, y), (x + w, y), (x + w + dx, y + dy), (x + dx, y + dy)], top)
    polygon([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], front)
    polygon([(x + w, y), (x + w + dx, y + dy), (x + w + dx, y + dy + h), (x + w, y + h)], side)


# The stack: bottom copper, substrate, top copper pads, cover.
slab(170, 400, 420, 260, 10, (200, 120, 60, 255), (150, 85, 40, 255), (170, 100, 50, 255))
slab(170, 380, 420, 260, 20, (40, 116, 166, 255), (25, 80, 120, 255), (32, 98, 140, 255))
for i in range(4):
    for j in range(3):
        px, py = 200 + i * 95 + j * 0.6 * 70, 372 - j * 0.35 * 70
        slab(px, py, 55, 40, 8, (236, 150, 60, 255), (190, 110, 40, 255), (214, 130, 50, 255))
slab(170, 340, 420, 260, 12, (240, 244, 248, 150), (200, 208, 216, 150), (220, 226, 232, 150))
# A finger over the second button of the front row: a rounded column.
fx, fy = 318, 300
for k in range(33):
    r = 26 - k * 0.15
    y = fy - k * 5
    polygon([(fx - r, y), (fx + r, y), (fx + r, y + 6), (fx - r, y + 6)], (236, 196, 170, 255))
polygon([(fx - 26, fy + 6), (fx + 26, fy + 6), (fx + 18, fy + 16), (fx - 18, fy + 16)], (226, 180, 152, 255))
# Field lines from the finger to its pad.
for k in range(-3, 4):
    for t in range(0, 40):
        put(int(fx + k * 6 + k * t * 0.2), fy + 16 + t, (255, 80, 60, 200))

# Title plate and the three button plates (labels are written by the view).
rect(40, 40, 760, 120, (255, 255, 255, 170))
for x, w in ((300, 80), (430, 100), (560, 112)):
    rect(x, 574, x + w, 598, (58, 110, 165, 255))
    rect(x + 1, 575, x + w - 1, 597, (74, 130, 190, 255))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


raw = b"".join(b"\x00" + bytes(pixels[4 * W * y:4 * W * (y + 1)]) for y in range(H))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
out = sys.argv[1] if len(sys.argv) > 1 else "resources/start_picture.png"
with open(out, "wb") as f:
    f.write(png)
