#pragma once

// BS.1770's K-weighting (its two stages: the head's high shelf, then the high-pass) on four lanes
// at once, and the sums of squares of what comes out. Each stage's biquad is written in the form
// whose outputs read the output two and four samples back (both sides times D(-z): the poles
// squared, each with a zero at its mirror that cancels it), so that the recursion of one
// sample does not wait for the sample before it: two samples go side by side, which AVX2
// does in one register. The baseline (SSE2, NEON or scalar) does each sample's arithmetic in
// the same order, and both give the same bits.
namespace pelmdsp::kweighting
{
// A stage: y[n] = (g0 x[n] + ... + g4 x[n-4] - c4 y[n-4]) - c2 y[n-2], summed in that order.
struct Stage
{
    float g[5] {}, c2 = 0.0f, c4 = 0.0f;
};

// The stage of the biquad (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
Stage stageOf (double b0, double b1, double b2, double a1, double a2) noexcept;

// The high-pass (1 - z^-1)^2 / (1 + a1 z^-1 + a2 z^-2) in the same form, its feed-forward the
// second difference of its input, u[n] = (y[n] - y[n-1]) - (y[n-1] - y[n-2]), then
// (u[n] - a1 u[n-1]) + a2 u[n-2]: a constant comes to exactly 0 before the recursion, whose gain
// at 0 Hz grows with the rate (10^4 at 48 kHz, more than 10^5 at 192), so that nothing of an
// offset leaks through as loudness.
struct HighPass
{
    float a1 = 0.0f, a2 = 0.0f, c2 = 0.0f, c4 = 0.0f;
};
HighPass highPassOf (double a1, double a2) noexcept;

// Each lane's last four samples, oldest first, of the input and each stage's output; and the
// sums of squares of the second stage's output, for the samples at even and at odd positions
// of the hop.
struct State
{
    alignas (32) float x[4][4] {}, y[4][4] {}, z[4][4] {};
    alignas (32) float sums[2][4] {};
};

// The run x[0 .. n) of four lanes, with the state's last four inputs in x[-4 .. -1] (the caller
// puts them there; the state then takes the run's last four); odd: the first sample is at an odd
// position of the hop.
using Weigh = void (*) (const float (*x)[4], int n, bool odd, const Stage& shelf, const HighPass& highPass,
                        State& state) noexcept;

void weigh (const float (*x)[4], int n, bool odd, const Stage& shelf, const HighPass& highPass, State& state) noexcept;
void weighWide (const float (*x)[4], int n, bool odd, const Stage& shelf, const HighPass& highPass, State& state) noexcept;
} // namespace pelmdsp::kweighting
