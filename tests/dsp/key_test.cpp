#include <gtest/gtest.h>

#include "dsp/Denormals.h"
#include "dsp/Engine.h"
#include "dsp/KeyFilter.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/Reference.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

// The key: what the detectors hear when it is the key input or a filtered input, what Key
// Listen lets the user hear, and that with the key at its defaults nothing of it runs.
namespace
{
constexpr double kPi = 3.14159265358979323846;

// A steady tone: what the key is to shape, so that every change in it comes from the key.
material::Stereo tone (double fs, int n, float amplitude = 0.3f, double hz = 220.0)
{
    material::Stereo s;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            s.ch[c].push_back (amplitude * (float) std::sin (2.0 * kPi * hz * i / fs + 0.5 * c));
    return s;
}

pelmdsp::Params shaping (bool bands)
{
    pelmdsp::Params p;
    p.attack = 80;
    p.sustain = -60;
    p.bands = bands;
    const float a[3] = { 90, 60, -70 }, s[3] = { -50, 40, 80 };
    for (int b = 0; b < 3; ++b)
    {
        p.bandAttack[b] = a[b];
        p.bandSustain[b] = s[b];
    }
    return p;
}

// Runs the engine over s in blocks of the given sizes (cycled), with a key when it has channels.
material::Stereo runEngine (pelmdsp::Engine& e, material::Stereo s, int channels, const pelmdsp::Params& p,
                            std::initializer_list<int> sizes, const material::Stereo* key = nullptr,
                            int keyChannels = 2, bool* keyMissing = nullptr)
{
    const std::vector<int> blocks (sizes);
    int pos = 0;
    for (size_t k = 0; pos < s.size(); ++k)
    {
        const auto n = std::min (blocks[k % blocks.size()], s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        const float* keyCh[2] = { key != nullptr ? key->ch[0].data() + pos : nullptr,
                                  key != nullptr ? key->ch[1].data() + pos : nullptr };
        const auto r = e.process (ch, channels, n, p, nullptr, { keyCh, key != nullptr ? keyChannels : 0 });
        if (keyMissing != nullptr)
            *keyMissing = r.keyMissing;
        pos += n;
    }
    return s;
}

float largestDifference (const material::Stereo& a, const material::Stereo& b, int channels)
{
    float worst = 0.0f;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < a.size(); ++i)
            worst = std::max (worst, std::abs (a.ch[c][(size_t) i] - b.ch[c][(size_t) i]));
    return worst;
}
} // namespace

// A key of drums shapes a steady tone as the per-sample model driven by the same key does, with
// the key's filters out of the path and in it, in both modes, at several rates and block sizes.
TEST (Key, AnExternalKeyDrivesTheDetectorsAsTheReference)
{
    struct Case
    {
        bool bands;
        float hp, lp;
    };
    const Case cases[] = {
        { false, 20, 20000 }, { false, 150, 20000 }, { false, 20, 3000 }, { false, 400, 1000 },
        { true, 20, 20000 },  { true, 150, 20000 },  { true, 80, 6000 },
    };

    for (const auto fs : { 16000.0, 48000.0, 96000.0 })
    {
        const auto key = material::drums (fs, 0.5);
        const auto input = tone (fs, key.size());

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, " << (c.bands ? "bands on" : "bands off") << ", HP " << c.hp
                                             << ", LP " << c.lp);
            auto p = shaping (c.bands);
            p.externalKey = true;
            p.keyHp = c.hp;
            p.keyLp = c.lp;

            reference::Engine<pelmdsp::crossover::Filter> ref (fs);
            auto expected = input;
            auto keyCopy = key;
            const float* const keyCh[2] = { keyCopy.ch[0].data(), keyCopy.ch[1].data() };
            ref.process (expected.pointers(), 2, expected.size(), reference::toSettings (p), nullptr, nullptr, keyCh);

            pelmdsp::Engine e;
            e.prepare (fs, 512);
            const auto out = runEngine (e, input, 2, p, { 512, 37, 1, 256, 1000, 3 }, &key);

            // the filters' single-precision state against the model's double-precision one
            const auto worst = largestDifference (out, expected, 2);
            EXPECT_LT (worst, 2.0e-5f);
            std::printf ("  key %g Hz, %s, HP %g, LP %g: max sample error %.3g\n", fs,
                         c.bands ? "bands on " : "bands off", (double) c.hp, (double) c.lp, (double) worst);

            // and the key does shape: the tone's output is not the tone's own shaping
            pelmdsp::Engine internal;
            internal.prepare (fs, 512);
            auto own = p;
            own.externalKey = false;
            EXPECT_GT (largestDifference (out, runEngine (internal, input, 2, own, { 512 }), 2), 0.01f);
        }
    }
}

// Each filter against its analog prototype at frequencies warped as the bilinear transform
// warps them: within 0.1 dB around the cutoff, and down by its slope away from it.
TEST (Key, FiltersMatchTheWarpedPrototype)
{
    struct Case
    {
        pelmdsp::keyfilter::Pass pass;
        double fs;
        float cutoff;
    };
    const Case cases[] = {
        { pelmdsp::keyfilter::Pass::high, 48000, 20 },    { pelmdsp::keyfilter::Pass::high, 48000, 2000 },
        { pelmdsp::keyfilter::Pass::high, 8000, 300 },    { pelmdsp::keyfilter::Pass::low, 48000, 1000 },
        { pelmdsp::keyfilter::Pass::low, 48000, 15000 },  { pelmdsp::keyfilter::Pass::low, 16000, 3000 },
        { pelmdsp::keyfilter::Pass::low, 384000, 20000 },
    };

    for (const auto& c : cases)
    {
        const bool high = c.pass == pelmdsp::keyfilter::Pass::high;
        pelmdsp::keyfilter::Section f;
        f.setCutoff (c.fs, c.cutoff);

        // the impulse response, long enough for the 20 Hz filter to have died away
        std::vector<float> h (1 << 18, 0.0f);
        h[0] = 1.0f;
        f.process (c.pass, 0, h.data(), h.data(), (int) h.size());

        for (const auto ratio : { 0.25, 0.5, 0.8, 1.0, 1.25, 2.0, 4.0 })
        {
            const auto hz = c.cutoff * ratio;
            if (hz >= 0.49 * c.fs)
                continue;
            const auto w = 2.0 * kPi * hz / c.fs;
            std::complex<double> sum;
            for (size_t i = 0; i < h.size(); ++i)
                sum += (double) h[i] * std::polar (1.0, -w * (double) i);
            const auto measuredDb = 20.0 * std::log10 (std::abs (sum));

            const auto omega = std::tan (w / 2.0) / std::tan (kPi * c.cutoff / c.fs);
            const std::complex<double> s (0.0, omega);
            const auto analog = (high ? s * s : 1.0) / (s * s + std::sqrt (2.0) * s + 1.0);
            const auto expectedDb = 20.0 * std::log10 (std::abs (analog));

            EXPECT_NEAR (measuredDb, expectedDb, 0.1)
                << (high ? "high-pass " : "low-pass ") << c.cutoff << " Hz at " << c.fs << ", " << hz << " Hz";
        }
    }
}

// With the key at its defaults its path does not run, and the key input given to the detectors
// or asked for and missing changes nothing: the output is the main input's shaping, bit for bit.
TEST (Key, WithNothingOfItsOwnTheMainInputIsShapedAsAlways)
{
    for (const bool bands : { false, true })
    {
        SCOPED_TRACE (bands ? "bands on" : "bands off");
        const auto input = material::drums (48000.0, 0.5);
        const auto p = shaping (bands);

        pelmdsp::Engine plain;
        plain.prepare (48000.0, 512);
        const auto expected = runEngine (plain, input, 2, p, { 512, 37 });
        EXPECT_FALSE (plain.keyPathRunning());

        // the key input asked for and given the main input itself
        auto external = p;
        external.externalKey = true;
        pelmdsp::Engine fed;
        fed.prepare (48000.0, 512);
        EXPECT_EQ (largestDifference (runEngine (fed, input, 2, external, { 512, 37 }, &input), expected, 2), 0.0f);
        EXPECT_TRUE (fed.keyPathRunning());

        // asked for, and the host gives none: the main input, and the editor is told
        pelmdsp::Engine missing;
        missing.prepare (48000.0, 512);
        bool keyMissing = false;
        EXPECT_EQ (largestDifference (runEngine (missing, input, 2, external, { 512, 37 }, nullptr, 2, &keyMissing),
                                      expected, 2),
                   0.0f);
        EXPECT_TRUE (keyMissing);
        EXPECT_FALSE (missing.keyPathRunning());
    }
}

// The key only steers the detectors: with every amount at 0 the output is exactly what it is
// without a key, whatever the key holds, through band mode switched on and off (the band path
// coming in from rest while the key's own split runs beside it), in stereo and mono, on every
// vector path.
TEST (Key, TheKeyNeverReachesTheAudio)
{
    const auto input = material::drums (48000.0, 0.25);
    auto key = tone (48000.0, input.size(), 0.8f, 3000.0);

    for (const int channels : { 2, 1 })
        for (const bool avx2 : { true, false })
        {
            pelmdsp::Engine plain, keyed;
            plain.prepare (48000.0, 256);
            keyed.prepare (48000.0, 256);
            keyed.useAvx2 (avx2);

            pelmdsp::Params p;
            p.attack = p.sustain = 0;
            auto withKey = p;
            withKey.externalKey = true;
            withKey.keyHp = 200;

            auto a = input, b = input;
            const auto third = input.size() / 3;
            for (int pos = 0; pos < input.size(); pos += 100)
            {
                const auto n = std::min (100, input.size() - pos);
                p.bands = withKey.bands = pos >= third && pos < 2 * third;
                float* chA[2] = { a.ch[0].data() + pos, a.ch[1].data() + pos };
                float* chB[2] = { b.ch[0].data() + pos, b.ch[1].data() + pos };
                const float* keyAt[2] = { key.ch[0].data() + pos, key.ch[1].data() + pos };
                plain.process (chA, channels, n, p);
                keyed.process (chB, channels, n, withKey, nullptr, { keyAt, 2 });
            }

            EXPECT_TRUE (keyed.keyPathRunning());
            EXPECT_EQ (largestDifference (a, b, channels), 0.0f) << channels << " channels, AVX2 " << keyed.usesAvx2();
        }
}

// Key Listen: the output is the key as the detectors hear it, bit for bit, per channel, as late as the audio
// runs with the lookahead; a mono key on both outputs; a bypass still passes the input.
TEST (Key, ListenHearsTheFilteredKey)
{
    constexpr double fs = 48000.0;
    const auto key = material::drums (fs, 0.3);
    const auto input = tone (fs, key.size());

    struct Case
    {
        bool bands;
        int keyChannels;
        float lookaheadMs;
        bool bypass;
        bool lowPass = true; // else the high-pass alone, which band mode runs inside the split
    };
    const Case cases[] = {
        { false, 2, 0, false }, { false, 1, 2, false },       { true, 2, 0, false },        { true, 1, 5, false },
        { true, 2, 0, true },   { true, 2, 0, false, false }, { true, 1, 2, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.bands ? "bands on" : "bands off") << ", key channels " << c.keyChannels
                                         << ", lookahead " << c.lookaheadMs << (c.bypass ? ", bypassed" : "")
                                         << (c.lowPass ? "" : ", no low-pass"));
        auto p = shaping (c.bands);
        p.externalKey = p.keyListen = true;
        p.keyHp = 300;
        p.keyLp = c.lowPass ? 5000.0f : 20000.0f;
        p.lookaheadMs = c.lookaheadMs;
        p.bypass = c.bypass;

        pelmdsp::Engine e;
        e.prepare (fs, 512);
        const auto out = runEngine (e, input, 2, p, { 512, 37, 1 }, &key, c.keyChannels);

        if (c.bypass)
        {
            EXPECT_EQ (largestDifference (out, input, 2), 0.0f);
            continue;
        }

        // what it should hear: the key (channel 0 on both for a mono key) through the same
        // filters, in band mode through a split, the bands summed
        pelmdsp::keyfilter::Section hp, lp;
        hp.setCutoff (fs, 300);
        lp.setCutoff (fs, 5000);
        // the engine flushes denormals while it works, and so does this
        pelmdsp::simd::ScopedFlushDenormals noDenormals;
        material::Stereo heard;
        for (int ch = 0; ch < 2; ++ch)
        {
            heard.ch[ch] = key.ch[c.keyChannels > 1 ? ch : 0];
            hp.process (pelmdsp::keyfilter::Pass::high, ch, heard.ch[ch].data(), heard.ch[ch].data(), heard.size());
            if (c.lowPass)
                lp.process (pelmdsp::keyfilter::Pass::low, ch, heard.ch[ch].data(), heard.ch[ch].data(), heard.size());
        }
        if (c.bands)
        {
            pelmdsp::crossover::Network net;
            net.prepare (fs);
            net.setCutoffs (p.xLow, p.xHigh);
            alignas (16) float bands[3][2][pelmdsp::crossover::kMaxRun], detect[3][pelmdsp::crossover::kMaxRun];
            float* const bandOut[3][2] = { { bands[0][0], bands[0][1] },
                                           { bands[1][0], bands[1][1] },
                                           { bands[2][0], bands[2][1] } };
            float* const detectOut[3] = { detect[0], detect[1], detect[2] };
            for (int pos = 0; pos < heard.size(); pos += pelmdsp::crossover::kMaxRun)
            {
                const auto n = std::min (pelmdsp::crossover::kMaxRun, heard.size() - pos);
                net.split (heard.ch[0].data() + pos, heard.ch[1].data() + pos, n, true, bandOut, detectOut);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        heard.ch[ch][(size_t) (pos + i)] = bands[0][ch][i] + bands[1][ch][i] + bands[2][ch][i];
            }
        }

        const auto late = pelmdsp::Engine::lookaheadSamples (fs, c.lookaheadMs);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = late; i < out.size(); ++i)
                worst = std::max (worst, std::abs (out.ch[ch][(size_t) i] - heard.ch[ch][(size_t) (i - late)]));
        EXPECT_EQ (worst, 0.0f);
    }
}

// A NaN or an infinity in the key is heard by the detectors as silence, as in the main input,
// and nothing of it reaches the output.
TEST (Key, ABadKeySampleIsSilence)
{
    constexpr double fs = 48000.0;
    const auto key = material::drums (fs, 0.3);
    const auto input = tone (fs, key.size());

    for (const bool bands : { false, true })
        for (const auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            auto p = shaping (bands);
            p.externalKey = true;
            p.keyHp = 100;

            auto broken = key, silent = key;
            broken.ch[1][5000] = bad;
            silent.ch[1][5000] = 0.0f;

            pelmdsp::Engine a, b;
            a.prepare (fs, 512);
            b.prepare (fs, 512);
            const auto out = runEngine (a, input, 2, p, { 512 }, &broken);
            EXPECT_EQ (largestDifference (out, runEngine (b, input, 2, p, { 512 }, &silent), 2), 0.0f)
                << (bands ? "bands on, " : "bands off, ") << bad;
        }
}
