#pragma once

#include "dsp/Exact.h"
#include "dsp/Simd.h"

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

namespace constants
{
using simd::splat;

// 20 log10 2, split so that a small integer times its leading part is exact
inline constexpr auto kDbPerOctaveHi = splat (6.0206298828125f);
inline constexpr auto kDbPerOctaveLo = splat (-2.9969532875817606e-5f);
// 20 log10 (m) = (40 / ln 10) atanh (s) = s (c1 + c3 s^2 + c5 s^4 + ...), ck = 40 / (k ln 10)
inline constexpr auto kAtanh1 = splat (17.37177927613007f);
inline constexpr auto kAtanh3 = splat (5.790593092043357f);
inline constexpr auto kAtanh5 = splat (3.474355855226014f);
inline constexpr auto kAtanh7 = splat (2.481682753732867f);
inline constexpr auto kAtanh9 = splat (1.930197697347786f);
inline constexpr auto kOne = splat (1.0f);
inline constexpr auto kTwo = splat (2.0f);
inline constexpr auto kEnvOffset = splat (1.0e-9f);
inline constexpr auto kFloorDb = splat (-100.0f);
inline constexpr auto kLevelFloor = splat (1.0e-5f); // -100 dB

// log10 2, split like the octave above; 10^r = e^(r ln 10) to degree 7, ck = (ln 10)^k / k!
inline constexpr auto kLog10Of2Hi = splat (0.301025390625f);
inline constexpr auto kLog10Of2Lo = splat (4.6050389811980175e-6f);
inline constexpr auto kLog2Of10 = splat (3.321928094887362f);
inline constexpr auto kExp7 = splat (0.06808936507443711f);
inline constexpr auto kExp6 = splat (0.2069958486968682f);
inline constexpr auto kExp5 = splat (0.5393829291955817f);
inline constexpr auto kExp4 = splat (1.1712551489122673f);
inline constexpr auto kExp3 = splat (2.034678592293477f);
inline constexpr auto kExp2 = splat (2.6509490552391997f);
inline constexpr auto kExp1 = splat (2.302585092994046f);
inline constexpr auto kTwenty = splat (20.0f);
inline constexpr auto kExpLimit = splat (37.0f);
inline constexpr auto kMinusExpLimit = splat (-37.0f);

inline constexpr auto kZero = splat (0.0f);
inline constexpr auto kGateOffset = splat (70.0f);
inline constexpr auto kGateScale = splat (0.1f);
inline constexpr auto kGainLo = splat (-24.0f);
inline constexpr auto kGainHi = splat (12.0f);
} // namespace constants

// The constants of decibels(), loaded once by loops that call it per sample.
struct DecibelConstants
{
    simd::F4 one, two, c1, c3, c5, c7, c9, octaveHi, octaveLo;

    template <typename Load>
    explicit DecibelConstants (Load load) noexcept
        : one (load (constants::kOne)), two (load (constants::kTwo)),
          c1 (load (constants::kAtanh1)), c3 (load (constants::kAtanh3)), c5 (load (constants::kAtanh5)),
          c7 (load (constants::kAtanh7)), c9 (load (constants::kAtanh9)),
          octaveHi (load (constants::kDbPerOctaveHi)), octaveLo (load (constants::kDbPerOctaveLo))
    {
    }
};

// 20 log10 (v) of four positive, finite, normal values, within a unit or two in the last place.
inline simd::F4 decibels (simd::F4 v, const DecibelConstants& k) noexcept
{
    using namespace simd;

    // v = 2^e m with m in [2/3, 4/3): e counts the octaves of v / (2/3)
    const auto b = bits (v);
    const auto e = shiftRightSigned<23> (b - set1i (0x3f2aaaab));
    const auto m = fromBits (b - shiftLeft<23> (e));

    // ln m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| <= 0.2, so five odd terms suffice
    const auto f = m - k.one;
    const auto s = f / (f + k.two);
    const auto s2 = s * s;
    auto p = s2 * k.c9 + k.c7;
    p = p * s2 + k.c5;
    p = p * s2 + k.c3;
    p = p * s2 + k.c1;

    const auto ef = toFloat (e);
    return ef * k.octaveHi + (s * p + ef * k.octaveLo);
}

inline simd::F4 decibels (simd::F4 v) noexcept
{
    return decibels (v, DecibelConstants ([] (const simd::Splat& c) { return simd::get (c); }));
}

// levelDb() of four envelopes (never negative, finite).
inline simd::F4 levelsDb (simd::F4 env) noexcept
{
    return simd::max (decibels (env + constants::kEnvOffset), constants::kFloorDb);
}

// dbToGain() of four gains in dB.
inline simd::F4 gainsFromDb (simd::F4 db) noexcept
{
    using namespace simd;
    using namespace constants;

    // 10^y = 2^n 10^r with y = db / 20 as dbToGain() rounds it, n = round (y log2 10) and
    // |r| <= log10 (2) / 2, exact before its last correction
    const auto y = min (max (db / kTwenty, kMinusExpLimit), kExpLimit);
    const auto n = roundToInt (y * kLog2Of10);
    const auto nf = toFloat (n);
    const auto r = (y - nf * kLog10Of2Hi) - nf * kLog10Of2Lo;

    auto p = r * kExp7 + kExp6;
    p = p * r + kExp5;
    p = p * r + kExp4;
    p = p * r + kExp3;
    p = p * r + kExp2;
    p = p * r + kExp1;
    p = p * r + kOne;

    const auto scale = fromBits (shiftLeft<23> (n + set1i (127)));
    return bitAnd (greaterThan (db, get (kFloorDb)), p * scale);
}

// Where step()'s level gate closes and opens fully, as envelope values: at or below shut the
// gate is 0, above open it is 1. Found by bisection over the float values with levelDb()
// itself, so that comparing an envelope with them decides exactly as step() would.
struct GateEnvelopes
{
    float shut, open;
};

inline GateEnvelopes gateEnvelopes() noexcept
{
    const auto gate = [] (float env) { return clampf ((levelDb (env) + 70.0f) / 10.0f, 0.0f, 1.0f); };
    const auto toBits = [] (float v) { uint32_t u; std::memcpy (&u, &v, 4); return u; };
    const auto toFloat = [] (uint32_t u) { float v; std::memcpy (&v, &u, 4); return v; };

    // the last value in [0, 1e-2] (up to -40 dB) for which a condition holds
    const auto lastWhere = [&] (auto condition) {
        uint32_t lo = 0, hi = toBits (1.0e-2f);
        while (hi - lo > 1)
        {
            const auto mid = lo + (hi - lo) / 2;
            (condition (toFloat (mid)) ? lo : hi) = mid;
        }
        return toFloat (lo);
    };

    return { lastWhere ([&] (float e) { return gate (e) <= 0.0f; }),
             lastWhere ([&] (float e) { return gate (e) < 1.0f; }) };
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
    return laneMask (lessThan (acc, set1 (1.0f))) == 0xf && pelmdsp::exactlyEqual (tail, 0.0f);
}

// Runs detector input through a band, as calls of step() would, and writes the smoothed gain
// in dB of every sample. The input and the band's state must be finite (callers take step()
// for anything else). The state is written back by finish().
//
// The followers, the caps, the shut gate and the smoothing are step()'s own arithmetic. The
// measures are taken as level ratios, l0 - l1 = 20 log10 (v0 / v1) with both levels floored at
// -100 dB as before, so that one four-lane logarithm serves two samples; l0 itself is needed
// only where the gate is partly open (-70 to -60 dB). Every sample gets the same arithmetic
// whether it is paired or not, so the results do not depend on where runs start.
class Runner
{
public:
    // The constants every band shares, loaded once per run.
    struct Shared
    {
        DecibelConstants k;
        simd::F4 envOffset, floorDb, zero, levelFloor, gainLo, gainHi, measureCap;

        Shared() noexcept
            : k (simd::hold),
              envOffset (simd::hold (constants::kEnvOffset)), floorDb (simd::hold (constants::kFloorDb)),
              zero (simd::hold (constants::kZero)), levelFloor (simd::hold (constants::kLevelFloor)),
              gainLo (simd::hold (constants::kGainLo)), gainHi (simd::hold (constants::kGainHi)),
              measureCap (simd::set (24.0f, 30.0f, 24.0f, 30.0f))
        {
        }
    };

    Runner (BandState& bandState, const BandCoefficients& c, float a, float s, const GateEnvelopes& gateLimits,
            const Shared& sharedConstants) noexcept
        : st (bandState), gate (gateLimits), shared (sharedConstants),
          attack (simd::load (c.attack)), release (simd::load (c.release)),
          // the gain law's slopes for the sign of each amount: (0.6 a) m is what step() computes;
          // lanes: attack and sustain of one sample, then of the next
          slopes (simd::set (a > 0.0f ? 0.6f * a : 1.2f * a, s > 0.0f ? 0.5f * s : 0.8f * s,
                             a > 0.0f ? 0.6f * a : 1.2f * a, s > 0.0f ? 0.5f * s : 0.8f * s)),
          env (simd::load (bandState.env)), g (bandState.gainDb), smooth (c.smooth)
    {
    }

    // Two samples; their gains go to out[0] and out[1].
    PELM_ALWAYS_INLINE void pair (float x0, float x1, float* out) noexcept
    {
        const auto e1 = follow (env, x0);
        const auto e2 = follow (e1, x1);
        env = e2;

        if (simd::first (e1) > gate.open && simd::first (e2) > gate.open)
        {
            const auto sums = gainSums (e1, e2);
            g += (simd::first (sums) - g) * smooth;
            out[0] = g;
            g += (simd::third (sums) - g) * smooth;
            out[1] = g;
        }
        else
        {
            settle (e1, out[0]);
            settle (e2, out[1]);
        }
    }

    PELM_ALWAYS_INLINE void single (float x, float& out) noexcept
    {
        env = follow (env, x);
        settle (env, out);
    }

    void finish() noexcept
    {
        simd::store (st.env, env);
        st.gainDb = g;
    }

private:
    using F4 = simd::F4;

    // the four followers in one go; strict comparison, so a follower equal to its input releases
    PELM_ALWAYS_INLINE F4 follow (F4 e, float in) const noexcept
    {
        const auto xv = simd::set1 (in);
        return e + simd::select (simd::lessThan (e, xv), attack, release) * (xv - e);
    }

    // attack and sustain gains, summed: of sample u in lane 0 and of sample v in lane 2
    PELM_ALWAYS_INLINE F4 gainSums (F4 u, F4 v) const noexcept
    {
        using namespace simd;
        u = max (u + shared.envOffset, shared.levelFloor);
        v = max (v + shared.envOffset, shared.levelFloor);
        const auto ratios = pick<0, 3> (u, v) / pick<1, 2> (u, v); // v0 / v1 and v3 / v2
        const auto measures = min (max (decibels (ratios, shared.k), shared.zero), shared.measureCap);
        const auto gains = min (max (measures * slopes, shared.gainLo), shared.gainHi);
        return gains + swapPairs (gains);
    }

    // one sample of any kind; with the gate shut the target is exactly 0 whatever the levels
    void settle (F4 e, float& out) noexcept
    {
        float target = 0.0f;

        if (simd::first (e) > gate.shut)
        {
            target = simd::first (gainSums (e, e));

            if (! (simd::first (e) > gate.open))
            {
                const auto l0 = simd::first (simd::max (decibels (e + shared.envOffset, shared.k), shared.floorDb));
                target = clampf ((l0 + 70.0f) * 0.1f, 0.0f, 1.0f) * target;
            }
        }

        g += (target - g) * smooth;
        out = g;
    }

    BandState& st;
    const GateEnvelopes gate;
    const Shared& shared;
    const F4 attack, release, slopes;
    F4 env;
    float g;
    const float smooth;
};

// Runs n samples of detector input through a band (see Runner).
inline void run (BandState& st, const float* x, float* gainDb, int n, const BandCoefficients& c,
                 float a, float s, const GateEnvelopes& gate) noexcept
{
    const Runner::Shared shared;
    Runner r (st, c, a, s, gate, shared);
    int i = 0;

    for (; i + 2 <= n; i += 2)
        r.pair (x[i], x[i + 1], gainDb + i);

    if (i < n)
        r.single (x[i], gainDb[i]);

    r.finish();
}

// Runs three bands side by side, sample by sample, exactly as three calls of run() would: the
// bands' recursions are independent, so interleaving them lets each one's latency hide behind
// the others'.
inline void runThree (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
                      const float* a, const float* s, const GateEnvelopes& gate) noexcept
{
    const Runner::Shared shared;
    Runner r0 (st[0], c[0], a[0], s[0], gate, shared);
    Runner r1 (st[1], c[1], a[1], s[1], gate, shared);
    Runner r2 (st[2], c[2], a[2], s[2], gate, shared);
    int i = 0;

    for (; i + 2 <= n; i += 2)
    {
        r0.pair (x[0][i], x[0][i + 1], gainDb[0] + i);
        r1.pair (x[1][i], x[1][i + 1], gainDb[1] + i);
        r2.pair (x[2][i], x[2][i + 1], gainDb[2] + i);
    }

    if (i < n)
    {
        r0.single (x[0][i], gainDb[0][i]);
        r1.single (x[1][i], gainDb[1][i]);
        r2.single (x[2][i], gainDb[2][i]);
    }

    r0.finish();
    r1.finish();
    r2.finish();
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
