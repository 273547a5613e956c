#include <gtest/gtest.h>

#include "dsp/Engine.h"
#include "dsp/Glide.h"
#include "tests/dsp/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

// Paths that hosts and sessions take and the plain tests do not: moves changed again on their
// way, a bad sample on one channel, a channel that goes away and comes back.
namespace
{
constexpr double kPi = 3.14159265358979323846;
const double kRates[] = { 8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };

material::Stereo tone (double fs, int length, float amplitude = 0.5f)
{
    material::Stereo s;
    for (int c = 0; c < 2; ++c)
    {
        s.ch[c].resize ((size_t) length);
        for (int i = 0; i < length; ++i)
            s.ch[c][(size_t) i] = amplitude * (float) std::sin (2.0 * kPi * 220.0 * i / fs + 0.7 * c);
    }
    return s;
}

material::Stereo whiteNoise (int length, float rms)
{
    material::Stereo s;
    material::Noise noise;
    // uniform noise in [-1, 1) has an RMS of 1 / sqrt (3)
    const auto scale = rms * std::sqrt (3.0f);
    for (auto& c : s.ch)
        for (int i = 0; i < length; ++i)
            c.push_back (scale * noise.next());
    return s;
}

// The largest second difference of y over [from, to), relative to the largest over
// [steadyFrom, steadyTo): 1 when nothing there stands out from the signal's own.
float spikeRatio (const std::vector<float>& y, int from, int to, int steadyFrom, int steadyTo)
{
    const auto d2 = [&y] (int i) { return std::abs (y[(size_t) i + 1] - 2.0f * y[(size_t) i] + y[(size_t) i - 1]); };
    float own = 0.0f, near = 0.0f;
    for (int i = std::max (1, steadyFrom); i < steadyTo - 1; ++i)
        own = std::max (own, d2 (i));
    for (int i = std::max (1, from); i < to - 1; ++i)
        near = std::max (near, d2 (i));
    return near / own;
}

// Runs s through e in blocks of blockSize with settings chosen per block start; after each
// block, observe (e, position after it) if given.
void runBlocks (pelmdsp::Engine& e, material::Stereo& s, int numChannels, int blockSize,
                const std::function<pelmdsp::Params (int)>& paramsAt,
                const std::function<void (const pelmdsp::Engine&, int)>& observe = {})
{
    for (int pos = 0; pos < s.size();)
    {
        const auto n = std::min (blockSize, s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, numChannels, n, paramsAt (pos));
        pos += n;
        if (observe)
            observe (e, pos);
    }
}
} // namespace

// A move changed again anywhere on its way, towards either side, never takes the value outside
// the span between where it was and where it now heads, nor past where it started.
TEST (Robustness, AGlideChangedOnItsWayStaysWithinItsSpan)
{
    struct Case
    {
        float start, first, second;
    };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.75f },    // back a little: the slope points away from the new target
        { 0.0f, 1.0f, 2.0f },     // further on, slope and target agree
        { 0.0f, 1.0f, 1.05f },    // just beyond: a carried slope would overshoot it
        { 1.0f, 0.063f, 3.98f },  // output gain: -24 dB, then +12 dB
        { 3.98f, 0.063f, 0.07f }, // and down, then a hair up again
        { -0.5f, 0.5f, -0.5f },   // straight back
    };
    constexpr int kLength = 960;

    for (const auto& c : cases)
        for (int at = 1; at < kLength; at += 7)
        {
            pelmdsp::Glide g;
            g.jump (c.start);
            g.moveTo (c.first, kLength);
            std::vector<float> v ((size_t) kLength);
            g.fill (v.data(), at, -1.0e9f, 1.0e9f);
            const auto current = v[(size_t) at - 1];
            g.moveTo (c.second, kLength);
            g.fill (v.data(), kLength, -1.0e9f, 1.0e9f);

            const auto lo = std::min (current, c.second), hi = std::max (current, c.second);
            for (int i = 0; i < kLength; ++i)
                ASSERT_TRUE (v[(size_t) i] >= lo && v[(size_t) i] <= hi)
                    << c.start << " -> " << c.first << " -> " << c.second << ", changed at " << at << ": "
                    << v[(size_t) i] << " at " << i << " outside " << lo << " .. " << hi;
            EXPECT_EQ (v.back(), c.second);
        }
}

// Crossovers and output gain moved and moved again late in their glides, at every rate: the
// cutoffs the filters run at never leave the span of the moves nor the range where the filters
// are valid, the output gain never passes its own limits, and white noise stays bounded.
TEST (Robustness, MovesChangedLateStayInRangeAtEveryRate)
{
    constexpr int kBlock = 16;         // the glides' own grid, so that every cutoff applied is seen
    constexpr float kNoiseRms = 0.25f; // -12 dBFS

    for (const auto fs : kRates)
    {
        const auto glide = (int) std::lround (pelmdsp::Engine::kCrossoverSeconds * fs);
        const auto limit = pelmdsp::Engine::kMaxCutoffRatio * (float) fs;

        struct Move
        {
            const char* name;
            float pelmdsp::Params::*field;
            float from, to, then;
        };
        const Move moves[] = {
            { "mid / high", &pelmdsp::Params::xHigh, 1000.0f, 12000.0f, 9000.0f },
            { "mid / high, down again", &pelmdsp::Params::xHigh, 1000.0f, 12000.0f, 7000.0f },
            { "mid / high, back", &pelmdsp::Params::xHigh, 12000.0f, 1000.0f, 11000.0f },
            { "low / mid", &pelmdsp::Params::xLow, 40.0f, 1000.0f, 900.0f },
            { "low / mid, back", &pelmdsp::Params::xLow, 1000.0f, 40.0f, 60.0f },
        };

        for (const auto& m : moves)
            for (const auto fraction : { 0.5, 0.83, 0.95 })
            {
                const auto first = (int) (0.05 * fs) / kBlock * kBlock;
                const auto second = first + (int) (fraction * glide) / kBlock * kBlock;
                auto s = whiteNoise ((int) (0.25 * fs), kNoiseRms);

                pelmdsp::Params p;
                p.bands = true;
                p.clip = false;

                // the clamped values the moves head for, and where each cutoff was when it turned
                const auto legal = [&] (float f) {
                    return std::min (std::max (f, pelmdsp::Engine::kMinCutoffHz), limit);
                };
                float lo = legal (std::min ({ m.from, m.to, m.then })), hi = legal (std::max ({ m.from, m.to, m.then }));
                float worstOutside = 0.0f;
                pelmdsp::Engine e;
                e.prepare (fs, kBlock);
                runBlocks (
                    e, s, 2, kBlock,
                    [&] (int pos) {
                        auto q = p;
                        q.*m.field = pos < first ? m.from : pos < second ? m.to : m.then;
                        return q;
                    },
                    [&] (const pelmdsp::Engine& engine, int) {
                        const auto f = m.field == &pelmdsp::Params::xHigh ? engine.appliedHighCutoff()
                                                                          : engine.appliedLowCutoff();
                        worstOutside = std::max ({ worstOutside, lo - f, f - hi, f - limit });
                    });

                float outPeak = 0.0f;
                for (const auto& c : s.ch)
                    for (auto v : c)
                        outPeak = std::max (outPeak, std::abs (v));

                const auto where = testing::Message() << m.name << ", " << fs << " Hz, changed again at " << fraction;
                EXPECT_LE (worstOutside, 0.0f) << where;
                // an all-pass of the input turns uniform noise into one with a normal spread of
                // peaks: a few times its RMS (filters gone unstable gave hundreds)
                EXPECT_LT (outPeak, 8.0f * kNoiseRms) << where;
            }

        // output gain: -24 dB to +12 dB, changed back late; a steady signal at gain 1 shows the
        // output gain itself
        for (const auto fraction : { 0.5, 0.83, 0.95 })
        {
            const auto level = (int) std::lround (pelmdsp::Engine::kLevelSeconds * fs);
            const auto first = (int) (0.05 * fs), second = first + (int) (fraction * level);
            material::Stereo s;
            for (auto& c : s.ch)
                c.assign ((size_t) (0.15 * fs), 0.1f);

            pelmdsp::Engine e;
            e.prepare (fs, 64);
            pelmdsp::Params p;
            p.clip = false;
            runBlocks (e, s, 2, 64, [&] (int pos) {
                auto q = p;
                q.outDb = pos < first ? -24.0f : pos < second ? 12.0f : -24.0f;
                return q;
            });

            const auto top = *std::max_element (s.ch[0].begin(), s.ch[0].end());
            const auto bottom = *std::min_element (s.ch[0].begin(), s.ch[0].end());
            EXPECT_LE (top, 0.1f * std::pow (10.0f, 12.0f / 20.0f) * 1.0001f)
                << fs << " Hz, changed back at " << fraction;
            EXPECT_GE (bottom, 0.1f * std::pow (10.0f, -24.0f / 20.0f) * 0.9999f)
                << fs << " Hz, changed back at " << fraction;
        }
    }
}

// One NaN or infinity on one channel costs that channel its block at most: the other channel
// goes on without a click and all but as without it, and the channel it reached comes back from
// the next block without a click; the clip oversampled too.
TEST (Robustness, ABadSampleCostsOnlyItsOwnChannel)
{
    constexpr int kBlock = 512;
    constexpr float kAmplitude = 0.5f;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    float worstOther = 0.0f;

    for (const auto fs : { 16000.0, 22050.0, 48000.0, 96000.0 })
        for (const bool bands : { false, true })
            for (const int channel : { 0, 1 })
                for (const auto value : bad)
                    for (const int oversampling : { 0, 3 })
                        for (const int stereo : { 0, 1, 2 })
                        {
                            const auto length = (int) (0.4 * fs);
                            const auto hitBlock = (int) (0.15 * fs) / kBlock;
                            const auto hit = hitBlock * kBlock + 100;
                            const auto next = (hitBlock + 1) * kBlock;

                            pelmdsp::Params p;
                            p.bands = bands;
                            p.attack = 40;
                            p.sustain = -20;
                            p.oversampling = oversampling;
                            p.stereo = stereo;
                            for (auto& a : p.bandAttack)
                                a = 50;

                            auto clean = tone (fs, length, kAmplitude), hurt = clean;
                            hurt.ch[channel][(size_t) hit] = value;
                            for (auto* s : { &clean, &hurt })
                            {
                                pelmdsp::Engine e;
                                e.prepare (fs, kBlock);
                                runBlocks (e, *s, 2, kBlock, [&] (int) { return p; });
                            }

                            const auto where = testing::Message()
                                            << fs << " Hz, bands " << bands << ", " << value << " on channel "
                                            << channel << ", oversampling " << oversampling << ", stereo " << stereo;

                            // the other channel: the detectors both channels share missed one sample
                            const auto& other = hurt.ch[1 - channel];
                            float deviation = 0.0f;
                            for (int i = 0; i < length; ++i)
                            {
                                ASSERT_TRUE (std::isfinite (other[(size_t) i]))
                                    << where << ": the other channel at " << i;
                                deviation = std::max (deviation,
                                                      std::abs (other[(size_t) i] - clean.ch[1 - channel][(size_t) i]));
                            }
                            worstOther = std::max (worstOther, deviation);
                            EXPECT_LT (deviation, 0.025f * kAmplitude) << where; // 0.2 dB

                            EXPECT_LE (spikeRatio (other, hit - 1, length, hit / 2, hit - 1), 3.0f)
                                << where << ": the other channel";

                            // its own: as before up to it, finite from the next block on, without a click
                            const auto& y = hurt.ch[channel];
                            for (int i = 0; i < hit; ++i)
                                ASSERT_EQ (y[(size_t) i], clean.ch[channel][(size_t) i])
                                    << where << ": before it, at " << i;
                            for (int i = next; i < length; ++i)
                                ASSERT_TRUE (std::isfinite (y[(size_t) i])) << where << ": at " << i;
                            EXPECT_LE (spikeRatio (y, next + 1, length, hit / 2, hit - 1), 3.0f) << where;
                        }

    std::printf ("  the other channel's largest deviation: %.3g\n", (double) worstOther);
}

// A host that drops to one channel and later gives the second back, without preparing again:
// in band mode the second channel's filters would resume where they stopped, against a signal
// that has moved on. It starts from rest instead and fades in from the silence it came back
// from, without a click, whatever the block size; unlinked and in mid/side the channels' own
// detectors take over again from the shared ones.
TEST (Robustness, AChannelThatComesBackStartsSmoothly)
{
    for (const auto fs : { 16000.0, 22050.0, 48000.0, 96000.0 })
        for (const int blockSize : { 1, 37, 512 })
            for (const int stereo : { 0, 1, 2 })
            {
                const auto length = (int) (0.5 * fs);
                const auto monoFrom = (int) (0.15 * fs), monoTo = (int) (0.3 * fs);
                auto s = tone (fs, length);

                pelmdsp::Params p;
                p.bands = true;
                p.stereo = stereo;
                for (auto& a : p.bandAttack)
                    a = 40;

                // block starts where the layout changes
                pelmdsp::Engine e;
                e.prepare (fs, blockSize);
                int back = -1;
                for (int pos = 0; pos < length;)
                {
                    const bool mono = pos >= monoFrom && pos < monoTo;
                    auto n = std::min (blockSize, length - pos);
                    if (pos < monoFrom)
                        n = std::min (n, monoFrom - pos);
                    else if (mono)
                        n = std::min (n, monoTo - pos);
                    if (back < 0 && pos >= monoTo)
                        back = pos;
                    float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
                    e.process (ch, mono ? 1 : 2, n, p);
                    pos += n;
                }

                // what was heard of the second channel while it was away
                std::fill (s.ch[1].begin() + monoFrom, s.ch[1].begin() + monoTo, 0.0f);
                const auto ratio = spikeRatio (s.ch[1], back, length, monoFrom / 2, monoFrom - 1);
                EXPECT_LE (ratio, 3.0f) << fs << " Hz, block " << blockSize << ", stereo " << stereo;
            }
}

// Hosts that watch for silence (to stop processing a track, to end a render's tail) must see it:
// after a burst, within a second of silent input every output sample is exactly zero, in either
// mode, with the lookahead, the key's filters and its own split, an external key and the key
// heard, on every vector path.
TEST (Robustness, SilentInputEndsInExactZero)
{
    struct Case
    {
        const char* name;
        std::function<void (pelmdsp::Params&)> set;
    };
    const Case cases[] = {
        { "whole signal", [] (pelmdsp::Params&) {} },
        { "bands",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.xLow = 40.0f;
          } },
        { "bands, lookahead",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.lookaheadMs = 5.0f;
          } },
        { "bands, key filters",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.keyHp = 21.0f;
              p.keyLp = 15000.0f;
          } },
        { "bands, external key heard",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.externalKey = true;
              p.keyHp = 21.0f;
              p.keyListen = true;
          } },
        { "whole signal, external key heard",
          [] (pelmdsp::Params& p) {
              p.externalKey = true;
              p.keyHp = 21.0f;
              p.keyListen = true;
          } },
        { "bands, clean",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.clean = true;
          } },
        { "whole signal, clean, 8x, hot",
          [] (pelmdsp::Params& p) {
              p.clean = true;
              p.oversampling = 3;
              p.outDb = 9.0f;
          } },
        { "bands, 2x, lookahead",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.oversampling = 1;
              p.lookaheadMs = 5.0f;
          } },
        { "unlinked, bands, lookahead",
          [] (pelmdsp::Params& p) {
              p.stereo = 1;
              p.bands = true;
              p.lookaheadMs = 5.0f;
          } },
        { "mid/side, clean, side -100 %",
          [] (pelmdsp::Params& p) {
              p.stereo = 2;
              p.clean = true;
              p.side = -100.0f;
          } },
        { "mid/side, bands, external key heard",
          [] (pelmdsp::Params& p) {
              p.stereo = 2;
              p.bands = true;
              p.externalKey = true;
              p.keyListen = true;
          } },
        { "whole signal, auto gain, ceiling -6 dBTP, hot",
          [] (pelmdsp::Params& p) {
              p.autoGain = true;
              p.ceiling = true;
              p.ceilingDb = -6.0f;
              p.outDb = 9.0f;
          } },
    };

    // the baseline path, and the AVX2 path where the processor has it
    std::vector<bool> paths { false };
    if (pelmdsp::Engine().usesAvx2())
        paths.push_back (true);

    for (const auto fs : { 8000.0, 44100.0, 48000.0, 96000.0, 384000.0 })
    {
        const auto second = (int) fs;
        // a second of a 90 Hz burst, then three of silence
        auto burst = [&] {
            material::Stereo s;
            for (int c = 0; c < 2; ++c)
            {
                s.ch[c].assign ((size_t) (4 * second), 0.0f);
                for (int i = 0; i < second; ++i)
                    s.ch[c][(size_t) i] = 0.5f * (float) std::sin (2.0 * kPi * 90.0 * i / fs + 0.5 * c);
            }
            return s;
        };

        for (const auto& c : cases)
        {
            for (const bool avx2 : paths)
            {
                pelmdsp::Params p;
                p.attack = 60.0f;
                p.sustain = -40.0f;
                c.set (p);
                auto s = burst();
                const auto key = burst();
                const float* keyChannels[2] = { key.ch[0].data(), key.ch[1].data() };

                pelmdsp::Engine e;
                e.prepare (fs, 512);
                e.useAvx2 (avx2);
                for (int pos = 0; pos < s.size(); pos += 512)
                {
                    const auto n = std::min (512, s.size() - pos);
                    float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
                    const float* k[2] = { keyChannels[0] + pos, keyChannels[1] + pos };
                    e.process (ch, 2, n, p, nullptr, { k, 2 });
                }

                // the first sample from which on the output is zero
                int lastNonZero = -1;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < s.size(); ++i)
                        if (s.ch[ch][(size_t) i] != 0.0f)
                            lastNonZero = std::max (lastNonZero, i);

                EXPECT_LT (lastNonZero, 2 * second)
                    << c.name << " at " << fs << (avx2 ? ", AVX2" : "") << ": the last non-zero sample is "
                    << lastNonZero - second << " samples after the input stops";
            }
        }
    }
}
