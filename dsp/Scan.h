#pragma once

#include "dsp/Exact.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>

// Vector scans over one run of samples. Each gives the bits that the same scan done sample by
// sample gives: max/min with the std::max/std::min rule (a NaN sample is dropped, never kept).
namespace pelmdsp::scan
{
// std::max (acc, v) over v[0..n), as a running std::max would.
inline float runningMax (const float* v, int n, float acc) noexcept
{
    int i = 0;

    if (n >= 8)
    {
        auto lanes = simd::set1 (acc);
        for (; i + 4 <= n; i += 4)
            lanes = simd::max (simd::load (v + i), lanes);

        float l[4];
        simd::store (l, lanes);
        for (auto x : l)
            acc = std::max (acc, x);
    }

    for (; i < n; ++i)
        acc = std::max (acc, v[i]);

    return acc;
}

// The largest and smallest of v[0..n), starting from hi and lo, NaNs dropped.
inline void extremes (const float* v, int n, float& hi, float& lo) noexcept
{
    int i = 0;

    if (n >= 8)
    {
        auto h = simd::set1 (hi), l = simd::set1 (lo);
        for (; i + 4 <= n; i += 4)
        {
            const auto x = simd::load (v + i);
            h = simd::max (x, h);
            l = simd::min (x, l);
        }

        float lanes[4];
        simd::store (lanes, h);
        for (auto x : lanes)
            hi = std::max (hi, x);
        simd::store (lanes, l);
        for (auto x : lanes)
            lo = std::min (lo, x);
    }

    for (; i < n; ++i)
    {
        hi = std::max (hi, v[i]);
        lo = std::min (lo, v[i]);
    }
}

// The index of the first of v[0..n) whose magnitude is m (which one of them has).
inline int firstOfMagnitude (const float* v, int n, float m) noexcept
{
    int i = 0;
    const auto target = simd::set1 (m);
    for (; i + 4 <= n; i += 4)
        if (const auto mask = simd::laneMask (simd::equal (simd::abs (simd::load (v + i)), target)))
            return i + (mask & 1 ? 0 : mask & 2 ? 1 : mask & 4 ? 2 : 3);
    for (; i < n; ++i)
        if (exactlyEqual (std::abs (v[i]), m))
            return i;
    return 0;
}

// Whether n samples of each channel from start on are all exactly zero (either sign; a NaN is
// not silence); with any signal, most runs answer at their first samples. Eight at a time, since
// a silent input is read to its end.
inline bool silent (const float* const* channels, int numChannels, int start, int n) noexcept
{
    const auto zero = simd::set1 (0.0f);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* x = channels[c] + start;
        int i = 0;
        for (; i + 8 <= n; i += 8)
            if (simd::laneMask (
                    simd::bitAnd (simd::equal (simd::load (x + i), zero), simd::equal (simd::load (x + i + 4), zero)))
                != 0xf)
                return false;
        for (; i < n; ++i)
            if (x[i] != 0.0f)
                return false;
    }
    return true;
}

// The output peak per sample where the channels written are the input as it is (bypassed, or
// the key heard alone).
inline void peaks (const float* in0, const float* in1, int numChannels, int n, float* peak) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        auto p = simd::max (simd::abs (simd::load (in0 + i)), simd::set1 (0.0f));
        if (numChannels > 1)
            p = simd::max (simd::abs (simd::load (in1 + i)), p);
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = std::max (0.0f, std::abs (in0[i]));
        if (numChannels > 1)
            p = std::max (p, std::abs (in1[i]));
        peak[i] = p;
    }
}

// v[i] read as silence where it is not finite: what the filters and detectors take of a bad
// sample.
inline void zeroNonFinite (float* v, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        v[i] = std::isfinite (v[i]) ? v[i] : 0.0f;
}
} // namespace pelmdsp::scan
