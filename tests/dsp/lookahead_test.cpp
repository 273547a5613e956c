#include <gtest/gtest.h>

#include "dsp/Delay.h"
#include "dsp/Engine.h"
#include "dsp/Lookahead.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/Reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

// Lookahead, delta and solo: what engineers listen with while they set the shaper.
namespace
{
constexpr double kPi = 3.14159265358979323846;
const float kChoicesMs[] = { 0.5f, 1.0f, 2.0f, 5.0f };

pelmdsp::Params shaping (bool bands)
{
    pelmdsp::Params p;
    p.bands = bands;
    p.attack = 70;
    p.sustain = -40;
    p.mix = 80;
    p.outDb = -2;
    const float amounts[2][3] = { { 60, -30, 80 }, { -40, 50, -60 } };
    for (int b = 0; b < pelmdsp::kNumBands; ++b)
    {
        p.bandAttack[b] = amounts[0][b];
        p.bandSustain[b] = amounts[1][b];
    }
    return p;
}

// s through an engine in blocks, with the key input's two channels where one is given.
material::Stereo run (material::Stereo s, double fs, int blockSize, const std::function<pelmdsp::Params (int)>& paramsAt,
                      int numChannels = 2, const material::Stereo* key = nullptr)
{
    pelmdsp::Engine e;
    e.prepare (fs, blockSize);
    for (int pos = 0; pos < s.size();)
    {
        const auto n = std::min (blockSize, s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        const float* k[2] = { key != nullptr ? key->ch[0].data() + pos : nullptr,
                              key != nullptr ? key->ch[1].data() + pos : nullptr };
        e.process (ch, numChannels, n, paramsAt (pos), nullptr, { key != nullptr ? k : nullptr, key != nullptr ? 2 : 0 });
        pos += n;
    }
    return s;
}

float largestDifference (const material::Stereo& a, const material::Stereo& b, int numChannels = 2)
{
    float worst = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < a.ch[c].size(); ++i)
            worst = std::max (worst, std::abs (a.ch[c][i] - b.ch[c][i]));
    return worst;
}
} // namespace

TEST (Lookahead, SamplesPerChoiceAndRate)
{
    struct Case
    {
        double fs;
        float ms;
        int samples;
    };
    const Case cases[] = {
        { 44100.0, 0.5f, 22 },  { 44100.0, 1.0f, 44 },    { 44100.0, 2.0f, 88 }, { 44100.0, 5.0f, 221 },
        { 48000.0, 0.5f, 24 },  { 48000.0, 5.0f, 240 },   { 8000.0, 0.5f, 4 },   { 22050.0, 0.5f, 11 },
        { 96000.0, 2.0f, 192 }, { 384000.0, 5.0f, 1920 }, { 48000.0, 0.0f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (pelmdsp::Engine::lookaheadSamples (c.fs, c.ms), c.samples) << c.fs << " Hz, " << c.ms << " ms";
}

// The detectors read the input as it comes and the gains shape it L samples later: the
// per-sample model with its audio delayed by L, in both modes, every choice, at several rates and
// block sizes (in band mode each band is delayed, after the split).
TEST (Lookahead, FollowsItsDefinition)
{
    float worst = 0.0f;
    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = material::drums (fs, 0.5);
        for (const bool bands : { false, true })
            for (const auto ms : kChoicesMs)
                for (const int block : { 512, 37 })
                {
                    auto p = shaping (bands);
                    p.lookaheadMs = ms;

                    reference::Engine<pelmdsp::crossover::Filter> ref (fs);
                    ref.lookahead = pelmdsp::Engine::lookaheadSamples (fs, ms);
                    auto expected = input;
                    ref.process (expected.pointers(), 2, expected.size(), reference::toSettings (p));

                    const auto out = run (input, fs, block, [&] (int) { return p; });
                    const auto d = largestDifference (out, expected);
                    worst = std::max (worst, d);
                    EXPECT_LT (d, 1.0e-6f) << fs << " Hz, bands " << bands << ", " << ms << " ms, block " << block;
                }
    }
    std::printf ("  largest difference from the definition: %.3g\n", (double) worst);
}

// The delay line against its definition, x delayed by d is x[t - d] (0 before the start), with
// the delay changed between calls (longer than the line's history included, which is cut to
// it) and calls of every length: short ones, and ones longer than the line itself.
TEST (Lookahead, DelayLineFollowsItsDefinition)
{
    for (const int maxDelay : { 0, 1, 240, 1920 })
    {
        pelmdsp::DelayLine line;
        line.prepare (maxDelay);
        int limit = 1;
        while (limit < maxDelay + 1)
            limit <<= 1;
        limit -= 1;

        std::vector<float> history;
        // nine lengths against eight delays: every length meets every delay, a long call with
        // delay 0 is followed by calls that read what it recorded
        const int lengths[] = { 1, 3, 64, 256, 300, 1000, 7, 5000, 4100 };
        const int delays[] = { 0, 1, 5, maxDelay, limit + 9, maxDelay / 2, 0, 255 };
        int t = 0;
        for (int k = 0; k < 9 * 8; ++k)
        {
            const auto n = lengths[k % 9];
            const auto delay = delays[k % 8];
            std::vector<float> x ((size_t) n);
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = (float) (t + i + 1);
            history.insert (history.end(), x.begin(), x.end());

            line.process (x.data(), n, delay);
            const auto d = std::min (delay, limit);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (x[(size_t) i], t + i - d >= 0 ? history[(size_t) (t + i - d)] : 0.0f)
                    << "longest " << maxDelay << ", delay " << delay << ", call " << k << ", sample " << i;
            t += n;
        }
    }
}

// Bypassed, the output is the input delayed by the lookahead, bit for bit, so that the host's
// compensation holds either way; silence before the first L samples.
TEST (Lookahead, BypassedOutputIsTheInputDelayed)
{
    for (const auto fs : { 22050.0, 48000.0, 192000.0 })
        for (const bool bands : { false, true })
            for (const auto ms : kChoicesMs)
            {
                const auto input = material::drums (fs, 0.25);
                auto p = shaping (bands);
                p.lookaheadMs = ms;
                p.bypass = true;
                const auto out = run (input, fs, 300, [&] (int) { return p; });
                const auto L = pelmdsp::Engine::lookaheadSamples (fs, ms);

                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < input.size(); ++i)
                        ASSERT_EQ (out.ch[c][(size_t) i], i >= L ? input.ch[c][(size_t) (i - L)] : 0.0f)
                            << fs << " Hz, bands " << bands << ", " << ms << " ms, channel " << c << " at " << i;
            }
}

// Changing the lookahead or the clip's oversampling while playing fades out, switches the delay
// and fades back in: the output falls to silence once and comes back at the new delay, all within
// about 10 ms, and from there on as if the new settings had always been there (the detectors never
// stopped; a new oversampling's filters are warmed on the output's history). Both modes, the clip
// driven hard.
TEST (Lookahead, AChangeFadesOutAndBackIn)
{
    constexpr double fs = 48000.0;
    const auto input = material::drums (fs, 0.5);
    struct Change
    {
        float fromMs, toMs;
        int fromOversampling, toOversampling;
    };
    const Change changes[] = { { 2.0f, 5.0f, 0, 0 }, { 2.0f, 0.0f, 0, 0 }, { 2.0f, 0.5f, 0, 0 }, { 0.0f, 0.0f, 0, 3 },
                               { 0.0f, 0.0f, 3, 0 }, { 1.0f, 1.0f, 1, 2 }, { 0.0f, 2.0f, 2, 1 } };
    for (const bool bands : { false, true })
        for (const auto& c : changes)
        {
            auto before = shaping (bands), after = before;
            before.outDb = after.outDb = 9;
            before.lookaheadMs = c.fromMs;
            after.lookaheadMs = c.toMs;
            before.oversampling = c.fromOversampling;
            after.oversampling = c.toOversampling;
            const auto at = 24064; // a block start
            const auto out = run (input, fs, 128, [&] (int pos) { return pos < at ? before : after; });
            const auto steady = run (input, fs, 128, [&] (int) { return after; });
            const auto where = testing::Message()
                            << "bands " << bands << ", " << c.fromMs << " to " << c.toMs << " ms, oversampling "
                            << c.fromOversampling << " to " << c.toOversampling;

            float quietest = 1.0f;
            for (int i = at; i < at + 480; ++i)
                quietest = std::min (quietest, std::abs (out.ch[0][(size_t) i]) + std::abs (out.ch[1][(size_t) i]));
            EXPECT_EQ (quietest, 0.0f) << where;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = at + 480; i < input.size(); ++i)
                    ASSERT_EQ (out.ch[ch][(size_t) i], steady.ch[ch][(size_t) i]) << where << ", at " << i;
        }
}

// Delta is what the shaping adds or removes: with the clip off, delta plus the output gain times
// the dry signal is the normal output; the three solos sum to the whole (mix 100, clip off), and
// delta with a solo is that band's delta.
TEST (Listen, DeltaAndSolosAddUp)
{
    for (const auto fs : { 44100.0, 96000.0 })
    {
        const auto input = material::drums (fs, 0.5);
        for (const bool bands : { false, true })
            for (const auto ms : { 0.0f, 2.0f })
            {
                auto p = shaping (bands);
                p.clip = false;
                p.lookaheadMs = ms;
                const auto where = testing::Message() << fs << " Hz, bands " << bands << ", lookahead " << ms;

                const auto normal = run (input, fs, 256, [&] (int) { return p; });
                auto d = p;
                d.delta = true;
                const auto delta = run (input, fs, 256, [&] (int) { return d; });
                // the dry signal: every amount at 0 gives exactly the dry side (band sum in band mode)
                auto dry = p;
                dry.attack = dry.sustain = 0;
                for (int b = 0; b < 3; ++b)
                    dry.bandAttack[b] = dry.bandSustain[b] = 0;
                dry.mix = 100;
                const auto dryOut = run (input, fs, 256, [&] (int) { return dry; });

                material::Stereo sum = delta;
                for (int c = 0; c < 2; ++c)
                    for (size_t i = 0; i < sum.ch[c].size(); ++i)
                        sum.ch[c][i] += dryOut.ch[c][i];
                EXPECT_LT (largestDifference (sum, normal), 1.0e-6f) << where << ": delta + dry";

                if (! bands)
                    continue;

                for (const bool withDelta : { false, true })
                {
                    auto whole = p;
                    whole.mix = 100;
                    whole.delta = withDelta;
                    const auto all = run (input, fs, 256, [&] (int) { return whole; });
                    material::Stereo solos;
                    for (int c = 0; c < 2; ++c)
                        solos.ch[c].assign (input.ch[c].size(), 0.0f);
                    for (int b = 1; b <= 3; ++b)
                    {
                        auto one = whole;
                        one.solo = b;
                        const auto band = run (input, fs, 256, [&] (int) { return one; });
                        for (int c = 0; c < 2; ++c)
                            for (size_t i = 0; i < band.ch[c].size(); ++i)
                                solos.ch[c][i] += band.ch[c][i];
                    }
                    EXPECT_LT (largestDifference (solos, all), 1.0e-6f) << where << ": solos, delta " << withDelta;
                }
            }
    }

    // with bands off a solo is ignored
    auto p = shaping (false);
    auto soloed = p;
    soloed.solo = 2;
    const auto input = material::drums (48000.0, 0.25);
    EXPECT_EQ (largestDifference (run (input, 48000.0, 256, [&] (int) { return p; }),
                                  run (input, 48000.0, 256, [&] (int) { return soloed; })),
               0.0f);
}

namespace
{
// Drives the lookahead as the engine does: runs of at most runLength begun by beginRun(), the
// input delayed in place, the fade applied. Channel 0 carries 1, 2, 3... (so that the delay read
// is visible), channel 1 a constant 1, and the peaks 1, so that they come out as the fade's weights.
struct Stream
{
    explicit Stream (int n) : in (2), out (2), peak ((size_t) n)
    {
        for (int i = 0; i < n; ++i)
        {
            in[0].push_back ((float) (i + 1));
            in[1].push_back (1.0f);
        }
        out = in;
    }

    // Plays samples [from, to), with a take() before the first of them when asked.
    void play (pelmdsp::Lookahead& l, int from, int to, int runLength, const std::function<void()>& before = {})
    {
        if (before)
            before();
        for (int pos = from; pos < to;)
        {
            const auto n = l.beginRun (std::min (runLength, to - pos));
            delays.insert (delays.end(), (size_t) n, l.samples());
            float* io[2] = { out[0].data() + pos, out[1].data() + pos };
            std::fill (peak.begin() + pos, peak.begin() + pos + n, 1.0f);
            l.delayInput (io, 2, n);
            l.fade (io, 2, n, peak.data() + pos);
            pos += n;
        }
    }

    float delayed (int i, int d) const { return i >= d ? in[0][(size_t) (i - d)] : 0.0f; }

    std::vector<std::vector<float>> in, out;
    std::vector<float> peak;
    std::vector<int> delays; // the delay each sample was read at
};
} // namespace

// Taken before anything plays, a delay holds from the first sample: the input exactly that many
// samples late, silence before it, at every rate up to the longest delay.
TEST (LookaheadComponent, DelaysTheInputByExactlyItsSamples)
{
    for (const auto fs : { 8000.0, 44100.0, 192000.0, 384000.0 })
        for (const auto ms : { 0.5f, pelmdsp::Lookahead::kMaxMs })
        {
            pelmdsp::Lookahead l;
            l.prepare (fs);
            l.take (ms, 0, false);
            const auto d = pelmdsp::Lookahead::samplesFor (fs, ms);
            ASSERT_EQ (l.samples(), d);
            Stream s (3 * d + 700);
            s.play (l, 0, 3 * d + 700, 173);
            for (int i = 0; i < 3 * d + 700; ++i)
            {
                ASSERT_EQ (s.out[0][(size_t) i], s.delayed (i, d)) << fs << " Hz, " << ms << " ms, at " << i;
                ASSERT_EQ (s.peak[(size_t) i], 1.0f) << fs << " Hz, " << ms << " ms, at " << i;
            }
        }
}

// A new delay while playing: the output fades to exactly 0 at the old delay, the new delay is
// read from the next sample on (a run never straddles the swap, however long the runs), and the
// output fades back in to the input at the new delay, bit for bit from the fade's end. Asked for
// again on the way out, the delay running comes back in without a swap.
TEST (LookaheadComponent, AChangeFadesOutSwapsAndFadesIn)
{
    constexpr double fs = 48000.0;
    constexpr int kFade = 240, kAt = 1000, kEnd = 2400;
    struct Case
    {
        float to;
        int turnBackAfter;
    }; // -1: never
    const Case cases[] = { { 1.0f, -1 }, { 5.0f, -1 }, { 0.0f, -1 }, { 1.0f, 100 }, { 1.0f, kFade - 1 } };

    for (const auto& c : cases)
        for (const int runLength : { 1, 37, 256 })
        {
            const auto where = testing::Message() << "to " << c.to << " ms, turned back after " << c.turnBackAfter
                                                  << ", runs of " << runLength;
            pelmdsp::Lookahead l;
            l.prepare (fs);
            l.take (2.0f, 0, false);
            Stream s (kEnd);
            s.play (l, 0, kAt, runLength);
            const auto turn = c.turnBackAfter < 0 ? kEnd : kAt + c.turnBackAfter;
            s.play (l, kAt, turn, runLength, [&] { l.take (c.to, 0, true); });
            EXPECT_EQ (l.settled(), c.turnBackAfter < 0) << where;
            s.play (l, turn, kEnd, runLength, [&] { l.take (2.0f, 0, true); });

            const auto before = 96, after = c.turnBackAfter < 0 ? pelmdsp::Lookahead::samplesFor (fs, c.to) : before;
            const auto swap = c.turnBackAfter < 0 ? kAt + kFade : kEnd;
            const auto back = c.turnBackAfter < 0 ? swap : turn;
            for (int i = 0; i < kEnd; ++i)
            {
                const auto w = s.peak[(size_t) i];
                const auto d = i < swap ? before : after;
                ASSERT_EQ (s.delays[(size_t) i], d) << where << ", at " << i;
                ASSERT_EQ (s.out[0][(size_t) i], s.delayed (i, d) * w) << where << ", at " << i;
                ASSERT_EQ (s.out[1][(size_t) i], (i >= d ? 1.0f : 0.0f) * w) << where << ", at " << i;

                if (i < kAt || i >= back + kFade - 1)
                    ASSERT_EQ (w, 1.0f) << where << ", at " << i;
                else if (i < back)
                    ASSERT_TRUE (w < 1.0f && w <= s.peak[(size_t) i - 1]) << where << ", at " << i;
                else
                    ASSERT_TRUE (w < 1.0f && w >= s.peak[(size_t) i - 1]) << where << ", at " << i;
            }
            if (c.turnBackAfter < 0)
                EXPECT_EQ (s.peak[(size_t) swap - 1], 0.0f) << where;
            else
                EXPECT_GT (*std::min_element (s.peak.begin(), s.peak.end()), 0.0f) << where;
        }
}

// Clearing forgets exactly what it names: one channel's history (input and bands), the bands'
// (every channel), or everything (reset); what is not named reads on as if nothing happened.
TEST (LookaheadComponent, ClearingForgetsOnlyWhatItNames)
{
    constexpr int kDelay = 96, kAt = 500, kEnd = 900;
    struct Case
    {
        const char* what;
        std::function<void (pelmdsp::Lookahead&)> clear;
        bool input[2], bands[2]; // forgotten
    };
    const Case cases[] = {
        { "channel 0", [] (pelmdsp::Lookahead& l) { l.clearChannel (0); }, { true, false }, { true, false } },
        { "channel 1", [] (pelmdsp::Lookahead& l) { l.clearChannel (1); }, { false, true }, { false, true } },
        { "bands", [] (pelmdsp::Lookahead& l) { l.clearBands(); }, { false, false }, { true, true } },
        { "reset", [] (pelmdsp::Lookahead& l) { l.reset(); }, { true, true }, { true, true } },
    };

    for (const auto& c : cases)
    {
        pelmdsp::Lookahead l;
        l.prepare (48000.0);
        l.take (2.0f, 0, false);
        ASSERT_EQ (l.samples(), kDelay);

        // sample i of channel c and band b is 1000 b + 100 c + i + 1
        const auto value = [] (int b, int c, int i) { return (float) (1000 * b + 100 * c + i + 1); };
        alignas (16) float band[3][2][pelmdsp::kMaxRun];
        float io[2][pelmdsp::kMaxRun];
        for (int pos = 0; pos < kEnd; pos += 50)
        {
            if (pos == kAt)
                c.clear (l);
            const auto n = l.beginRun (50);
            ASSERT_EQ (n, 50);
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                {
                    io[ch][i] = value (3, ch, pos + i);
                    for (int b = 0; b < 3; ++b)
                        band[b][ch][i] = value (b, ch, pos + i);
                }
            float* ptr[2] = { io[0], io[1] };
            l.delayInput (ptr, 2, n);
            l.delayBands (band, 2, n);

            for (int i = 0; i < n; ++i)
            {
                const auto t = pos + i;
                const auto read = [&] (bool forgotten, int b, int ch) {
                    const bool gone = t - kDelay < 0 || (forgotten && t >= kAt && t - kDelay < kAt);
                    return gone ? 0.0f : value (b, ch, t - kDelay);
                };
                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_EQ (io[ch][i], read (c.input[ch], 3, ch)) << c.what << ", input " << ch << " at " << t;
                    for (int b = 0; b < 3; ++b)
                        ASSERT_EQ (band[b][ch][i], read (c.bands[ch], b, ch))
                            << c.what << ", band " << b << ", channel " << ch << " at " << t;
                }
            }
        }
    }
}

// The clip's oversampling brings a latency of its own, the same at every rate, told with the
// lookahead's as one figure; the audio is late by exactly it. Below the knee (where the clip
// changes nothing), each choice's output is the same settings' output without oversampling, late
// by its latency: both modes, mix 50 (dry and wet aligned), with and without a lookahead, at
// rates from 8 to 384 kHz.
TEST (Oversampling, TheAudioIsLateByTheLatencyTold)
{
    EXPECT_EQ (pelmdsp::Engine::oversamplingSamples (0), 0);
    EXPECT_EQ (pelmdsp::Engine::oversamplingSamples (1), 51);
    EXPECT_EQ (pelmdsp::Engine::oversamplingSamples (2), 57);
    EXPECT_EQ (pelmdsp::Engine::oversamplingSamples (3), 60);

    for (const auto fs : { 8000.0, 44100.0, 96000.0, 384000.0 })
        for (const bool bands : { false, true })
            for (const float ms : { 0.0f, 2.0f })
            {
                // hits of two tones, at 0.02 and 0.15 of the rate, each rising over 2 ms, dying
                // away over 30 and tapered to nothing by 150: within the band the filters keep
                // flat (0.41 of the rate), and below the knee
                material::Stereo input;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < (int) (0.6 * fs); ++i)
                    {
                        const auto t = std::fmod ((double) i / fs, 0.2);
                        const auto rise = t < 0.002 ? 0.5 - 0.5 * std::cos (kPi * t / 0.002) : 1.0;
                        const auto taper = t < 0.14 ? 1.0
                                                    : (t < 0.15 ? 0.5 + 0.5 * std::cos (kPi * (t - 0.14) / 0.01) : 0.0);
                        const auto tones = std::sin (2.0 * kPi * 0.02 * (double) i + c)
                                         + std::sin (2.0 * kPi * 0.15 * (double) i);
                        input.ch[c].push_back ((float) (0.05 * rise * taper * std::exp (-t / 0.03) * tones));
                    }
                auto p = shaping (bands);
                p.mix = 50;
                p.outDb = 0;
                p.lookaheadMs = ms;
                const auto off = run (input, fs, 256, [&] (int) { return p; });
                for (int os = 1; os <= 3; ++os)
                {
                    auto q = p;
                    q.oversampling = os;
                    const auto L = pelmdsp::Engine::oversamplingSamples (os);
                    EXPECT_EQ (pelmdsp::Engine::latencySamples (fs, ms, os),
                               pelmdsp::Engine::lookaheadSamples (fs, ms) + L);
                    const auto out = run (input, fs, 256, [&] (int) { return q; });
                    float worst = 0.0f, shifted = 0.0f, peak = 0.0f;
                    for (int c = 0; c < 2; ++c)
                        for (int i = L + 1; i < input.size(); ++i)
                        {
                            worst = std::max (worst, std::abs (out.ch[c][(size_t) i] - off.ch[c][(size_t) (i - L)]));
                            shifted = std::max (shifted,
                                                std::abs (out.ch[c][(size_t) i] - off.ch[c][(size_t) (i - L - 1)]));
                            peak = std::max (peak, std::abs (off.ch[c][(size_t) i]));
                        }
                    // within 70 dB of the peak (2x, whose filters make up least exactly for the
                    // clip's averaging), and a sample off is far from it
                    EXPECT_LT (worst, 3.2e-4f * peak)
                        << fs << " Hz, bands " << bands << ", " << ms << " ms, " << (1 << os) << "x";
                    EXPECT_GT (shifted, 30.0f * worst)
                        << fs << " Hz, bands " << bands << ", " << ms << " ms, " << (1 << os) << "x";
                }
            }
}

// What is never clipped comes out as it would without oversampling, late by its latency, bit for
// bit: bypassed (the input, so the host's compensation holds either way) and the key heard alone;
// delta within the last bits (its own arithmetic meets the clip's weight at another place).
TEST (Oversampling, BypassAndTheKeyHeardAreLateByItBitForBit)
{
    constexpr double fs = 48000.0;
    const auto input = material::drums (fs, 0.25);
    auto key = input;
    std::swap (key.ch[0], key.ch[1]);

    struct Case
    {
        const char* name;
        std::function<void (pelmdsp::Params&)> set;
        float tolerance;
    };
    const Case cases[] = {
        { "bypass",
          [] (pelmdsp::Params& p) {
              p.bypass = true;
              p.outDb = 9;
          },
          0.0f },
        { "bypass, bands, 2 ms",
          [] (pelmdsp::Params& p) {
              p.bypass = true;
              p.bands = true;
              p.lookaheadMs = 2;
          },
          0.0f },
        { "key heard",
          [] (pelmdsp::Params& p) {
              p.externalKey = true;
              p.keyHp = 150;
              p.keyListen = true;
          },
          0.0f },
        { "key heard, bands, 1 ms",
          [] (pelmdsp::Params& p) {
              p.externalKey = true;
              p.bands = true;
              p.lookaheadMs = 1;
              p.keyListen = true;
          },
          0.0f },
        { "delta, hot",
          [] (pelmdsp::Params& p) {
              p.delta = true;
              p.outDb = 9;
          },
          1.0e-6f },
    };

    for (const auto& c : cases)
        for (int os = 1; os <= 3; ++os)
        {
            auto p = shaping (false);
            c.set (p);
            const auto render = [&] (int oversampling) {
                auto q = p;
                q.oversampling = oversampling;
                return run (
                    input, fs, 300, [&] (int) { return q; }, 2, &key);
            };
            const auto off = render (0), on = render (os);
            const auto L = pelmdsp::Engine::oversamplingSamples (os);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < input.size(); ++i)
                {
                    const auto want = i >= L ? off.ch[ch][(size_t) (i - L)] : 0.0f;
                    if (c.tolerance == 0.0f)
                        ASSERT_EQ (on.ch[ch][(size_t) i], want)
                            << c.name << ", " << (1 << os) << "x, channel " << ch << " at " << i;
                    else
                        ASSERT_NEAR (on.ch[ch][(size_t) i], want, c.tolerance)
                            << c.name << ", " << (1 << os) << "x, at " << i;
                }
        }
}
