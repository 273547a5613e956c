#pragma once

#include <cmath>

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
