#pragma once

#include "dsp/OutputStage.h"

// The output stage in mid/side: the mid's gain g and the side's h shape the two channels as one
// matrix, left' = left (g + h) / 2 + right (g - h) / 2 and the mirror for right, which is the
// mid and the side each shaped and summed back, in one rounding per product. Equal gains leave
// the second term 0 and the channels as they are shaped linked; unit gains leave the input as
// it is, bit for bit. What one channel takes of the other is 0 where that one is not finite, so
// that a bad sample stays in its own channel. Otherwise as shapeGliding(): both paths with their
// dry sides, the output gain, the clip, delta, solo and bypass, per sample.
namespace pelmdsp::output
{
namespace detail
{
inline float finiteOrZero (float x) noexcept
{
    return x - x == 0.0f ? x : 0.0f;
}

template <bool listening>
void shapeMidSide (float* const* out, int n, const float* const (&wholeGain)[2],
                   const float (*band)[kNumBands][2][crossover::kMaxRun],
                   const float (&midGain)[kNumBands][crossover::kMaxRun],
                   const float (&sideGain)[kNumBands][crossover::kMaxRun], const Glides& g, float* peak) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto m = g.wet[i], w = g.bands[i];
        float s[kNumBands] = { 1.0f, 1.0f, 1.0f };
        if (listening && g.solo != nullptr)
            for (int b = 0; b < kNumBands; ++b)
                s[b] = g.solo[b][i];

        const float x[2] = { out[0][i], out[1][i] };
        const float xf[2] = { finiteOrZero (x[0]), finiteOrZero (x[1]) };
        float wetWhole[2] {}, wetBands[2] {}, dryBands[2] {};

        if (wholeGain[0] != nullptr)
        {
            const auto gm = wholeGain[0][i], gs = wholeGain[1][i];
            const auto own = 0.5f * (gm + gs), other = 0.5f * (gm - gs);
            wetWhole[0] = x[0] * own + xf[1] * other;
            wetWhole[1] = x[1] * own + xf[0] * other;
        }

        if (band != nullptr)
        {
            for (int b = 0; b < kNumBands; ++b)
            {
                const auto gm = midGain[b][i], gs = sideGain[b][i];
                const auto own = 0.5f * (gm + gs), other = 0.5f * (gm - gs);
                auto v0 = (*band)[b][0][i], v1 = (*band)[b][1][i];
                if constexpr (listening)
                {
                    v0 *= s[b];
                    v1 *= s[b];
                }
                wetBands[0] += v0 * own + finiteOrZero (v1) * other;
                wetBands[1] += v1 * own + finiteOrZero (v0) * other;
                dryBands[0] += v0;
                dryBands[1] += v1;
            }
        }

        auto p = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            auto y = 0.0f, difference = 0.0f;
            if (wholeGain[0] != nullptr)
            {
                y += (1.0f - w) * (m * wetWhole[c] + (1.0f - m) * x[c]);
                if constexpr (listening)
                    difference += (1.0f - w) * (m * (wetWhole[c] - x[c]));
            }
            if (band != nullptr)
            {
                y += w * (m * wetBands[c] + (1.0f - m) * dryBands[c]);
                if constexpr (listening)
                    difference += w * (m * (wetBands[c] - dryBands[c]));
            }

            y *= g.gain[i];
            y = towards (y, softClip (y), g.clip[i]);
            if constexpr (listening)
                y += g.delta[i] * (difference * g.gain[i] - y);
            y += g.bypass[i] * (x[c] - y);

            out[c][i] = y;
            p = std::max (p, std::abs (y));
        }
        peak[i] = p;
    }
}
} // namespace detail

// Two channels in place, as mid and side: wholeGain the mid's and the side's gains (null while
// only the band path runs), band null while only the whole signal's path runs.
inline void shapeMidSide (float* const* out, int n, const float* const (&wholeGain)[2],
                          const float (*band)[kNumBands][2][crossover::kMaxRun],
                          const float (&midGain)[kNumBands][crossover::kMaxRun],
                          const float (&sideGain)[kNumBands][crossover::kMaxRun], const Glides& g, float* peak) noexcept
{
    if (g.delta != nullptr)
        detail::shapeMidSide<true> (out, n, wholeGain, band, midGain, sideGain, g, peak);
    else
        detail::shapeMidSide<false> (out, n, wholeGain, band, midGain, sideGain, g, peak);
}
} // namespace pelmdsp::output
