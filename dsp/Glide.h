#pragma once

#include "dsp/Exact.h"

#include <algorithm>

namespace pelmdsp
{
// A setting on its way to a new value: a cubic over a fixed number of samples that ends with
// zero slope and starts with the slope the value already had, so that neither a change nor a
// change made again half-way puts a corner into the signal (a corner is what the ear hears as a
// click). Once there the value is the target itself, bit for bit.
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
        slope = perSample * (float) length;
        pos = 0;
    }

    bool moving() const noexcept { return pos < length; }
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
    float valueAt (int k) const noexcept
    {
        if (k >= length)
            return target;

        const auto p = (float) k / (float) length;
        const auto q = 1.0f - p;
        // Hermite basis: from at 0, target at 1, initial slope "slope", final slope 0
        return from + (target - from) * (p * p * (3.0f - 2.0f * p)) + slope * (p * q * q);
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
