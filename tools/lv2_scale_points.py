#!/usr/bin/env python3
"""Mends the scale points of an LV2 bundle's dsp.ttl after the framework has written it.

The framework gives the scale points of a parameter with more than two choices normalised values
(0, 0.25, ... 1) while the parameter's range, and the values the plug-in takes, are the choice
indices (0 .. 4): a host's menu built from those points would send 1 for the fifth choice and get
the second. Each scale point of a parameter whose range starts at 0 takes its index as its value
instead (two-choice parameters keep 0 and 1).

    lv2_scale_points.py BUNDLE/dsp.ttl
"""
import re
import sys


def mend(text):
    out = []
    minimum = None
    index = None
    for line in text.split("\n"):
        if re.match(r"^\S", line):
            # the next subject: its own range and points
            minimum, index = None, None
        m = re.match(r"^\tlv2:minimum (\S+)", line)
        if m:
            minimum = m.group(1)
        if line.startswith("\tlv2:scalePoint"):
            index = 0
        if index is not None and minimum in ("0", "0.0") and re.match(r"^\t\trdf:value \S+ ;$", line):
            line = "\t\trdf:value %d ;" % index
            index += 1
        out.append(line)
    return "\n".join(out)


if __name__ == "__main__":
    path = sys.argv[1]
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(mend(text))
