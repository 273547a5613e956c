#include <gtest/gtest.h>

#include "dsp/Cpu.h"
#include "dsp/Denormals.h"
#include "dsp/DetectorRun.h"
#include "dsp/DetectorRunWide.h"
#include "dsp/Engine.h"
#include "dsp/TransientShaper.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/Reference.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

// The detector's vector path against the plain per-sample one (tests/dsp/Reference.h): gains
// within 0.001 dB on full-scale drums, the followers bit for bit, a shut gate exactly unity, and
// the vector logarithm and exponential within a few units in the last place of the library's;
// and the detector's own coefficients, gain law and steady states.
namespace
{
constexpr float kGainDbTolerance = 0.001f;
} // namespace

TEST (Detector, FollowsTheReference)
{
    struct Case
    {
        double fs;
        float speed, attack, sustain, timeScale;
    };
    const Case cases[] = {
        { 48000, 50, 60, -40, 1.0f },   { 48000, 0, 100, 100, 1.5f }, { 44100, 100, -100, -100, 0.7f },
        { 96000, 50, 100, -100, 1.0f }, { 48000, 20, -30, 70, 1.0f }, { 48000, 50, 0, 0, 1.0f },
    };

    for (const auto& c : cases)
    {
        pelmdsp::simd::ScopedFlushDenormals noDenormals; // as in the engine
        SCOPED_TRACE (testing::Message() << c.fs << " Hz, speed " << c.speed << ", attack " << c.attack << ", sustain "
                                         << c.sustain << ", k " << c.timeScale);
        const auto x = material::detectorInput (material::drums (c.fs));
        const auto n = (int) x.size();
        const auto coeffs = pelmdsp::BandCoefficients::make ((float) c.fs, pelmdsp::speedFactorFor (c.speed),
                                                             c.timeScale);
        const auto a = c.attack / 100.0f, s = c.sustain / 100.0f;

        pelmdsp::BandState ref {}, fast {};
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
            pelmdsp::shaper::run (fast, x.data() + pos, db.data() + pos, len, coeffs, a, s,
                                  pelmdsp::shaper::gateEnvelopes());
            pos += len;
        }
        pelmdsp::shaper::gainsFromDb (db.data(), gain.data(), n);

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
        EXPECT_GT (shutCount, (int) (0.5 * c.fs)); // the silence and the hiss
        if (c.attack == 0 && c.sustain == 0)
        {
            EXPECT_EQ (worstDb, 0.0f);
        }

        // from rest, input below the gate never moves the gain off 0 dB
        {
            pelmdsp::BandState quiet {};
            std::vector<float> hiss (4800), hissDb (4800), hissGain (4800);
            for (size_t i = 0; i < hiss.size(); ++i)
                hiss[i] = 1.0e-4f * std::abs (std::sin (0.37f * (float) i));
            pelmdsp::shaper::run (quiet, hiss.data(), hissDb.data(), (int) hiss.size(), coeffs, a, s,
                                  pelmdsp::shaper::gateEnvelopes());
            pelmdsp::shaper::gainsFromDb (hissDb.data(), hissGain.data(), (int) hiss.size());
            for (size_t i = 0; i < hiss.size(); ++i)
                ASSERT_TRUE (hissDb[i] == 0.0f && hissGain[i] == 1.0f) << "at " << i;
        }

        // the followers are the same arithmetic, so the same bits
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (fast.env[i], ref.env[i]) << "follower " << i;

        std::printf ("  detector %6.0f Hz k %.1f: max gain error %.3g dB, %.3g relative\n", c.fs, (double) c.timeScale,
                     (double) worstDb, (double) worstRelative);
    }
}


TEST (Detector, VectorLevelsAndGainsTrackTheLibrary)
{
    // levels: envelopes from silence to well above full scale
    float worstLevel = 0.0f;
    std::vector<float> envs { 0.0f, 1.0e-9f, 1.0e-5f, 9.99e-6f, 3.1623e-4f, 0.5f, 1.0f, 2.0f, 1.41421356f, 0.70710678f };
    for (float e = 1.0e-7f; e < 16.0f; e *= 1.0007f)
        envs.push_back (e);

    for (size_t i = 0; i + 4 <= envs.size(); i += 4)
    {
        float l[4];
        pelmdsp::simd::store (l, pelmdsp::shaper::levelsDb (pelmdsp::simd::load (envs.data() + i)));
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
        pelmdsp::simd::store (g, pelmdsp::shaper::gainsFromDb (pelmdsp::simd::load (dbs)));
        for (int k = 0; k < 4; ++k)
        {
            const auto ref = reference::dbToGain (dbs[k]);
            worstGain = std::max (worstGain, std::abs (g[k] - ref) / ref);
            ASSERT_LE (std::abs (g[k] - ref), 2.5e-7f * ref) << dbs[k] << " dB";
        }
    }

    const float edges[4] = { 0.0f, -100.0f, -250.0f, -0.0f };
    float g[4];
    pelmdsp::simd::store (g, pelmdsp::shaper::gainsFromDb (pelmdsp::simd::load (edges)));
    EXPECT_EQ (g[0], 1.0f);
    EXPECT_EQ (g[1], 0.0f);
    EXPECT_EQ (g[2], 0.0f);
    EXPECT_EQ (g[3], 1.0f);

    std::printf ("  levels: max error %.3g dB; gains: max relative error %.3g\n", (double) worstLevel,
                 (double) worstGain);
}


TEST (Detector, GateEnvelopesDecideLikeTheLevelGate)
{
    // around each threshold, comparing the envelope with it and computing the gate must agree
    // float by float
    const auto limits = pelmdsp::shaper::gateEnvelopes();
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

// Where the processor has AVX2 the detectors take their AVX2 path, the band detectors eight
// lanes wide. It must give the baseline path's bits: every gain, every follower and every output
// sample, both modes, at every rate and block size, with the gate open, opening and shut (loud
// hits, the same hits 60 dB down, and the silence between).
TEST (Detector, TheAvx2PathsGiveTheBaselineBits)
{
    if (! pelmdsp::cpu::hasAvx2())
        GTEST_SKIP() << "this processor has no wide path";

    struct Case
    {
        double fs;
        float speed, level;
        int block;
        bool bands;
        bool key = false;   // an external key through a high-pass, and band mode switched on half-way
        bool clean = false; // Clean, and the clip oversampled 8 times
    };
    const Case cases[] = { { 8000.0, 50, 1.0f, 512, true },
                           { 44100.0, 0, 1.0f, 37, true },
                           { 48000.0, 100, 0.001f, 64, true },
                           { 96000.0, 50, 0.0003f, 1, true },
                           { 192000.0, 20, 1.0f, 255, true },
                           { 44100.0, 80, 1.0f, 37, false },
                           { 48000.0, 50, 0.001f, 1, false },
                           { 48000.0, 50, 1.0f, 256, true, true },
                           { 22050.0, 30, 1.0f, 7, true, true },
                           { 48000.0, 50, 1.0f, 37, true, false, true },
                           { 44100.0, 70, 4.0f, 256, false, true, true } };

    for (const auto& c : cases)
    {
        pelmdsp::Params p;
        p.bands = c.bands;
        p.speed = c.speed;
        p.attack = 70;
        p.sustain = -50;
        p.clean = c.clean;
        p.oversampling = c.clean ? 3 : 0;
        const float amounts[6] = { 80, -60, -100, 40, 30, 100 };
        for (int b = 0; b < 3; ++b)
        {
            p.bandAttack[b] = amounts[2 * b];
            p.bandSustain[b] = amounts[2 * b + 1];
        }

        auto input = material::drums (c.fs, 0.3);
        for (auto& ch : input.ch)
            for (auto& v : ch)
                v *= c.level;

        pelmdsp::Engine wide, narrow;
        narrow.useAvx2 (false);
        ASSERT_TRUE (wide.usesAvx2());
        for (auto* e : { &wide, &narrow })
            e->prepare (c.fs, c.block);

        // the key: the other channel, half as loud
        if (c.key)
        {
            p.externalKey = true;
            p.keyHp = 150;
        }
        auto key = input;
        std::swap (key.ch[0], key.ch[1]);
        for (auto& ch : key.ch)
            for (auto& v : ch)
                v *= 0.5f;

        auto a = input, b = input;
        for (int pos = 0; pos < input.size(); pos += c.block)
        {
            const auto n = std::min (c.block, input.size() - pos);
            float* chA[2] = { a.ch[0].data() + pos, a.ch[1].data() + pos };
            float* chB[2] = { b.ch[0].data() + pos, b.ch[1].data() + pos };
            const float* keyAt[2] = { key.ch[0].data() + pos, key.ch[1].data() + pos };
            auto now = p;
            now.bands = c.bands && ! (c.key && pos < input.size() / 2);
            wide.process (chA, 2, n, now, nullptr, { keyAt, 2 });
            narrow.process (chB, 2, n, now, nullptr, { keyAt, 2 });

            for (int band = 0; band < 3; ++band)
            {
                const auto& x = now.bands ? wide.bandDetector (band) : wide.wholeDetector();
                const auto& y = now.bands ? narrow.bandDetector (band) : narrow.wholeDetector();
                ASSERT_EQ (x.gainDb, y.gainDb) << c.fs << " Hz, band " << band << ", at " << pos;
                for (int f = 0; f < 4; ++f)
                    ASSERT_EQ (x.env[f], y.env[f])
                        << c.fs << " Hz, band " << band << ", follower " << f << ", at " << pos;
            }
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.size(); ++i)
                ASSERT_EQ (a.ch[ch][(size_t) i], b.ch[ch][(size_t) i]) << c.fs << " Hz, at " << i;
    }
}

TEST (Detector, CoefficientsAt48k)
{
    const auto c = pelmdsp::BandCoefficients::make (48000.0f, 1.0f, 1.0f);
    EXPECT_NEAR (c.attack[0], 0.0507503, 5e-8);
    EXPECT_NEAR (c.attack[1], 0.0011567, 5e-8);
    EXPECT_NEAR (c.attack[2], 0.0206178, 5e-8);
    EXPECT_NEAR (c.attack[3], 0.0206178, 5e-8);
    EXPECT_NEAR (c.release[0], 0.0006942, 5e-8);
    EXPECT_NEAR (c.release[1], 0.0006942, 5e-8);
    EXPECT_NEAR (c.release[2], 0.0004628, 5e-8);
    EXPECT_NEAR (c.release[3], 0.0000595, 5e-8);
    EXPECT_NEAR (c.smooth, 0.0408105, 5e-8);

    EXPECT_NEAR (pelmdsp::speedFactorFor (0.0f), 2.8284271f, 1e-6f);
    EXPECT_FLOAT_EQ (pelmdsp::speedFactorFor (50.0f), 1.0f);
    EXPECT_NEAR (pelmdsp::speedFactorFor (100.0f), 0.35355339f, 1e-6f);

    // speed moves the releases and the slow attack by a factor of 8 end to end, never the fast attacks
    const auto slow = pelmdsp::BandCoefficients::make (48000.0f, pelmdsp::speedFactorFor (0.0f), 1.0f);
    const auto fast = pelmdsp::BandCoefficients::make (48000.0f, pelmdsp::speedFactorFor (100.0f), 1.0f);
    EXPECT_EQ (slow.attack[0], fast.attack[0]);
    EXPECT_EQ (slow.attack[2], fast.attack[2]);
    EXPECT_EQ (slow.smooth, fast.smooth);
    for (float t : { 0.018f, 0.030f, 0.045f, 0.350f })
        EXPECT_NEAR (-1.0 / std::log (1.0 - pelmdsp::onePole (48000.0f, t * 2.8284271f))
                         / (-1.0 / std::log (1.0 - pelmdsp::onePole (48000.0f, t * 0.35355339f))),
                     8.0, 1e-3);
    EXPECT_NEAR (-1.0 / std::log (1.0 - slow.release[3]) / 48000.0, 0.9899, 1e-3);
}

TEST (Detector, GainLawCapsAndGate)
{
    struct Case
    {
        float amount, measure, attackDb, sustainDb;
    };
    const Case cases[] = {
        { 1.0f, 24.0f, 12.0f, 12.0f },    // 14.4 and 12 capped to +12
        { -1.0f, 24.0f, -24.0f, -19.2f }, // 28.8 becomes -24
        { 1.0f, 30.0f, 12.0f, 12.0f },    // 0.5 x 30 = 15 capped
        { -1.0f, 30.0f, -24.0f, -24.0f }, // 0.8 x 30 = 24
        { 0.5f, 10.0f, 3.0f, 2.5f },      { 0.0f, 20.0f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (pelmdsp::shaper::attackGainDb (c.amount, c.measure), c.attackDb) << c.amount << " " << c.measure;
        EXPECT_FLOAT_EQ (pelmdsp::shaper::sustainGainDb (c.amount, c.measure), c.sustainDb)
            << c.amount << " " << c.measure;
    }

    // Frozen followers (no attack or release) and instant smoothing expose the target directly.
    pelmdsp::BandCoefficients frozen {};
    frozen.smooth = 1.0f;
    auto targetFor = [&] (float fastDb, float slowDb, float shortDb, float longDb, float a, float s) {
        pelmdsp::BandState st {};
        const float dbs[4] = { fastDb, slowDb, shortDb, longDb };
        for (int i = 0; i < 4; ++i)
            st.env[i] = std::pow (10.0f, dbs[i] / 20.0f);
        pelmdsp::shaper::step (st, 0.0f, frozen, a, s);
        return st.gainDb;
    };

    EXPECT_NEAR (targetFor (-6, -40, -20, -20, 1, 0), 12.0f, 1e-4f);    // attack measure capped at 24
    EXPECT_NEAR (targetFor (-6, -20, -20, -20, 0.5f, 0), 4.2f, 1e-3f);  // 0.6 x 0.5 x 14
    EXPECT_NEAR (targetFor (-20, -20, -50, -10, 0, -1), -24.0f, 1e-4f); // sustain measure capped at 30
    EXPECT_NEAR (targetFor (-20, -10, -10, -30, 1, 1), 0.0f, 1e-6f);    // negative measures count as 0
    EXPECT_NEAR (targetFor (-75, -90, -80, -80, 1, 0), 0.0f, 1e-6f);    // gate shut below -70 dBFS
    EXPECT_NEAR (targetFor (-65, -80, -80, -80, 1, 0), 4.5f, 1e-3f);    // half open at -65: 0.5 x 9
    EXPECT_NEAR (targetFor (-60, -70, -70, -70, 1, 0), 6.0f, 1e-3f);    // fully open from -60
}

TEST (Detector, SilenceAndSteadyLevels)
{
    pelmdsp::TransientShaper shaper;
    shaper.prepare (48000.0);
    shaper.setParameters (50.0f, 100.0f, -100.0f);

    for (int i = 0; i < 48000; ++i)
        EXPECT_EQ (shaper.process (0.0f), 1.0f);
    for (auto e : shaper.state.env)
        EXPECT_EQ (e, 0.0f);

    // a steady DC level: every follower converges and the gain returns to 0 dB
    float g = 0.0f;
    for (int i = 0; i < 5 * 48000; ++i)
        g = shaper.process (0.5f);
    for (auto e : shaper.state.env)
        EXPECT_NEAR (e, 0.5f, 1e-4f);
    EXPECT_NEAR (shaper.state.gainDb, 0.0f, 1e-2f);
    EXPECT_NEAR (g, 1.0f, 1e-3f);

    // equality releases: a follower sitting exactly on its input uses the release coefficient
    pelmdsp::BandState st {};
    st.env[0] = 0.25f;
    pelmdsp::BandCoefficients c {};
    c.attack[0] = 1.0f;
    c.release[0] = 0.0f;
    pelmdsp::shaper::step (st, 0.25f, c, 0.0f, 0.0f);
    EXPECT_EQ (st.env[0], 0.25f);
}
