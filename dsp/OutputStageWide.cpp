/*
 * Turns gains in dB into linear factors and applies them to one or two channels, eight samples at
 * a time, writing the result to out and the louder channel's level to peak. The shape functions
 * build a wet and a dry vector, from the whole signal or its bands, with plain or mid/side gains,
 * and hand both to outputStage8(), which mixes, scales and clips. Nothing is kept between calls.
 * Samples after the last full eight go to the four-lane code. Multiplies and adds stay separate
 * and in a fixed order: fusing or regrouping them would round differently and break bit equality
 * with that path.
 */
#include "dsp/OutputStageWide.h"

#include "dsp/Cpu.h"
#include "dsp/FastMath.h"

#include <cassert>

#if PELM_AVX2_PATH
 #include <immintrin.h>
#endif

namespace pelmdsp::output::wide
{
#if PELM_AVX2_PATH
namespace
{
PELM_AVX2_INLINE __m256 splat8 (const simd::Splat& k) noexcept
{
    return _mm256_set1_ps (k.v[0]);
}

// shaper::gainsFromDb() of eight gains in dB
PELM_AVX2_INLINE __m256 gainsFromDb8 (__m256 db) noexcept
{
    using namespace shaper::constants;
    // Operand order matters: max returns its second operand when db is NaN, so y becomes the lower
    // limit and no NaN reaches the integer conversion. The limits also keep n + 127 inside the
    // float's exponent field.
    const auto y = _mm256_min_ps (_mm256_max_ps (_mm256_div_ps (db, splat8 (kTwenty)), splat8 (kMinusExpLimit)),
                                  splat8 (kExpLimit));
    // Splits 10^y into 2^n times 10^r, n being the nearest integer, so that r stays within about
    // 0.15 of zero, where a short polynomial will do. For 6 dB, y = 0.3, n = round (0.997) = 1 and
    // r = 0.3 - 0.30103 = -0.00103.
    const auto n = _mm256_cvtps_epi32 (_mm256_mul_ps (y, splat8 (kLog2Of10)));
    const auto nf = _mm256_cvtepi32_ps (n);
    // log10 (2) comes off in two parts, the large one first, so that rounding in the product does
    // not eat the low bits of r.
    const auto r = _mm256_sub_ps (_mm256_sub_ps (y, _mm256_mul_ps (nf, splat8 (kLog10Of2Hi))),
                                  _mm256_mul_ps (nf, splat8 (kLog10Of2Lo)));

    // 10^r by Horner's rule, highest power first; r = -0.00103 gives about 0.9976.
    auto p = _mm256_add_ps (_mm256_mul_ps (r, splat8 (kExp7)), splat8 (kExp6));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), splat8 (kExp5));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), splat8 (kExp4));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), splat8 (kExp3));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), splat8 (kExp2));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), splat8 (kExp1));
    p = _mm256_add_ps (_mm256_mul_ps (p, r), splat8 (kOne));

    // Builds 2^n directly in the exponent bits: n = 1 gives 128 << 23, which is 2.0f, so 6 dB ends
    // as 2 * 0.9976 = 1.995.
    const auto scale = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (n, _mm256_set1_epi32 (127)), 23));
    // At or below the floor the mask is zero and the gain exactly 0; a NaN fails the ordered
    // compare and gives 0 too.
    return _mm256_and_ps (_mm256_cmp_ps (db, splat8 (kFloorDb), _CMP_GT_OS), _mm256_mul_ps (p, scale));
}

PELM_AVX2_INLINE __m256 abs8 (__m256 a) noexcept
{
    return _mm256_and_ps (a, _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff)));
}

// x where it is finite, 0 where it is not: the other channel's band as a channel takes it
PELM_AVX2_INLINE __m256 finite (__m256 x) noexcept
{
    // x - x is 0 for a finite x but NaN for an infinity or a NaN, which fails the compare and
    // clears the lane.
    return _mm256_and_ps (_mm256_cmp_ps (_mm256_sub_ps (x, x), _mm256_setzero_ps(), _CMP_EQ_OQ), x);
}

// outputStage() of eight samples of one channel
PELM_AVX2_INLINE __m256 outputStage8 (__m256 wet, __m256 dry, const Mix& mix) noexcept
{
    auto y = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (mix.wet), wet),
                                           _mm256_mul_ps (_mm256_set1_ps (mix.dry), dry)),
                            _mm256_set1_ps (mix.gain));

    // One lane above the knee sends all eight through softClip().
    if (mix.clip && _mm256_movemask_ps (_mm256_cmp_ps (abs8 (y), _mm256_set1_ps (kClipKnee), _CMP_GT_OS)) != 0)
    {
        // the curve is rare enough above the knee to take it lane by lane
        alignas (32) float lanes[8];
        // The aligned store and load fault unless lanes lies on a 32-byte boundary.
        _mm256_store_ps (lanes, y);
        for (auto& v : lanes)
            v = softClip (v);
        y = _mm256_load_ps (lanes);
    }

    return y;
}
} // namespace

PELM_AVX2 void gainsFromDb (const float* db, float* gain, int n) noexcept
{
    assert (cpu::hasAvx2());
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (gain + i, gainsFromDb8 (_mm256_loadu_ps (db + i)));
    // The tail goes in whole fours: n = 13 takes 0 to 7 above, then groups at 8 and 12, touching
    // elements up to 15.
    for (; i < n; i += 4)
        simd::store (gain + i, shaper::gainsFromDb (simd::load (db + i)));
}

PELM_AVX2 void shapeWhole (float* const* out, int numChannels, int n, const float* gain, const Mix& mix,
                           float* peak) noexcept
{
    assert (cpu::hasAvx2());
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto g = _mm256_loadu_ps (gain + i);
        auto p = _mm256_setzero_ps();
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = _mm256_loadu_ps (out[c] + i);
            const auto y = outputStage8 (_mm256_mul_ps (x, g), x, mix);
            _mm256_storeu_ps (out[c] + i, y);
            // With p as the second operand, a NaN in y leaves the peak found so far.
            p = _mm256_max_ps (abs8 (y), p);
        }
        _mm256_storeu_ps (peak + i, p);
    }

    if (i < n)
    {
        // The pointers move on to the first sample left; a mono caller's out[1] is not read.
        float* const rest[2] = { out[0] + i, numChannels > 1 ? out[1] + i : nullptr };
        output::shapeWhole (rest, numChannels, n - i, gain + i, mix, peak + i);
    }
}

PELM_AVX2 void shapeBands (float* const* out, int numChannels, int n,
                           const float (&band)[kNumBands][2][crossover::kMaxRun],
                           const float (&gain)[kNumBands][crossover::kMaxRun], const Mix& mix, float* peak) noexcept
{
    assert (cpu::hasAvx2() && n >= 0 && n <= crossover::kMaxRun);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto g0 = _mm256_loadu_ps (gain[0] + i), g1 = _mm256_loadu_ps (gain[1] + i),
                   g2 = _mm256_loadu_ps (gain[2] + i);
        auto p = _mm256_setzero_ps();
        for (int c = 0; c < numChannels; ++c)
        {
            const auto b0 = _mm256_loadu_ps (band[0][c] + i), b1 = _mm256_loadu_ps (band[1][c] + i),
                       b2 = _mm256_loadu_ps (band[2][c] + i);
            const auto wet = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (b0, g0), _mm256_mul_ps (b1, g1)),
                                            _mm256_mul_ps (b2, g2));
            // The dry signal is the sum of the bands, not the old content of out, so it has been
            // through the same split as the wet.
            const auto y = outputStage8 (wet, _mm256_add_ps (_mm256_add_ps (b0, b1), b2), mix);
            _mm256_storeu_ps (out[c] + i, y);
            p = _mm256_max_ps (abs8 (y), p);
        }
        _mm256_storeu_ps (peak + i, p);
    }

    // the last samples as the four-lane path takes them
    output::shapeBands (out, numChannels, n, band, gain, mix, peak, i);
}

PELM_AVX2 void shapeMidSideWhole (float* const* out, int n, const float* const (&partner)[2], const float* midGain,
                                  const float* sideGain, const Mix& mix, float* peak) noexcept
{
    assert (cpu::hasAvx2());
    const auto half = _mm256_set1_ps (0.5f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const auto gm = _mm256_loadu_ps (midGain + i), gs = _mm256_loadu_ps (sideGain + i);
        // Mid/side gains folded into left/right form: with gm = 1 and gs = 0.5, own = 0.75 and
        // other = 0.25, so left 1, right 0 gives 0.75 and 0.25. Equal gains make other 0.
        const auto own = _mm256_mul_ps (half, _mm256_add_ps (gm, gs)),
                   other = _mm256_mul_ps (half, _mm256_sub_ps (gm, gs));
        const auto x0 = _mm256_loadu_ps (out[0] + i), x1 = _mm256_loadu_ps (out[1] + i);
        const auto y0 = outputStage8 (_mm256_add_ps (_mm256_mul_ps (x0, own),
                                                     _mm256_mul_ps (_mm256_loadu_ps (partner[0] + i), other)),
                                      x0, mix);
        const auto y1 = outputStage8 (_mm256_add_ps (_mm256_mul_ps (x1, own),
                                                     _mm256_mul_ps (_mm256_loadu_ps (partner[1] + i), other)),
                                      x1, mix);
        // Both channels are computed before either is stored, so in this loop partner may point
        // into out.
        _mm256_storeu_ps (out[0] + i, y0);
        _mm256_storeu_ps (out[1] + i, y1);
        _mm256_storeu_ps (peak + i, _mm256_max_ps (abs8 (y1), abs8 (y0)));
    }
    output::shapeMidSideWhole (out, n, partner, midGain, sideGain, mix, peak, i);
}

PELM_AVX2 void shapeMidSideBands (float* const* out, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                                  const float (&midGain)[kNumBands][crossover::kMaxRun],
                                  const float (&sideGain)[kNumBands][crossover::kMaxRun], const Mix& mix,
                                  float* peak) noexcept
{
    assert (cpu::hasAvx2() && n >= 0 && n <= crossover::kMaxRun);
    const auto half = _mm256_set1_ps (0.5f), zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        auto wet0 = zero, wet1 = zero, dry0 = zero, dry1 = zero;
        for (int b = 0; b < kNumBands; ++b)
        {
            const auto gm = _mm256_loadu_ps (midGain[b] + i), gs = _mm256_loadu_ps (sideGain[b] + i);
            const auto own = _mm256_mul_ps (half, _mm256_add_ps (gm, gs));
            const auto other = _mm256_mul_ps (half, _mm256_sub_ps (gm, gs));
            const auto v0 = _mm256_loadu_ps (band[b][0] + i), v1 = _mm256_loadu_ps (band[b][1] + i);
            // Only the other channel's band is screened: an infinity or NaN times 0 is still NaN,
            // so even with equal gains one broken channel would spoil both.
            wet0 = _mm256_add_ps (wet0, _mm256_add_ps (_mm256_mul_ps (v0, own), _mm256_mul_ps (finite (v1), other)));
            wet1 = _mm256_add_ps (wet1, _mm256_add_ps (_mm256_mul_ps (v1, own), _mm256_mul_ps (finite (v0), other)));
            dry0 = _mm256_add_ps (dry0, v0);
            dry1 = _mm256_add_ps (dry1, v1);
        }
        const auto y0 = outputStage8 (wet0, dry0, mix), y1 = outputStage8 (wet1, dry1, mix);
        _mm256_storeu_ps (out[0] + i, y0);
        _mm256_storeu_ps (out[1] + i, y1);
        _mm256_storeu_ps (peak + i, _mm256_max_ps (abs8 (y1), abs8 (y0)));
    }
    // The band arrays are passed by reference at full size and cannot be moved on like pointers,
    // so i tells where to resume: 16 for n = 20.
    output::shapeMidSideBands (out, n, band, midGain, sideGain, mix, peak, i);
}
#endif
} // namespace pelmdsp::output::wide
