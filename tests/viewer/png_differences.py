"""Compares two PNG pictures (8-bit RGB, as OpenCV writes them) pixel by pixel,
leaving out one rectangle: exit 0 when they are the same everywhere else, else 1
with where they differ.
    png_differences.py A.png B.png X Y WIDTH HEIGHT"""
import struct
import sys
import zlib

import numpy as np


def pixels(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: not a PNG" % path)
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 2 or interlace != 0:
                sys.exit("%s: not 8-bit RGB without interlace" % path)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = 3 * width
    out = np.zeros((height, stride), np.int64)
    prev = np.zeros(stride, np.int64)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        cur = np.frombuffer(raw, np.uint8, stride, y * (stride + 1) + 1).astype(np.int64)
        if kind == 2:  # up
            cur = (cur + prev) & 255
        elif kind != 0:  # sub, average, Paeth: each byte from the one 3 to its left
            cur = cur.copy()
            for x in range(stride):
                a = int(cur[x - 3]) if x >= 3 else 0
                b = int(prev[x])
                c = int(prev[x - 3]) if x >= 3 else 0
                if kind == 1:
                    p = a
                elif kind == 3:
                    p = (a + b) >> 1
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (cur[x] + p) & 255
        out[y] = cur
        prev = cur
    return out.reshape(height, width, 3)


def main():
    a, b = pixels(sys.argv[1]), pixels(sys.argv[2])
    x, y, w, h = (int(v) for v in sys.argv[3:7])
    if a.shape != b.shape:
        sys.exit("sizes differ: %s and %s" % (a.shape, b.shape))
    differ = (a != b).any(axis=2)
    differ[y:y + h, x:x + w] = False
    if differ.any():
        ys, xs = np.nonzero(differ)
        sys.exit("%d pixels differ outside the rectangle, the first at x %d y %d"
                 % (len(ys), xs[0], ys[0]))


main()
