#pragma once

#include "dsp/Exact.h"

#include <algorithm>
#include <cmath>

namespace pelmdsp
{
// A glide's or fade's length in samples at a rate: at least one.
inline int glideLength (double seconds, double sampleRate) noexcept
{
    return std::max (1, (int) std::lround (seconds * sampleRate));
}

// A setting on its way to a new value: a cubic over a fixed number of samples that ends with
// zero slope and starts with the slope the value already had, so that neither a change nor a
// change made again half-way puts a corner into the signal (a corner is what the ear hears as a
// click). Once there the value is the target itself, bit for bit.
//
// It never leaves the span between where it set out and its target: a change made again
// half-way keeps the slope only as far as the cubic stays monotonic (heading for the new target,
// at most three times the straight line's), and starts level when the new target lies behind
// it, since turning round smoothly would first carry the value past where it was.
class Glide
{
public:
    // Goes to v at once.
    void jump (float v) noexcept
    {
        from = target = v;
        slope = 0.0f;
        pos = length = 0;
    }

    // Heads for newTarget over numSamples samples from the current value; a target already
    // being approached keeps its course.
    void moveTo (float newTarget, int numSamples) noexcept
    {
        if (exactlyEqual (newTarget, target))
            return;

        const auto current = valueAt (pos);
        const auto perSample = moving() ? slopeAt (pos) : 0.0f;
        from = current;
        target = newTarget;
        length = std::max (1, numSamples);
        pos = 0;

        const auto span = target - from;
        slope = perSample * (float) length;
        if (! (slope * span > 0.0f))
            slope = 0.0f;
        else if (std::abs (slope) > kMaxSlopeRatio * std::abs (span))
            slope = kMaxSlopeRatio * span;
    }

    bool moving() const noexcept { return pos < length; }
    // The samples left until it gets there.
    int remaining() const noexcept { return length - pos; }
    float getTarget() const noexcept { return target; }

    // The value k samples ahead (k = 1 is the next sample).
    float ahead (int k) const noexcept { return valueAt (pos + k); }

    // Writes the next n values, clamped to [lo, hi], and moves on by n samples.
    void fill (float* out, int n, float lo, float hi) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = std::min (std::max (valueAt (pos + i + 1), lo), hi);
        advance (n);
    }

    void advance (int n) noexcept { pos = std::min (pos + n, length); }

private:
    // a cubic from a to b with zero end slope is monotonic while its start slope is at most
    // three times (b - a)
    static constexpr float kMaxSlopeRatio = 3.0f;

    float valueAt (int k) const noexcept
    {
        if (k >= length)
            return target;

        const auto p = (float) k / (float) length;
        const auto q = 1.0f - p;
        // Hermite basis: from at 0, target at 1, initial slope "slope", final slope 0
        const auto v = from + (target - from) * (p * p * (3.0f - 2.0f * p)) + slope * (p * q * q);
        // rounding must not take it past either end either
        return std::min (std::max (v, std::min (from, target)), std::max (from, target));
    }

    float slopeAt (int k) const noexcept
    {
        const auto p = (float) k / (float) length;
        return ((target - from) * 6.0f * p * (1.0f - p) + slope * (1.0f - p) * (1.0f - 3.0f * p)) / (float) length;
    }

    float from = 0.0f, target = 0.0f, slope = 0.0f;
    int pos = 0, length = 0;
};
} // namespace pelmdsp
