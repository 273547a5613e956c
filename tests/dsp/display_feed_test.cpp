#include <gtest/gtest.h>

#include "dsp/DisplayFeed.h"
#include "tests/dsp/Material.h"

#include <algorithm>
#include <vector>

// The display feed on its own: the history's slots are a property of the stream, never of the
// blocks a host happens to send, and the band meter shows one gain the block really had.
namespace
{
using pelmdsp::DisplayFeed;
using pelmdsp::Slot;

struct Slots : pelmdsp::SlotSink
{
    void pushSlot (const Slot& s) noexcept override { slots.push_back (s); }
    std::vector<Slot> slots;
};

// What the feed is given: the input's magnitude, the output's peak and three bands' gains.
struct Signals
{
    explicit Signals (int n)
    {
        material::Noise noise;
        for (auto* v : { &inMag, &peak })
            for (int i = 0; i < n; ++i)
                v->push_back (std::abs (noise.next()));
        for (auto& g : gain)
            for (int i = 0; i < n; ++i)
                g.push_back (12.0f * noise.next());
    }

    int size() const noexcept { return (int) inMag.size(); }
    std::vector<float> inMag, peak, gain[3];
};

// Feeds the signals from `from` to `to` in runs of the given length (the last one shorter).
void feedRuns (DisplayFeed& feed, const Signals& s, int from, int to, int runLength, int gainBands, float* blockGain,
               Slots& sink)
{
    for (int pos = from; pos < to; pos += runLength)
    {
        const auto n = std::min (runLength, to - pos);
        const float* const g[3] = { s.gain[0].data() + pos, s.gain[1].data() + pos, s.gain[2].data() + pos };
        feed.feed (n, s.inMag.data() + pos, s.peak.data() + pos, g, gainBands, blockGain, &sink);
    }
}

// The slot made of samples [from, to): peaks never below 0, gain extremes on either side of 0.
Slot expectedSlot (const Signals& s, int from, int to, int gainBands)
{
    Slot e;
    for (int i = from; i < to; ++i)
    {
        e.in = std::max (e.in, s.inMag[(size_t) i]);
        e.out = std::max (e.out, s.peak[(size_t) i]);
        for (int b = 0; b < gainBands; ++b)
        {
            e.gainMax[b] = std::max (e.gainMax[b], s.gain[b][(size_t) i]);
            e.gainMin[b] = std::min (e.gainMin[b], s.gain[b][(size_t) i]);
        }
    }
    return e;
}

void expectSlot (const Slot& actual, const Slot& expected, const testing::Message& where)
{
    EXPECT_EQ (actual.in, expected.in) << where;
    EXPECT_EQ (actual.out, expected.out) << where;
    for (int b = 0; b < 3; ++b)
    {
        EXPECT_EQ (actual.gainMax[b], expected.gainMax[b]) << where << ", band " << b;
        EXPECT_EQ (actual.gainMin[b], expected.gainMin[b]) << where << ", band " << b;
    }
}
} // namespace

// A slot every floor (rate x 10 ms) samples (22050 Hz: 220, not 221), holding the peaks and the
// counted bands' gain extremes of exactly its samples, whether it arrives one sample at a time,
// in runs that straddle its ends or in runs longer than it.
TEST (DisplayFeed, SlotsFollowTheSampleCountWhateverTheRuns)
{
    struct Case
    {
        double fs;
        int slotLength;
    };
    const Case cases[] = { { 22050.0, 220 }, { 48000.0, 480 }, { 8000.0, 80 } };

    for (const auto& c : cases)
        for (const int gainBands : { 0, 1, 3 })
            for (const int runLength : { 1, 7, 256, 1000 })
            {
                const Signals s (c.slotLength * 9 + c.slotLength / 2);
                DisplayFeed feed;
                feed.prepare (c.fs);
                Slots sink;
                float blockGain[3] {};
                feedRuns (feed, s, 0, s.size(), runLength, gainBands, blockGain, sink);

                ASSERT_EQ ((int) sink.slots.size(), 9) << c.fs << " Hz, runs of " << runLength;
                for (int k = 0; k < 9; ++k)
                    expectSlot (sink.slots[(size_t) k],
                                expectedSlot (s, k * c.slotLength, (k + 1) * c.slotLength, gainBands),
                                testing::Message() << c.fs << " Hz, runs of " << runLength << ", bands " << gainBands
                                                   << ", slot " << k);
            }
}

// The band meter keeps, per band, the earliest gain of the largest magnitude the block had,
// across its runs: a later gain of the same magnitude and the other sign does not replace it.
// Bands not counted (bypassed: none) stay at 0 however large their gains.
TEST (DisplayFeed, BlockMeterKeepsTheEarliestLargestGain)
{
    struct Case
    {
        const char* what;
        std::vector<float> gain; // band 0, fed in runs of 3
        int gainBands;
        float meter;
    };
    const Case cases[] = {
        { "largest positive", { 1, -2, 3, 0, 2, -1 }, 1, 3 },
        { "largest negative", { 1, -2, 3, -6, 2, -1 }, 1, -6 },
        { "a tie within a run", { 1, 6, -6, 0, 0, 0 }, 1, 6 },
        { "a tie across runs", { 1, -6, 0, 6, 0, 0 }, 1, -6 },
        { "a tie after, in the same run", { 0, 0, 0, -4, 5, -5 }, 1, 5 },
        { "bypassed", { 1, -6, 0, 6, 0, 0 }, 0, 0 },
    };

    for (const auto& c : cases)
    {
        DisplayFeed feed;
        feed.prepare (48000.0);
        const std::vector<float> mag (c.gain.size(), 0.5f);
        // bands 1 and 2 carry gains as large, counted only with gainBands 3
        const std::vector<float> other (c.gain.size(), -20.0f);
        float blockGain[3] {};

        for (size_t pos = 0; pos < c.gain.size(); pos += 3)
        {
            const float* const g[3] = { c.gain.data() + pos, other.data() + pos, other.data() + pos };
            feed.feed (3, mag.data() + pos, mag.data() + pos, g, c.gainBands, blockGain, nullptr);
        }

        EXPECT_EQ (blockGain[0], c.meter) << c.what;
        EXPECT_EQ (blockGain[1], 0.0f) << c.what;
        EXPECT_EQ (blockGain[2], 0.0f) << c.what;
    }
}

// A new rate takes effect on the slot in progress: it ends once it holds the new length, its
// samples from before the change included, so the display runs on across the change; a slot
// already longer than the new length ends with the next sample.
TEST (DisplayFeed, ASlotInProgressSurvivesANewRate)
{
    struct Case
    {
        double before;
        int fed;
        double after;
        int endsAt;
    };
    const Case cases[] = { { 48000.0, 300, 96000.0, 960 }, { 96000.0, 300, 48000.0, 480 }, { 48000.0, 300, 8000.0, 301 } };

    for (const auto& c : cases)
    {
        const Signals s (2000);
        DisplayFeed feed;
        feed.prepare (c.before);
        Slots sink;
        float blockGain[3] {};
        feedRuns (feed, s, 0, c.fed, 64, 3, blockGain, sink);
        feed.prepare (c.after);
        feedRuns (feed, s, c.fed, c.endsAt - 1, 64, 3, blockGain, sink);
        EXPECT_TRUE (sink.slots.empty()) << c.before << " Hz to " << c.after << " Hz";
        feedRuns (feed, s, c.endsAt - 1, c.endsAt + 5, 64, 3, blockGain, sink);
        ASSERT_EQ (sink.slots.size(), 1u) << c.before << " Hz to " << c.after << " Hz";
        expectSlot (sink.slots[0], expectedSlot (s, 0, c.endsAt, 3),
                    testing::Message() << c.before << " Hz to " << c.after << " Hz");
    }
}
