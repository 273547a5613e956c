#include "dsp/TruePeak.h"

#include "dsp/Basics.h"
#include "dsp/Cpu.h"
#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <iterator>

#if PELM_AVX2_PATH
 #include <immintrin.h>
#endif

namespace pelmdsp::truepeak
{
void peaks (const float* x, int n, float* need) noexcept
{
    assert (n <= kMaxRun);
    for (int j = 0; j < 3; ++j)
    {
        alignas (16) float acc[kMaxRun];
        const auto* taps = kPhase[j];
        for (int i = 0; i < n; ++i)
            acc[i] = taps[0] * x[i];
        for (int t = 1; t < kTaps; ++t)
        {
            const auto k = taps[t];
            const auto* back = x - t;
            for (int i = 0; i < n; ++i)
                acc[i] = acc[i] + k * back[i];
        }
        for (int i = 0; i < n; ++i)
            need[i] = std::max (need[i], std::abs (acc[i]));
    }
    const auto* point = x - kPointBack;
    for (int i = 0; i < n; ++i)
        need[i] = std::max (need[i], std::abs (point[i]));
}

void Meter::reset() noexcept
{
    for (auto& h : history)
        std::fill (std::begin (h), std::end (h), 0.0f);
}

Meter::Reading Meter::process (const float* const* channels, int numChannels, int n, Peaks kernel) noexcept
{
    // The block's samples and the points between them; the points the kernel gives first lie
    // kPointBack samples back, in the block before, and are read apart.
    constexpr int kept = kTaps - 1;
    float most = 0.0f, late = 0.0f;
    for (int start = 0; start < n; start += kRun)
    {
        const auto m = std::min (kRun, n - start);
        std::fill (need, need + m, 0.0f);
        for (int c = 0; c < std::min (numChannels, 2); ++c)
        {
            auto* h = history[c];
            for (int i = 0; i < m; ++i)
            {
                const auto v = channels[c][start + i];
                h[kept + i] = std::abs (v) <= 3.4e38f ? v : 0.0f;
                most = std::max (most, std::abs (h[kept + i]));
            }
            kernel (h + kept, m, need);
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
        auto m = _mm256_loadu_ps (need + i);
        for (int j = 0; j < 3; ++j)
        {
            const auto* taps = kPhase[j];
            auto acc = _mm256_mul_ps (_mm256_set1_ps (taps[0]), _mm256_loadu_ps (x + i));
            for (int t = 1; t < kTaps; ++t)
                acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_set1_ps (taps[t]), _mm256_loadu_ps (x + i - t)));
            m = _mm256_max_ps (m, _mm256_and_ps (acc, magnitude));
        }
        m = _mm256_max_ps (m, _mm256_and_ps (_mm256_loadu_ps (x + i - kPointBack), magnitude));
        _mm256_storeu_ps (need + i, m);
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
