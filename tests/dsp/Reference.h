#pragma once

// The engine the fast path must match: the plain per-sample detector and gain law, crossover
// filters called one sample at a time, and the output stage, written the obvious way. Kept
// here, away from the product code, so that speed work there cannot change it. The filter type
// is a parameter: the framework's own filter in the plug-in's tests, our per-sample one where
// the framework is not available.

#include "dsp/Crossover.h"
#include "dsp/Denormals.h"
#include "dsp/DetectorRun.h"
#include "dsp/Engine.h"
#include "dsp/Glide.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace reference
{
inline float levelDb (float env)
{
    const auto v = env + 1.0e-9f;
    if (! (v > 0.0f))
        return -100.0f;
    const auto db = 20.0f * std::log10 (v);
    return db > -100.0f ? db : -100.0f;
}

inline float clampf (float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline float attackGainDb (float amount, float measure)
{
    return amount > 0.0f ? std::fmin (0.6f * amount * measure, 12.0f) : std::fmax (1.2f * amount * measure, -24.0f);
}

inline float sustainGainDb (float amount, float measure)
{
    return amount > 0.0f ? std::fmin (0.5f * amount * measure, 12.0f) : std::fmax (0.8f * amount * measure, -24.0f);
}

inline float dbToGain (float db)
{
    return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
}

// One sample of detector input through a band; returns the linear gain.
inline float referenceStep (pelmdsp::BandState& st, float x, const pelmdsp::BandCoefficients& c, float a, float s)
{
    for (int i = 0; i < 4; ++i)
    {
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

struct Settings
{
    bool bands = false;
    float attack = 0, sustain = 0, speed = 50, mix = 100, outDb = 0;
    bool clip = true;
    float bandAttack[3] {}, bandSustain[3] {};
    float xLow = 200, xHigh = 3000;
    // the key's filters, out of the path at their end stops (the low-pass also at 0.45 fs)
    float keyHp = 20, keyLp = 20000;
    // 0 linked, 1 unlinked, 2 mid/side; the side's share of the amounts in percent
    int stereo = 0;
    float side = 100;
};

// what one channel takes of the other in mid/side: 0 where that sample is not finite
inline float finiteOrZero (float x)
{
    return std::isfinite (x) ? x : 0.0f;
}

// A second-order Butterworth high- or low-pass by the bilinear transform prewarped at its
// cutoff, in direct form and double precision: the textbook biquad, one channel.
class Biquad
{
public:
    Biquad (bool highPass, double cutoff, double fs)
    {
        const auto k = std::tan (3.14159265358979323846 * cutoff / fs);
        const auto norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
        b0 = (highPass ? 1.0 : k * k) * norm;
        b1 = (highPass ? -2.0 : 2.0 * k * k) * norm;
        b2 = b0;
        a1 = 2.0 * (k * k - 1.0) * norm;
        a2 = (1.0 - std::sqrt (2.0) * k + k * k) * norm;
    }

    float process (float x)
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return (float) y;
    }

private:
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The processor's audio path for finite input, one sample at a time. Filter offers
// setType (pelmdsp::crossover::Type), prepare (sampleRate), setCutoffFrequency, processSample,
// resetChannel and snapToZero.
template <typename Filter> class Engine
{
public:
    explicit Engine (double sampleRate) : fs (sampleRate)
    {
        using Type = pelmdsp::crossover::Type;
        lowLP.setType (Type::lowpass);
        lowHP.setType (Type::highpass);
        highLP.setType (Type::lowpass);
        highHP.setType (Type::highpass);
        highAP.setType (Type::allpass);

        for (auto* f : { &lowLP, &lowHP, &highLP, &highHP, &highAP })
            f->prepare (sampleRate);
        keySplit.lowLP.setType (Type::lowpass);
        keySplit.lowHP.setType (Type::highpass);
        keySplit.highLP.setType (Type::lowpass);
        keySplit.highHP.setType (Type::highpass);
        keySplit.highAP.setType (Type::allpass);
        for (auto* f : { &keySplit.lowLP, &keySplit.lowHP, &keySplit.highLP, &keySplit.highHP, &keySplit.highAP })
            f->prepare (sampleRate);
    }

    // Brings channel c's filters to rest and weights its input by `weights`, one per sample from
    // the next on (then 1): a channel that comes back after a stretch of mono.
    void restartChannel (int c, std::vector<float> weights)
    {
        for (auto* f : { &lowLP, &lowHP, &highLP, &highHP, &highAP })
            f->resetChannel (c);
        onset[c] = std::move (weights);
        onsetPos[c] = 0;
    }

    // Processes one or two channels in place; appends every sample's smoothed gain per band.
    // With cutoffs, band mode tunes the crossovers to cutoffs[0][i] and cutoffs[1][i] (low, high)
    // before sample i instead of to the settings' frequencies: the path of a glide.
    // With a key (two channels), the detectors read it through the key's filters and, in band
    // mode, a split of its own.
    void process (float* const* channels, int numChannels, int numSamples, const Settings& s,
                  std::vector<float> (*gains)[3] = nullptr, const float* const* cutoffs = nullptr,
                  const float* const* key = nullptr)
    {
        // the processor flushes denormals while it works, and so does its model
        pelmdsp::simd::ScopedFlushDenormals noDenormals;
        numChannels = std::min (numChannels, 2);
        const auto q = pelmdsp::speedFactorFor (s.speed);
        const float timeScale[3] = { 1.5f, 1.0f, 0.7f };
        const auto m = s.mix / 100.0f;
        const auto outGain = std::pow (10.0f, s.outDb / 20.0f);

        pelmdsp::BandCoefficients coeffs[3];
        float a[3], sus[3], a2[3], sus2[3];
        // Unlinked and mid/side: each channel (the mid, the side) detected on its own, the side's
        // amounts its share of the mid's
        const bool apart = s.stereo != 0 && numChannels == 2;
        const bool midSide = apart && s.stereo == 2;
        for (int b = 0; b < 3; ++b)
        {
            coeffs[b] = pelmdsp::BandCoefficients::make ((float) fs, q, s.bands ? timeScale[b] : 1.0f);
            a[b] = (s.bands ? s.bandAttack[b] : s.attack) / 100.0f;
            sus[b] = (s.bands ? s.bandSustain[b] : s.sustain) / 100.0f;
            a2[b] = midSide ? a[b] * (s.side / 100.0f) : a[b];
            sus2[b] = midSide ? sus[b] * (s.side / 100.0f) : sus[b];
        }
        // the detectors' input of each of the two: left and right, or mid and side
        const auto pairIn = [midSide] (float l, float r, int which) {
            if (! midSide)
                return std::isfinite (which == 0 ? l : r) ? std::abs (which == 0 ? l : r) : 0.0f;
            const auto fl = finiteOrZero (l), fr = finiteOrZero (r);
            return std::abs (which == 0 ? 0.5f * (fl + fr) : 0.5f * (fl - fr));
        };
        // the wet signal of channel c for gains g0 (left or mid) and g1 (right or side)
        const auto wetOf = [midSide] (const float (&x)[2], int c, float g0, float g1) {
            if (! midSide)
                return x[c] * (c == 0 ? g0 : g1);
            const auto own = 0.5f * (g0 + g1), other = 0.5f * (g0 - g1);
            return x[c] * own + finiteOrZero (x[1 - c]) * other;
        };

        if (s.bands && cutoffs == nullptr)
            tune (s.xLow, s.xHigh);

        if (key != nullptr && ! keyBuilt)
        {
            // from rest, as the key's path starts
            const auto lpOff = std::min (20000.0, 0.45 * fs);
            for (int c = 0; c < 2; ++c)
            {
                if (s.keyHp > 20.0f)
                    keyFilters.push_back ({ c, Biquad (true, s.keyHp, fs) });
                if (s.keyLp < lpOff)
                    keyFilters.push_back ({ c, Biquad (false, s.keyLp, fs) });
            }
            keyBuilt = true;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            float in[2];
            in[0] = channels[0][i];
            in[1] = numChannels > 1 ? channels[1][i] : in[0];
            float wet[2], dry[2];
            float split[2] = { in[0], in[1] };
            // the lookahead: the detectors read the input as it comes, the gains shape it (and
            // the mix takes it) lookahead samples later
            const auto late = [this] (std::vector<float>& history, float x) {
                history.push_back (x);
                const auto at = (long) history.size() - 1 - lookahead;
                return at >= 0 ? history[(size_t) at] : 0.0f;
            };

            for (int c = 0; c < numChannels; ++c)
                if (s.bands && onsetPos[c] < onset[c].size())
                    split[c] = in[c] * onset[c][onsetPos[c]++];

            if (s.bands)
            {
                if (cutoffs != nullptr)
                    retune (cutoffs[0][i], cutoffs[1][i]);

                float band[2][3];
                for (int c = 0; c < numChannels; ++c)
                {
                    band[c][0] = highAP.processSample (c, lowLP.processSample (c, split[c]));
                    const auto u = lowHP.processSample (c, split[c]);
                    band[c][1] = highLP.processSample (c, u);
                    band[c][2] = highHP.processSample (c, u);
                }
                if (numChannels == 1)
                    for (int b = 0; b < 3; ++b)
                        band[1][b] = band[0][b];

                float detectIn[3];
                for (int b = 0; b < 3; ++b)
                    detectIn[b] = std::max (std::abs (band[0][b]), std::abs (band[1][b]));
                if (key != nullptr)
                {
                    float k[2], kb[2][3];
                    filteredKey (key, i, k);
                    for (int c = 0; c < 2; ++c)
                    {
                        auto& f = keySplit;
                        kb[c][0] = f.highAP.processSample (c, f.lowLP.processSample (c, k[c]));
                        const auto u = f.lowHP.processSample (c, k[c]);
                        kb[c][1] = f.highLP.processSample (c, u);
                        kb[c][2] = f.highHP.processSample (c, u);
                    }
                    for (int b = 0; b < 3; ++b)
                        detectIn[b] = std::max (std::abs (kb[0][b]), std::abs (kb[1][b]));
                }

                float g[3], g2[3];
                for (int b = 0; b < 3; ++b)
                {
                    const auto in0 = key != nullptr || ! apart ? detectIn[b] : pairIn (band[0][b], band[1][b], 0);
                    const auto in1 = key != nullptr || ! apart ? detectIn[b] : pairIn (band[0][b], band[1][b], 1);
                    g[b] = referenceStep (state[b], in0, coeffs[b], a[b], sus[b]);
                    g2[b] = apart ? referenceStep (second[b], in1, coeffs[b], a2[b], sus2[b]) : g[b];
                    if (gains != nullptr)
                        (*gains)[b].push_back (state[b].gainDb);
                }

                for (int c = 0; c < 2; ++c)
                    if (lookahead > 0)
                        for (int b = 0; b < 3; ++b)
                            band[c][b] = late (bandHistory[c][b], band[c][b]);
                for (int c = 0; c < 2; ++c)
                {
                    if (midSide)
                    {
                        wet[c] = 0.0f;
                        for (int b = 0; b < 3; ++b)
                        {
                            const float x[2] = { band[0][b], band[1][b] };
                            wet[c] += wetOf (x, c, g[b], g2[b]);
                        }
                    }
                    else
                    {
                        const auto& gc = c == 0 ? g : g2;
                        wet[c] = band[c][0] * gc[0] + band[c][1] * gc[1] + band[c][2] * gc[2];
                    }
                    dry[c] = band[c][0] + band[c][1] + band[c][2];
                }
            }
            else
            {
                auto detectIn = std::max (std::abs (in[0]), std::abs (in[1]));
                if (key != nullptr)
                {
                    float k[2];
                    filteredKey (key, i, k);
                    detectIn = std::max (std::abs (k[0]), std::abs (k[1]));
                }
                const auto in0 = key != nullptr || ! apart ? detectIn : pairIn (in[0], in[1], 0);
                const auto in1 = key != nullptr || ! apart ? detectIn : pairIn (in[0], in[1], 1);
                const auto g = referenceStep (state[0], in0, coeffs[0], a[0], sus[0]);
                const auto g2 = apart ? referenceStep (second[0], in1, coeffs[0], a2[0], sus2[0]) : g;
                if (gains != nullptr)
                    (*gains)[0].push_back (state[0].gainDb);

                float x[2];
                for (int c = 0; c < 2; ++c)
                    x[c] = lookahead > 0 ? late (inHistory[c], in[c]) : in[c];
                for (int c = 0; c < 2; ++c)
                {
                    wet[c] = apart ? wetOf (x, c, g, g2) : x[c] * g;
                    dry[c] = x[c];
                }
            }

            for (int c = 0; c < numChannels; ++c)
            {
                auto y = (m * wet[c] + (1.0f - m) * dry[c]) * outGain;
                const auto mag = std::abs (y);
                if (s.clip && mag > 0.7f)
                {
                    const auto shaped = std::min (0.7f + 0.3f * std::tanh ((mag - 0.7f) / 0.3f), 0.99999994f);
                    y = y < 0.0f ? -shaped : shaped;
                }
                channels[c][i] = y;
            }

            // every kSettleGrid samples from the start, after a stretch of silent input, the
            // crossovers' state near zero is set to zero (the key's filters here are of another
            // form, which no comparison holds to the bit)
            quiet = quiet && in[0] == 0.0f && in[1] == 0.0f
                 && (key == nullptr || (key[0][i] == 0.0f && key[1][i] == 0.0f));
            if (++position % pelmdsp::Engine::kSettleGrid == 0)
            {
                if (quiet)
                    for (auto* f : { &lowLP, &lowHP, &highLP, &highHP, &highAP, &keySplit.lowLP, &keySplit.lowHP,
                                     &keySplit.highLP, &keySplit.highHP, &keySplit.highAP })
                        f->snapToZero();
                quiet = true;
            }
        }
    }

    pelmdsp::BandState state[3] {};
    // the second channel's (the side's) detectors, Unlinked and in mid/side
    pelmdsp::BandState second[3] {};
    // samples the shaped audio runs behind the detectors
    int lookahead = 0;

private:
    // samples since the start, and whether the input has been silent since the last settling
    // point
    long long position = 0;
    bool quiet = true;

    void filteredKey (const float* const* key, int i, float (&k)[2])
    {
        for (int c = 0; c < 2; ++c)
        {
            k[c] = key[c][i];
            for (auto& f : keyFilters)
                if (f.channel == c)
                    k[c] = f.filter.process (k[c]);
        }
    }

    void tune (float xLow, float xHigh)
    {
        const auto limit = 0.45f * (float) fs;
        const auto fL = std::min (xLow, limit / 1.5f);
        const auto fH = std::min (std::max (xHigh, 1.5f * fL), limit);
        retune (fL, fH);
    }

    void retune (float fL, float fH)
    {
        if (! pelmdsp::exactlyEqual (fL, lastLow))
        {
            lowLP.setCutoffFrequency (fL);
            lowHP.setCutoffFrequency (fL);
            lastLow = fL;
        }
        if (! pelmdsp::exactlyEqual (fH, lastHigh))
        {
            highLP.setCutoffFrequency (fH);
            highHP.setCutoffFrequency (fH);
            highAP.setCutoffFrequency (fH);
            lastHigh = fH;
        }
        auto& k = keySplit;
        k.lowLP.setCutoffFrequency (fL);
        k.lowHP.setCutoffFrequency (fL);
        k.highLP.setCutoffFrequency (fH);
        k.highHP.setCutoffFrequency (fH);
        k.highAP.setCutoffFrequency (fH);
    }

    struct Split
    {
        Filter lowLP, lowHP, highLP, highHP, highAP;
    };
    struct KeyFilter
    {
        int channel;
        Biquad filter;
    };

    double fs;
    Filter lowLP, lowHP, highLP, highHP, highAP;
    std::vector<float> onset[2];
    size_t onsetPos[2] {};
    std::vector<float> inHistory[2], bandHistory[2][3];
    float lastLow = -1.0f, lastHigh = -1.0f;
    Split keySplit;
    bool keyBuilt = false;
    std::vector<KeyFilter> keyFilters;
};
// The engine's settings as the model takes them.
inline Settings toSettings (const pelmdsp::Params& p)
{
    Settings s;
    s.bands = p.bands;
    s.attack = p.attack;
    s.sustain = p.sustain;
    s.speed = p.speed;
    s.mix = p.mix;
    s.outDb = p.outDb;
    s.clip = p.clip;
    s.xLow = p.xLow;
    s.xHigh = p.xHigh;
    s.keyHp = p.keyHp;
    s.keyLp = p.keyLp;
    s.stereo = p.stereo;
    s.side = p.side;
    for (int b = 0; b < 3; ++b)
    {
        s.bandAttack[b] = p.bandAttack[b];
        s.bandSustain[b] = p.bandSustain[b];
    }
    return s;
}

// The weights of a channel's input as it comes back after a stretch of mono in band mode: from
// rest to full over the band path's fade (the engine's own glide).
inline std::vector<float> comebackWeights (double fs)
{
    pelmdsp::Glide g;
    g.jump (0.0f);
    g.moveTo (1.0f, (int) std::lround (pelmdsp::Engine::kBandFadeSeconds * fs));
    std::vector<float> w ((size_t) std::lround (pelmdsp::Engine::kBandFadeSeconds * fs));
    g.fill (w.data(), (int) w.size(), 0.0f, 1.0f);
    return w;
}
} // namespace reference
