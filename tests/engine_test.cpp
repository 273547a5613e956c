/*
 * Runs whole TransientProcessor instances on synthetic audio and checks the samples they return,
 * the cutoffs they report and the level they feed the editor. Parameters are set by id and a
 * buffer goes through testutil::processInBlocks, which overwrites it, so input needed later is
 * copied first. Several checks need no stored result: processors with different settings, block
 * sizes or histories get the same material and their outputs are compared, often bit for bit.
 * State lasts between blocks, so the order of prepareToPlay, set and processing matters.
 */
#include <gtest/gtest.h>

#include "dsp/TransientShaper.h"
#include "tests/TestUtil.h"
#include "tests/dsp/Response.h"

using response::magnitudeDb;
using testutil::set;

namespace
{
// Impulse response of a processor (channel 0) over n samples, scaled back to unit height.
std::vector<float> impulseResponse (TransientProcessor& p, int n, int channels = 2)
{
    // Half height stays below 0.7, up to which the clip stage passes samples unchanged, so the
    // response is linear even where a caller leaves clip at its default. Dividing by 0.5 is exact,
    // so an untouched impulse comes back as exactly 1.
    constexpr float kHeight = 0.5f;
    auto buffer = testutil::makeBuffer (channels, n, [] (int, int i) { return i == 0 ? kHeight : 0.0f; });
    testutil::processInBlocks (p, buffer, { 512 });
    std::vector<float> h ((size_t) n);
    for (int i = 0; i < n; ++i)
        h[(size_t) i] = buffer.getSample (0, i) / kHeight;
    return h;
}

// Largest deviation from 0 dB over 20 Hz .. 20 kHz.
double worstFlatnessDb (const std::vector<float>& h, double fs)
{
    double worst = 0.0;
    // Each step is 12 % up, which spaces the points evenly on a logarithmic scale: 61 of them at
    // 48 kHz, the last near 17.95 kHz. The 0.49 fs limit keeps the sweep below Nyquist, ending it
    // by 3920 Hz when fs is 8000.
    for (double f = 20.0; f <= std::min (20000.0, 0.49 * fs); f *= 1.12)
        worst = std::max (worst, std::abs (magnitudeDb (h, f, fs)));
    return worst;
}

std::unique_ptr<TransientProcessor> prepared (double fs = 48000.0)
{
    auto p = std::make_unique<TransientProcessor>();
    p->prepareToPlay (fs, 512);
    return p;
}

juce::AudioBuffer<float> drums (int channels, int samples)
{
    return testutil::makeBuffer (channels, samples, [] (int c, int i) {
        return testutil::drumHit (i + 37 * c, 12000) + 0.3f * testutil::drumHit (i + 5000, 6000, 0.5f);
    });
}
} // namespace

TEST (Engine, MonoIsDetectedFromChannelZero)
{
    for (const bool bands : { false, true })
    {
        auto mono = prepared();
        auto stereo = prepared();
        for (auto* p : { mono.get(), stereo.get() })
        {
            set (*p, "bands", bands ? 1.0f : 0.0f);
            set (*p, "attack", 80.0f);
            set (*p, "lattack", 60.0f);
            set (*p, "hsustain", -50.0f);
        }

        auto m = drums (1, 24000);
        // Copied before m is processed in place. With both channels equal to the mono input, what
        // the detector makes of the stereo pair has to match what it makes of channel 0 alone, to
        // the last bit.
        auto s = testutil::makeBuffer (2, 24000, [&] (int, int i) { return m.getSample (0, i); });
        testutil::processInBlocks (*mono, m, { 512 });
        testutil::processInBlocks (*stereo, s, { 512 });

        for (int i = 0; i < 24000; ++i)
            ASSERT_EQ (m.getSample (0, i), s.getSample (0, i)) << "bands " << bands << " at " << i;
    }
}

TEST (OutputStage, ClipGainMixAndBypass)
{
    struct Case
    {
        float clip, out, mix, bypass, in, expected;
    };
    // Beyond a magnitude of 0.7 the clipped rows follow 0.7 + 0.3 * tanh ((|x| - 0.7) / 0.3): for
    // 1.0 that is 0.7 + 0.3 * 0.761594 = 0.928478. Gain comes before the clip: 0.5 at +6 dB is 0.5
    // * 1.995262 = 0.997631, and that value, not 0.5, enters the knee.
    const Case cases[] = {
        { 1, 0, 100, 0, 1.0f, 0.928478f },    // full scale leaves at 0.9285
        { 1, 0, 100, 0, -2.0f, -0.9998966f }, // sign kept, never reaching 1
        { 1, 0, 100, 0, 0.7f, 0.7f },         // the knee passes unchanged
        { 1, 0, 100, 0, -0.3f, -0.3f },
        { 1, 0, 100, 0, 1000.0f, 0.99999994f },
        { 0, 12, 100, 0, 1.0f, 3.981072f }, // no clip: +12 dB on full scale
        { 0, -24, 100, 0, 1.0f, 0.0630957f },
        { 0, 6, 0, 0, 0.5f, 0.997631f }, // mix 0: the input times G
        { 1, 6, 0, 0, 0.5f, 0.7f + 0.3f * std::tanh ((0.997631f - 0.7f) / 0.3f) },
        { 1, 12, 37, 1, 1.5f, 1.5f }, // bypass: the input as is
    };

    for (const auto& c : cases)
    {
        // A one-sample buffer leaves no time for a glide, so each case takes a fresh processor,
        // whose first block has to start right at the values set.
        auto p = prepared();
        set (*p, "clip", c.clip);
        set (*p, "out", c.out);
        set (*p, "mix", c.mix);
        set (*p, "bypass", c.bypass);
        // attack and sustain at 0 keep the gain at exactly 0 dB
        auto buffer = testutil::makeBuffer (2, 1, [&] (int, int) { return c.in; });
        testutil::processInBlocks (*p, buffer, { 1 });
        EXPECT_NEAR (buffer.getSample (0, 0), c.expected, 2e-6f) << c.in << " clip " << c.clip << " out " << c.out;
        EXPECT_NEAR (buffer.getSample (1, 0), c.expected, 2e-6f);
    }
}

TEST (OutputStage, MixBlendsWetAndDryAndBypassIsBitExact)
{
    auto wetOnly = prepared();
    auto half = prepared();
    auto bypassed = prepared();
    for (auto* p : { wetOnly.get(), half.get(), bypassed.get() })
    {
        set (*p, "attack", 70.0f);
        set (*p, "sustain", -40.0f);
        set (*p, "clip", 0.0f);
        set (*p, "out", -3.0f);
    }
    set (*half, "mix", 50.0f);
    set (*bypassed, "bypass", 1.0f);
    set (*bypassed, "clip", 1.0f);
    // +12 dB would scale each nonzero sample by about 4, so an output gain still active under
    // bypass breaks the exact comparison.
    set (*bypassed, "out", 12.0f);

    const auto input = drums (2, 48000);
    auto a = input, b = input, c = input;
    testutil::processInBlocks (*wetOnly, a, { 512 });
    testutil::processInBlocks (*half, b, { 512 });
    testutil::processInBlocks (*bypassed, c, { 512 });

    const auto g = std::pow (10.0f, -3.0f / 20.0f);
    float maxChange = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto x = input.getSample (ch, i);
            // wetOnly keeps the default mix, taken here as fully wet. With clip off its output is
            // wet * g, so dividing by g (0.7079 for -3 dB) recovers the wet signal, from which the
            // half mix is predicted.
            const auto wet = a.getSample (ch, i) / g;
            EXPECT_NEAR (b.getSample (ch, i), (0.5f * wet + 0.5f * x) * g, 1e-5f);
            ASSERT_EQ (c.getSample (ch, i), x);
            maxChange = std::max (maxChange, std::abs (wet - x));
        }
    EXPECT_GT (maxChange, 0.05f); // the wet signal was really shaped
}

TEST (Bands, CrossoverRules)
{
    struct Case
    {
        float xlow, xhigh, fL, fH;
    };
    // The low cutoff is taken as set and the high one is raised to at least 1.5 times it: 900
    // needs 1350, so 1200 gives way, while 700 needs only 1050 and 1200 stands.
    const Case cases[] = {
        { 1000, 1000, 1000, 1500 },
        { 200, 3000, 200, 3000 },
        { 900, 1200, 900, 1350 },
        { 700, 1200, 700, 1200 },
    };

    auto p = prepared();
    set (*p, "bands", 1.0f);
    // long enough for a move to glide to its end
    juce::AudioBuffer<float> buffer (2, 4800);

    for (const auto& c : cases)
    {
        set (*p, "xlow", c.xlow);
        set (*p, "xhigh", c.xhigh);
        buffer.clear();
        testutil::processInBlocks (*p, buffer, { 64 });
        EXPECT_FLOAT_EQ (p->getEngine().appliedLowCutoff(), c.fL);
        EXPECT_FLOAT_EQ (p->getEngine().appliedHighCutoff(), c.fH);
    }

    // prepareToPlay forgets what was applied; bands off neither runs nor retunes the filters
    p->prepareToPlay (48000.0, 512);
    // -1 stands for no cutoff applied since prepareToPlay.
    EXPECT_EQ (p->getEngine().appliedLowCutoff(), -1.0f);
    set (*p, "bands", 0.0f);
    testutil::processInBlocks (*p, buffer, { 64 });
    EXPECT_EQ (p->getEngine().appliedLowCutoff(), -1.0f);
}

TEST (Bands, RetuneKeepsFilterStateAndModeSwitchStartsAtRest)
{
    // Two processors run the same material; one is prepared again at the move, which clears its
    // filters. Their outputs after the move differ only if the move itself kept the state.
    auto keep = prepared();
    auto cleared = prepared();
    for (auto* p : { keep.get(), cleared.get() })
    {
        set (*p, "bands", 1.0f);
        set (*p, "clip", 0.0f);
    }

    auto first = drums (2, 4096);
    auto copy = first;
    testutil::processInBlocks (*keep, first, { 512 });
    testutil::processInBlocks (*cleared, copy, { 512 });

    for (auto* p : { keep.get(), cleared.get() })
        set (*p, "xlow", 500.0f);
    // Prepared after the parameter is set, so this processor starts at 500 Hz with empty filters,
    // and silence in must give exact silence out.
    cleared->prepareToPlay (48000.0, 512);

    // (the move glides to its end within the silence)
    juce::AudioBuffer<float> silence (2, 4096), silence2 (2, 4096);
    silence.clear();
    silence2.clear();
    testutil::processInBlocks (*keep, silence, { 256 });
    testutil::processInBlocks (*cleared, silence2, { 256 });
    EXPECT_EQ (keep->getEngine().appliedLowCutoff(), 500.0f);
    EXPECT_GT (silence.getMagnitude (0, 256), 1e-4f); // the ringing tail carried over the move
    EXPECT_EQ (silence2.getMagnitude (0, 4096), 0.0f);

    // bands off while the filters still ring, then on again: the filters start from rest, so
    // that what they held when the band path stopped does not ring into its fade back in
    testutil::processInBlocks (*keep, first, { 512 });
    set (*keep, "bands", 0.0f);
    juce::AudioBuffer<float> block (2, 2048);
    block.clear();
    testutil::processInBlocks (*keep, block, { 64 });
    set (*keep, "bands", 1.0f);
    block.clear();
    testutil::processInBlocks (*keep, block, { 64 });
    EXPECT_EQ (block.getMagnitude (0, 2048), 0.0f);
}

// A band sum can be flat in magnitude and still shift phase, and blending that with the raw input
// would cancel at some frequencies. Staying flat at mix 25 and 50 thus shows that the dry signal
// carries the same phase shift as the bands.
TEST (Bands, FlatMagnitudeAtZeroAmountsEvenWhenMixed)
{
    struct Case
    {
        double fs;
        float mix;
    };
    // 8 to 22.05 kHz exercise the crossovers' Nyquist guard
    const Case cases[] = { { 48000, 100 }, { 48000, 50 }, { 44100, 25 }, { 96000, 50 },
                           { 8000, 100 },  { 11025, 50 }, { 16000, 50 }, { 22050, 100 } };

    for (const auto& c : cases)
    {
        auto p = prepared (c.fs);
        set (*p, "bands", 1.0f);
        set (*p, "clip", 0.0f);
        set (*p, "mix", c.mix);
        set (*p, "xlow", 1000.0f);
        // 12 kHz lies above Nyquist for the four low rates, such as 4 kHz at fs 8000, so the
        // cutoff cannot be used as set there.
        set (*p, "xhigh", 12000.0f);
        const auto h = impulseResponse (*p, (int) c.fs);

        for (auto v : h)
            ASSERT_TRUE (std::isfinite (v));
        EXPECT_LT (worstFlatnessDb (h, c.fs), c.fs >= 44100 ? 0.01 : 0.1) << c.fs << " Hz, mix " << c.mix;
    }

    // single-band mode keeps the dry signal exactly the input
    auto p = prepared();
    set (*p, "mix", 50.0f);
    const auto h = impulseResponse (*p, 4096);
    EXPECT_FLOAT_EQ (h[0], 1.0f);
    for (size_t i = 1; i < h.size(); ++i)
        ASSERT_EQ (h[i], 0.0f);
}

TEST (Engine, NonFiniteInputRecoversFromTheNextBlock)
{
    for (const bool bands : { false, true })
    {
        auto p = prepared();
        set (*p, "bands", bands ? 1.0f : 0.0f);
        set (*p, "attack", 50.0f);
        set (*p, "msustain", 50.0f);

        auto burst = drums (2, 512);
        burst.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
        burst.setSample (1, 200, std::numeric_limits<float>::infinity());
        burst.setSample (1, 300, -std::numeric_limits<float>::infinity());
        testutil::processInBlocks (*p, burst, { 512 });

        // The burst's own output is not checked; from the first sample of the next block
        // everything has to be finite, so no NaN or infinity may survive in state carried between
        // blocks.
        auto hit = drums (2, 48000);
        testutil::processInBlocks (*p, hit, { 512 });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hit.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (hit.getSample (c, i))) << "bands " << bands << " ch " << c << " at " << i;
        EXPECT_TRUE (std::isfinite (p->getEditorFeed().outLevelDb.load()));
        // Finite alone would also hold for a muted output, so the drums must still be there.
        EXPECT_GT (hit.getMagnitude (0, hit.getNumSamples()), 0.1f);
    }
}

TEST (Engine, BlockSizeDoesNotChangeTheOutput)
{
    for (const bool bands : { false, true })
    {
        const auto input = drums (2, 30000);
        std::vector<juce::AudioBuffer<float>> outputs;

        // 0 asks for an empty block and 1024 exceeds the 512 given to prepareToPlay; neither may
        // disturb the state carried between blocks.
        for (const auto& sizes : std::vector<std::vector<int>> { { 512 }, { 1 }, { 64 }, { 7, 300, 1, 1024, 33, 0, 129 } })
        {
            auto p = prepared();
            set (*p, "bands", bands ? 1.0f : 0.0f);
            set (*p, "attack", 60.0f);
            set (*p, "sustain", -30.0f);
            set (*p, "lattack", 40.0f);
            set (*p, "msustain", 70.0f);
            set (*p, "hattack", -60.0f);
            set (*p, "mix", 80.0f);
            auto out = input;
            testutil::processInBlocks (*p, out, sizes);
            outputs.push_back (out);
        }

        for (size_t k = 1; k < outputs.size(); ++k)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.getNumSamples(); ++i)
                    ASSERT_EQ (outputs[k].getSample (c, i), outputs[0].getSample (c, i))
                        << "bands " << bands << " run " << k << " at " << i;
    }
}
