#!/usr/bin/env python3
"""Designs the oversampler's filters and writes them as dsp/OversamplerTaps.h.

    tools/oversampler_taps.py > dsp/OversamplerTaps.h

Each stage doubles the rate (and halves it again on the way down) with a linear-phase half-band
FIR: h[0] = 1/2, h[t] = 0 for even t other than 0, and the odd taps a_m = h[2m + 1] = h[-(2m + 1)],
m = 0 .. K-1, a Kaiser-windowed sinc. The stages and their band edges, in frequencies of the
base rate fs (the first stage is the one next to it, where the transition must be narrowest):

- stage 1 up: flat to 0.41 fs (18 kHz at 44.1 kHz), stopband from 0.59 fs: the images it
  leaves of what lies above 0.41 fs are small and are filtered again on the way down;
- stage 1 down: not a half-band, since whatever lies between 0.5 and 0.59 fs would fold back
  into the band: a lowpass (all taps) flat to 0.41 fs with its stopband from 0.5 fs, one for
  each factor, making up for the clip's antiderivative anti-aliasing (which averages each two
  neighbouring samples of the top rate: a droop of cos (pi f / f_top) and half a sample's delay);
- stage 2: flat to 0.5 fs, stopband from about 1.5 fs; stage 3: the same, from about 3.4 fs.
"""

import math

ATTENUATION_DB = 100.0
# the first stage's way down: (taps, attenuation in dB), the band edges above
DOWN_TAPS, DOWN_ATTENUATION_DB = 129, 90.0
# (name, K) for each stage, from the base rate up: the lengths that reach the attenuation over
# the transition each stage has (tests/dsp/oversampler_test.cpp measures what they give)
STAGES = [("kStage1", 19), ("kStage2", 7), ("kStage3", 5)]


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while term > 1e-17 * total:
        term *= (x / (2 * k)) ** 2
        total += term
        k += 1
    return total


def half_band(k, attenuation):
    beta = 0.1102 * (attenuation - 8.7)
    half = 2 * k - 1  # the outermost tap's offset
    taps = []
    for m in range(k):
        t = 2 * m + 1
        sinc = math.sin(math.pi * t / 2) / (math.pi * t / 2)
        window = bessel_i0(beta * math.sqrt(1 - (t / (half + 1)) ** 2)) / bessel_i0(beta)
        taps.append(0.5 * sinc * window)
    # the sum of all taps is 1 (unity gain at DC): the odd ones carry half of it
    scale = 0.25 / sum(taps)
    return [a * scale for a in taps]


def compensated_lowpass(n, attenuation, passband, stopband, stages):
    """The first stage's way down when the clip takes antiderivative anti-aliasing at 2^stages
    times the rate: n taps at the 2x rate, flat to `passband` once the clip's average of each two
    neighbouring top-rate samples (cos (pi f / f_top), half a top-rate sample late) has been
    through it. Windowed frequency sampling of e^(-j w c) / cos (w / 2^stages), c half a
    top-rate sample short of the centre, so that the whole stays a whole number of samples late."""
    beta = 0.1102 * (attenuation - 8.7)
    edge = math.pi * (passband + stopband) / 2  # the cutoff in radians per sample of the 2x rate
    centre = (n - 1) // 2
    shift = centre - 0.5 / (1 << (stages - 1))
    steps = 4096
    taps = []
    for i in range(n):
        t = i - shift
        # (1 / pi) * integral over 0..edge of cos (w t) / cos (w / 2^stages), by the midpoint rule
        total = 0.0
        for q in range(steps):
            w = (q + 0.5) * edge / steps
            total += math.cos(w * t) / math.cos(w / (1 << stages))
        value = total * edge / steps / math.pi
        x = (i - shift) / (centre + 1)
        window = bessel_i0(beta * math.sqrt(1 - x * x)) / bessel_i0(beta)
        taps.append(value * window)
    scale = 1 / sum(taps)
    return [a * scale for a in taps]


def emit(name, taps):
    print(f"inline constexpr float {name}[{len(taps)}] = {{")
    line = "   "
    for a in taps:
        word = f" {a:.9e}f,"
        if len(line) + len(word) > 100:
            print(line)
            line = "   "
        line += word
    print(line)
    print("};")


def main():
    print("#pragma once")
    print()
    print("// Written by tools/oversampler_taps.py (Kaiser window, %g dB): the odd taps a_m of each" % ATTENUATION_DB)
    print("// half-band stage of the oversampler, from the centre outwards.")
    print("// clang-format off")
    print("namespace pelmdsp::oversampling")
    print("{")
    for name, k in STAGES:
        emit(name, half_band(k, ATTENUATION_DB))
    print()
    print("// The first stage's way down at 2x, 4x and 8x: every tap of a lowpass (%d dB), in order, each" % DOWN_ATTENUATION_DB)
    print("// making up for the clip's averaging of neighbouring top-rate samples, in level and in delay.")
    for stages in (1, 2, 3):
        emit("kStage1DownAdaa%d" % (1 << stages), compensated_lowpass(DOWN_TAPS, DOWN_ATTENUATION_DB, 0.41, 0.5, stages))
    print("} // namespace pelmdsp::oversampling")
    print("// clang-format on")


if __name__ == "__main__":
    main()
