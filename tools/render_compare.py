#!/usr/bin/env python3
"""Renders a table of settings with two builds of pelm-render and checks that they agree.

    tools/render_compare.py REFERENCE CANDIDATE [--workdir DIR] [--tolerance T]

REFERENCE and CANDIDATE are commands (split like a shell line), e.g. the Linux build's
build/tools/pelm-render and "wine build-win64/tools/pelm-render.exe". Both run in DIR on
the same input files, named relative to it, so that a program under Wine needs no
translated paths. Every case's largest sample difference is printed; any above the
tolerance, or outputs of another length or channel count, fail the run.

The inputs are written here rather than taken from the demo loop, which is always 48 kHz:
drum-like hits (pitched kicks, noise snares and hats) at each case's sample rate, as
32-bit float WAV, so that the comparison starts from the same samples on both sides.
"""

import argparse
import array
import math
import os
import shlex
import struct
import subprocess
import sys
import tempfile

# (name, sample rate, channels, block size, arguments)
CASES = [
    ("default", 44100, 2, 512, []),
    ("broadband", 48000, 2, 64, ["--set", "attack=60", "sustain=-40", "speed=80", "clip=Off"]),
    ("bands", 96000, 2, 512,
     ["--set", "bands=On", "xlow=150", "xhigh=4000", "lattack=80", "lsustain=-30", "mattack=-50",
      "msustain=40", "hattack=30", "hsustain=-60"]),
    ("bands-lookahead", 48000, 2, 1000, ["--set", "bands=On", "lattack=60", "hsustain=-50", "lookahead=2 ms"]),
    ("lookahead-mix", 96000, 2, 37, ["--set", "attack=-70", "sustain=50", "lookahead=5 ms", "mix=50", "out=-3"]),
    ("program", 44100, 2, 128, ["--program", "Multiband punch"]),
    ("program-mono", 48000, 1, 512, ["--program", "Punchier drums"]),
    ("key-filters-delta", 44100, 2, 256, ["--set", "attack=50", "keyhp=200", "keylp=5000", "delta=On"]),
]

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


def drum_signal(rate, channels, seconds=2.0):
    """Deterministic hits: a kick on each beat at 120 BPM, a snare on the off-beats, hats between."""
    frames = int(rate * seconds)
    seed = 12345

    def noise():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        return seed / 0x3FFFFFFF - 1.0

    beat = rate // 2
    out = [[0.0] * frames for _ in range(channels)]
    for start in range(0, frames, beat // 2):
        kind = (start // (beat // 2)) % 4
        length = min(frames - start, int(rate * 0.3))
        phase = 0.0
        for i in range(length):
            t = i / rate
            if kind == 0:  # kick: a falling sine
                phase += 2 * math.pi * (50 + 120 * math.exp(-t * 30)) / rate
                value = 0.8 * math.sin(phase) * math.exp(-t * 8)
            elif kind == 2:  # snare: noise with a tone
                value = (0.5 * noise() + 0.3 * math.sin(2 * math.pi * 190 * t)) * math.exp(-t * 18)
            else:  # hat
                value = 0.25 * noise() * math.exp(-t * 60)
            for c in range(channels):
                # the channels differ a little, so that a swapped or shared channel shows
                out[c][start + i] += value * (1.0 - 0.15 * c)
    return out


def write_wav(path, rate, channels):
    data = array.array("f")
    for frame in zip(*channels):
        data.extend(frame)
    if sys.byteorder != "little":
        data.byteswap()
    payload = data.tobytes()
    count = len(channels)
    fmt = struct.pack("<HHIIHHH", WAVE_FORMAT_IEEE_FLOAT, count, rate, rate * count * 4, count * 4, 32, 0)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(payload)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(payload)) + payload)


def read_wav(path):
    """Returns (rate, channels, interleaved samples) of a 32-bit float WAV."""
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:4] != b"RIFF" or blob[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(blob):
        tag, size = blob[pos:pos + 4], struct.unpack_from("<I", blob, pos + 4)[0]
        body = blob[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = body
        elif tag == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise ValueError(f"{path}: no fmt or data chunk")
    code, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if code == WAVE_FORMAT_EXTENSIBLE:
        code = struct.unpack_from("<H", fmt, 24)[0]
    if code != WAVE_FORMAT_IEEE_FLOAT or bits != 32:
        raise ValueError(f"{path}: not 32-bit float (format {code}, {bits} bits)")
    samples = array.array("f")
    samples.frombytes(data[:len(data) - len(data) % 4])
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, channels, samples


def command(line):
    """A command line split like a shell's, with the paths that exist from here made absolute: the
    programs run in the work folder."""
    return [os.path.abspath(word) if os.sep in word and os.path.exists(word) else word for word in shlex.split(line)]


def run_in(workdir, line):
    """Runs a command in the work folder; a failure raises with what it printed."""
    result = subprocess.run(line, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(line)} exited with {result.returncode}:\n{result.stdout}")


def largest_difference(want, got):
    """The largest sample difference of two outputs (a NaN on either side counts as infinite) and
    the reference's peak."""
    worst = max((abs(a - b) if a == a and b == b else math.inf) for a, b in zip(want, got))
    return worst, max(abs(x) for x in want)


def render(program, workdir, source, output, block, arguments):
    run_in(workdir, program + [source, "-o", output, "--block", str(block), "--bits", "32", "--jobs", "1"] + arguments)
    return read_wav(os.path.join(workdir, output))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference")
    parser.add_argument("candidate")
    parser.add_argument("--workdir")
    parser.add_argument("--tolerance", type=float, default=1e-6)
    options = parser.parse_args()

    reference, candidate = command(options.reference), command(options.candidate)
    workdir = options.workdir or tempfile.mkdtemp(prefix="pelm-render-compare-")
    os.makedirs(workdir, exist_ok=True)

    inputs, failures = {}, []
    for name, rate, channels, block, arguments in CASES:
        source = f"in-{rate}-{channels}ch.wav"
        if source not in inputs:
            write_wav(os.path.join(workdir, source), rate, drum_signal(rate, channels))
            inputs[source] = True
        want = render(reference, workdir, source, f"{name}-reference.wav", block, arguments)
        got = render(candidate, workdir, source, f"{name}-candidate.wav", block, arguments)

        if want[:2] != got[:2] or len(want[2]) != len(got[2]):
            failures.append(name)
            print(f"FAIL {name}: reference {want[0]} Hz {want[1]} ch {len(want[2])} samples, "
                  f"candidate {got[0]} Hz {got[1]} ch {len(got[2])} samples")
            continue
        if want[0] != rate or want[1] != channels or len(want[2]) != channels * int(rate * 2.0):
            failures.append(name)
            print(f"FAIL {name}: the output is not the input's shape ({want[0]} Hz, {want[1]} ch)")
            continue
        worst, peak = largest_difference(want[2], got[2])
        verdict = "ok  " if worst <= options.tolerance else "FAIL"
        if worst > options.tolerance:
            failures.append(name)
        print(f"{verdict} {name:18} {rate:6} Hz {channels} ch block {block:5}: largest difference {worst:.3g} "
              f"(peak {peak:.3f})")
        if peak == 0.0:
            failures.append(name)
            print(f"FAIL {name}: the output is silent")

    if failures:
        print(f"{len(failures)} of {len(CASES)} cases differ: {', '.join(failures)}")
        return 1
    print(f"all {len(CASES)} cases within {options.tolerance:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
