#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The detector of one band and its gain law, one sample at a time: four envelope followers
// whose level differences measure the attack (fast against slow) and the sustain (slow release
// against fast release), and the gain in dB those measures and the amounts ask for, smoothed.
// step() is the law as written; the vector path (DetectorRun.h) follows it.
namespace pelmdsp
{
// Detector state of one band: four envelope followers (linear amplitude) and the smoothed
// gain in dB.
struct BandState
{
    float env[4];
    float gainDb;
};

namespace detector
{
// The followers' time constants in seconds at speed 50 and a band time scale of 1: the attack
// measure's fast and slow followers, and the sustain measure's two (which share their attack).
inline constexpr float kFastAttackSeconds = 0.0004f;
inline constexpr float kSlowAttackSeconds = 0.018f;
inline constexpr float kSustainAttackSeconds = 0.001f;
inline constexpr float kAttackReleaseSeconds = 0.030f; // both attack followers
inline constexpr float kSustainFastReleaseSeconds = 0.045f;
inline constexpr float kSustainSlowReleaseSeconds = 0.350f;
// the gain's smoothing, the same whatever the speed or band
inline constexpr float kGainSmoothingSeconds = 0.0005f;

// The gain law: dB of gain per dB of measure and per unit of amount, boosting and cutting.
inline constexpr float kAttackBoost = 0.6f, kAttackCut = 1.2f;
inline constexpr float kSustainBoost = 0.5f, kSustainCut = 0.8f;
inline constexpr float kMaxBoostDb = 12.0f, kMaxCutDb = -24.0f;
inline constexpr float kMaxAttackMeasureDb = 24.0f, kMaxSustainMeasureDb = 30.0f;
// The level gate: shut at or below kGateShutDb, fully open kGateSpanDb above it, so that hiss
// and room tone are left alone.
inline constexpr float kGateShutDb = -70.0f, kGateSpanDb = 10.0f;
// Levels are floored here; the followers' offset keeps log10 away from 0.
inline constexpr float kFloorDb = -100.0f, kEnvOffset = 1.0e-9f;
} // namespace detector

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
        using namespace detector;
        BandCoefficients c;
        c.attack[0] = onePole (fs, kFastAttackSeconds * timeScale);
        c.attack[1] = onePole (fs, kSlowAttackSeconds * speedFactor * timeScale);
        c.attack[2] = onePole (fs, kSustainAttackSeconds * timeScale);
        c.attack[3] = c.attack[2];
        c.release[0] = onePole (fs, kAttackReleaseSeconds * speedFactor * timeScale);
        c.release[1] = c.release[0];
        c.release[2] = onePole (fs, kSustainFastReleaseSeconds * speedFactor * timeScale);
        c.release[3] = onePole (fs, kSustainSlowReleaseSeconds * speedFactor * timeScale);
        c.smooth = onePole (fs, kGainSmoothingSeconds);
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
    const auto v = env + detector::kEnvOffset;
    if (! (v > 0.0f))
        return detector::kFloorDb;
    const auto db = 20.0f * std::log10 (v);
    return db > detector::kFloorDb ? db : detector::kFloorDb;
}

inline float clampf (float v, float lo, float hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// dB of gain per dB of measure for an amount (-1..1): the steeper cut below 0.
inline float attackSlope (float amount) noexcept
{
    return amount > 0.0f ? detector::kAttackBoost * amount : detector::kAttackCut * amount;
}

inline float sustainSlope (float amount) noexcept
{
    return amount > 0.0f ? detector::kSustainBoost * amount : detector::kSustainCut * amount;
}

// Attack and sustain gains in dB, before the level gate.
inline float attackGainDb (float amount, float measure) noexcept
{
    return amount > 0.0f ? std::fmin (attackSlope (amount) * measure, detector::kMaxBoostDb)
                         : std::fmax (attackSlope (amount) * measure, detector::kMaxCutDb);
}

inline float sustainGainDb (float amount, float measure) noexcept
{
    return amount > 0.0f ? std::fmin (sustainSlope (amount) * measure, detector::kMaxBoostDb)
                         : std::fmax (sustainSlope (amount) * measure, detector::kMaxCutDb);
}

// How far the level gate is open for a follower level in dB, 0..1.
inline float gateFor (float levelDb) noexcept
{
    return clampf ((levelDb - detector::kGateShutDb) / detector::kGateSpanDb, 0.0f, 1.0f);
}

inline float dbToGain (float db) noexcept
{
    return db > detector::kFloorDb ? std::pow (10.0f, db / 20.0f) : 0.0f;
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

    const auto attackMeasure = clampf (l0 - l1, 0.0f, detector::kMaxAttackMeasureDb);
    const auto sustainMeasure = clampf (l3 - l2, 0.0f, detector::kMaxSustainMeasureDb);
    const auto target = gateFor (l0) * (attackGainDb (a, attackMeasure) + sustainGainDb (s, sustainMeasure));

    st.gainDb += (target - st.gainDb) * c.smooth;
    return dbToGain (st.gainDb);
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
    const auto gate = [] (float env) { return gateFor (levelDb (env)); };
    const auto toBits = [] (float v) {
        uint32_t u;
        std::memcpy (&u, &v, 4);
        return u;
    };
    const auto toFloat = [] (uint32_t u) {
        float v;
        std::memcpy (&v, &u, 4);
        return v;
    };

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
} // namespace shaper
} // namespace pelmdsp
