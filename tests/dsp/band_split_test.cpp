#include <gtest/gtest.h>

#include "dsp/BandSplit.h"
#include "dsp/Denormals.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/SplitOut.h"

#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

// The band split on its own: from rest it is the crossover network and nothing else; what it
// adds (the onset from rest, bad samples read as silence, a channel started again, the cutoffs
// kept valid and moved on the grid) must not touch what it does not name.
namespace
{
namespace xo = pelmdsp::crossover;
using pelmdsp::BandSplit;
constexpr int kRun = pelmdsp::kMaxRun;

using Out = SplitOut;

// A split prepared at a rate with its cutoffs applied at once.
void tune (BandSplit& s, double fs, float low, float high)
{
    s.prepare (fs);
    s.setTargets (low, high);
    s.jumpToTargets (true);
}

xo::Network networkAt (double fs, float low, float high)
{
    xo::Network net;
    net.prepare (fs);
    net.setCutoffs (low, high);
    return net;
}

// The band path's onset weights from start(), sample by sample, then 1.
std::vector<float> onsetCurve (double fs, int n)
{
    BandSplit s;
    s.prepare (fs);
    s.start();
    const std::vector<float> zeros (kRun, 0.0f);
    std::vector<float> w;
    while ((int) w.size() < n)
    {
        const auto m = std::min (kRun, n - (int) w.size());
        s.take (zeros.data(), zeros.data(), 2, m, false);
        for (int i = 0; i < m; ++i)
            w.push_back (s.onsetRun() ? s.onsetWeights()[i] : 1.0f);
    }
    return w;
}

material::Stereo drums (double fs)
{
    auto s = material::drums (fs, 0.25);
    s.ch[0].resize (12000);
    s.ch[1].resize (12000);
    return s;
}

// Expects the split's band b of channel c and an expected one to hold the same bits for n samples.
void expectSame (const BandSplit& s, const Out& e, int channels, int n, const testing::Message& where)
{
    for (int b = 0; b < 3; ++b)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (s.band[b][c][i], e.bands[b][c][i])
                    << where << ", band " << b << ", channel " << c << " at " << i;
}
} // namespace

// At the cutoffs applied and from rest, take() gives the network's split of the same input bit
// for bit, bands and detector inputs, stereo and mono (channel 1 then repeats channel 0).
TEST (BandSplit, TakeAloneIsTheNetworksSplit)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    const auto input = drums (48000.0);
    for (const int channels : { 2, 1 })
        for (const int runLength : { 256, 37 })
        {
            BandSplit s;
            tune (s, 48000.0, 150.0f, 2500.0f);
            auto ref = networkAt (48000.0, 150.0f, 2500.0f);
            Out e;
            for (int pos = 0; pos < input.size(); pos += runLength)
            {
                const auto n = std::min (runLength, input.size() - pos);
                const auto* in0 = input.ch[0].data() + pos;
                const auto* in1 = channels > 1 ? input.ch[1].data() + pos : in0;
                s.take (in0, in1, channels, n, false);
                ASSERT_FALSE (s.onsetRun());
                ref.split (in0, in1, n, channels > 1, e.b, e.d);
                expectSame (s, e, 2, n, testing::Message() << channels << " channels, at " << pos);
                for (int b = 0; b < 3; ++b)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (s.detectIn[b][i], e.detect[b][i])
                            << channels << " channels, band " << b << " at " << pos + i;
            }
        }
}

// After start() the input rises from 0 to 1 over kOnsetSeconds into filters at rest, and the
// split is the network's of the input so weighted; then the onset is over.
TEST (BandSplit, TheBandPathComesInFromRest)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    for (const auto fs : { 44100.0, 96000.0 })
    {
        const auto length = (int) std::lround (BandSplit::kOnsetSeconds * fs);
        const auto input = drums (fs);
        BandSplit s;
        tune (s, fs, 300.0f, 4000.0f);
        // some history that start() must forget
        s.take (input.ch[0].data(), input.ch[1].data(), 2, kRun, false);
        s.start();

        auto ref = networkAt (fs, 300.0f, 4000.0f);
        std::vector<float> weights;
        Out e;
        for (int pos = 0; pos < length + 500; pos += 100)
        {
            const auto where = testing::Message() << fs << " Hz, at " << pos;
            s.take (input.ch[0].data() + pos, input.ch[1].data() + pos, 2, 100, false);
            ASSERT_EQ (s.onsetRun(), pos < length) << where;

            float x[2][100];
            for (int i = 0; i < 100; ++i)
            {
                const auto w = s.onsetRun() ? s.onsetWeights()[i] : 1.0f;
                weights.push_back (w);
                for (int c = 0; c < 2; ++c)
                    x[c][i] = input.ch[c][(size_t) (pos + i)] * w;
            }
            ref.split (x[0], x[1], 100, true, e.b, e.d);
            expectSame (s, e, 2, 100, where);
        }

        for (int i = 0; i < (int) weights.size(); ++i)
        {
            if (i >= length - 1)
                ASSERT_EQ (weights[(size_t) i], 1.0f) << fs << " Hz, at " << i;
            else
                ASSERT_TRUE (weights[(size_t) i] > (i == 0 ? 0.0f : weights[(size_t) i - 1]) && weights[(size_t) i] < 1.0f)
                    << fs << " Hz, at " << i;
        }
    }
}

// A NaN or an infinity is read as silence by its own channel's filters: the other channel, and
// every finite sample around it, are split as if it had been 0.
TEST (BandSplit, ANonFiniteSampleIsSilenceOnItsOwnChannel)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    const auto inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const auto input = drums (48000.0);

    for (const int channels : { 2, 1 })
        for (const int bad : { 0, 1 })
        {
            if (bad >= channels)
                continue;

            auto dirty = input, clean = input;
            const std::pair<int, float> badSamples[] = { { 700, nan }, { 701, inf }, { 2050, -inf }, { 4000, nan } };
            for (const auto& [at, v] : badSamples)
            {
                dirty.ch[bad][(size_t) at] = v;
                clean.ch[bad][(size_t) at] = 0.0f;
            }

            BandSplit s;
            tune (s, 48000.0, 200.0f, 3000.0f);
            auto ref = networkAt (48000.0, 200.0f, 3000.0f);
            Out e;
            for (int pos = 0; pos < 6000; pos += 64)
            {
                s.take (dirty.ch[0].data() + pos, dirty.ch[1].data() + pos, channels, 64, false);
                ref.split (clean.ch[0].data() + pos, clean.ch[channels - 1].data() + pos, 64, channels > 1, e.b, e.d);
                expectSame (s, e, 2, 64,
                            testing::Message() << channels << " channels, bad channel " << bad << ", at " << pos);
                for (int b = 0; b < 3; ++b)
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ (s.detectIn[b][i], e.detect[b][i]) << "band " << b << " at " << pos + i;
            }
        }
}

// A channel started again (asked for, or because a finite input far beyond full scale overflowed
// its filters) comes in from rest, its input rising as the band path's does; the other channel
// goes on bit for bit as if nothing had happened.
TEST (BandSplit, AChannelStartsAgainAloneFromRest)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    constexpr double fs = 48000.0;
    constexpr int kAt = 2048, kEnd = 6000;
    const auto curve = onsetCurve (fs, kEnd);
    const auto input = drums (fs);

    for (const bool overflow : { false, true })
        for (const int channel : { 0, 1 })
        {
            const auto where = testing::Message() << (overflow ? "overflowed" : "restarted") << ", channel " << channel;
            auto played = input;
            if (overflow)
                for (int i = kAt - kRun; i < kAt; ++i)
                    played.ch[channel][(size_t) i] = (i & 1) != 0 ? 3.0e38f : -3.0e38f;

            BandSplit s;
            tune (s, fs, 200.0f, 3000.0f);
            auto ref = networkAt (fs, 200.0f, 3000.0f), fresh = ref;
            Out e, f;
            bool wentBad = false;

            for (int pos = 0; pos < kEnd; pos += 128)
            {
                if (pos == kAt)
                {
                    overflow ? s.recover() : s.restartChannels (1 << channel);
                    ASSERT_EQ (overflow, wentBad) << where;
                }

                const auto n = std::min (128, kEnd - pos);
                s.take (played.ch[0].data() + pos, played.ch[1].data() + pos, 2, n, false);
                ref.split (played.ch[0].data() + pos, played.ch[1].data() + pos, n, true, e.b, e.d);
                if (pos < kAt)
                {
                    wentBad = wentBad || ! std::isfinite (s.band[2][channel][n - 1]);
                    continue;
                }

                float x[2][128];
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                        x[c][i] = played.ch[c][(size_t) (pos + i)] * curve[(size_t) (pos - kAt + i)];
                fresh.split (x[0], x[1], n, true, f.b, f.d);

                for (int b = 0; b < 3; ++b)
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (s.band[b][channel][i], f.bands[b][channel][i])
                            << where << ", band " << b << " at " << pos + i;
                        ASSERT_EQ (s.band[b][1 - channel][i], e.bands[b][1 - channel][i])
                            << where << ", other channel, band " << b << " at " << pos + i;
                    }
            }
        }
}

// Whatever is asked for, the filters only get cutoffs they are valid at: "xhigh" at least 1.5
// times "xlow", both at most 0.45 of the rate and at least 10 Hz; the follower gets the same.
TEST (BandSplit, CutoffsStayWhereTheFiltersAreValid)
{
    struct Case
    {
        double fs;
        float low, high, expectedLow, expectedHigh;
    };
    const Case cases[] = {
        { 48000.0, 200.0f, 3000.0f, 200.0f, 3000.0f },
        { 48000.0, 1000.0f, 1100.0f, 1000.0f, 1500.0f },
        { 48000.0, 2.0f, 5.0f, 10.0f, 15.0f },
        { 8000.0, 3000.0f, 20000.0f, 2400.0f, 3600.0f },
        { 8000.0, 1000.0f, 1000.0f, 1000.0f, 1500.0f },
        { 44100.0, 20000.0f, 30000.0f, 13230.0f, 19845.0f },
        { 384000.0, 20000.0f, 25000.0f, 20000.0f, 30000.0f },
        { 384000.0, 150000.0f, 190000.0f, 115200.0f, 172800.0f },
    };

    for (const auto& c : cases)
    {
        const auto where = testing::Message() << c.fs << " Hz, " << c.low << " and " << c.high;
        xo::Network follower;
        follower.prepare (c.fs);
        BandSplit s;
        s.setFollower (&follower);
        s.prepare (c.fs);
        EXPECT_EQ (s.appliedLow(), -1.0f) << where;
        s.setTargets (c.low, c.high);
        s.jumpToTargets (true);

        EXPECT_NEAR (s.appliedLow(), c.expectedLow, c.expectedLow * 1.0e-6f) << where;
        EXPECT_NEAR (s.appliedHigh(), c.expectedHigh, c.expectedHigh * 1.0e-6f) << where;
        EXPECT_LE (s.appliedHigh(), BandSplit::kMaxCutoffRatio * (float) c.fs) << where;
        EXPECT_GE (s.appliedLow(), BandSplit::kMinCutoffHz) << where;
        EXPECT_EQ (follower.getLowCutoff(), s.appliedLow()) << where;
        EXPECT_EQ (follower.getHighCutoff(), s.appliedHigh()) << where;
        EXPECT_FALSE (s.gliding()) << where;
    }
}

// Gliding, new cutoffs are applied at grid points only (never in between, however the runs fall),
// move steadily towards the targets, reach them exactly, and each one reaches the follower too.
TEST (BandSplit, GlidesApplyCutoffsOnTheGridAndEndOnTheTargets)
{
    constexpr int kGrid = BandSplit::kGlideRun;
    struct Case
    {
        float fromLow, fromHigh, toLow, toHigh;
    };
    const Case cases[] = { { 200.0f, 3000.0f, 777.7f, 6123.4f }, { 900.0f, 9000.0f, 123.4f, 1717.1f } };

    for (const auto& c : cases)
        for (const int runLength : { 1, 5, 16, 256 })
        {
            const auto where = testing::Message() << c.toLow << " Hz, runs of " << runLength;
            xo::Network follower;
            follower.prepare (48000.0);
            BandSplit s;
            s.setFollower (&follower);
            tune (s, 48000.0, c.fromLow, c.fromHigh);
            s.setTargets (c.toLow, c.toHigh);
            s.moveToTargets();
            ASSERT_TRUE (s.gliding()) << where;

            // as the engine runs: a run ends at the next grid point while the cutoffs glide
            int phase = 0, t = 0;
            auto low = s.appliedLow(), high = s.appliedHigh();
            while (s.gliding())
            {
                ASSERT_LT (t, 3000) << where;
                s.glide (phase);
                const bool moved = s.appliedLow() != low || s.appliedHigh() != high;
                ASSERT_TRUE (! moved || phase == 0) << where << ", at " << t;
                ASSERT_TRUE ((s.appliedLow() - low) * (c.toLow - c.fromLow) >= 0.0f) << where << ", at " << t;
                ASSERT_TRUE ((s.appliedHigh() - high) * (c.toHigh - c.fromHigh) >= 0.0f) << where << ", at " << t;
                ASSERT_EQ (follower.getLowCutoff(), s.appliedLow()) << where << ", at " << t;
                ASSERT_EQ (follower.getHighCutoff(), s.appliedHigh()) << where << ", at " << t;
                low = s.appliedLow();
                high = s.appliedHigh();

                const auto n = std::min (runLength, kGrid - phase);
                s.advance (n);
                phase = (phase + n) % kGrid;
                t += n;
            }

            EXPECT_EQ (s.appliedLow(), c.toLow) << where;
            EXPECT_EQ (s.appliedHigh(), c.toHigh) << where;
            // over the glide's 50 ms, to the grid point before it ends
            EXPECT_GE (t, 2400 - kGrid) << where;
            EXPECT_LE (t, 2400) << where;
        }
}
