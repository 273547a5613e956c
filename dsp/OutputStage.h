#pragma once

#include "dsp/Crossover.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <cmath>

// The output stage: the dry/wet mix, the output gain and the soft clip, over runs of samples.
namespace pelmdsp::output
{
// The soft clipper leaves everything up to the knee alone and bends what lies above it towards
// full scale along a tanh over kClipRange.
inline constexpr float kClipKnee = 0.7f, kClipRange = 0.3f;
// It approaches 1.0 without reaching it; single-precision tanh rounds to 1 for large inputs,
// so the result is held just below full scale.
inline constexpr float kClipCeiling = 0.99999994f;

inline float softClip (float y) noexcept
{
    const auto mag = std::abs (y);

    if (! (mag > kClipKnee))
        return y;

    const auto shaped = std::min (kClipKnee + kClipRange * std::tanh ((mag - kClipKnee) / kClipRange), kClipCeiling);
    return y < 0.0f ? -shaped : shaped;
}

using simd::F4;

struct Mix
{
    float wet, dry, gain;
    bool clip;
};

// The output stage of one channel for four samples: mix, output gain, soft clip.
inline F4 outputStage (F4 wet, F4 dry, const Mix& mix) noexcept
{
    auto y = (simd::set1 (mix.wet) * wet + simd::set1 (mix.dry) * dry) * simd::set1 (mix.gain);

    if (mix.clip)
    {
        const auto over = simd::greaterThan (simd::abs (y), simd::set1 (kClipKnee));

        // the curve is rare enough above the knee to take it lane by lane
        if (simd::anyLane (over))
        {
            float lanes[4];
            simd::store (lanes, y);
            for (auto& v : lanes)
                v = softClip (v);
            y = simd::load (lanes);
        }
    }

    return y;
}

inline float outputStage (float wet, float dry, const Mix& mix) noexcept
{
    const auto y = (mix.wet * wet + mix.dry * dry) * mix.gain;
    return mix.clip ? softClip (y) : y;
}

// Bands off: wet = in g, dry = in.
inline void shapeWhole (float* const* out, int numChannels, int n, const float* gain, const Mix& mix, float* peak) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto g = simd::load (gain + i);
        auto p = simd::set1 (0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = simd::load (out[c] + i);
            const auto y = outputStage (x * g, x, mix);
            simd::store (out[c] + i, y);
            p = simd::max (simd::abs (y), p);
        }
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = out[c][i];
            const auto y = outputStage (x * gain[i], x, mix);
            out[c][i] = y;
            p = std::max (p, std::abs (y));
        }
        peak[i] = p;
    }
}

// Band mode: wet = low g0 + mid g1 + high g2; the dry side is the unshaped band sum, which
// carries the same all-pass phase turn. Samples before `from` are left alone (a wider path has
// taken them).
inline void shapeBands (float* const* out, int numChannels, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                        const float (&gain)[kNumBands][crossover::kMaxRun], const Mix& mix, float* peak,
                        int from = 0) noexcept
{
    int i = from;
    for (; i + 4 <= n; i += 4)
    {
        const auto g0 = simd::load (gain[0] + i), g1 = simd::load (gain[1] + i), g2 = simd::load (gain[2] + i);
        auto p = simd::set1 (0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto b0 = simd::load (band[0][c] + i), b1 = simd::load (band[1][c] + i),
                       b2 = simd::load (band[2][c] + i);
            const auto y = outputStage (b0 * g0 + b1 * g1 + b2 * g2, b0 + b1 + b2, mix);
            simd::store (out[c] + i, y);
            p = simd::max (simd::abs (y), p);
        }
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const auto b0 = band[0][c][i], b1 = band[1][c][i], b2 = band[2][c][i];
            const auto y = outputStage (b0 * gain[0][i] + b1 * gain[1][i] + b2 * gain[2][i], b0 + b1 + b2, mix);
            out[c][i] = y;
            p = std::max (p, std::abs (y));
        }
        peak[i] = p;
    }
}

// Settings on their way, per sample: the wet share, the output gain, and the weights of the band
// path (against the whole-signal one), of the clipped signal and of the dry input. While the user
// listens to what the shaping does, also delta's weight and each band's solo weight (null
// otherwise; solo is null too while every band plays in full).
struct Glides
{
    const float *wet, *gain, *bands, *clip, *bypass;
    const float* delta = nullptr;
    const float* const* solo = nullptr;
};

namespace detail
{
template <bool listening>
void shapeGliding (float* const* out, int numChannels, int n, const float* wholeGain,
                   const float (*band)[kNumBands][2][crossover::kMaxRun],
                   const float (&bandGain)[kNumBands][crossover::kMaxRun], const Glides& g, float* peak) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const auto m = g.wet[i], w = g.bands[i];
        float s0 = 1.0f, s1 = 1.0f, s2 = 1.0f;
        if (listening && g.solo != nullptr)
        {
            s0 = g.solo[0][i];
            s1 = g.solo[1][i];
            s2 = g.solo[2][i];
        }
        auto p = 0.0f;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = out[c][i];
            auto y = 0.0f, difference = 0.0f;

            if (wholeGain != nullptr)
            {
                const auto wet = x * wholeGain[i];
                y += (1.0f - w) * (m * wet + (1.0f - m) * x);
                if constexpr (listening)
                    difference += (1.0f - w) * (m * (wet - x));
            }

            if (band != nullptr)
            {
                auto b0 = (*band)[0][c][i], b1 = (*band)[1][c][i], b2 = (*band)[2][c][i];
                if constexpr (listening)
                {
                    b0 *= s0;
                    b1 *= s1;
                    b2 *= s2;
                }
                const auto wetBands = b0 * bandGain[0][i] + b1 * bandGain[1][i] + b2 * bandGain[2][i];
                const auto dryBands = b0 + b1 + b2;
                y += w * (m * wetBands + (1.0f - m) * dryBands);
                if constexpr (listening)
                    difference += w * (m * (wetBands - dryBands));
            }

            y *= g.gain[i];
            y = towards (y, softClip (y), g.clip[i]);
            if constexpr (listening)
                y += g.delta[i] * (difference * g.gain[i] - y);
            y += g.bypass[i] * (x - y);

            out[c][i] = y;
            p = std::max (p, std::abs (y));
        }

        peak[i] = p;
    }
}
} // namespace detail

// The output while settings glide, in place: both paths mixed with their dry sides and
// crossfaded, the output gain, the clipped and unclipped signals crossfaded, and the result
// crossfaded with the input. wholeGain is null while only the band path runs, band while only
// the whole-signal path runs. With delta's weights given: delta (the wet signal less the dry one,
// after the mix's wet share and the output gain, never clipped) crossfaded with that output, and
// in band mode each band weighted by its solo weight on both the wet and the dry side.
inline void shapeGliding (float* const* out, int numChannels, int n, const float* wholeGain,
                          const float (*band)[kNumBands][2][crossover::kMaxRun],
                          const float (&bandGain)[kNumBands][crossover::kMaxRun], const Glides& g, float* peak) noexcept
{
    if (g.delta != nullptr)
        detail::shapeGliding<true> (out, numChannels, n, wholeGain, band, bandGain, g, peak);
    else
        detail::shapeGliding<false> (out, numChannels, n, wholeGain, band, bandGain, g, peak);
}
} // namespace pelmdsp::output
