#include "dsp/Crossover.h"

#include "dsp/Cpu.h"
#include "dsp/Exact.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>

#if PELM_AVX2_PATH
 #include <immintrin.h>
#endif

namespace pelmdsp::crossover
{
Coefficients Coefficients::make (double sampleRate, float cutoff) noexcept
{
    Coefficients c;
    c.g = (float) std::tan (3.141592653589793 * cutoff / sampleRate);
    c.r2 = (float) std::sqrt (2.0);
    // R2 g and g^2 are single-precision products; the sum and the division are double
    c.h = (float) (1.0 / (1.0 + c.r2 * c.g + c.g * c.g));
    return c;
}

//==============================================================================
void Filter::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    update();
    reset();
}

void Filter::setCutoffFrequency (float newCutoff) noexcept
{
    cutoff = newCutoff;
    update();
}

void Filter::reset() noexcept
{
    for (int c = 0; c < kMaxChannels; ++c)
        resetChannel (c);
}

void Filter::resetChannel (int channel) noexcept
{
    s1[channel] = s2[channel] = s3[channel] = s4[channel] = 0.0f;
}

float Filter::processSample (int channel, float x) noexcept
{
    auto& t1 = s1[channel];
    auto& t2 = s2[channel];
    auto& t3 = s3[channel];
    auto& t4 = s4[channel];

    const auto yH = (x - (k.r2 + k.g) * t1 - t2) * k.h;
    const auto yB = k.g * yH + t1;
    t1 = k.g * yH + yB;
    const auto yL = k.g * yB + t2;
    t2 = k.g * yB + yL;

    if (type == Type::allpass)
        return yL - k.r2 * yB + yH;

    const auto yH2 = ((type == Type::lowpass ? yL : yH) - (k.r2 + k.g) * t3 - t4) * k.h;
    const auto yB2 = k.g * yH2 + t3;
    t3 = k.g * yH2 + yB2;
    const auto yL2 = k.g * yB2 + t4;
    t4 = k.g * yB2 + yL2;

    return type == Type::lowpass ? yL2 : yH2;
}

//==============================================================================
namespace
{
using simd::F4;

// The coefficients of one cutoff in every lane, and the two state-variable sections.
struct Lanes
{
    F4 g, r2, r2g, h;

    explicit Lanes (const Coefficients& c) noexcept
        : g (simd::set1 (c.g)), r2 (simd::set1 (c.r2)), r2g (simd::set1 (c.r2 + c.g)), h (simd::set1 (c.h))
    {
    }

    // One section on x with state (sa, sb); returns its highpass output and sets the bandpass
    // and lowpass ones.
    PELM_ALWAYS_INLINE F4 section (F4 x, F4& sa, F4& sb, F4& yB, F4& yL) const noexcept
    {
        const auto yH = (x - r2g * sa - sb) * h;
        yB = g * yH + sa;
        sa = g * yH + yB;
        yL = g * yB + sb;
        sb = g * yB + yL;
        return yH;
    }
};
} // namespace

Network::Network() noexcept
{
    setCutoffs (200.0f, 3000.0f);
}

void Network::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setCutoffs (lowCutoff, highCutoff);
    reset();
}

void Network::reset() noexcept
{
    lowSplit = highSplit = Section {};
}

void Network::setCutoffs (float lowFrequency, float highFrequency) noexcept
{
    lowCutoff = lowFrequency;
    highCutoff = highFrequency;
    low = Coefficients::make (sampleRate, lowFrequency);
    high = Coefficients::make (sampleRate, highFrequency);
}

void Filter::snapToZero() noexcept
{
    for (auto* s : { s1, s2, s3, s4 })
        for (int c = 0; c < kMaxChannels; ++c)
            crossover::snapToZero (s[c]);
}

void Network::snapToZero() noexcept
{
    const auto limit = simd::set1 (kSnapLevel);
    for (auto* s : { &lowSplit, &highSplit })
        for (auto* v : { &s->s1, &s->s2, &s->s3, &s->s4 })
            *v = simd::select (simd::greaterThan (simd::abs (*v), limit), *v, simd::set1 (0.0f));
}

int Network::nonFiniteChannels() const noexcept
{
    int bad = 0;
    for (const auto* s : { &lowSplit, &highSplit })
        for (const auto v : { s->s1, s->s2, s->s3, s->s4 })
            // x - x is 0 for finite lanes and NaN otherwise, and NaN fails every comparison
            bad |= ~simd::laneMask (simd::lessThan (v - v, simd::set1 (1.0f))) & 0xf;

    // every vector of state holds channel c in lanes c and c + 2
    return (bad | (bad >> 2)) & 3;
}

void Network::restChannels (int channelMask) noexcept
{
    if ((channelMask & 3) == 0)
        return;

    const auto lane = [channelMask] (int c) { return (channelMask >> c) & 1 ? 1.0f : 0.0f; };
    const auto rest = simd::greaterThan (simd::set (lane (0), lane (1), lane (0), lane (1)), simd::set1 (0.5f));

    for (auto* s : { &lowSplit, &highSplit })
        for (auto* v : { &s->s1, &s->s2, &s->s3, &s->s4 })
            *v = simd::select (rest, simd::set1 (0.0f), *v);
}

Network::Section Network::shadowed (Section sec, bool stereo) noexcept
{
    // with one channel, channel 1's lanes shadow channel 0 for the run
    if (! stereo)
    {
        for (auto* v : { &sec.s1, &sec.s2, &sec.s3, &sec.s4 })
        {
            float l[4];
            simd::store (l, *v);
            *v = simd::set (l[0], l[0], l[2], l[2]);
        }
    }
    return sec;
}

void Network::split (const float* in0, const float* in1, int n, bool stereo, float* const bands[3][2],
                     float* const detect[3]) noexcept
{
    assert (n >= 0 && n <= kMaxRun);
    if (! stereo)
        in1 = in0;

    const Lanes lowK (low), highK (high);

    auto lo = shadowed (lowSplit, stereo), hi = shadowed (highSplit, stereo);

    // A lowpass and a highpass of the same input and cutoff run the same first section, and
    // the all-pass on the low band runs at the high split's cutoff, so a sample takes four
    // vector sections: (1) the low split's first (its lanes 2 and 3 repeat 0 and 1), (2) the low
    // split's second sections of both filters, (3) the first sections of the all-pass (lanes 0,
    // 1) and of the high split (lanes 2, 3), (4) the high split's second sections.
    //
    // Each section needs the one before it for the same sample, but only itself for the next
    // sample. The loop is software-pipelined: one pass runs section 4 on sample t - 3, 3 on
    // t - 2, 2 on t - 1 and 1 on t, four recursions that do not wait on each other, instead of
    // a chain of four that keeps the processor's schedulers full of waiting work.
    F4 u {}, v {}, w {}; // between sections 1 and 2, 2 and 3, 3 and 4

    const auto fourth = [&] (int i) {
        F4 yB, yL;
        const auto yH = highK.section (w, hi.s3, hi.s4, yB, yL);
        simd::store (upper[i], simd::lowerThenUpper (yL, yH)); // mid0 mid1 high0 high1
    };
    const auto third = [&] (int i) {
        F4 yB, yL;
        const auto yH = highK.section (v, hi.s1, hi.s2, yB, yL);
        simd::store (lower[i], yL - highK.r2 * yB + yH); // low0 low1 (the all-pass)
        w = simd::upperHalves (yL, yH);
    };
    const auto second = [&] {
        F4 yB, yL;
        const auto yH = lowK.section (u, lo.s3, lo.s4, yB, yL);
        v = simd::lowerThenUpper (yL, yH); // lp0 lp1 hp0 hp1
    };
    const auto first = [&] (int i) {
        F4 yB, yL;
        const auto yH = lowK.section (simd::set (in0[i], in1[i], in0[i], in1[i]), lo.s1, lo.s2, yB, yL);
        u = simd::lowerHalves (yL, yH);
    };
    // a pass at the edges, where some stages have no sample
    const auto edge = [&] (int t) {
        if (t >= 3 && t - 3 < n)
            fourth (t - 3);
        if (t >= 2 && t - 2 < n)
            third (t - 2);
        if (t >= 1 && t - 1 < n)
            second();
        if (t < n)
            first (t);
    };

    int t = 0;
    for (; t < std::min (n, 3); ++t)
        edge (t);
    for (; t < n; ++t)
    {
        fourth (t - 3);
        third (t - 2);
        second();
        first (t);
    }
    for (; t < n + 3; ++t)
        edge (t);

    finishSplit (lo, hi, n, stereo, bands, detect);
}

void Network::finishSplit (const Section& lo, const Section& hi, int n, bool stereo, float* const bands[3][2],
                           float* const detect[3]) noexcept
{
    if (stereo)
    {
        lowSplit = lo;
        highSplit = hi;
    }
    else
    {
        // channel 1's lanes only shadowed channel 0: its own state stays as it was
        const auto channel0 = simd::lessThan (simd::set (0.0f, 1.0f, 0.0f, 1.0f), simd::set1 (0.5f));
        const auto keep = [&] (Section& s, const Section& moved) {
            s.s1 = simd::select (channel0, moved.s1, s.s1);
            s.s2 = simd::select (channel0, moved.s2, s.s2);
            s.s3 = simd::select (channel0, moved.s3, s.s3);
            s.s4 = simd::select (channel0, moved.s4, s.s4);
        };
        keep (lowSplit, lo);
        keep (highSplit, hi);
    }

    // one array per band and channel
    for (int i = 0; i < n; i += 4)
    {
        auto p = simd::load (upper[i]), q = simd::load (upper[i + 1]);
        auto r = simd::load (upper[i + 2]), s = simd::load (upper[i + 3]);
        simd::transpose (p, q, r, s);
        simd::store (bands[1][0] + i, p);
        simd::store (bands[1][1] + i, q);
        simd::store (bands[2][0] + i, r);
        simd::store (bands[2][1] + i, s);
        simd::store (detect[1] + i, simd::max (simd::finiteAbs (q), simd::finiteAbs (p)));
        simd::store (detect[2] + i, simd::max (simd::finiteAbs (s), simd::finiteAbs (r)));

        p = simd::load (lower[i]), q = simd::load (lower[i + 1]);
        r = simd::load (lower[i + 2]), s = simd::load (lower[i + 3]);
        simd::transpose (p, q, r, s);
        simd::store (bands[0][0] + i, p);
        simd::store (bands[0][1] + i, q);
        simd::store (detect[0] + i, simd::max (simd::finiteAbs (q), simd::finiteAbs (p)));
    }
}

void Network::splitTwo (Network& a, const float* a0, const float* a1, bool aStereo, float* const aBands[3][2],
                        float* const aDetect[3], Network& b, float* b0, float* b1, bool bStereo,
                        float* const bBands[3][2], float* const bDetect[3], int n, keyfilter::Section* bHighPass) noexcept
{
    a.split (a0, a1, n, aStereo, aBands, aDetect);
    if (bHighPass != nullptr)
        bHighPass->processBoth (keyfilter::Pass::high, b0, b1, n);
    b.split (b0, b1, n, bStereo, bBands, bDetect);
}

#if PELM_AVX2_PATH
void Network::splitTwoWide (Network& a, const float* a0, const float* a1, bool aStereo, float* const aBands[3][2],
                            float* const aDetect[3], Network& b, float* b0, float* b1, bool bStereo,
                            float* const bBands[3][2], float* const bDetect[3], int n,
                            keyfilter::Section* bHighPass) noexcept
{
    assert (cpu::hasAvx2());
    const auto same = [] (const Coefficients& x, const Coefficients& y) {
        return exactlyEqual (x.g, y.g) && exactlyEqual (x.r2, y.r2) && exactlyEqual (x.h, y.h);
    };

    if (same (a.low, b.low) && same (a.high, b.high))
    {
        if (! aStereo)
            a1 = a0;
        if (! bStereo)
            b1 = b0;

        auto aLo = shadowed (a.lowSplit, aStereo), aHi = shadowed (a.highSplit, aStereo);
        auto bLo = shadowed (b.lowSplit, bStereo), bHi = shadowed (b.highSplit, bStereo);
        pipelineTwoAvx2 (a, aLo, aHi, a0, a1, b, bLo, bHi, b0, b1, n, bHighPass);
        a.finishSplit (aLo, aHi, n, aStereo, aBands, aDetect);
        b.finishSplit (bLo, bHi, n, bStereo, bBands, bDetect);
        return;
    }

    splitTwo (a, a0, a1, aStereo, aBands, aDetect, b, b0, b1, bStereo, bBands, bDetect, n, bHighPass);
}
#endif

#if PELM_AVX2_PATH
namespace
{
// Two networks' sections side by side, the first's in lanes 0-3, the second's in 4-7: every lane
// as on the four-lane path, every shuffle within its half.
struct Lanes8
{
    __m256 g, r2, r2g, h;

    PELM_AVX2_INLINE explicit Lanes8 (const Coefficients& c) noexcept
        : g (_mm256_set1_ps (c.g)), r2 (_mm256_set1_ps (c.r2)), r2g (_mm256_set1_ps (c.r2 + c.g)), h (_mm256_set1_ps (c.h))
    {
    }
};

struct Section8
{
    __m256 s1, s2, s3, s4;
};

PELM_AVX2_INLINE __m256 section8 (const Lanes8& k, __m256 x, __m256& sa, __m256& sb, __m256& yB, __m256& yL) noexcept
{
    const auto yH = _mm256_mul_ps (_mm256_sub_ps (_mm256_sub_ps (x, _mm256_mul_ps (k.r2g, sa)), sb), k.h);
    yB = _mm256_add_ps (_mm256_mul_ps (k.g, yH), sa);
    sa = _mm256_add_ps (_mm256_mul_ps (k.g, yH), yB);
    yL = _mm256_add_ps (_mm256_mul_ps (k.g, yB), sb);
    sb = _mm256_add_ps (_mm256_mul_ps (k.g, yB), yL);
    return yH;
}

PELM_AVX2_INLINE __m256 join (simd::F4 low, simd::F4 high) noexcept
{
    return _mm256_setr_m128 (low.v, high.v);
}

PELM_AVX2_INLINE void part (__m256 v, simd::F4& low, simd::F4& high) noexcept
{
    low.v = _mm256_castps256_ps128 (v);
    high.v = _mm256_extractf128_ps (v, 1);
}

// the four stages of one pass (see split()); the pipeline's registers u, v, w between them
struct Pipe
{
    Lanes8 lowK, highK;
    Section8 lo, hi;
    __m256 u, v, w;
    float (*aUpper)[4];
    float (*aLower)[4];
    float (*bUpper)[4];
    float (*bLower)[4];
};

PELM_AVX2_INLINE void fourth (Pipe& p, int i) noexcept
{
    __m256 yB, yL;
    const auto yH = section8 (p.highK, p.w, p.hi.s3, p.hi.s4, yB, yL);
    const auto mid = _mm256_blend_ps (yL, yH, 0xcc); // mid0 mid1 high0 high1
    _mm_store_ps (p.aUpper[i], _mm256_castps256_ps128 (mid));
    _mm_store_ps (p.bUpper[i], _mm256_extractf128_ps (mid, 1));
}

PELM_AVX2_INLINE void third (Pipe& p, int i) noexcept
{
    __m256 yB, yL;
    const auto yH = section8 (p.highK, p.v, p.hi.s1, p.hi.s2, yB, yL);
    const auto low = _mm256_add_ps (_mm256_sub_ps (yL, _mm256_mul_ps (p.highK.r2, yB)), yH); // the all-pass
    _mm_store_ps (p.aLower[i], _mm256_castps256_ps128 (low));
    _mm_store_ps (p.bLower[i], _mm256_extractf128_ps (low, 1));
    p.w = _mm256_shuffle_ps (yL, yH, _MM_SHUFFLE (3, 2, 3, 2));
}

PELM_AVX2_INLINE void second (Pipe& p) noexcept
{
    __m256 yB, yL;
    const auto yH = section8 (p.lowK, p.u, p.lo.s3, p.lo.s4, yB, yL);
    p.v = _mm256_blend_ps (yL, yH, 0xcc); // lp0 lp1 hp0 hp1
}

PELM_AVX2_INLINE void first (Pipe& p, float a0, float a1, float b0, float b1) noexcept
{
    __m256 yB, yL;
    const auto x = _mm256_setr_ps (a0, a1, a0, a1, b0, b1, b0, b1);
    const auto yH = section8 (p.lowK, x, p.lo.s1, p.lo.s2, yB, yL);
    p.u = _mm256_shuffle_ps (yL, yH, _MM_SHUFFLE (1, 0, 1, 0));
}

// What the second network's input goes through before its first section: nothing, or a key
// high-pass, whose recursion is short beside a pass's and so runs alongside the passes.
struct AsItIs
{
    PELM_AVX2_INLINE void operator() (int, float&, float&) noexcept {}
};

struct HighPassed
{
    const keyfilter::Section& filter;
    keyfilter::Section::State state;
    float* y0;
    float* y1;

    PELM_AVX2_INLINE void operator() (int t, float& x0, float& x1) noexcept
    {
        filter.frame (keyfilter::Pass::high, state, x0, x1);
        y0[t] = x0;
        y1[t] = x1;
    }
};

template <typename Pre>
PELM_AVX2_INLINE void firstOf (Pipe& p, int t, const float* a0, const float* a1, const float* b0, const float* b1,
                               Pre& pre) noexcept
{
    auto x0 = b0[t], x1 = b1[t];
    pre (t, x0, x1);
    first (p, a0[t], a1[t], x0, x1);
}

template <typename Pre>
PELM_AVX2_INLINE void edge (Pipe& p, int t, int n, const float* a0, const float* a1, const float* b0, const float* b1,
                            Pre& pre) noexcept
{
    if (t >= 3 && t - 3 < n)
        fourth (p, t - 3);
    if (t >= 2 && t - 2 < n)
        third (p, t - 2);
    if (t >= 1 && t - 1 < n)
        second (p);
    if (t < n)
        firstOf (p, t, a0, a1, b0, b1, pre);
}

template <typename Pre>
PELM_AVX2_INLINE void passes (Pipe& p, int n, const float* a0, const float* a1, const float* b0, const float* b1,
                              Pre& pre) noexcept
{
    // as in split(): the edges, where some stages have no sample, and the full passes between
    int t = 0;
    for (; t < std::min (n, 3); ++t)
        edge (p, t, n, a0, a1, b0, b1, pre);
    for (; t < n; ++t)
    {
        fourth (p, t - 3);
        third (p, t - 2);
        second (p);
        firstOf (p, t, a0, a1, b0, b1, pre);
    }
    for (; t < n + 3; ++t)
        edge (p, t, n, a0, a1, b0, b1, pre);
}
} // namespace

PELM_AVX2 void Network::pipelineTwoAvx2 (Network& a, Section& aLo, Section& aHi, const float* a0, const float* a1,
                                         Network& b, Section& bLo, Section& bHi, float* b0, float* b1, int n,
                                         keyfilter::Section* bHighPass) noexcept
{
    Pipe p { Lanes8 (a.low),
             Lanes8 (a.high),
             { join (aLo.s1, bLo.s1), join (aLo.s2, bLo.s2), join (aLo.s3, bLo.s3), join (aLo.s4, bLo.s4) },
             { join (aHi.s1, bHi.s1), join (aHi.s2, bHi.s2), join (aHi.s3, bHi.s3), join (aHi.s4, bHi.s4) },
             _mm256_setzero_ps(),
             _mm256_setzero_ps(),
             _mm256_setzero_ps(),
             a.upper,
             a.lower,
             b.upper,
             b.lower };

    if (bHighPass != nullptr)
    {
        HighPassed pre { *bHighPass, bHighPass->state(), b0, b1 };
        passes (p, n, a0, a1, b0, b1, pre);
        bHighPass->setState (pre.state);
    }
    else
    {
        AsItIs pre;
        passes (p, n, a0, a1, b0, b1, pre);
    }

    part (p.lo.s1, aLo.s1, bLo.s1);
    part (p.lo.s2, aLo.s2, bLo.s2);
    part (p.lo.s3, aLo.s3, bLo.s3);
    part (p.lo.s4, aLo.s4, bLo.s4);
    part (p.hi.s1, aHi.s1, bHi.s1);
    part (p.hi.s2, aHi.s2, bHi.s2);
    part (p.hi.s3, aHi.s3, bHi.s3);
    part (p.hi.s4, aHi.s4, bHi.s4);
}
#else
void Network::pipelineTwoAvx2 (Network&, Section&, Section&, const float*, const float*, Network&, Section&, Section&,
                               float*, float*, int, keyfilter::Section*) noexcept
{
}
#endif
} // namespace pelmdsp::crossover
