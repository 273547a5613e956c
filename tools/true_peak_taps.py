#!/usr/bin/env python3
"""Writes dsp/TruePeakTaps.h: the ceiling's detector, a 4x interpolator of 32 taps per phase
(phases a quarter, a half and three quarters of a sample on; the whole sample is the input).
A Kaiser-windowed sinc cut at the base rate's Nyquist, each phase scaled to unit gain at DC.

    tools/true_peak_taps.py > dsp/TruePeakTaps.h
"""
import math

TAPS = 32
FACTOR = 4
BETA = 4.5


def i0(x):
    s, term, k = 1.0, 1.0, 1
    while term > 1e-20 * s:
        term *= (x / (2.0 * k)) ** 2
        s += term
        k += 1
    return s


def phase(j):
    # tap t reads the sample t places back; the interpolated point lies TAPS/2 - j/FACTOR
    # samples back, between the middle two taps
    centre = TAPS / 2 - j / FACTOR
    half = TAPS / 2
    taps = []
    for t in range(TAPS):
        d = t - centre
        sinc = 1.0 if d == 0 else math.sin(math.pi * d) / (math.pi * d)
        w = i0(BETA * math.sqrt(max(0.0, 1.0 - (d / half) ** 2))) / i0(BETA)
        taps.append(sinc * w)
    s = sum(taps)
    return [v / s for v in taps]


print("#pragma once")
print()
print("// Written by tools/true_peak_taps.py: the ceiling's 4x interpolator, tap t reading the sample")
print("// t places back, for the points a quarter, a half and three quarters of a sample after the")
print(f"// sample {TAPS // 2} places back.")
print("namespace pelmdsp::truepeak")
print("{")
print(f"inline constexpr int kTaps = {TAPS};")
print(f"inline constexpr int kPointBack = {TAPS // 2};")
print("// clang-format off")
print("alignas (16) inline constexpr float kPhase[3][kTaps] = {")
for j in (1, 2, 3):
    print("    { " + ", ".join(f"{v:.9e}f" for v in phase(j)) + " },")
print("};")
print("// clang-format on")
print("} // namespace pelmdsp::truepeak")
