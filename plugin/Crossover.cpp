#include "plugin/Crossover.h"

#include "plugin/Simd.h"

namespace crossover
{
namespace
{
// The filter keeps its coefficients and per-channel state private and offers only a
// per-sample call. Explicit instantiation may name private members, which lets this file run
// the very same state and coefficients in vectors; if the framework renames them this stops
// compiling rather than drifting, and the tests compare with processSample bit for bit.
template <typename Tag, typename Tag::Type member>
struct Grant
{
    friend typename Tag::Type get (Tag) noexcept { return member; }
};

struct G  { using Type = float Filter::*; friend Type get (G) noexcept; };
struct R2 { using Type = float Filter::*; friend Type get (R2) noexcept; };
struct H  { using Type = float Filter::*; friend Type get (H) noexcept; };
struct S1 { using Type = std::vector<float> Filter::*; friend Type get (S1) noexcept; };
struct S2 { using Type = std::vector<float> Filter::*; friend Type get (S2) noexcept; };
struct S3 { using Type = std::vector<float> Filter::*; friend Type get (S3) noexcept; };
struct S4 { using Type = std::vector<float> Filter::*; friend Type get (S4) noexcept; };

template struct Grant<G, &Filter::g>;
template struct Grant<R2, &Filter::R2>;
template struct Grant<H, &Filter::h>;
template struct Grant<S1, &Filter::s1>;
template struct Grant<S2, &Filter::s2>;
template struct Grant<S3, &Filter::s3>;
template struct Grant<S4, &Filter::s4>;

using simd::F4;

// Four filter channels: lanes 0 and 1 are channels 0 and 1 of filter a, lanes 2 and 3 those of
// filter b. With one channel, channel 1's lanes shadow channel 0 and are never written back.
struct Lanes
{
    F4 g, r2, r2g, h, s1, s2, s3, s4;
    // lanes whose second section takes the first section's lowpass output (lowpass), the
    // others take its highpass output (highpass)
    F4 lowpass;

    Lanes (Filter& a, Filter& b, bool stereo) noexcept
    {
        const auto pair = [&] (float Filter::*member) { return simd::set (a.*member, a.*member, b.*member, b.*member); };
        g = pair (get (G {}));
        r2 = pair (get (R2 {}));
        h = pair (get (H {}));
        // processSample computes (R2 + g) afresh every time, with these bits
        r2g = r2 + g;

        const auto state = [&] (std::vector<float> Filter::*member) {
            const auto& va = a.*member;
            const auto& vb = b.*member;
            const size_t c1 = stereo ? 1 : 0;
            return simd::set (va[0], va[c1], vb[0], vb[c1]);
        };
        s1 = state (get (S1 {}));
        s2 = state (get (S2 {}));
        s3 = state (get (S3 {}));
        s4 = state (get (S4 {}));

        const auto other = [] (const Filter& f) { return f.getType() == juce::dsp::LinkwitzRileyFilterType::lowpass ? 0.0f : 1.0f; };
        lowpass = simd::lessThan (simd::set (other (a), other (a), other (b), other (b)), simd::set1 (0.5f));
    }

    void save (Filter& a, Filter& b, bool stereo) const noexcept
    {
        const auto put = [&] (std::vector<float> Filter::*member, F4 v) {
            float lanes[4];
            simd::store (lanes, v);
            (a.*member)[0] = lanes[0];
            (b.*member)[0] = lanes[2];
            if (stereo)
            {
                (a.*member)[1] = lanes[1];
                (b.*member)[1] = lanes[3];
            }
        };
        put (get (S1 {}), s1);
        put (get (S2 {}), s2);
        put (get (S3 {}), s3);
        put (get (S4 {}), s4);
    }

    // The first section, as in processSample; returns its highpass output and sets yB, yL.
    F4 firstSection (F4 x, F4& yB, F4& yL) noexcept
    {
        const auto yH = (x - r2g * s1 - s2) * h;
        yB = g * yH + s1;
        s1 = g * yH + yB;
        yL = g * yB + s2;
        s2 = g * yB + yL;
        return yH;
    }

    // One sample of a lowpass or highpass pair.
    F4 fourthOrder (F4 x) noexcept
    {
        F4 yB, yL;
        const auto yH = firstSection (x, yB, yL);

        const auto yH2 = (simd::select (lowpass, yL, yH) - r2g * s3 - s4) * h;
        const auto yB2 = g * yH2 + s3;
        s3 = g * yH2 + yB2;
        const auto yL2 = g * yB2 + s4;
        s4 = g * yB2 + yL2;
        return simd::select (lowpass, yL2, yH2);
    }

    // One sample of an allpass.
    F4 allpass (F4 x) noexcept
    {
        F4 yB, yL;
        const auto yH = firstSection (x, yB, yL);
        return yL - r2 * yB + yH;
    }
};
} // namespace

void split (Network f, const float* in0, const float* in1, int n, bool stereo, float* const bands[3][2], Scratch& scratch) noexcept
{
    jassert (n <= kMaxRun);

    if (! stereo)
        in1 = in0;

    Lanes lowSplit (f.lowLP, f.lowHP, stereo);
    Lanes highSplit (f.highLP, f.highHP, stereo);
    Lanes lowAllpass (f.highAP, f.highAP, stereo);

    // The three lane sets depend on each other only forward, so their recursions overlap.
    for (int i = 0; i < n; ++i)
    {
        const auto x = simd::set (in0[i], in1[i], in0[i], in1[i]);
        const auto split1 = lowSplit.fourthOrder (x);                                  // lp0 lp1 hp0 hp1
        simd::store (scratch.upper[i], highSplit.fourthOrder (simd::upperPairTwice (split1))); // mid0 mid1 high0 high1
        simd::store (scratch.lower[i], lowAllpass.allpass (simd::lowerPairTwice (split1)));    // low0 low1 (twice)
    }

    lowSplit.save (f.lowLP, f.lowHP, stereo);
    highSplit.save (f.highLP, f.highHP, stereo);
    lowAllpass.save (f.highAP, f.highAP, stereo);

    // one array per band and channel
    for (int i = 0; i < n; i += 4)
    {
        auto a = simd::load (scratch.upper[i]), b = simd::load (scratch.upper[i + 1]);
        auto c = simd::load (scratch.upper[i + 2]), d = simd::load (scratch.upper[i + 3]);
        simd::transpose (a, b, c, d);
        simd::store (bands[1][0] + i, a);
        simd::store (bands[1][1] + i, b);
        simd::store (bands[2][0] + i, c);
        simd::store (bands[2][1] + i, d);

        a = simd::load (scratch.lower[i]), b = simd::load (scratch.lower[i + 1]);
        c = simd::load (scratch.lower[i + 2]), d = simd::load (scratch.lower[i + 3]);
        simd::transpose (a, b, c, d);
        simd::store (bands[0][0] + i, a);
        simd::store (bands[0][1] + i, b);
    }
}
} // namespace crossover
