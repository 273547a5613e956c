#pragma once

#include "dsp/OutputStage.h"

// The output stage in mid/side: the mid's gain g and the side's h shape the two channels as one
// matrix, left' = left (g + h) / 2 + right (g - h) / 2 and the mirror for right, which is the
// mid and the side each shaped and summed back, in one rounding per product. Equal gains leave
// the second term 0 and the channels as they are shaped linked; unit gains leave the input as
// it is, bit for bit. What one channel takes of the other, its partner, is given apart: the
// other channel's samples, or where one is not finite the last that was, so that a bad sample
// stays in its own channel (the bands, which are finite, take 0 for one that is not). Otherwise as shapeGliding(): both paths with their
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
void shapeMidSide (float* const* out, int n, const float* const (&partner)[2], const float* const (&wholeGain)[2],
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
        const float xf[2] = { partner[1][i], partner[0][i] };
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

inline simd::F4 finiteOrZero (simd::F4 x) noexcept
{
    return simd::select (simd::equal (x - x, simd::set1 (0.0f)), x, simd::set1 (0.0f));
}

// The matrix's two weights from the mid's and the side's gains.
inline void midSideWeights (simd::F4 gm, simd::F4 gs, simd::F4& own, simd::F4& other) noexcept
{
    own = simd::set1 (0.5f) * (gm + gs);
    other = simd::set1 (0.5f) * (gm - gs);
}
} // namespace detail

// At rest, bands off: the matrix on the input, then mix, output gain and clip, four samples at a
// time. Samples before `from` are left alone (a wider path has taken them).
inline void shapeMidSideWhole (float* const* out, int n, const float* const (&partner)[2], const float* midGain,
                               const float* sideGain, const Mix& mix, float* peak, int from = 0) noexcept
{
    int i = from;
    for (; i + 4 <= n; i += 4)
    {
        simd::F4 own, other;
        detail::midSideWeights (simd::load (midGain + i), simd::load (sideGain + i), own, other);
        const auto x0 = simd::load (out[0] + i), x1 = simd::load (out[1] + i);
        const auto y0 = outputStage (x0 * own + simd::load (partner[0] + i) * other, x0, mix);
        const auto y1 = outputStage (x1 * own + simd::load (partner[1] + i) * other, x1, mix);
        simd::store (out[0] + i, y0);
        simd::store (out[1] + i, y1);
        simd::store (peak + i, simd::max (simd::abs (y1), simd::abs (y0)));
    }
    for (; i < n; ++i)
    {
        const auto own = 0.5f * (midGain[i] + sideGain[i]), other = 0.5f * (midGain[i] - sideGain[i]);
        const auto x0 = out[0][i], x1 = out[1][i];
        const auto y0 = outputStage (x0 * own + partner[0][i] * other, x0, mix);
        const auto y1 = outputStage (x1 * own + partner[1][i] * other, x1, mix);
        out[0][i] = y0;
        out[1][i] = y1;
        peak[i] = std::max (std::abs (y1), std::abs (y0));
    }
}

// At rest in band mode: each band through the matrix, the dry side the bands' sum; from as above.
inline void shapeMidSideBands (float* const* out, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                               const float (&midGain)[kNumBands][crossover::kMaxRun],
                               const float (&sideGain)[kNumBands][crossover::kMaxRun], const Mix& mix, float* peak,
                               int from = 0) noexcept
{
    using detail::finiteOrZero;
    int i = from;
    for (; i + 4 <= n; i += 4)
    {
        auto wet0 = simd::set1 (0.0f), wet1 = wet0, dry0 = wet0, dry1 = wet0;
        for (int b = 0; b < kNumBands; ++b)
        {
            simd::F4 own, other;
            detail::midSideWeights (simd::load (midGain[b] + i), simd::load (sideGain[b] + i), own, other);
            const auto v0 = simd::load (band[b][0] + i), v1 = simd::load (band[b][1] + i);
            wet0 = wet0 + (v0 * own + finiteOrZero (v1) * other);
            wet1 = wet1 + (v1 * own + finiteOrZero (v0) * other);
            dry0 = dry0 + v0;
            dry1 = dry1 + v1;
        }
        const auto y0 = outputStage (wet0, dry0, mix), y1 = outputStage (wet1, dry1, mix);
        simd::store (out[0] + i, y0);
        simd::store (out[1] + i, y1);
        simd::store (peak + i, simd::max (simd::abs (y1), simd::abs (y0)));
    }
    for (; i < n; ++i)
    {
        float wet[2] {}, dry[2] {};
        for (int b = 0; b < kNumBands; ++b)
        {
            const auto own = 0.5f * (midGain[b][i] + sideGain[b][i]), other = 0.5f * (midGain[b][i] - sideGain[b][i]);
            const auto v0 = band[b][0][i], v1 = band[b][1][i];
            wet[0] = wet[0] + (v0 * own + detail::finiteOrZero (v1) * other);
            wet[1] = wet[1] + (v1 * own + detail::finiteOrZero (v0) * other);
            dry[0] = dry[0] + v0;
            dry[1] = dry[1] + v1;
        }
        const auto y0 = outputStage (wet[0], dry[0], mix), y1 = outputStage (wet[1], dry[1], mix);
        out[0][i] = y0;
        out[1][i] = y1;
        peak[i] = std::max (std::abs (y1), std::abs (y0));
    }
}

// Two channels in place, as mid and side: wholeGain the mid's and the side's gains (null while
// only the band path runs), band null while only the whole signal's path runs; partner[c] what
// channel c takes of the other.
inline void shapeMidSide (float* const* out, int n, const float* const (&partner)[2],
                          const float* const (&wholeGain)[2], const float (*band)[kNumBands][2][crossover::kMaxRun],
                          const float (&midGain)[kNumBands][crossover::kMaxRun],
                          const float (&sideGain)[kNumBands][crossover::kMaxRun], const Glides& g, float* peak) noexcept
{
    if (g.delta != nullptr)
        detail::shapeMidSide<true> (out, n, partner, wholeGain, band, midGain, sideGain, g, peak);
    else
        detail::shapeMidSide<false> (out, n, partner, wholeGain, band, midGain, sideGain, g, peak);
}
} // namespace pelmdsp::output
