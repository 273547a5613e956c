#include <gtest/gtest.h>

#include "dsp/Listening.h"

#include <vector>

// Delta and solo on their own: what switches at once and what fades, and when the output has to
// be built for listening at all.
namespace
{
using pelmdsp::Listening;

// The weights of the next n samples, filled in runs of the given length: delta, then each band's
// solo.
std::vector<float> weights (Listening& l, int n, int runLength, int which)
{
    std::vector<float> out;
    for (int pos = 0; pos < n; pos += runLength)
    {
        const auto m = std::min (runLength, n - pos);
        l.fill (m);
        const auto* w = which == 0 ? l.delta : l.solo[which - 1];
        out.insert (out.end(), w, w + m);
    }
    return out;
}
} // namespace

// Before anything has played a setting is taken at once; after, it fades over 20 ms and is its
// target exactly from the fade's last sample on, however the runs cut it.
TEST (Listening, NotPrimedJumpsPrimedFades)
{
    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
        for (const int runLength : { 1, 7, 256 })
        {
            const auto fade = (int) std::lround (Listening::kFadeSeconds * fs);
            Listening l;
            l.prepare (fs);
            l.take (true, 2, false);
            // at once: delta on, band 1 alone
            for (int which = 0; which < 4; ++which)
                for (auto w : weights (l, 300, runLength, which))
                    ASSERT_EQ (w, which == 0 || which == 2 ? 1.0f : 0.0f) << fs << " Hz, weight " << which;

            // then delta off and every band: delta falls, bands 0 and 2 rise, band 1 stays
            l.take (false, 0, true);
            Listening copy = l;
            for (int which = 0; which < 4; ++which)
            {
                auto each = copy;
                const auto w = weights (each, fade + 100, runLength, which);
                const bool falls = which == 0, rises = which == 1 || which == 3;
                for (int i = 0; i < fade + 100; ++i)
                {
                    const auto where = testing::Message()
                                    << fs << " Hz, runs of " << runLength << ", weight " << which << " at " << i;
                    const auto v = w[(size_t) i];
                    if (! (falls || rises))
                        ASSERT_EQ (v, 1.0f) << where;
                    else if (i >= fade - 1)
                        ASSERT_EQ (v, falls ? 0.0f : 1.0f) << where;
                    else
                    {
                        ASSERT_GT (v, 0.0f) << where;
                        ASSERT_LT (v, 1.0f) << where;
                        if (i > 0)
                            ASSERT_TRUE (falls ? v <= w[(size_t) i - 1] : v >= w[(size_t) i - 1]) << where;
                    }
                }
            }
        }
}

// A solo only counts where there are bands to solo; delta counts on either path; either one on
// its way back to rest still counts until it gets there.
TEST (Listening, SoloingCountsOnlyOnTheBandPath)
{
    struct Case
    {
        bool delta;
        int solo;
        bool soloing, listeningWhole;
    };
    const Case cases[] = {
        { false, 0, false, false }, { false, 2, true, false }, { true, 0, false, true }, { true, 3, true, true }
    };

    for (const auto& c : cases)
    {
        const auto where = testing::Message() << "delta " << c.delta << ", solo " << c.solo;
        Listening l;
        l.prepare (48000.0);
        l.take (c.delta, c.solo, false);
        EXPECT_EQ (l.soloing (true), c.soloing) << where;
        EXPECT_FALSE (l.soloing (false)) << where;
        EXPECT_EQ (l.listening (true), c.soloing || c.delta) << where;
        EXPECT_EQ (l.listening (false), c.listeningWhole) << where;

        // back to rest: still listening while on the way, not once there
        l.take (false, 0, true);
        EXPECT_EQ (l.listening (true), c.soloing || c.delta) << where;
        EXPECT_EQ (l.soloing (true), c.soloing) << where;
        weights (l, 960 - 1, 256, 0);
        EXPECT_EQ (l.listening (true), c.soloing || c.delta) << where;
        l.fill (1);
        EXPECT_FALSE (l.listening (true)) << where;
        EXPECT_FALSE (l.soloing (true)) << where;
    }
}

// Taken again half-way: the same settings leave the fade on its course; the settings before
// turn it round, and it heads back without passing where it turned and is there one fade after.
TEST (Listening, AChangeTakenAgainMidFadeStaysWithinItsSpan)
{
    constexpr int kFade = 960; // 20 ms at 48 kHz
    for (const int at : { 1, 300, 700, kFade - 1 })
    {
        Listening l, unbroken;
        for (auto* x : { &l, &unbroken })
        {
            x->prepare (48000.0);
            x->take (false, 0, false);
            x->take (true, 1, true);
        }

        // the same settings again: the very same weights
        auto soloCopy = l;
        const auto soloBefore = weights (soloCopy, at, 64, 2);
        const auto before = weights (l, at, 64, 0);
        auto same = l;
        same.take (true, 1, true);
        const auto after = weights (same, kFade, 64, 0);
        const auto straight = weights (unbroken, at + kFade, 64, 0);
        for (int i = 0; i < at + kFade; ++i)
            ASSERT_EQ (i < at ? before[(size_t) i] : after[(size_t) (i - at)], straight[(size_t) i])
                << "at " << at << ", " << i;

        // turned round: delta back from where it was, the bands the solo muted back up
        l.take (false, 0, true);
        for (const int which : { 0, 2 })
        {
            auto each = l;
            const auto turned = which == 0 ? before.back() : soloBefore.back();
            const auto w = weights (each, kFade + 10, 64, which);
            for (int i = 0; i < kFade + 10; ++i)
            {
                const auto where = testing::Message() << "turned at " << at << ", weight " << which << " at " << i;
                const auto v = w[(size_t) i];
                if (which == 0)
                    ASSERT_TRUE (v <= turned && v >= 0.0f && (i == 0 || v <= w[(size_t) i - 1])) << where;
                else
                    ASSERT_TRUE (v >= turned && v <= 1.0f && (i == 0 || v >= w[(size_t) i - 1])) << where;
                if (i >= kFade - 1)
                    ASSERT_EQ (v, which == 0 ? 0.0f : 1.0f) << where;
            }
        }
    }
}
