#pragma once

#include "plugin/Simd.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Detector state of one band: four envelope followers (linear amplitude) and the smoothed
// gain in dB.
struct BandState
{
    float env[4];
    float gainDb;
};

// One-pole coefficient for a time constant of t seconds at sample rate fs.
inline float onePole (float fs, float t) noexcept
{
    return 1.0f - std::exp (-1.0f / (fs * t));
}

// Follower and smoothing coefficients of one band for one block.
struct BandCoefficients
{
    float attack[4];
    float release[4];
    float smooth;

    // speedFactor scales the releases and the slow attack; timeScale stretches the band.
    static BandCoefficients make (float fs, float speedFactor, float timeScale) noexcept
    {
        BandCoefficients c;
        c.attack[0] = onePole (fs, 0.0004f * timeScale);
        c.attack[1] = onePole (fs, 0.018f * speedFactor * timeScale);
        c.attack[2] = onePole (fs, 0.001f * timeScale);
        c.attack[3] = c.attack[2];
        c.release[0] = onePole (fs, 0.030f * speedFactor * timeScale);
        c.release[1] = c.release[0];
        c.release[2] = onePole (fs, 0.045f * speedFactor * timeScale);
        c.release[3] = onePole (fs, 0.350f * speedFactor * timeScale);
        c.smooth = onePole (fs, 0.0005f);
        return c;
    }
};

// Q = 2^(1.5 (50 - speed) / 50): speed 0 slows the detector by 2.83, speed 100 speeds it up by the same.
inline float speedFactorFor (float speed) noexcept
{
    return std::pow (2.0f, 1.5f * (50.0f - speed) / 50.0f);
}

namespace shaper
{
inline float levelDb (float env) noexcept
{
    const auto v = env + 1.0e-9f;
    if (! (v > 0.0f))
        return -100.0f;
    const auto db = 20.0f * std::log10 (v);
    return db > -100.0f ? db : -100.0f;
}

inline float clampf (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Attack and sustain gains in dB, before the level gate.
inline float attackGainDb (float amount, float measure) noexcept
{
    return amount > 0.0f ? std::fmin (0.6f * amount * measure, 12.0f)
                         : std::fmax (1.2f * amount * measure, -24.0f);
}

inline float sustainGainDb (float amount, float measure) noexcept
{
    return amount > 0.0f ? std::fmin (0.5f * amount * measure, 12.0f)
                         : std::fmax (0.8f * amount * measure, -24.0f);
}

inline float dbToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

// Runs one sample of detector input x through a band: updates its followers and smoothed gain
// and returns the linear gain to apply. a and s are the attack and sustain amounts (-1..1).
inline float step (BandState& st, float x, const BandCoefficients& c, float a, float s) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        // strict comparison: a follower equal to its input releases
        const auto coeff = st.env[i] < x ? c.attack[i] : c.release[i];
        st.env[i] += coeff * (x - st.env[i]);
    }

    const auto l0 = levelDb (st.env[0]);
    const auto l1 = levelDb (st.env[1]);
    const auto l2 = levelDb (st.env[2]);
    const auto l3 = levelDb (st.env[3]);

    const auto attackMeasure = clampf (l0 - l1, 0.0f, 24.0f);
    const auto sustainMeasure = clampf (l3 - l2, 0.0f, 30.0f);
    const auto gate = clampf ((l0 + 70.0f) / 10.0f, 0.0f, 1.0f);
    const auto target = gate * (attackGainDb (a, attackMeasure) + sustainGainDb (s, sustainMeasure));

    st.gainDb += (target - st.gainDb) * c.smooth;
    return dbToGain (st.gainDb);
}

//==============================================================================
// The fast path. It follows step() operation for operation where that is cheap (followers,
// caps, gate, smoothing: same bits) and replaces the library's log10 and pow by four-lane
// polynomials that stay within a unit or two in the last place of them.

// 20 log10 (v) of four positive, finite, normal values.
inline simd::F4 decibels (simd::F4 v) noexcept
{
    using namespace simd;

    // v = 2^e m with m in [sqrt 0.5, sqrt 2], so that ln m = ln (1 + f) with |f| <= 0.414
    const auto b = bits (v);
    auto e = toFloat (shiftRight<23> (b) - set1i (127));
    auto m = fromBits ((b & set1i (0x007fffff)) | set1i (0x3f800000));
    const auto high = greaterThan (m, set1 (1.41421356f));
    m = select (high, m * set1 (0.5f), m);
    e = e + bitAnd (high, set1 (1.0f));

    // ln (1 + f) = f - f^2 / 2 + f^3 P(f), the minimax fit of the Cephes library's logf
    const auto f = m - set1 (1.0f);
    const auto z = f * f;
    auto p = set1 (7.0376836292e-2f);
    p = p * f + set1 (-1.1514610310e-1f);
    p = p * f + set1 (1.1676998740e-1f);
    p = p * f + set1 (-1.2420140846e-1f);
    p = p * f + set1 (1.4249322787e-1f);
    p = p * f + set1 (-1.6668057665e-1f);
    p = p * f + set1 (2.0000714765e-1f);
    p = p * f + set1 (-2.4999993993e-1f);
    p = p * f + set1 (3.3333331174e-1f);
    const auto lnM = f + (f * z * p - z * set1 (0.5f));

    // 20 log10 v = e 20 log10 2 + ln m 20 / ln 10, with 20 log10 2 split so that e times its
    // leading part is exact
    constexpr float kDbPerOctaveHi = 6.0206298828125f;
    constexpr float kDbPerOctaveLo = -2.9969532875817606e-5f;
    constexpr float kDbPerNeper = 8.685889638065035f;
    return e * set1 (kDbPerOctaveHi) + (lnM * set1 (kDbPerNeper) + e * set1 (kDbPerOctaveLo));
}

// levelDb() of four envelopes (never negative, finite).
inline simd::F4 levelsDb (simd::F4 env) noexcept
{
    return simd::max (decibels (env + simd::set1 (1.0e-9f)), simd::set1 (-100.0f));
}

// dbToGain() of four gains in dB.
inline simd::F4 gainsFromDb (simd::F4 db) noexcept
{
    using namespace simd;

    // 10^y = 2^n 10^r with n = round (y log2 10) and |r| <= log10 (2) / 2; log10 2 is split so
    // that r comes out exact before its last correction
    constexpr float kLog10Of2Hi = 0.301025390625f;
    constexpr float kLog10Of2Lo = 4.6050389811980175e-6f;
    const auto y = min (max (db / set1 (20.0f), set1 (-37.0f)), set1 (37.0f));
    const auto n = roundToInt (y * set1 (3.321928094887362f));
    const auto nf = toFloat (n);
    const auto r = (y - nf * set1 (kLog10Of2Hi)) - nf * set1 (kLog10Of2Lo);

    // 10^r = e^(r ln 10), |r ln 10| <= 0.35: the Taylor series to degree 8
    auto p = set1 (0.01959769462647854f);
    p = p * r + set1 (0.06808936507443711f);
    p = p * r + set1 (0.2069958486968682f);
    p = p * r + set1 (0.5393829291955817f);
    p = p * r + set1 (1.1712551489122673f);
    p = p * r + set1 (2.034678592293477f);
    p = p * r + set1 (2.6509490552391997f);
    p = p * r + set1 (2.302585092994046f);
    p = p * r + set1 (1.0f);

    const auto scale = fromBits (shiftLeft<23> (n + set1i (127)));
    return bitAnd (greaterThan (db, set1 (-100.0f)), p * scale);
}

// The largest envelope at which step() finds the level gate shut (level at or below -70 dB).
// Found by bisection over the float values with levelDb() itself, so that a comparison with
// it decides exactly as step() would.
inline float gateShutEnvelope() noexcept
{
    const auto shut = [] (float env) { return (levelDb (env) + 70.0f) / 10.0f <= 0.0f; };
    auto toBits = [] (float v) { uint32_t u; std::memcpy (&u, &v, 4); return u; };
    auto fromBitsScalar = [] (uint32_t u) { float v; std::memcpy (&v, &u, 4); return v; };

    uint32_t lo = 0, hi = toBits (1.0e-3f); // shut at 0, open at 1e-3 (-60 dB)
    while (hi - lo > 1)
    {
        const auto mid = lo + (hi - lo) / 2;
        (shut (fromBitsScalar (mid)) ? lo : hi) = mid;
    }
    return fromBitsScalar (lo);
}

// True when all n values are finite.
inline bool allFinite (const float* x, int n) noexcept
{
    using namespace simd;
    auto acc = set1 (0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto v = load (x + i);
        acc = acc + (v - v); // 0 for finite values, NaN otherwise
    }
    auto tail = 0.0f;
    for (; i < n; ++i)
        tail += x[i] - x[i];
    // a NaN lane fails the comparison
    return laneMask (lessThan (acc, set1 (1.0f))) == 0xf && tail == 0.0f;
}

// Runs n samples of detector input through a band, as n calls of step() would, and writes the
// smoothed gain in dB of every sample. The input and the band's state must be finite (callers
// take step() for anything else). gateShutEnv comes from gateShutEnvelope().
inline void run (BandState& st, const float* x, float* gainDb, int n, const BandCoefficients& c,
                 float a, float s, float gateShutEnv) noexcept
{
    using namespace simd;

    const auto attack = load (c.attack), release = load (c.release);
    // the gain law's slopes for the sign of each amount: (0.6 a) m is what step() computes
    const auto attackSlope = a > 0.0f ? 0.6f * a : 1.2f * a;
    const auto sustainSlope = s > 0.0f ? 0.5f * s : 0.8f * s;
    const auto slopes = set (attackSlope, attackSlope, sustainSlope, sustainSlope);
    const auto measureCap = set (24.0f, 24.0f, 30.0f, 30.0f);
    const auto zero = set1 (0.0f), gainLo = set1 (-24.0f), gainHi = set1 (12.0f);
    const auto smooth = c.smooth;

    auto env = load (st.env);
    auto g = st.gainDb;

    for (int i = 0; i < n; ++i)
    {
        // the four followers in one go; strict comparison, so a follower equal to its input releases
        const auto xv = set1 (x[i]);
        env = env + select (lessThan (env, xv), attack, release) * (xv - env);

        // Gate shut: the target is exactly 0 whatever the levels, so the gain glides home with
        // the very arithmetic of step() and the levels are not needed. (Settled at 0 dB it stays
        // at 0, a gain of exactly 1.)
        if (first (env) <= gateShutEnv)
        {
            g += (0.0f - g) * smooth;
            gainDb[i] = g;
            continue;
        }

        // levels (l0, l1, l2, l3); measures l0 - l1 (attack) in lane 0 and l3 - l2 (sustain) in lane 3
        const auto l = levelsDb (env);
        const auto measures = min (max (l - swapPairs (l), zero), measureCap);
        const auto gains = min (max (measures * slopes, gainLo), gainHi);
        const auto sum = first (gains + reverse (gains));

        const auto gate = clampf ((first (l) + 70.0f) / 10.0f, 0.0f, 1.0f);
        g += (gate * sum - g) * smooth;
        gainDb[i] = g;
    }

    store (st.env, env);
    st.gainDb = g;
}

// dbToGain() of n gains in dB; the arrays hold at least n rounded up to a multiple of four.
inline void gainsFromDb (const float* db, float* gain, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
        simd::store (gain + i, gainsFromDb (simd::load (db + i)));
}
} // namespace shaper

// A single-band transient shaper around shaper::step, for tests and benchmarks that want the
// detector without the plug-in around it.
class TransientShaper
{
public:
    void prepare (double newSampleRate) noexcept
    {
        fs = (float) newSampleRate;
        reset();
        update();
    }

    void reset() noexcept { state = {}; }

    void setParameters (float speed, float attackPercent, float sustainPercent, float timeScale = 1.0f) noexcept
    {
        q = speedFactorFor (speed);
        a = attackPercent / 100.0f;
        s = sustainPercent / 100.0f;
        k = timeScale;
        update();
    }

    // Returns the linear gain for detector input x (a magnitude).
    float process (float x) noexcept { return shaper::step (state, x, coeffs, a, s); }

    BandState state {};

private:
    void update() noexcept { coeffs = BandCoefficients::make (fs, q, k); }

    float fs = 48000.0f, q = 1.0f, a = 0.0f, s = 0.0f, k = 1.0f;
    BandCoefficients coeffs = BandCoefficients::make (48000.0f, 1.0f, 1.0f);
};
