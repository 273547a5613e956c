#include <gtest/gtest.h>

#include "tests/TestUtil.h"

#include <thread>

// The editor reads the feed on the message thread while the audio thread writes it, and hosts
// load state while audio runs. These run in every build and matter most under ThreadSanitizer.
TEST (Concurrency, FeedReadWhileProcessing)
{
    TransientProcessor p;
    const auto& feed = p.getEditorFeed();
    p.prepareToPlay (48000.0, 256);
    testutil::set (p, "attack", 80.0f);
    testutil::set (p, "bands", 1.0f);
    std::atomic<bool> stop { false };

    std::thread audio ([&] {
        auto block = testutil::makeBuffer (2, 256, [] (int, int i) { return testutil::drumHit (i, 200); });
        juce::MidiBuffer midi;
        for (int i = 0; i < 2000; ++i)
        {
            auto copy = block;
            p.processBlock (copy, midi);
        }
        stop = true;
    });

    int reads = 0;
    float seen = 0.0f;
    while (! stop)
    {
        // read as the display does: the write index first, then the slots from the oldest
        const auto w = feed.histWrite.load();
        for (int i = 0; i < TransientProcessor::kHistSize; ++i)
        {
            const auto slot = (w + i) % TransientProcessor::kHistSize;
            seen = std::max (seen, feed.histIn[slot].load (std::memory_order_relaxed));
            seen = std::max (seen, feed.histGainMax[1][slot].load (std::memory_order_relaxed));
        }
        seen = std::max (seen, feed.outLevelDb.load() + feed.bandGainDb[0].load());
        ++reads;
    }

    audio.join();
    EXPECT_GT (reads, 0);
    EXPECT_GT (seen, 0.0f);
}

TEST (Concurrency, StateLoadedWhileProcessing)
{
    TransientProcessor a, b;
    testutil::set (b, "attack", 55.0f);
    testutil::set (b, "bands", 1.0f);
    juce::MemoryBlock s1, s2;
    a.getStateInformation (s1);
    b.getStateInformation (s2);

    a.prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        auto block = testutil::makeBuffer (2, 256, [] (int, int i) { return testutil::drumHit (i, 200); });
        juce::MidiBuffer midi;
        while (! stop)
        {
            auto copy = block;
            a.processBlock (copy, midi);
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (copy.getSample (0, i)));
        }
    });

    for (int i = 0; i < 300; ++i)
    {
        const auto& s = i % 2 == 0 ? s2 : s1;
        a.setStateInformation (s.getData(), (int) s.getSize());
        juce::MemoryBlock out;
        a.getStateInformation (out);
    }

    stop = true;
    audio.join();
}
