#!/usr/bin/env python3
"""Draws the product logo (resources/logo.png): a dark round badge with a cyan ring and a
transient burst, 720 x 720 RGBA with transparency. Pure Python so it runs anywhere.

With --icons DIR it draws the desktop icons instead (resources/icons/N.png, 16 to 512 pixels),
each from the shapes at its own size rather than scaled down from the logo, finer sampled the
smaller it is.

The editor shows the logo 166 pixels wide; 720 pixels keep it sharp at a 200 % window on a
screen that doubles every pixel again (664 pixels)."""
import math, struct, sys, zlib

D = 360  # the size the shapes are drawn for
N = 720  # the size written
SS = 3  # supersampling per axis

def coverage_shapes(x, y):
    cx = cy = D / 2
    r = math.hypot(x - cx, y - cy)
    col = (0, 0, 0, 0)
    if r <= 170:
        col = (20, 24, 32, 255)                      # badge
    if 150 <= r <= 164:
        col = (60, 220, 230, 255)                    # cyan ring
    # transient burst: a sharp spike decaying to the right, mirrored around the centre line
    u = (x - 70) / 220.0
    if 0 <= u <= 1:
        env = math.exp(-u * 5.0) * 95 + 8 * math.exp(-u * 1.2)
        wiggle = abs(math.sin(u * 38.0))
        h = env * (0.35 + 0.65 * wiggle)
        if abs(y - cy) <= h and r < 148:
            col = (255, 232, 196, 255) if u < 0.12 else (60, 220, 230, 255)
    return col

ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)

def main(path, N=N, SS=SS):
    rows = []
    for j in range(N):
        row = bytearray([0])
        for i in range(N):
            acc = [0, 0, 0, 0]
            for sj in range(SS):
                for si in range(SS):
                    c = coverage_shapes((i + (si + 0.5) / SS) * D / N, (j + (sj + 0.5) / SS) * D / N)
                    a = c[3]
                    acc[0] += c[0] * a; acc[1] += c[1] * a; acc[2] += c[2] * a; acc[3] += a
            a = acc[3] / (SS * SS)
            if acc[3] > 0:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))  # 8-bit RGBA, not interlaced
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)

if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--icons":
        for n in ICON_SIZES:
            main("%s/%d.png" % (sys.argv[2], n), n, max(SS, 96 // n))
    else:
        main(sys.argv[1] if len(sys.argv) > 1 else "resources/logo.png")
