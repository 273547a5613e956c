#include "dsp/Crossover.h"

#include <cmath>
#include <initializer_list>

namespace crossover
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
        s1[c] = s2[c] = s3[c] = s4[c] = 0.0f;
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

// The coefficients of one cutoff in every lane.
struct Lanes
{
    F4 g, r2, r2g, h;

    explicit Lanes (const Coefficients& c) noexcept
        : g (simd::set1 (c.g)), r2 (simd::set1 (c.r2)), r2g (simd::set1 (c.r2 + c.g)), h (simd::set1 (c.h))
    {
    }

    // The first section; returns its highpass output and sets the bandpass and lowpass ones.
    F4 first (F4 x, F4& s1, F4& s2, F4& yB, F4& yL) const noexcept
    {
        const auto yH = (x - r2g * s1 - s2) * h;
        yB = g * yH + s1;
        s1 = g * yH + yB;
        yL = g * yB + s2;
        s2 = g * yB + yL;
        return yH;
    }

    // Lanes 0 and 1 a lowpass, lanes 2 and 3 a highpass, of the same input.
    F4 split (F4 x, F4& s1, F4& s2, F4& s3, F4& s4, F4 lowLanes) const noexcept
    {
        F4 yB, yL;
        const auto yH = first (x, s1, s2, yB, yL);

        const auto yH2 = (simd::select (lowLanes, yL, yH) - r2g * s3 - s4) * h;
        const auto yB2 = g * yH2 + s3;
        s3 = g * yH2 + yB2;
        const auto yL2 = g * yB2 + s4;
        s4 = g * yB2 + yL2;
        return simd::select (lowLanes, yL2, yH2);
    }

    F4 allpass (F4 x, F4& s1, F4& s2) const noexcept
    {
        F4 yB, yL;
        const auto yH = first (x, s1, s2, yB, yL);
        return yL - r2 * yB + yH;
    }
};

bool finite (F4 v) noexcept
{
    // x - x is 0 for finite lanes and NaN otherwise; NaN fails every comparison
    return simd::laneMask (simd::lessThan (v - v, simd::set1 (1.0f))) == 0xf;
}
} // namespace

void Network::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    setCutoffs (lowCutoff, highCutoff);
    reset();
}

void Network::reset() noexcept
{
    lowSplit = highSplit = allpass = Section {};
}

void Network::setCutoffs (float lowFrequency, float highFrequency) noexcept
{
    lowCutoff = lowFrequency;
    highCutoff = highFrequency;
    low = Coefficients::make (sampleRate, lowFrequency);
    high = Coefficients::make (sampleRate, highFrequency);
}

bool Network::isFinite() const noexcept
{
    bool ok = true;
    for (const auto* s : { &lowSplit, &highSplit, &allpass })
        ok = ok && finite (s->s1) && finite (s->s2) && finite (s->s3) && finite (s->s4);
    return ok;
}

void Network::split (const float* in0, const float* in1, int n, bool stereo, float* const bands[3][2]) noexcept
{
    if (! stereo)
        in1 = in0;

    const Lanes lowK (low), highK (high);
    const auto lowLanes = simd::lessThan (simd::set (0.0f, 0.0f, 1.0f, 1.0f), simd::set1 (0.5f));

    auto a = lowSplit, b = highSplit, c = allpass;

    if (! stereo)
    {
        // channel 1's lanes shadow channel 0 for the run
        const auto shadow = [] (Section& sec) {
            for (auto* v : { &sec.s1, &sec.s2, &sec.s3, &sec.s4 })
            {
                float l[4];
                simd::store (l, *v);
                *v = simd::set (l[0], l[0], l[2], l[2]);
            }
        };
        shadow (a);
        shadow (b);
        shadow (c);
    }

    // The three recursions depend on each other only forward, so they overlap.
    for (int i = 0; i < n; ++i)
    {
        const auto x = simd::set (in0[i], in1[i], in0[i], in1[i]);
        const auto split1 = lowK.split (x, a.s1, a.s2, a.s3, a.s4, lowLanes);                          // lp0 lp1 hp0 hp1
        simd::store (upper[i], highK.split (simd::upperPairTwice (split1), b.s1, b.s2, b.s3, b.s4, lowLanes)); // mid0 mid1 high0 high1
        simd::store (lower[i], highK.allpass (simd::lowerPairTwice (split1), c.s1, c.s2));                   // low0 low1 (twice)
    }

    if (stereo)
    {
        lowSplit = a;
        highSplit = b;
        allpass = c;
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
        keep (lowSplit, a);
        keep (highSplit, b);
        keep (allpass, c);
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

        p = simd::load (lower[i]), q = simd::load (lower[i + 1]);
        r = simd::load (lower[i + 2]), s = simd::load (lower[i + 3]);
        simd::transpose (p, q, r, s);
        simd::store (bands[0][0] + i, p);
        simd::store (bands[0][1] + i, q);
    }
}
} // namespace crossover
