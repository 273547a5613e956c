#include <gtest/gtest.h>

#include "dsp/Engine.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/EndReference.h"
#include "tests/dsp/Reference.h"

#include <cstdio>
#include <functional>

// The engine against the plain per-sample one with per-sample crossover filters: on full-scale
// drums, output samples within 1e-6 and smoothed gains within 0.001 dB in both modes, whatever
// the block sizes; with every band amount at 0 the band split bit for bit.
namespace
{
constexpr float kSampleTolerance = 1.0e-6f;
constexpr float kGainDbTolerance = 0.001f;

pelmdsp::Params single (float attack, float sustain, float speed, float mix, float outDb, bool clip)
{
    pelmdsp::Params p;
    p.attack = attack;
    p.sustain = sustain;
    p.speed = speed;
    p.mix = mix;
    p.outDb = outDb;
    p.clip = clip;
    return p;
}

pelmdsp::Params banded (float speed, float mix, float outDb, bool clip, float xLow, float xHigh,
                        std::initializer_list<float> amounts)
{
    auto p = single (0, 0, speed, mix, outDb, clip);
    p.bands = true;
    p.xLow = xLow;
    p.xHigh = xHigh;
    auto it = amounts.begin();
    for (int b = 0; b < 3; ++b)
    {
        p.bandAttack[b] = *it++;
        p.bandSustain[b] = *it++;
    }
    return p;
}

// Runs a copy of the material through the engine in blocks of the given sizes (cycled), with
// numChannels channels; the gains of every sample when the blocks are one sample long.
material::Stereo runEngine (pelmdsp::Engine& e, material::Stereo s, int numChannels, const pelmdsp::Params& p,
                            std::initializer_list<int> sizes, std::vector<float> (*gains)[3] = nullptr)
{
    const std::vector<int> blocks (sizes);
    int pos = 0;
    for (size_t k = 0; pos < s.size(); ++k)
    {
        const auto n = std::min (blocks[k % blocks.size()], s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, numChannels, n, p);
        if (gains != nullptr)
            for (int b = 0; b < (p.bands ? 3 : 1); ++b)
                (*gains)[b].push_back ((p.bands ? e.bandDetector (b) : e.wholeDetector()).gainDb);
        pos += n;
    }
    return s;
}
} // namespace

TEST (EngineExactness, FollowsTheReferenceInBothModes)
{
    const pelmdsp::Params cases[] = {
        single (60, -40, 50, 100, 0, true),
        single (100, 100, 0, 100, 6, true),
        single (-100, 100, 100, 60, 0, false),
        banded (50, 100, 0, true, 200, 3000, { 50, -30, 50, -30, 50, -30 }),
        banded (100, 80, 3, true, 120, 6000, { 100, 100, -100, 60, 70, -100 }),
        banded (0, 100, 0, false, 400, 2000, { -60, 40, 80, -20, -40, 30 }),
    };

    const auto input = material::drums (48000.0);

    for (const auto& p : cases)
    {
        SCOPED_TRACE (testing::Message() << (p.bands ? "bands on" : "bands off") << ", speed " << p.speed << ", mix "
                                         << p.mix);

        reference::Engine<pelmdsp::crossover::Filter> ref (48000.0);
        auto expected = input;
        std::vector<float> refDb[3];
        ref.process (expected.pointers(), 2, expected.size(), reference::toSettings (p), &refDb);

        // whole blocks of host-like and odd sizes
        pelmdsp::Engine e;
        e.prepare (48000.0, 512);
        const auto out = runEngine (e, input, 2, p, { 512, 37, 1, 256, 1000, 3 });

        float worstSample = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < out.ch[c].size(); ++i)
                worstSample = std::max (worstSample, std::abs (out.ch[c][i] - expected.ch[c][i]));
        EXPECT_LT (worstSample, kSampleTolerance);

        // every sample's gains, in one-sample blocks
        pelmdsp::Engine one;
        one.prepare (48000.0, 1);
        std::vector<float> db[3];
        runEngine (one, input, 2, p, { 1 }, &db);

        float worstDb = 0.0f;
        for (int b = 0; b < (p.bands ? 3 : 1); ++b)
            for (size_t i = 0; i < db[b].size(); ++i)
                worstDb = std::max (worstDb, std::abs (db[b][i] - refDb[b][i]));
        EXPECT_LT (worstDb, kGainDbTolerance);

        std::printf ("  engine %s: max sample error %.3g, max gain error %.3g dB\n",
                     p.bands ? "bands on " : "bands off", (double) worstSample, (double) worstDb);
    }
}

TEST (EngineExactness, BandSplitIsBitIdentical)
{
    // With every band amount at 0 every gain is exactly 1, so the output is the crossovers' band
    // sum: it must equal the per-sample filters bit for bit, through crossover moves and stretches
    // of mono (after which channel 1 starts again from rest, its input fading in). A move glides:
    // the per-sample filters follow the cutoffs a second engine, run one sample at a time, sets
    // on its way, which must not depend on the block sizes.
    struct Step
    {
        int channels, samples, block;
        float xLow, xHigh;
    };
    const Step steps[] = {
        { 2, 12000, 512, 200, 3000 }, { 2, 5000, 37, 450, 3000 }, { 1, 6000, 256, 450, 5000 },
        { 2, 6000, 1000, 450, 5000 }, { 1, 2000, 3, 90, 1100 },   { 2, 8000, 129, 90, 1100 },
    };

    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        auto p = banded (50, 70, -2, false, 200, 3000, { 0, 0, 0, 0, 0, 0 });
        pelmdsp::Engine e, path;
        e.prepare (fs, 512);
        path.prepare (fs, 1);
        reference::Engine<pelmdsp::crossover::Filter> ref (fs);
        const auto input = material::drums (fs);
        int pos = 0, channels = 0;

        for (const auto& st : steps)
        {
            p.xLow = st.xLow;
            p.xHigh = st.xHigh;
            if (channels == 1 && st.channels == 2)
                ref.restartChannel (1, reference::comebackWeights (fs));
            channels = st.channels;

            material::Stereo part;
            for (int c = 0; c < 2; ++c)
                part.ch[c].assign (input.ch[c].begin() + pos, input.ch[c].begin() + pos + st.samples);
            pos += st.samples;

            std::vector<float> low, high;
            auto scratch = part;
            for (int i = 0; i < st.samples; ++i)
            {
                float* ch[2] = { scratch.ch[0].data() + i, scratch.ch[1].data() + i };
                path.process (ch, st.channels, 1, p);
                low.push_back (path.appliedLowCutoff());
                high.push_back (path.appliedHighCutoff());
            }

            auto expected = part;
            const float* const cutoffs[2] = { low.data(), high.data() };
            ref.process (expected.pointers(), st.channels, st.samples, reference::toSettings (p), nullptr, cutoffs);
            const auto out = runEngine (e, part, st.channels, p, { st.block });

            for (int c = 0; c < st.channels; ++c)
                for (int i = 0; i < st.samples; ++i)
                    ASSERT_EQ (out.ch[c][(size_t) i], expected.ch[c][(size_t) i])
                        << fs << " Hz, " << st.channels << " channels, block " << st.block << ", at " << i;
        }
    }
}

// What the engine works out from the settings and the rate (the followers' coefficients, the
// glides' lengths, the lookahead's delay, the key filters' end stops) is kept until they move.
// Prepared again at another rate, or reset and given other settings, it must sound exactly as a
// new engine does: a value kept from before shows as the first sample that differs.
TEST (EngineExactness, PreparedAgainOrResetItSoundsAsANewEngine)
{
    const auto with = [] (float speed, float outDb, float lookaheadMs, bool bands, float keyLp) {
        auto p = banded (speed, 100, outDb, true, 300, 2500, { 60, -40, 30, 20, -50, 70 });
        p.bands = bands;
        p.attack = 60;
        p.sustain = -30;
        p.lookaheadMs = lookaheadMs;
        p.keyHp = 80;
        p.keyLp = keyLp;
        return p;
    };

    struct Step
    {
        double fs;
        bool prepare; // else reset
        pelmdsp::Params p;
    };

    // the first step sets the engine up; each later one is compared with a new engine
    const Step steps[] = {
        { 48000.0, true, with (50, 0, 0, true, 20000) },
        { 8000.0, true, with (50, 0, 0, true, 20000) }, // the rate alone: the key's low-pass end stop moves below 20 kHz
        { 96000.0, true, with (20, -6, 2, false, 5000) }, // rate, speed, gain and lookahead
        { 96000.0, false, with (90, 4, 5, true, 20000) }, // reset: the same rate, other settings
        { 44100.0, true, with (90, 4, 5, true, 3000) },   // the rate alone for the lookahead
    };

    pelmdsp::Engine e;
    for (const auto& st : steps)
    {
        if (st.prepare)
            e.prepare (st.fs, 512);
        else
            e.reset();

        pelmdsp::Engine fresh;
        fresh.prepare (st.fs, 512);

        // the settings, then others half-way, so that the glides' and fades' lengths are heard
        auto later = st.p;
        later.outDb += 3.0f;
        later.bands = ! later.bands;
        // (a lookahead in use stays, so that the next rate finds it asked for as it was)
        later.lookaheadMs = later.lookaheadMs > 0.0f ? later.lookaheadMs : 1.0f;
        later.keyHp = 400.0f;
        const auto play = [&] (pelmdsp::Engine& engine) {
            auto s = material::drums (st.fs, 0.25);
            const auto half = s.size() / 2;
            float* ch[2] = { s.ch[0].data(), s.ch[1].data() };
            for (int pos = 0; pos < s.size(); pos += 64)
            {
                float* at[2] = { ch[0] + pos, ch[1] + pos };
                engine.process (at, 2, std::min (64, s.size() - pos), pos < half ? st.p : later);
            }
            return s;
        };
        const auto out = play (e);
        const auto expected = play (fresh);
        const auto size = out.size();

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                ASSERT_EQ (out.ch[c][(size_t) i], expected.ch[c][(size_t) i]) << st.fs << " Hz, at " << i;
    }
}

// A block that repeats the last block's settings does not take them again. Every setting changed
// in turn, some re-aimed or turned back mid-glide, the key coming and going, the key's filters
// gliding back out of the path, the engine prepared at another rate and reset, with repeated
// blocks in between: it must sound exactly as an engine that takes every block's settings.
TEST (EngineExactness, RepeatedSettingsSoundAsIfTakenAgain)
{
    using P = pelmdsp::Params;
    using E = pelmdsp::Engine;
    const auto set = [] (std::function<void (P&)> f) { return [f] (P& p, E&) { f (p); }; };
    const std::function<void (P&, E&)> changes[] = {
        set ([] (P& p) { p.attack = 70; }),
        set ([] (P& p) { p.sustain = -50; }),
        set ([] (P& p) { p.speed = 80; }),
        set ([] (P& p) { p.clip = false; }),
        set ([] (P& p) { p.mix = 70; }),
        set ([] (P& p) { p.outDb = -3; }),
        set ([] (P& p) { p.bands = true; }),
        set ([] (P& p) { p.xLow = 400; }),
        set ([] (P& p) { p.xHigh = 5000; }),
        set ([] (P& p) { p.bandAttack[1] = -40; }),
        set ([] (P& p) { p.bandSustain[2] = 60; }),
        set ([] (P& p) { p.lookaheadMs = 2; }),
        [] (P&, E& e) { e.prepare (44100.0, 64); },
        set ([] (P& p) { p.delta = true; }),
        set ([] (P& p) { p.delta = false; }),
        set ([] (P& p) { p.solo = 2; }),
        set ([] (P& p) { p.solo = 0; }),
        set ([] (P& p) { p.externalKey = true; }),
        set ([] (P& p) { p.keyHp = 300; }),
        set ([] (P& p) { p.keyHp = 20; }),
        set ([] (P& p) { p.keyLp = 3000; }),
        set ([] (P& p) { p.keyListen = true; }),
        set ([] (P& p) { p.keyListen = false; }),
        set ([] (P& p) { p.keyLp = 20000; }),
        set ([] (P& p) { p.externalKey = false; }),
        [] (P&, E& e) { e.reset(); },
        set ([] (P& p) { p.bypass = true; }),
        set ([] (P& p) { p.bypass = false; }),
        set ([] (P& p) { p.bands = false; }),
        set ([] (P& p) { p.attack = 0; }),
    };
    constexpr int kBlock = 64, kBlocksPerChange = 60;
    constexpr int kKeyHighPassUp = 18; // the change that brings the key's high-pass into the path
    const auto numChanges = (int) std::size (changes);
    // the changes made again mid-glide, a few blocks after the one before (a glide lasts at most
    // 50 ms, 37 blocks): re-aimed, or turned back
    const std::pair<int, std::function<void (P&)>> midGlide[] = {
        { 4 * kBlocksPerChange + kBlocksPerChange + 5, [] (P& p) { p.mix = 100; } },
        { 4 * kBlocksPerChange + kBlocksPerChange + 8, [] (P& p) { p.mix = 70; } },
        { 7 * kBlocksPerChange + kBlocksPerChange + 10, [] (P& p) { p.xLow = 250; } },
        { kKeyHighPassUp * kBlocksPerChange + kBlocksPerChange + 3, [] (P& p) { p.keyHp = 150; } },
    };
    const auto fs = 48000.0;
    const auto totalBlocks = (numChanges + 2) * kBlocksPerChange;
    // the material's two beats, 40 ms apart, again and again (the rest of it is a gap and hiss),
    // so that every change comes with a hit (the two beats last as long as the blocks between
    // changes); the key the same hits a third of a beat later
    const auto tiled = [&] (int offset) {
        const auto hits = material::drums (fs, 0.04);
        const auto beats = kBlocksPerChange * kBlock;
        material::Stereo s;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < totalBlocks * kBlock; ++i)
                s.ch[c].push_back (hits.ch[c][(size_t) ((i + offset) % beats)]);
        return s;
    };
    const auto source = tiled (0), keySource = tiled ((int) (0.04 * fs / 3.0));

    const auto play = [&] (bool skip) {
        E e;
        e.prepare (fs, kBlock);
        e.skipRepeatedSettings (skip);
        auto s = source;
        auto p = single (40, -20, 50, 100, 0, true);
        int change = 0;
        for (int block = 0; block < totalBlocks; ++block)
        {
            if (block > 0 && block % kBlocksPerChange == 0 && change < numChanges)
                changes[change++](p, e);
            for (const auto& [at, f] : midGlide)
                if (block == at)
                    f (p);

            const auto pos = block * kBlock;
            float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
            const float* key[2] = { keySource.ch[0].data() + pos, keySource.ch[1].data() + pos };
            // the key's bus goes away for a while, once the key's high-pass has got where it was going
            const bool keyGone = change == kKeyHighPassUp + 1 && block % kBlocksPerChange >= 45
                              && block % kBlocksPerChange < 52;
            e.process (ch, 2, kBlock, p, nullptr, { keyGone ? nullptr : key, keyGone ? 0 : 2 });
        }
        EXPECT_EQ (change, numChanges);
        return s;
    };

    const auto out = play (true), expected = play (false);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.size(); ++i)
            ASSERT_EQ (out.ch[c][(size_t) i], expected.ch[c][(size_t) i])
                << "channel " << c << ", change " << i / (kBlock * kBlocksPerChange);
}

// Auto Gain and the ceiling at the end of the chain, against the plain ones (EndReference.h)
// after the plain shaping: on the drums and on hot signals, at three rates, in blocks of
// host-like and odd sizes, the ceiling moved while playing. Every output sample, and the gains
// the engine reports at each block's end, must come out as the reference's within what float
// arithmetic explains (below); faults the fast path and the baseline would share (the output
// gain left in what is measured, the follow a little off, a coefficient a few parts in 1e5 off,
// the ceiling's window a group short) come out many times larger.
namespace
{
// The engine's float arithmetic against the reference's double, as measured (the worst of these
// cases in brackets): the K-weighting's float coefficients move the 38 Hz high-pass's two near
// coincident poles, so that a hop's weighted energy of the drums is off by some thousandths of
// a dB at 44.1 and 96 kHz, as a plain float biquad's is too, and the gain that follows by some
// 7e-4 dB (6.6e-4); the ceiling's return runs in float over about a thousand groups at
// 96 kHz, each rounding alike, some 2e-4 dB (2.5e-4, 8e-6 with the reference's return in
// float). A gain within 2e-3 dB, and a sample within as much of itself beyond the shaping's own
// 1e-6.
constexpr double kEndGainDbTolerance = 2.0e-3;

material::Stereo scaled (material::Stereo s, float gain)
{
    for (auto& c : s.ch)
        for (auto& v : c)
            v *= gain;
    return s;
}

material::Stereo tone (double fs, double seconds, double hz, double amplitude)
{
    material::Stereo s;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) (seconds * fs); ++i)
            s.ch[c].push_back ((float) (amplitude * std::sin (2.0 * reference::kPi * hz * i / fs + 0.3 * c)));
    return s;
}

material::Stereo noiseBursts (double fs, float amplitude)
{
    material::Stereo s;
    material::Noise noise;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) (0.5 * fs); ++i)
            s.ch[c].push_back ((i / 2000) % 3 == 0 ? amplitude * noise.next() : 0.0f);
    return s;
}

struct EndCase
{
    const char* name;
    std::function<material::Stereo (double)> make;
    pelmdsp::Params p;
    // the ceiling moved to a value (dB) at a time (seconds), each glide from rest
    std::vector<std::pair<double, float>> moves;
};

struct EndResult
{
    // the largest difference of a sample, and of one as a share of itself (where it is above
    // -60 dBFS); samples beyond the tolerance; the gains' largest differences
    double worstSample = 0.0, worstShare = 0.0;
    int samplesOver = 0;
    double worstAutoGainDb = 0.0, worstCeilingDb = 0.0;
    // how far the reference's gains went (that the comparison means something), and how close a
    // hop came to the gate (a hop within rounding of it could fall either side)
    double mostAutoGainDb = 0.0, leastCeilingGain = 1.0, nearestGateDb = 1.0e9;
};

EndResult compareEnd (const EndCase& ec, double fs, const std::vector<int>& blocks, bool avx2)
{
    const auto input = ec.make (fs);
    const auto n = input.size();

    // the engine, the ceiling moved at the first block that starts at or after each time
    pelmdsp::Engine e;
    e.useAvx2 (avx2);
    e.prepare (fs, 512);
    auto out = input;
    auto p = ec.p;
    std::vector<std::pair<int, float>> movedAt;
    std::vector<int> ends;
    std::vector<float> autoGainNow, ceilingNow;
    size_t nextMove = 0;
    for (size_t k = 0, pos = 0; (int) pos < n; ++k)
    {
        if (nextMove < ec.moves.size() && (double) pos >= ec.moves[nextMove].first * fs)
        {
            p.ceilingDb = ec.moves[nextMove++].second;
            movedAt.push_back ({ (int) pos, p.ceilingDb });
        }
        const auto len = std::min (blocks[k % blocks.size()], n - (int) pos);
        float* ch[2] = { out.ch[0].data() + pos, out.ch[1].data() + pos };
        e.process (ch, 2, len, p);
        pos += (size_t) len;
        ends.push_back ((int) pos - 1);
        autoGainNow.push_back (e.autoGainNow());
        ceilingNow.push_back (e.ceilingGain());
    }

    // the reference: the shaping, then Auto Gain, then the ceiling, frame by frame
    reference::Engine<pelmdsp::crossover::Filter> shaping (fs);
    auto expected = input;
    shaping.process (expected.pointers(), 2, n, reference::toSettings (ec.p));
    reference::AutoGain autoGain (fs, ec.p.outDb);
    reference::Ceiling ceiling (fs, ec.p.ceilingDb);
    std::vector<double> autoGainAt ((size_t) n, 1.0), ceilingAt ((size_t) n, 1.0);
    size_t move = 0;
    EndResult r;
    for (int i = 0; i < n; ++i)
    {
        auto& left = expected.ch[0][(size_t) i];
        auto& right = expected.ch[1][(size_t) i];
        if (ec.p.autoGain)
        {
            const auto g = autoGain.step (input.ch[0][(size_t) i], input.ch[1][(size_t) i], left, right);
            left = (float) (left * g);
            right = (float) (right * g);
            autoGainAt[(size_t) i] = g;
            r.mostAutoGainDb = std::max (r.mostAutoGainDb, std::abs (20.0 * std::log10 (g)));
        }
        if (ec.p.ceiling)
        {
            if (move < movedAt.size() && movedAt[move].first == i)
                ceiling.moveTo (movedAt[move++].second);
            ceiling.step (left, right);
            ceilingAt[(size_t) i] = ceiling.lastLevel;
            r.leastCeilingGain = std::min (r.leastCeilingGain, ceiling.lastLevel);
        }
    }
    r.nearestGateDb = autoGain.nearestGateDb;

    const auto share = std::pow (10.0, kEndGainDbTolerance / 20.0) - 1.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const auto want = (double) expected.ch[c][(size_t) i];
            const auto error = std::abs ((double) out.ch[c][(size_t) i] - want);
            r.worstSample = std::max (r.worstSample, error);
            if (std::abs (want) > 1.0e-3)
                r.worstShare = std::max (r.worstShare, error / std::abs (want));
            if (error > share * std::abs (want) + (double) kSampleTolerance)
                ++r.samplesOver;
        }
    for (size_t k = 0; k < ends.size(); ++k)
    {
        const auto at = (size_t) ends[k];
        r.worstAutoGainDb = std::max (r.worstAutoGainDb, std::abs (20.0 * std::log10 (autoGainNow[k] / autoGainAt[at])));
        r.worstCeilingDb = std::max (r.worstCeilingDb, std::abs (20.0 * std::log10 (ceilingNow[k] / ceilingAt[at])));
    }
    return r;
}
} // namespace

TEST (EngineExactness, AutoGainAndCeilingFollowTheReference)
{
    const auto with = [] (float attack, float sustain, float outDb, bool clip, bool autoGain, bool ceiling,
                          float ceilingDb) {
        auto p = single (attack, sustain, 50, 100, outDb, clip);
        p.autoGain = autoGain;
        p.ceiling = ceiling;
        p.ceilingDb = ceilingDb;
        return p;
    };
    const auto drums = [] (double fs) { return material::drums (fs); };
    const auto hotDrums = [] (double fs) { return scaled (material::drums (fs), 2.0f); };
    // (the drums: a beat from 0 to 1 s, silence, hiss below the gate from 2.5 s, the beat from 3 s)
    const EndCase cases[] = {
        { "auto gain, drums shaped up", drums, with (60, -40, 4, true, true, false, 0), {} },
        { "auto gain, drums shaped down, no clip", drums, with (-80, 60, -6, false, true, false, 0), {} },
        { "ceiling, hot drums", hotDrums, with (100, 0, 6, false, false, true, -1), { { 0.5, -6 }, { 3.3, -2 } } },
        { "ceiling, 15 kHz at +12 dB",
          [] (double fs) { return tone (fs, 0.5, 15000.0, 4.0); },
          with (0, 0, 0, false, false, true, -3),
          { { 0.25, -9 } } },
        { "ceiling, noise bursts",
          [] (double fs) { return noiseBursts (fs, 1.5f); },
          with (0, 0, 0, false, false, true, -1),
          { { 0.2, -12 } } },
        { "both, hot drums", hotDrums, with (100, -30, 9, true, true, true, -2), { { 0.5, -8 }, { 3.4, 0 } } },
    };
    // (the AVX2 kernels where the processor has them, and the baseline's)
    const struct
    {
        double fs;
        std::vector<int> blocks;
        bool avx2;
    } rates[] = {
        { 44100.0, { 512, 37, 1, 256, 1000, 3 }, true },
        { 48000.0, { 480, 1, 64, 7 }, false },
        { 96000.0, { 1024, 129, 2, 333 }, true },
    };

    for (const auto& ec : cases)
        for (const auto& rate : rates)
        {
            const auto fs = rate.fs;
            SCOPED_TRACE (testing::Message() << ec.name << ", " << fs << " Hz");
            const auto r = compareEnd (ec, fs, rate.blocks, rate.avx2);
            EXPECT_EQ (r.samplesOver, 0) << "worst " << r.worstSample << ", " << r.worstShare << " of itself";
            EXPECT_LT (r.worstAutoGainDb, kEndGainDbTolerance);
            EXPECT_LT (r.worstCeilingDb, kEndGainDbTolerance);
            // and the stages did something to compare
            if (ec.p.autoGain)
            {
                EXPECT_GT (r.mostAutoGainDb, 0.5);
                EXPECT_GT (r.nearestGateDb, 0.01);
            }
            if (ec.p.ceiling)
            {
                EXPECT_LT (r.leastCeilingGain, 0.7);
            }
            std::printf ("  %s, %g Hz: max sample error %.3g (%.3g of itself), max gain error %.3g dB (Auto Gain), "
                         "%.3g dB (ceiling)\n",
                         ec.name, fs, r.worstSample, r.worstShare, r.worstAutoGainDb, r.worstCeilingDb);
        }
}
