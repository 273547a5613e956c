#include <gtest/gtest.h>

#include "plugin/Params.h"
#include "tests/ReferenceEngine.h"
#include "tests/TestUtil.h"
#include "tools/render/DemoLoop.h"

#include <random>

// The plug-in against the plain per-sample engine with the framework's own crossover filters
// (tests/ReferenceEngine.h): on full-scale drums, output samples within 1e-6 and smoothed gains
// within 0.001 dB; the band split bit for bit. The engine's own parts are tested without the
// framework in tests/dsp.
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

TEST (Exactness, ProcessorFollowsTheReferenceInBothModes)
{
    auto bandSettings = [] (float speed, float mix, float outDb, bool clip, float xLow, float xHigh,
                            std::initializer_list<float> amounts) {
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
        SCOPED_TRACE (testing::Message() << (s.bands ? "bands on" : "bands off") << ", speed " << s.speed << ", mix "
                                         << s.mix << ", out " << s.outDb << ", clip " << s.clip);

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
            {
                const auto& detector = s.bands ? q.getEngine().bandDetector (b) : q.getEngine().wholeDetector();
                worstDb = std::max (worstDb, std::abs (detector.gainDb - refDb[b][(size_t) i]));
            }
        }
        EXPECT_LT (worstDb, kGainDbTolerance);

        std::printf ("  processor %s: max sample error %.3g, max gain error %.3g dB\n",
                     s.bands ? "bands on " : "bands off", (double) worstSample, (double) worstDb);
    }
}

TEST (Exactness, BandSplitIsBitIdentical)
{
    // With all band amounts at 0 every gain is exactly 1, so the output is the crossovers'
    // band sum: it must equal the per-sample filters bit for bit, through crossover moves and
    // stretches of mono (after which channel 1 starts again from rest, its input fading in). A
    // move glides: the framework's filters follow the cutoffs a second processor, run one sample
    // at a time, sets on its way.
    struct Step
    {
        int channels, samples, block;
        float xLow, xHigh;
    };
    const Step steps[] = {
        { 2, 20000, 512, 200, 3000 }, { 2, 7000, 37, 450, 3000 }, { 1, 9000, 256, 450, 5000 },
        { 2, 9000, 1000, 450, 5000 }, { 1, 3000, 3, 90, 1100 },   { 2, 12000, 129, 90, 1100 },
    };

    auto s = settings (true, 0, 0, 50, 70, -2, false);
    TransientProcessor p, path;
    p.prepareToPlay (48000.0, 512);
    path.prepareToPlay (48000.0, 1);
    reference::FrameworkEngine engine (48000.0);
    const auto material = drumMaterial (48000.0);
    juce::MidiBuffer midi;
    int pos = 0, channels = 0;

    for (const auto& st : steps)
    {
        s.xLow = st.xLow;
        s.xHigh = st.xHigh;
        apply (p, s);
        apply (path, s);
        if (channels == 1 && st.channels == 2)
            engine.restartChannel (1, reference::comebackWeights (48000.0));
        channels = st.channels;

        juce::AudioBuffer<float> in (st.channels, st.samples);
        for (int c = 0; c < st.channels; ++c)
            in.copyFrom (c, 0, material, c, pos, st.samples);
        pos += st.samples;

        std::vector<float> low, high;
        auto scratch = in;
        for (int i = 0; i < st.samples; ++i)
        {
            juce::AudioBuffer<float> view (scratch.getArrayOfWritePointers(), st.channels, i, 1);
            path.processBlock (view, midi);
            low.push_back (path.getEngine().appliedLowCutoff());
            high.push_back (path.getEngine().appliedHighCutoff());
        }

        auto expected = in;
        const float* const cutoffs[2] = { low.data(), high.data() };
        engine.process (expected, s, nullptr, cutoffs);
        testutil::processInBlocks (p, in, { st.block });

        for (int c = 0; c < st.channels; ++c)
            for (int i = 0; i < st.samples; ++i)
                ASSERT_EQ (in.getSample (c, i), expected.getSample (c, i))
                    << st.channels << " channels, block " << st.block << ", at " << i;
    }
}
