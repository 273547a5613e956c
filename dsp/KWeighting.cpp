#include "dsp/KWeighting.h"

#include "dsp/Cpu.h"
#include "dsp/Simd.h"

#include <algorithm>

#if PELM_AVX2_PATH
 #include <immintrin.h>
#endif

namespace pelmdsp::kweighting
{
Stage stageOf (double b0, double b1, double b2, double a1, double a2) noexcept
{
    // N(z) D(-z) over D(z) D(-z) = 1 + (2 a2 - a1^2) z^-2 + a2^2 z^-4
    const double g[5] = { b0, b1 - a1 * b0, b2 - a1 * b1 + a2 * b0, a2 * b1 - a1 * b2, a2 * b2 };
    Stage s;
    for (int j = 0; j < 5; ++j)
        s.g[j] = (float) g[j];
    s.c2 = (float) (2.0 * a2 - a1 * a1);
    s.c4 = (float) (a2 * a2);
    return s;
}

HighPass highPassOf (double a1, double a2) noexcept
{
    return { (float) a1, (float) a2, (float) (2.0 * a2 - a1 * a1), (float) (a2 * a2) };
}

namespace
{
using namespace simd;

// One sample of a stage: its inputs now and one to four back, its outputs two and four back.
PELM_ALWAYS_INLINE F4 step (const Stage& s, F4 v0, F4 v1, F4 v2, F4 v3, F4 v4, F4 o2, F4 o4) noexcept
{
    const auto ff = (((set1 (s.g[0]) * v0 + set1 (s.g[1]) * v1) + set1 (s.g[2]) * v2) + set1 (s.g[3]) * v3)
                  + set1 (s.g[4]) * v4;
    return (ff - set1 (s.c4) * o4) - set1 (s.c2) * o2;
}

// The high-pass's second differences now and one and two back, from its inputs now and one to
// four back, and one sample of it.
PELM_ALWAYS_INLINE F4 secondDifference (F4 v0, F4 v1, F4 v2) noexcept
{
    return (v0 - v1) - (v1 - v2);
}
PELM_ALWAYS_INLINE F4 highPassStep (const HighPass& h, F4 u0, F4 u1, F4 u2, F4 o2, F4 o4) noexcept
{
    const auto ff = (u0 - set1 (h.a1) * u1) + set1 (h.a2) * u2;
    return (ff - set1 (h.c4) * o4) - set1 (h.c2) * o2;
}

// One sample through both stages, the state's histories moving on by one.
PELM_ALWAYS_INLINE void oneSample (const float (*x)[4], int i, bool odd, const Stage& shelf, const HighPass& highPass,
                                   State& st) noexcept
{
    const auto y = step (shelf, load (x[i]), load (x[i - 1]), load (x[i - 2]), load (x[i - 3]), load (x[i - 4]),
                         load (st.y[2]), load (st.y[0]));
    const auto y1 = load (st.y[3]), y2 = load (st.y[2]), y3 = load (st.y[1]), y4 = load (st.y[0]);
    const auto z = highPassStep (highPass, secondDifference (y, y1, y2), secondDifference (y1, y2, y3),
                                 secondDifference (y2, y3, y4), load (st.z[2]), load (st.z[0]));
    for (int k = 0; k < 3; ++k)
    {
        store (st.y[k], load (st.y[k + 1]));
        store (st.z[k], load (st.z[k + 1]));
    }
    store (st.y[3], y);
    store (st.z[3], z);
    auto* sum = st.sums[odd ? 1 : 0];
    store (sum, load (sum) + z * z);
}

void keepInputs (const float (*x)[4], int n, State& st) noexcept
{
    for (int k = 0; k < 4; ++k)
        store (st.x[k], load (x[n - 4 + k]));
}
} // namespace

void weigh (const float (*x)[4], int n, bool odd, const Stage& shelf, const HighPass& highPass, State& state) noexcept
{
    // the histories in registers, sample by sample: the recursions of neighbouring samples
    // overlap, as they read outputs two and four back
    F4 y4 = load (state.y[0]), y3 = load (state.y[1]), y2 = load (state.y[2]), y1 = load (state.y[3]);
    F4 z4 = load (state.z[0]), z3 = load (state.z[1]), z2 = load (state.z[2]), z1 = load (state.z[3]);
    F4 even = load (state.sums[0]), later = load (state.sums[1]);
    F4 u1 = secondDifference (y1, y2, y3), u2 = secondDifference (y2, y3, y4);
    const auto sample = [&] (int i, F4& sum) {
        const auto y = step (shelf, load (x[i]), load (x[i - 1]), load (x[i - 2]), load (x[i - 3]), load (x[i - 4]), y2,
                             y4);
        const auto u = secondDifference (y, y1, y2);
        const auto z = highPassStep (highPass, u, u1, u2, z2, z4);
        u2 = u1;
        u1 = u;
        y4 = y3;
        y3 = y2;
        y2 = y1;
        y1 = y;
        z4 = z3;
        z3 = z2;
        z2 = z1;
        z1 = z;
        sum = sum + z * z;
    };
    int i = 0;
    if (odd && n > 0)
        sample (i++, later);
    for (; i + 2 <= n; i += 2)
    {
        sample (i, even);
        sample (i + 1, later);
    }
    if (i < n)
        sample (i, even);

    store (state.y[0], y4);
    store (state.y[1], y3);
    store (state.y[2], y2);
    store (state.y[3], y1);
    store (state.z[0], z4);
    store (state.z[1], z3);
    store (state.z[2], z2);
    store (state.z[3], z1);
    store (state.sums[0], even);
    store (state.sums[1], later);
    keepInputs (x, n, state);
}

#if PELM_AVX2_PATH
namespace
{
PELM_AVX2_INLINE __m256 pairOf (const float* low, const float* high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_load_ps (low)), _mm_load_ps (high), 1);
}
} // namespace

PELM_AVX2 void weighWide (const float (*x)[4], int n, bool odd, const Stage& shelf, const HighPass& highPass,
                          State& state) noexcept
{
    // a sample at an odd position first, so that pairs begin at even ones
    int i = 0;
    if (odd && n > 0)
        oneSample (x, i++, true, shelf, highPass, state);

    if (i + 2 <= n)
    {
        // pairs of samples, the earlier in the low half: Y1 holds the outputs two and one back
        // (of each sample of the pair, those two back), Y2 four and three back, S one back and now
        auto y1 = pairOf (state.y[2], state.y[3]), y2 = pairOf (state.y[0], state.y[1]);
        // U2: the second differences two and one back (of the pair's first sample, and so on)
        F4 back[4];
        for (int k = 0; k < 4; ++k)
            back[k] = load (state.y[k]);
        alignas (16) float early[2][4];
        store (early[0], secondDifference (back[2], back[1], back[0]));
        store (early[1], secondDifference (back[3], back[2], back[1]));
        auto u2 = pairOf (early[0], early[1]);
        auto z1 = pairOf (state.z[2], state.z[3]), z2 = pairOf (state.z[0], state.z[1]);
        auto sums = pairOf (state.sums[0], state.sums[1]);
        const __m256 g[5] = { _mm256_set1_ps (shelf.g[0]), _mm256_set1_ps (shelf.g[1]), _mm256_set1_ps (shelf.g[2]),
                              _mm256_set1_ps (shelf.g[3]), _mm256_set1_ps (shelf.g[4]) };
        const auto ha1 = _mm256_set1_ps (highPass.a1), ha2 = _mm256_set1_ps (highPass.a2);
        const auto c2 = _mm256_set1_ps (shelf.c2), c4 = _mm256_set1_ps (shelf.c4);
        const auto d2 = _mm256_set1_ps (highPass.c2), d4 = _mm256_set1_ps (highPass.c4);

        for (; i + 2 <= n; i += 2)
        {
            const auto* at = x[i];
            const auto x0 = _mm256_loadu_ps (at), x1 = _mm256_loadu_ps (at - 4), x2 = _mm256_loadu_ps (at - 8);
            const auto x3 = _mm256_loadu_ps (at - 12), x4 = _mm256_loadu_ps (at - 16);
            auto ff = _mm256_add_ps (_mm256_mul_ps (g[0], x0), _mm256_mul_ps (g[1], x1));
            ff = _mm256_add_ps (_mm256_add_ps (ff, _mm256_mul_ps (g[2], x2)), _mm256_mul_ps (g[3], x3));
            ff = _mm256_add_ps (ff, _mm256_mul_ps (g[4], x4));
            const auto y = _mm256_sub_ps (_mm256_sub_ps (ff, _mm256_mul_ps (c4, y2)), _mm256_mul_ps (c2, y1));

            // the outputs one back and now, their second differences, and those one back
            const auto now = _mm256_permute2f128_ps (y1, y, 0x21);
            const auto u = _mm256_sub_ps (_mm256_sub_ps (y, now), _mm256_sub_ps (now, y1));
            const auto u1 = _mm256_permute2f128_ps (u2, u, 0x21);
            const auto fz = _mm256_add_ps (_mm256_sub_ps (u, _mm256_mul_ps (ha1, u1)), _mm256_mul_ps (ha2, u2));
            const auto z = _mm256_sub_ps (_mm256_sub_ps (fz, _mm256_mul_ps (d4, z2)), _mm256_mul_ps (d2, z1));
            sums = _mm256_add_ps (sums, _mm256_mul_ps (z, z));

            y2 = y1;
            y1 = y;
            u2 = u;
            z2 = z1;
            z1 = z;
        }

        _mm_store_ps (state.y[0], _mm256_castps256_ps128 (y2));
        _mm_store_ps (state.y[1], _mm256_extractf128_ps (y2, 1));
        _mm_store_ps (state.y[2], _mm256_castps256_ps128 (y1));
        _mm_store_ps (state.y[3], _mm256_extractf128_ps (y1, 1));
        _mm_store_ps (state.z[0], _mm256_castps256_ps128 (z2));
        _mm_store_ps (state.z[1], _mm256_extractf128_ps (z2, 1));
        _mm_store_ps (state.z[2], _mm256_castps256_ps128 (z1));
        _mm_store_ps (state.z[3], _mm256_extractf128_ps (z1, 1));
        _mm_store_ps (state.sums[0], _mm256_castps256_ps128 (sums));
        _mm_store_ps (state.sums[1], _mm256_extractf128_ps (sums, 1));
    }

    if (i < n)
        oneSample (x, i, false, shelf, highPass, state);
    keepInputs (x, n, state);
}
#else
void weighWide (const float (*x)[4], int n, bool odd, const Stage& shelf, const HighPass& highPass, State& state) noexcept
{
    weigh (x, n, odd, shelf, highPass, state);
}
#endif
} // namespace pelmdsp::kweighting
