#include <gtest/gtest.h>

#include "plugin/Params.h"
#include "tests/ReferenceEngine.h"
#include "tests/TestUtil.h"
#include "tools/render/DemoLoop.h"

#include <cstring>
#include <random>

// The fast engine against the plain per-sample one (tests/ReferenceEngine.h): on full-scale
// drums, output samples within 1e-6 and smoothed gains within 0.001 dB; the followers and the
// band split bit for bit; a shut gate with a settled gain gives exactly unity.
namespace
{
constexpr float kSampleTolerance = 1.0e-6f;
constexpr float kGainDbTolerance = 0.001f;

// About ten seconds of stereo drums at full scale: the demo loop normalised to a 0 dBFS peak,
// a second of silence, half a second of hiss at -80 dBFS (below the level gate) and the loop
// again.
juce::AudioBuffer<float> drumMaterial (double fs)
{
    auto loop = demo::makeDrumLoop (fs, 2);
    loop.applyGain (1.0f / loop.getMagnitude (0, loop.getNumSamples()));

    const auto gap = (int) fs, hiss = (int) fs / 2, n = loop.getNumSamples();
    juce::AudioBuffer<float> out (2, 2 * n + gap + hiss);
    out.clear();
    std::minstd_rand rng (7);
    std::uniform_real_distribution<float> noise (-1.0e-4f, 1.0e-4f);

    for (int c = 0; c < 2; ++c)
    {
        out.copyFrom (c, 0, loop, c, 0, n);
        for (int i = 0; i < hiss; ++i)
            out.setSample (c, n + gap + i, noise (rng));
        out.copyFrom (c, n + gap + hiss, loop, c, 0, n);
    }
    return out;
}

std::vector<float> detectorInput (const juce::AudioBuffer<float>& b)
{
    std::vector<float> x ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
        x[(size_t) i] = std::max (std::abs (b.getSample (0, i)), std::abs (b.getSample (1, i)));
    return x;
}

void apply (TransientProcessor& p, const reference::Settings& s)
{
    using testutil::set;
    set (p, "bands", s.bands ? 1.0f : 0.0f);
    set (p, "attack", s.attack);
    set (p, "sustain", s.sustain);
    set (p, "speed", s.speed);
    set (p, "mix", s.mix);
    set (p, "out", s.outDb);
    set (p, "clip", s.clip ? 1.0f : 0.0f);
    set (p, "xlow", s.xLow);
    set (p, "xhigh", s.xHigh);
    for (int b = 0; b < 3; ++b)
    {
        set (p, juce::String (kBandId[b]) + "attack", s.bandAttack[b]);
        set (p, juce::String (kBandId[b]) + "sustain", s.bandSustain[b]);
    }
}

reference::Settings settings (bool bands, float attack, float sustain, float speed, float mix, float outDb, bool clip)
{
    reference::Settings s;
    s.bands = bands;
    s.attack = attack;
    s.sustain = sustain;
    s.speed = speed;
    s.mix = mix;
    s.outDb = outDb;
    s.clip = clip;
    return s;
}
} // namespace

TEST (Exactness, DetectorFollowsTheReference)
{
    struct Case { double fs; float speed, attack, sustain, timeScale; };
    const Case cases[] = {
        { 48000, 50, 60, -40, 1.0f },
        { 48000, 0, 100, 100, 1.5f },
        { 44100, 100, -100, -100, 0.7f },
        { 96000, 50, 100, -100, 1.0f },
        { 48000, 20, -30, 70, 1.0f },
        { 48000, 50, 0, 0, 1.0f },
    };

    for (const auto& c : cases)
    {
        juce::ScopedNoDenormals noDenormals; // as in the processor
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, speed " << c.speed << ", attack " << c.attack << ", sustain " << c.sustain << ", k " << c.timeScale);
        const auto x = detectorInput (drumMaterial (c.fs));
        const auto n = (int) x.size();
        const auto coeffs = BandCoefficients::make ((float) c.fs, speedFactorFor (c.speed), c.timeScale);
        const auto a = c.attack / 100.0f, s = c.sustain / 100.0f;

        BandState ref {}, fast {};
        std::vector<float> refDb ((size_t) n), refGain ((size_t) n);
        std::vector<bool> shut ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            refGain[(size_t) i] = reference::referenceStep (ref, x[(size_t) i], coeffs, a, s);
            refDb[(size_t) i] = ref.gainDb;
            shut[(size_t) i] = reference::levelDb (ref.env[0]) <= -70.0f;
        }

        // the fast path in runs of odd lengths, as blocks arrive
        std::vector<float> db ((size_t) n + 4), gain ((size_t) n + 4);
        for (int pos = 0, k = 0; pos < n; ++k)
        {
            const auto len = std::min (n - pos, 1 + (k * 97) % 256);
            shaper::run (fast, x.data() + pos, db.data() + pos, len, coeffs, a, s, shaper::gateEnvelopes());
            pos += len;
        }
        shaper::gainsFromDb (db.data(), gain.data(), n);

        // errors in dB and relative to the linear gain (which is the relative error of every
        // sample it scales; the processor test below checks the samples themselves)
        float worstDb = 0.0f, worstRelative = 0.0f;
        int shutCount = 0;
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            worstDb = std::max (worstDb, std::abs (db[i] - refDb[i]));
            worstRelative = std::max (worstRelative, std::abs (gain[i] - refGain[i]) / refGain[i]);

            // a gain at exactly 0 dB, or rounding to unity behind a shut gate, is exactly 1
            shutCount += shut[i] ? 1 : 0;
            if (refDb[i] == 0.0f || (refGain[i] == 1.0f && shut[i]))
            {
                ASSERT_EQ (gain[i], 1.0f) << "at " << i;
            }
        }

        EXPECT_LT (worstDb, kGainDbTolerance);
        // a few units in the last place: the levels near -100 dB are themselves only good to
        // 7.6e-6 dB in single precision, about 9e-7 of the gain
        EXPECT_LT (worstRelative, 2.0e-6f);
        EXPECT_GT (shutCount, (int) c.fs); // the silence and the hiss
        if (c.attack == 0 && c.sustain == 0)
        {
            EXPECT_EQ (worstDb, 0.0f);
        }

        // from rest, input below the gate never moves the gain off 0 dB
        {
            BandState quiet {};
            std::vector<float> hiss (4800), hissDb (4800), hissGain (4800);
            for (size_t i = 0; i < hiss.size(); ++i)
                hiss[i] = 1.0e-4f * std::abs (std::sin (0.37f * (float) i));
            shaper::run (quiet, hiss.data(), hissDb.data(), (int) hiss.size(), coeffs, a, s, shaper::gateEnvelopes());
            shaper::gainsFromDb (hissDb.data(), hissGain.data(), (int) hiss.size());
            for (size_t i = 0; i < hiss.size(); ++i)
                ASSERT_TRUE (hissDb[i] == 0.0f && hissGain[i] == 1.0f) << "at " << i;
        }

        // the followers are the same arithmetic, so the same bits
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (fast.env[i], ref.env[i]) << "follower " << i;

        std::printf ("  detector %6.0f Hz k %.1f: max gain error %.3g dB, %.3g relative\n", c.fs, (double) c.timeScale, (double) worstDb, (double) worstRelative);
    }
}

TEST (Exactness, ProcessorFollowsTheReferenceInBothModes)
{
    auto bandSettings = [] (float speed, float mix, float outDb, bool clip, float xLow, float xHigh, std::initializer_list<float> amounts) {
        auto s = settings (true, 0, 0, speed, mix, outDb, clip);
        auto it = amounts.begin();
        for (int b = 0; b < 3; ++b)
        {
            s.bandAttack[b] = *it++;
            s.bandSustain[b] = *it++;
        }
        s.xLow = xLow;
        s.xHigh = xHigh;
        return s;
    };

    const reference::Settings cases[] = {
        settings (false, 60, -40, 50, 100, 0, true),
        settings (false, 100, 100, 0, 100, 6, true),
        settings (false, -100, 100, 100, 60, 0, false),
        settings (false, 40, -100, 50, 100, 0, false),
        bandSettings (50, 100, 0, true, 200, 3000, { 50, -30, 50, -30, 50, -30 }),
        bandSettings (100, 80, 3, true, 120, 6000, { 100, 100, -100, 60, 70, -100 }),
        bandSettings (0, 100, 0, false, 400, 2000, { -60, 40, 80, -20, -40, 30 }),
    };

    const auto material = drumMaterial (48000.0);
    const auto n = material.getNumSamples();

    for (const auto& s : cases)
    {
        SCOPED_TRACE (testing::Message() << (s.bands ? "bands on" : "bands off") << ", speed " << s.speed << ", mix " << s.mix << ", out " << s.outDb << ", clip " << s.clip);

        reference::FrameworkEngine engine (48000.0);
        auto expected = material;
        std::vector<float> refDb[3];
        engine.process (expected, s, &refDb);

        // outputs in host-sized blocks
        TransientProcessor p;
        p.prepareToPlay (48000.0, 512);
        apply (p, s);
        auto out = material;
        testutil::processInBlocks (p, out, { 512 });

        float worstSample = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                worstSample = std::max (worstSample, std::abs (out.getSample (c, i) - expected.getSample (c, i)));
        EXPECT_LT (worstSample, kSampleTolerance);

        // every sample's gains, one-sample blocks
        TransientProcessor q;
        q.prepareToPlay (48000.0, 512);
        apply (q, s);
        auto single = material;
        juce::MidiBuffer midi;
        float worstDb = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            juce::AudioBuffer<float> view (single.getArrayOfWritePointers(), 2, i, 1);
            q.processBlock (view, midi);
            for (int b = 0; b < (s.bands ? 3 : 1); ++b)
                worstDb = std::max (worstDb, std::abs (q.engine.bandState[b].gainDb - refDb[b][(size_t) i]));
        }
        EXPECT_LT (worstDb, kGainDbTolerance);

        std::printf ("  processor %s: max sample error %.3g, max gain error %.3g dB\n", s.bands ? "bands on " : "bands off", (double) worstSample, (double) worstDb);
    }
}

TEST (Exactness, BandSplitIsBitIdentical)
{
    // With all band amounts at 0 every gain is exactly 1, so the output is the crossovers'
    // band sum: it must equal the per-sample filters bit for bit, through crossover moves and
    // stretches of mono (which must leave channel 1's filter state alone).
    struct Step { int channels, samples, block; float xLow, xHigh; };
    const Step steps[] = {
        { 2, 20000, 512, 200, 3000 },
        { 2, 7000, 37, 450, 3000 },
        { 1, 9000, 256, 450, 5000 },
        { 2, 9000, 1000, 450, 5000 },
        { 1, 3000, 3, 90, 1100 },
        { 2, 12000, 129, 90, 1100 },
    };

    auto s = settings (true, 0, 0, 50, 70, -2, false);
    TransientProcessor p;
    p.prepareToPlay (48000.0, 512);
    reference::FrameworkEngine engine (48000.0);
    const auto material = drumMaterial (48000.0);
    int pos = 0;

    for (const auto& st : steps)
    {
        s.xLow = st.xLow;
        s.xHigh = st.xHigh;
        apply (p, s);

        juce::AudioBuffer<float> in (st.channels, st.samples);
        for (int c = 0; c < st.channels; ++c)
            in.copyFrom (c, 0, material, c, pos, st.samples);
        pos += st.samples;

        auto expected = in;
        engine.process (expected, s);
        testutil::processInBlocks (p, in, { st.block });

        for (int c = 0; c < st.channels; ++c)
            for (int i = 0; i < st.samples; ++i)
                ASSERT_EQ (in.getSample (c, i), expected.getSample (c, i)) << st.channels << " channels, block " << st.block << ", at " << i;
    }
}

TEST (Exactness, VectorLevelsAndGainsTrackTheLibrary)
{
    // levels: envelopes from silence to well above full scale
    float worstLevel = 0.0f;
    std::vector<float> envs { 0.0f, 1.0e-9f, 1.0e-5f, 9.99e-6f, 3.1623e-4f, 0.5f, 1.0f, 2.0f, 1.41421356f, 0.70710678f };
    for (float e = 1.0e-7f; e < 16.0f; e *= 1.0007f)
        envs.push_back (e);

    for (size_t i = 0; i + 4 <= envs.size(); i += 4)
    {
        float l[4];
        simd::store (l, shaper::levelsDb (simd::load (envs.data() + i)));
        for (size_t k = 0; k < 4; ++k)
        {
            const auto ref = reference::levelDb (envs[i + k]);
            worstLevel = std::max (worstLevel, std::abs (l[k] - ref));
            ASSERT_LE (std::abs (l[k] - ref), 2.0e-5f) << "env " << envs[i + k];
        }
    }

    // gains in dB across the whole range the smoothing can reach, and beyond
    float worstGain = 0.0f;
    for (float db = -99.0f; db < 40.0f; db += 0.00731f)
    {
        const float dbs[4] = { db, db + 0.001f, -db, db * 0.5f };
        float g[4];
        simd::store (g, shaper::gainsFromDb (simd::load (dbs)));
        for (int k = 0; k < 4; ++k)
        {
            const auto ref = reference::dbToGain (dbs[k]);
            worstGain = std::max (worstGain, std::abs (g[k] - ref) / ref);
            ASSERT_LE (std::abs (g[k] - ref), 2.5e-7f * ref) << dbs[k] << " dB";
        }
    }

    const float edges[4] = { 0.0f, -100.0f, -250.0f, -0.0f };
    float g[4];
    simd::store (g, shaper::gainsFromDb (simd::load (edges)));
    EXPECT_EQ (g[0], 1.0f);
    EXPECT_EQ (g[1], 0.0f);
    EXPECT_EQ (g[2], 0.0f);
    EXPECT_EQ (g[3], 1.0f);

    std::printf ("  levels: max error %.3g dB; gains: max relative error %.3g\n", (double) worstLevel, (double) worstGain);
}

TEST (Exactness, GateEnvelopesDecideLikeTheLevelGate)
{
    // around each threshold, comparing the envelope with it and computing the gate must agree
    // float by float
    const auto limits = shaper::gateEnvelopes();
    EXPECT_NEAR (limits.shut, 3.1623e-4f, 1.0e-7f); // -70 dBFS
    EXPECT_NEAR (limits.open, 1.0e-3f, 1.0e-7f);    // -60 dBFS

    for (const auto threshold : { limits.shut, limits.open })
    {
        uint32_t bits;
        std::memcpy (&bits, &threshold, 4);
        for (uint32_t u = bits - 3000; u <= bits + 3000; ++u)
        {
            float env;
            std::memcpy (&env, &u, 4);
            const auto gate = reference::clampf ((reference::levelDb (env) + 70.0f) / 10.0f, 0.0f, 1.0f);
            if (threshold == limits.shut)
                ASSERT_EQ (env <= threshold, gate == 0.0f) << env;
            else
                ASSERT_EQ (env > threshold, gate == 1.0f) << env;
        }
    }
}
