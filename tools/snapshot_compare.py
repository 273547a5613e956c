#!/usr/bin/env python3
"""Compares two snapshots of the window (PNG files from pelm-render --snapshot) pixel by pixel.

    tools/snapshot_compare.py REFERENCE.png CANDIDATE.png [--level L] [--most F] [--longest-run R]

Two builds that draw the same window give the same pixels except where text is drawn, since each
platform renders text with fonts of its own. A pixel differs where any channel differs by more
than L (of 255). The run fails when the sizes differ, when more than the fraction F of all pixels
differ, or when a row holds a run of more than R differing pixels side by side: glyphs drawn
differently give short runs, a shape drawn in another place or another colour gives long ones.
What it measured is printed.
"""

import argparse
import struct
import sys
import zlib


def read_png(path):
    """Returns (width, height, rows of RGBA tuples flattened as bytes) for 8-bit RGB or RGBA PNGs."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(blob):
        size, tag = struct.unpack_from(">I4s", blob, pos)
        body = blob[pos + 8:pos + 8 + size]
        if tag == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + size
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGB or RGBA without interlacing is read here")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out = bytearray(width * height * 4)
    previous = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        for x in range(width):
            o = (y * width + x) * 4
            out[o:o + 3] = line[x * channels:x * channels + 3]
            out[o + 3] = line[x * channels + 3] if channels == 4 else 255
        previous = line
    return width, height, bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference")
    parser.add_argument("candidate")
    parser.add_argument("--level", type=int, default=24)
    parser.add_argument("--most", type=float, default=0.05)
    parser.add_argument("--longest-run", type=int, default=40)
    options = parser.parse_args()

    w1, h1, a = read_png(options.reference)
    w2, h2, b = read_png(options.candidate)
    if (w1, h1) != (w2, h2):
        print(f"FAIL sizes differ: {w1} x {h1} against {w2} x {h2}")
        return 1

    differing, longest, largest = 0, 0, 0
    for y in range(h1):
        run = 0
        for x in range(w1):
            o = (y * w1 + x) * 4
            d = max(abs(a[o + k] - b[o + k]) for k in range(4))
            largest = max(largest, d)
            if d > options.level:
                differing += 1
                run += 1
                longest = max(longest, run)
            else:
                run = 0
    share = differing / (w1 * h1)
    print(f"{w1} x {h1}: {differing} pixels ({100 * share:.2f} %) differ by more than {options.level}; "
          f"largest difference {largest}; longest run of differing pixels in a row {longest}")
    if share > options.most:
        print(f"FAIL more than {100 * options.most:g} % of the pixels differ")
        return 1
    if longest > options.longest_run:
        print(f"FAIL a run of {longest} differing pixels is longer than text's ({options.longest_run})")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
