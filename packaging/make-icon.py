#!/usr/bin/env python3
"""Draws packaging/vantrell.png, the 64x64 menu icon: a router box with two antennas, four
ports and two status lights, and a green arrow pointing down into it (software going in).
Needs only the standard library. Usage: make-icon.py OUTPUT.png"""

import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4  # per axis, for smooth edges

# Shapes in a 16-unit square, painted in order (later ones on top): (test, colour RGBA).
OUTLINE = (40, 40, 60, 255)
BODY = (90, 110, 160, 255)
PORT = (20, 20, 30, 255)
LIGHT = (80, 230, 80, 255)
ARROW_EDGE = (0, 90, 0, 255)
ARROW = (40, 190, 60, 255)


def box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def polygon(points):
    def inside(x, y):
        hit = False
        for i, (ax, ay) in enumerate(points):
            bx, by = points[i - 1]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit

    return inside


def grown(points, amount):
    """The polygon scaled about its centre so that it reaches about `amount` units further."""
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    scale = 1 + amount / 3.0
    return [(cx + (x - cx) * scale, cy + (y - cy) * scale) for x, y in points]


arrow = [(6.5, 0.6), (9.5, 0.6), (9.5, 3.4), (12.0, 3.4), (8.0, 7.4), (4.0, 3.4), (6.5, 3.4)]
shapes = [
    (box(2.6, 1.5, 3.5, 6.5), OUTLINE),  # antennas
    (box(12.5, 1.5, 13.4, 6.5), OUTLINE),
    (box(0.5, 6.0, 15.5, 13.5), OUTLINE),  # box outline
    (box(1.2, 6.7, 14.8, 12.8), BODY),  # box body
    (box(3.0, 7.6, 4.2, 8.8), LIGHT),  # status lights
    (box(5.2, 7.6, 6.4, 8.8), LIGHT),
]
shapes += [(box(2.8 + i * 2.8, 10.0, 4.8 + i * 2.8, 12.0), PORT) for i in range(4)]
shapes += [(polygon(grown(arrow, 0.5)), ARROW_EDGE), (polygon(arrow), ARROW)]


def pixel(px, py):
    total = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) * 16 / SIZE
            y = (py + (sy + 0.5) / SAMPLES) * 16 / SIZE
            colour = (0, 0, 0, 0)
            for inside, paint in shapes:
                if inside(x, y):
                    colour = paint
            # Premultiplied sums, so transparent samples don't darken the edges.
            alpha = colour[3] / 255
            for i in range(3):
                total[i] += colour[i] * alpha
            total[3] += alpha
    count = SAMPLES * SAMPLES
    if total[3] == 0:
        return (0, 0, 0, 0)
    rgb = [round(total[i] / total[3]) for i in range(3)]
    return (*rgb, round(255 * total[3] / count))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    rows = b"".join(
        b"\0" + bytes(c for px in range(SIZE) for c in pixel(px, py)) for py in range(SIZE)
    )
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
