#include <gtest/gtest.h>

#include "tests/TestUtil.h"

using testutil::set;

namespace
{
void run (TransientProcessor& p, int channels, int samples, int block, float level)
{
    auto b = testutil::makeBuffer (channels, samples,
                                   [&] (int, int i) { return level * testutil::drumHit (i, 9600, 1.0f); });
    testutil::processInBlocks (p, b, { block });
}
} // namespace

TEST (Feed, SlotsCommitBySampleCount)
{
    struct Case
    {
        double fs;
        int slot;
    };
    for (const auto& c : { Case { 44100, 441 }, Case { 48000, 480 }, Case { 96000, 960 }, Case { 22050, 220 } })
    {
        TransientProcessor p;
        const auto& feed = p.getEditorFeed();
        p.prepareToPlay (c.fs, 512);

        // a block one sample short of two slots commits one; the next sample commits the second
        run (p, 2, 2 * c.slot - 1, 100000, 0.5f);
        EXPECT_EQ (feed.histWrite.load(), 1) << c.fs;
        run (p, 2, 1, 1, 0.5f);
        EXPECT_EQ (feed.histWrite.load(), 2) << c.fs;
    }

    // 3 s at 48 kHz in odd blocks: the history wraps once and is back at slot 0
    TransientProcessor p;
    const auto& feed = p.getEditorFeed();
    p.prepareToPlay (48000.0, 512);
    run (p, 2, 144000, 333, 0.5f);
    EXPECT_EQ (feed.histWrite.load(), 0);
    EXPECT_GT (feed.histIn[299].load(), 0.0f);
}

TEST (Feed, HistoryValuesAndBandMeters)
{
    TransientProcessor p;
    const auto& feed = p.getEditorFeed();
    p.prepareToPlay (48000.0, 480);
    set (p, "attack", 100.0f);
    set (p, "clip", 0.0f);

    // one slot with a known peak
    auto b = testutil::makeBuffer (2, 480, [] (int c, int i) { return i == 100 ? (c == 0 ? 0.25f : -0.5f) : 0.0f; });
    testutil::processInBlocks (p, b, { 480 });
    EXPECT_FLOAT_EQ (feed.histIn[0].load(), 0.5f);
    EXPECT_NEAR (feed.histOut[0].load(), std::max (std::abs (b.getSample (0, 100)), std::abs (b.getSample (1, 100))),
                 1e-6f);
    EXPECT_GT (feed.histGainMax[0][0].load(), 0.0f);
    EXPECT_EQ (feed.histGainMin[0][0].load(), 0.0f);
    EXPECT_GT (feed.bandGainDb[0].load(), 0.0f);

    // bands off: the mid and high lanes stay 0
    run (p, 2, 48000, 512, 0.9f);
    for (int b2 = 1; b2 < 3; ++b2)
    {
        EXPECT_EQ (feed.bandGainDb[b2].load(), 0.0f);
        for (int i = 0; i < TransientProcessor::kHistSize; ++i)
        {
            ASSERT_EQ (feed.histGainMax[b2][i].load(), 0.0f);
            ASSERT_EQ (feed.histGainMin[b2][i].load(), 0.0f);
        }
    }

    // bands on: every band reports
    set (p, "bands", 1.0f);
    set (p, "lattack", -100.0f);
    set (p, "mattack", 100.0f);
    set (p, "hattack", 100.0f);
    run (p, 2, 24000, 512, 0.9f);
    const auto w = (feed.histWrite.load() + 299) % 300;
    EXPECT_LT (feed.histGainMin[0][w].load() + feed.histGainMin[0][(w + 299) % 300].load(), 0.0f);
    EXPECT_GT (feed.histGainMax[1][w].load() + feed.histGainMax[1][(w + 299) % 300].load(), 0.0f);
}

TEST (Feed, BypassRecordsTheInputAndZeroGains)
{
    TransientProcessor p;
    const auto& feed = p.getEditorFeed();
    p.prepareToPlay (48000.0, 512);
    set (p, "attack", 100.0f);
    set (p, "out", 12.0f);
    set (p, "bypass", 1.0f);
    run (p, 2, 48000, 480, 0.9f);

    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ (feed.histOut[i].load(), feed.histIn[i].load());
        EXPECT_EQ (feed.histGainMax[0][i].load(), 0.0f);
        EXPECT_EQ (feed.histGainMin[0][i].load(), 0.0f);
    }
    for (auto& g : feed.bandGainDb)
        EXPECT_EQ (g.load(), 0.0f);
}

TEST (Feed, OutputLevelHoldFalls)
{
    TransientProcessor p;
    const auto& feed = p.getEditorFeed();
    p.prepareToPlay (48000.0, 64);
    set (p, "clip", 0.0f);

    auto loud = testutil::makeBuffer (2, 64, [] (int, int i) { return i == 10 ? 1.0f : 0.0f; });
    testutil::processInBlocks (p, loud, { 64 });
    EXPECT_FLOAT_EQ (feed.outLevelDb.load(), 0.0f); // a full-scale sample reads 0 dB

    // 64 samples at 48 kHz are an eighth of 1.5 dB; an empty block lasts no time and leaves it
    float expected = 0.0f;
    for (int k = 0; k < 900; ++k)
    {
        const auto length = k % 3 == 0 ? 0 : 64;
        juce::AudioBuffer<float> silence (2, length);
        silence.clear();
        juce::MidiBuffer midi;
        p.processBlock (silence, midi);
        expected = std::max (expected - (length > 0 ? 0.1875f : 0.0f), -100.0f);
        ASSERT_FLOAT_EQ (feed.outLevelDb.load(), expected) << k;
    }
    EXPECT_FLOAT_EQ (feed.outLevelDb.load(), -100.0f);
}

// The hold falls by the time that passes rather than by the blocks: the same sound read at the
// same moments gives the same meter at any block size and rate, falling as it always did at
// 512-sample blocks at 48 kHz.
TEST (Feed, OutputLevelFallsAlikeAtEveryBlockSizeAndRate)
{
    constexpr int kRead = 512;              // the meter is read every 512 samples
    constexpr int kTone = 20, kReads = 120; // reads during the tone, and in all
    const auto toneDb = 20.0f * std::log10 (0.5f);

    // the meter at every read: a tone at half scale, then silence (a quarter of the rate, its
    // peaks on samples: its true peak, which the meter shows, is its sample peak)
    const auto meterTrace = [&] (double fs, int block) {
        TransientProcessor p;
        p.prepareToPlay (fs, block);
        set (p, "clip", 0.0f);

        std::vector<float> trace;
        for (int r = 0; r < kReads; ++r)
        {
            auto audio = testutil::makeBuffer (2, kRead, [r] (int, int i) {
                return r < kTone ? (i % 4 == 1 ? 0.5f : (i % 4 == 3 ? -0.5f : 0.0f)) : 0.0f;
            });
            testutil::processInBlocks (p, audio, { block });
            trace.push_back (p.getEditorFeed().outLevelDb.load());
        }
        return trace;
    };

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto fallPerRead = 140.625 * kRead / fs;

        for (const int block : { 32, 64, 512 })
        {
            const auto trace = meterTrace (fs, block);

            for (int r = 0; r < kReads; ++r)
            {
                const auto silentReads = std::max (0, r - kTone + 1);
                const auto expected = std::max ((double) toneDb - fallPerRead * silentReads, -100.0);
                ASSERT_NEAR (trace[(size_t) r], expected, 0.01) << fs << " Hz, blocks of " << block << ", read " << r;
            }
        }
    }

    // 512-sample blocks at 48 kHz read exactly as they always did: 1.5 dB less at every block
    const auto trace = meterTrace (48000.0, 512);
    auto expected = trace[kTone - 1];
    EXPECT_NEAR (expected, toneDb, 1e-4f);

    for (int r = kTone; r < kReads; ++r)
    {
        expected = std::max (expected - 1.5f, -100.0f);
        ASSERT_EQ (trace[(size_t) r], expected) << r;
    }
    EXPECT_EQ (trace.back(), -100.0f);
}

TEST (Feed, PrepareKeepsTheHistory)
{
    TransientProcessor p;
    const auto& feed = p.getEditorFeed();
    p.prepareToPlay (48000.0, 512);
    run (p, 2, 4800, 512, 0.9f);
    const auto w = feed.histWrite.load();
    const auto level = feed.outLevelDb.load();
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (feed.histWrite.load(), w);
    EXPECT_EQ (feed.outLevelDb.load(), level);
    EXPECT_GT (feed.histIn[0].load(), 0.0f);
    const auto& engine = p.getEngine();
    for (const auto* st :
         { &engine.wholeDetector(), &engine.bandDetector (0), &engine.bandDetector (1), &engine.bandDetector (2) })
    {
        EXPECT_EQ (st->gainDb, 0.0f);
        EXPECT_EQ (st->env[0], 0.0f);
    }
}
