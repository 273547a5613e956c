#!/usr/bin/env python3
"""Renders a table of settings through two CLAPs with pelm-clap-render and checks that they agree.

    tools/clap_compare.py "REFERENCE_RENDER" REFERENCE.clap "CANDIDATE_RENDER" CANDIDATE.clap
                          [--workdir DIR] [--tolerance T]

The renders are commands (split like a shell line), e.g. the Linux build/tools/pelm-clap-render
with the Linux CLAP, which the suite holds to the Linux VST3 bit for bit on the same table, and
"wine build-win64/tools/pelm-clap-render.exe" with the Windows CLAP. Both run in DIR on the same
input files, named relative to it. Every case's largest difference is printed; any above the
tolerance fails the run.
"""

import argparse
import array
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from render_compare import command, drum_signal, largest_difference, run_in  # noqa: E402

# (rate, block, {parameter name: CLAP value}): the CLAP host tests' table
CASES = [
    (48000, 512, {}),
    (44100, 64, {"Attack": 0.9, "Sustain": 0.2, "Speed": 0.7, "Output": 0.6}),
    (96000, 480, {"Bands": 1.0, "Low Attack": 0.9, "Mid Sustain": 0.1, "High Attack": 0.3, "Low / Mid": 0.3}),
    (48000, 1024, {"Bands": 1.0, "Lookahead": 0.75, "Clip": 1.0, "Mix": 0.6, "Attack": 0.8}),
    (88200, 128, {"Attack": 1.0, "Delta": 1.0, "Lookahead": 1.0}),
    (44100, 333, {"Bands": 1.0, "Solo": 2.0 / 3.0, "Mid Attack": 1.0, "Bypass": 1.0}),
]


def write_f32(path, channels):
    data = array.array("f")
    for frame in zip(*channels):
        data.extend(frame)
    if sys.byteorder != "little":
        data.byteswap()
    with open(path, "wb") as f:
        f.write(data.tobytes())


def read_f32(path):
    data = array.array("f")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    if sys.byteorder != "little":
        data.byteswap()
    return data


def render(program, clap, workdir, source, output, rate, block, values):
    run_in(workdir, program + [clap, source, output, str(rate), str(block)] + [f"{k}={v!r}" for k, v in values.items()])
    return read_f32(os.path.join(workdir, output))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("reference")
    parser.add_argument("reference_clap")
    parser.add_argument("candidate")
    parser.add_argument("candidate_clap")
    parser.add_argument("--workdir")
    parser.add_argument("--tolerance", type=float, default=1e-6)
    options = parser.parse_args()

    workdir = options.workdir or tempfile.mkdtemp(prefix="pelm-clap-compare-")
    os.makedirs(workdir, exist_ok=True)
    # the CLAPs are copied in, so that both are named relative to the work folder
    clap_paths = []
    for side, path in (("reference", options.reference_clap), ("candidate", options.candidate_clap)):
        name = f"{side}.clap"
        with open(path, "rb") as src, open(os.path.join(workdir, name), "wb") as dst:
            dst.write(src.read())
        clap_paths.append(name)

    reference, candidate = command(options.reference), command(options.candidate)
    failures = []
    for index, (rate, block, values) in enumerate(CASES):
        source = f"in-{rate}.f32"
        if not os.path.exists(os.path.join(workdir, source)):
            write_f32(os.path.join(workdir, source), drum_signal(rate, 2))
        want = render(reference, clap_paths[0], workdir, source, f"case{index}-reference.f32", rate, block, values)
        got = render(candidate, clap_paths[1], workdir, source, f"case{index}-candidate.f32", rate, block, values)
        name = f"case {index}: {rate} Hz, blocks of {block}, {len(values)} settings"
        if len(want) != len(got) or len(want) != 2 * int(rate * 2.0):
            failures.append(name)
            print(f"FAIL {name}: {len(want)} against {len(got)} samples")
            continue
        worst, peak = largest_difference(want, got)
        if worst > options.tolerance or peak == 0.0:
            failures.append(name)
        print(f"{'ok  ' if worst <= options.tolerance and peak > 0.0 else 'FAIL'} {name}: largest difference "
              f"{worst:.3g} (peak {peak:.3f})")

    if failures:
        print(f"{len(failures)} of {len(CASES)} cases differ")
        return 1
    print(f"all {len(CASES)} cases within {options.tolerance:g}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
