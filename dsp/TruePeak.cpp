#include "dsp/TruePeak.h"

#include "dsp/Basics.h"
#include "dsp/Cpu.h"
#include "dsp/Simd.h"
#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>
#include <limits>

#if PELM_AVX2_PATH
 #include <immintrin.h>
#endif

namespace pelmdsp::truepeak
{
namespace
{
// the most a point can exceed the largest magnitude of the samples it is read from
constexpr float boundOfTaps() noexcept
{
    float most = 0.0f;
    for (const auto& phase : kPhase)
    {
        float sum = 0.0f;
        for (const auto t : phase)
            sum += t < 0.0f ? -t : t;
        most = sum > most ? sum : most;
    }
    return most * 1.001f;
}
constexpr float kTapsBound = boundOfTaps();

// The half-sample phase is symmetric and the other two are each other's mirror, so each point
// reads the sums (and the two outer phases the differences) of the samples t and kTaps - 1 - t
// places back: for the outer two, the half sum and half difference of their taps, whose
// results S and D give the larger magnitude of the two as |S| + |D|.
constexpr int kHalf = kTaps / 2;
static_assert (kTaps % 2 == 0, "the taps pair up");
struct Folded
{
    float even[kHalf], odd[kHalf], middle[kHalf];
};
constexpr Folded fold() noexcept
{
    Folded f {};
    for (int t = 0; t < kHalf; ++t)
    {
        f.even[t] = 0.5f * (kPhase[0][t] + kPhase[0][kTaps - 1 - t]);
        f.odd[t] = 0.5f * (kPhase[0][t] - kPhase[0][kTaps - 1 - t]);
        f.middle[t] = kPhase[1][t];
    }
    return f;
}
constexpr Folded kFolded = fold();

// what the folding takes for granted of the tap table
constexpr bool mirrored() noexcept
{
    for (int t = 0; t < kTaps; ++t)
        if (kPhase[1][t] != kPhase[1][kTaps - 1 - t] || kPhase[2][t] != kPhase[0][kTaps - 1 - t])
            return false;
    return true;
}
static_assert (mirrored(), "the half-sample phase is symmetric and the outer two mirror each other");
} // namespace

float tapsBound() noexcept
{
    return kTapsBound;
}

void peaks (const float* x, int n, float* need) noexcept
{
    assert (n <= kMaxRun);
    // tap by tap over the run (loops a compiler vectorises), each point summed in tap order
    alignas (16) float s[kMaxRun], d[kMaxRun], m[kMaxRun];
    std::fill (s, s + n, 0.0f);
    std::fill (d, d + n, 0.0f);
    std::fill (m, m + n, 0.0f);
    for (int t = 0; t < kHalf; ++t)
    {
        const auto* near = x - t;
        const auto* far = x - (kTaps - 1 - t);
        const auto even = kFolded.even[t], odd = kFolded.odd[t], middle = kFolded.middle[t];
        for (int i = 0; i < n; ++i)
        {
            const auto sum = near[i] + far[i], difference = near[i] - far[i];
            s[i] = s[i] + even * sum;
            d[i] = d[i] + odd * difference;
            m[i] = m[i] + middle * sum;
        }
    }
    // (a sample near the largest float overflows the sums to a NaN: the maxima take the other
    // side then, as the AVX2 ones do, so that the sample itself still counts)
    const auto* point = x - kPointBack;
    const auto largerOf = [] (float a, float b) { return a > b ? a : b; };
    for (int i = 0; i < n; ++i)
    {
        const auto outer = std::abs (s[i]) + std::abs (d[i]);
        need[i] = largerOf (largerOf (outer, need[i]), largerOf (std::abs (m[i]), std::abs (point[i])));
    }
}

void takeRun (float* h, const float* x, int n, float* top) noexcept
{
    using namespace simd;
    constexpr int kept = kTaps - 1;
    static_assert (kept < 2 * kStretch, "a stretch's taps reach back two stretches at most");
    assert (n <= kMaxRun);
    {
        float early = 0.0f, later = 0.0f;
        for (int k = 0; k < kept - kStretch; ++k)
            early = std::max (early, std::abs (h[k]));
        for (int k = kept - kStretch; k < kept; ++k)
            later = std::max (later, std::abs (h[k]));
        top[0] = early;
        top[1] = later;
    }

    const F4 zero = set1 (0.0f);
    const auto lay = [&] (auto&& clean) {
        // (returns, lane by lane, a NaN where a sample was not finite: each times zero, summed)
        F4 bad = zero;
        for (int s = 0; s < n; s += kStretch)
        {
            const auto end = std::min (n, s + kStretch);
            int i = s;
            F4 most = zero;
            for (; i + 4 <= end; i += 4)
            {
                const auto v = load (x + i);
                bad = bad + v * zero;
                const auto kept4 = clean (v);
                store (h + kept + i, kept4);
                most = max (most, abs (kept4));
            }
            alignas (16) float lanes[4];
            store (lanes, most);
            auto peak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
            for (; i < end; ++i)
            {
                const auto v = std::abs (x[i]) <= std::numeric_limits<float>::max() ? x[i] : 0.0f;
                h[kept + i] = v;
                peak = std::max (peak, std::abs (v));
            }
            top[s / kStretch + 2] = peak;
        }
        return bad;
    };
    // as they come, and again with a bad sample as silence if there was one (a NaN's minimum with
    // the largest float is the largest float, not its magnitude)
    const auto bad = lay ([] (F4 v) { return v; });
    if (laneMask (equal (bad, bad)) != 0xf)
    {
        const F4 largest = set1 (std::numeric_limits<float>::max());
        lay ([&] (F4 v) {
            const auto a = abs (v);
            return select (equal (a, min (a, largest)), v, zero);
        });
    }
}

void Meter::reset() noexcept
{
    for (auto& h : history)
        std::fill (std::begin (h), std::end (h), 0.0f);
}

Meter::Reading Meter::process (const float* const* channels, int numChannels, int n, Peaks kernel) noexcept
{
    // The block's samples and the points between them; the points the kernel gives first lie
    // kPointBack samples back, in the block before, and are read apart. A point exceeds the
    // samples it is read from by at most the taps' bound: stretches whose samples stay below the
    // block's largest sample by more than that cannot raise the reading and are left out.
    constexpr int kept = kTaps - 1, stretch = kStretch;
    const auto numIn = std::min (numChannels, 2);
    float most = 0.0f, late = 0.0f;

    for (int start = 0; start < n; start += kRun)
    {
        const auto m = std::min (kRun, n - start);
        std::fill (need, need + m, 0.0f);
        for (int c = 0; c < numIn; ++c)
        {
            auto* h = history[c];
            float top[kRun / kStretch + 3];
            takeRun (h, channels[c] + start, m, top);
            for (int b = 2; b < (m + kStretch - 1) / kStretch + 2; ++b)
                most = std::max (most, top[b]);
            for (int s = 0; s < m; s += stretch)
            {
                const auto b = s / stretch + 2;
                const auto local = std::max (std::max (top[b - 2], top[b - 1]), top[b]);
                if (start + s < kPointBack || local * kTapsBound > most)
                    kernel (h + kept + s, std::min (stretch, m - s), need + s);
            }
            std::copy (h + m, h + m + kept, h);
        }
        for (int i = 0; i < m; ++i)
        {
            if (start + i < kPointBack)
                late = std::max (late, need[i]);
            else
                most = std::max (most, need[i]);
        }
    }
    return { most, late };
}

#if PELM_AVX2_PATH
PELM_AVX2 void peaksWide (const float* x, int n, float* need) noexcept
{
    const auto magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // lane for lane the baseline's arithmetic, in its order
        auto s = _mm256_setzero_ps(), d = s, m = s;
        for (int t = 0; t < kHalf; ++t)
        {
            const auto near = _mm256_loadu_ps (x + i - t), far = _mm256_loadu_ps (x + i - (kTaps - 1 - t));
            const auto sum = _mm256_add_ps (near, far), difference = _mm256_sub_ps (near, far);
            s = _mm256_add_ps (s, _mm256_mul_ps (_mm256_set1_ps (kFolded.even[t]), sum));
            d = _mm256_add_ps (d, _mm256_mul_ps (_mm256_set1_ps (kFolded.odd[t]), difference));
            m = _mm256_add_ps (m, _mm256_mul_ps (_mm256_set1_ps (kFolded.middle[t]), sum));
        }
        // (the maximum gives its second operand where the first is a NaN)
        const auto outer = _mm256_add_ps (_mm256_and_ps (s, magnitude), _mm256_and_ps (d, magnitude));
        const auto point = _mm256_and_ps (_mm256_loadu_ps (x + i - kPointBack), magnitude);
        const auto was = _mm256_loadu_ps (need + i);
        _mm256_storeu_ps (need + i, _mm256_max_ps (_mm256_max_ps (outer, was),
                                                   _mm256_max_ps (_mm256_and_ps (m, magnitude), point)));
    }
    if (i < n)
        peaks (x + i, n - i, need + i);
}
#else
void peaksWide (const float* x, int n, float* need) noexcept
{
    peaks (x, n, need);
}
#endif
} // namespace pelmdsp::truepeak
