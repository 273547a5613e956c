/*
 * Drives pelmdsp::Engine block by block over drums and sine tones, and checks its output while the
 * settings hold, while one of them changes and while the bypass is on. For held settings,
 * asTheyAre runs the DSP stages itself in fixed runs, and the engine must match its samples and
 * detector gains exactly. For changes, spikeRatio swaps one Params for another at a block start
 * and compares the bend of the waveform around the swap with the tone's own. The last two tests
 * move settings behind the bypass and read the detector gains after band mode switches. Processing
 * is in place, so a test that needs its input again copies or regenerates it.
 */
#include <gtest/gtest.h>

#include "dsp/DetectorRun.h"
#include "dsp/Denormals.h"
#include "dsp/Engine.h"
#include "dsp/OutputStage.h"
#include "tests/dsp/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// What a listener hears when a setting changes while the music plays, and what must not change
// while the settings hold still.
namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// The engine's stages with the settings applied as they are and nothing that glides: the
// crossovers at their cutoffs, the detectors, the gains and the output stage, run after run.
// What constant settings must give, bit for bit. detectors receives the detectors' states (the
// whole signal's in 0 with bands off).
material::Stereo asTheyAre (material::Stereo s, int channels, const pelmdsp::Params& p,
                            pelmdsp::BandState (&detectors)[3])
{
    using namespace pelmdsp;
    constexpr int kRun = crossover::kMaxRun;
    // Flushing denormals changes the arithmetic of very small values, so the mode has to hold for
    // the whole function if its results are to be compared bit for bit.
    simd::ScopedFlushDenormals noDenormals;

    // Cleared before the bypass return, so the caller gets initial states back even when no
    // detector runs.
    for (auto& st : detectors)
        st = {};
    if (p.bypass)
        return s;

    // The lower cutoff is held to limit / kCrossoverSpacing so that the upper one, pushed up to at
    // least kCrossoverSpacing times the lower, still fits under the limit. The lower cutoff wins a
    // conflict: with both set to 1000 Hz, fL stays at 1000 if the limits allow it and fH moves up
    // to kCrossoverSpacing * 1000.
    const auto limit = Engine::kMaxCutoffRatio * (float) kRate;
    const auto fL = std::max (std::min (p.xLow, limit / Engine::kCrossoverSpacing), Engine::kMinCutoffHz);
    const auto fH = std::min (std::max (p.xHigh, Engine::kCrossoverSpacing * fL), limit);
    crossover::Network net;
    net.prepare (kRate);
    net.setCutoffs (fL, fH);

    const auto q = speedFactorFor (p.speed);
    // Band 0 runs with its detector times scaled by 1.5 and band 2 by 0.7. With bands off the
    // scale is 1 and only entry 0 of the arrays below is used.
    const float timeScale[3] = { 1.5f, 1.0f, 0.7f };
    BandCoefficients c[3];
    float a[3], su[3];
    for (int b = 0; b < 3; ++b)
    {
        c[b] = BandCoefficients::make ((float) kRate, q, p.bands ? timeScale[b] : 1.0f);
        // Amounts are percentages on the Params side and fractions on the detector side: an attack
        // of -80 becomes -0.8.
        a[b] = (p.bands ? p.bandAttack[b] : p.attack) / 100.0f;
        su[b] = (p.bands ? p.bandSustain[b] : p.sustain) / 100.0f;
    }
    const auto m = p.mix / 100.0f;
    // A mix of 70 gives the shares 0.7 and 0.3, and -3 dB gives a factor of 10^(-0.15), about
    // 0.708. These are worked out once, since nothing glides here.
    const output::Mix mix { m, 1.0f - m, std::pow (10.0f, p.outDb / 20.0f), p.clip };
    const auto gate = shaper::gateEnvelopes();

    // Being static, these buffers are shared between calls, so the function must not run on two
    // threads at once. With bands off only the first row of detect, db and gain is used.
    alignas (16) static float bands[3][2][kRun], detect[3][kRun], db[3][kRun], gain[3][kRun], peak[kRun];
    // runs end on the engine's settling points, where a silent stretch brings the split to rest
    static_assert (kRun == Engine::kSettleGrid);
    for (int pos = 0; pos < s.size(); pos += kRun)
    {
        // The last run may be shorter than kRun. Runs are counted from the start of the signal,
        // whatever block sizes the engine is given for the same input.
        const auto n = std::min (kRun, s.size() - pos);
        float* out[2] = { s.ch[0].data() + pos, channels > 1 ? s.ch[1].data() + pos : nullptr };
        // In mono the second input is the first one again, so the larger of the two channels below
        // is simply the one channel, and the split gets a readable pointer.
        const float* in1 = channels > 1 ? out[1] : out[0];
        // Decided before any shaping, because the stages below write their result over the input
        // in out. Only a full run counts, so a short final run never brings the split to rest.
        // Negative zero passes as silence, and a NaN does not.
        const bool silent = n == kRun && std::all_of (out[0], out[0] + n, [] (float x) { return x == 0.0f; })
                         && std::all_of (in1, in1 + n, [] (float x) { return x == 0.0f; });

        if (p.bands)
        {
            float* const bandOut[3][2] = { { bands[0][0], bands[0][1] },
                                           { bands[1][0], bands[1][1] },
                                           { bands[2][0], bands[2][1] } };
            // Writable views of the detection buffers for the split to fill. The array x below
            // holds read-only views of the same memory for the detectors, so the split has to come
            // first.
            float* const detectIn[3] = { detect[0], detect[1], detect[2] };
            net.split (out[0], in1, n, channels > 1, bandOut, detectIn);
            const float* const x[3] = { detect[0], detect[1], detect[2] };
            float* const dbOut[3] = { db[0], db[1], db[2] };
            shaper::runThree (detectors, x, dbOut, n, c, a, su, gate);
            for (int b = 0; b < 3; ++b)
                shaper::gainsFromDb (db[b], gain[b], n);
            // Builds the output from the split bands and their gains and overwrites out, which is
            // why the split must have read its input by now.
            output::shapeBands (out, channels, n, bands, gain, mix, peak);
            if (silent)
                net.snapToZero();
        }
        else
        {
            // With bands off one detector serves both channels and follows the louder of them
            // sample by sample: -0.5 on the left and 0.3 on the right are read as 0.5.
            for (int i = 0; i < n; ++i)
                detect[0][i] = std::max (std::abs (out[0][i]), std::abs (in1[i]));
            shaper::run (detectors[0], detect[0], db[0], n, c[0], a[0], su[0], gate);
            shaper::gainsFromDb (db[0], gain[0], n);
            output::shapeWhole (out, channels, n, gain[0], mix, peak);
        }
    }
    return s;
}

// Returns a copy with band mode on and all band amounts replaced; the other settings keep what the
// caller put there. The amounts differ in sign and size from band to band, so two bands that were
// mixed up would not give the same result.
pelmdsp::Params withBands (pelmdsp::Params p)
{
    p.bands = true;
    // The first row holds the attacks and the second the sustains, lowest band first. The rows
    // have three entries, so kNumBands must not exceed 3.
    const float amounts[2][3] = { { 50, -40, 70 }, { -30, 60, -50 } };
    for (int b = 0; b < pelmdsp::kNumBands; ++b)
    {
        p.bandAttack[b] = amounts[0][b];
        p.bandSustain[b] = amounts[1][b];
    }
    return p;
}
} // namespace

// Fixed settings from prepare on must give the engine's stages with the settings applied as
// they are, bit for bit, whatever the block sizes: a fade that leaks into steady operation, or a
// glide that never quite settles, shows here as the first sample that differs.
TEST (Transitions, ConstantSettingsKeepTheirOutput)
{
    // Settings come from a function, so each case starts from default Params and states just what
    // it changes.
    struct Case
    {
        const char* name;
        std::function<pelmdsp::Params()> make;
        int channels;
    };

    const Case cases[] = {
        { "single",
          [] {
              pelmdsp::Params p;
              p.attack = 60;
              p.sustain = -40;
              return p;
          },
          2 },
        { "single mono, mix 70, -3 dB, no clip",
          [] {
              pelmdsp::Params p;
              p.attack = -80;
              p.sustain = 90;
              p.speed = 20;
              p.mix = 70;
              p.outDb = -3;
              p.clip = false;
              return p;
          },
          1 },
        { "single +9 dB",
          [] {
              pelmdsp::Params p;
              p.attack = 100;
              p.outDb = 9;
              return p;
          },
          2 },
        { "bands", [] { return withBands ({}); }, 2 },
        { "bands mono, 90 / 6000 Hz, mix 40",
          [] {
              auto p = withBands ({});
              p.xLow = 90;
              p.xHigh = 6000;
              p.mix = 40;
              p.speed = 80;
              return p;
          },
          1 },
        { "bands, crossovers crossed",
          [] {
              // Both cutoffs ask for the same frequency, so this case depends on the engine
              // pushing the upper one away exactly as asTheyAre does.
              auto p = withBands ({});
              p.xLow = 1000;
              p.xHigh = 1000;
              p.clip = false;
              return p;
          },
          2 },
        { "bypass",
          [] {
              pelmdsp::Params p;
              p.bypass = true;
              p.attack = 100;
              return p;
          },
          2 },
    };

    const auto input = material::drums (kRate, 0.5);
    // One round adds up to 1809 samples, an odd number, so the block starts keep shifting against
    // the fixed runs from round to round. The largest block, 1000, stays within the 1024 given to
    // prepare.
    const int blocks[] = { 512, 37, 1, 256, 1000, 3 };

    for (const auto& c : cases)
    {
        const auto p = c.make();
        pelmdsp::BandState detectors[3];
        const auto expected = asTheyAre (input, c.channels, p, detectors);

        pelmdsp::Engine e;
        e.prepare (kRate, 1024);
        auto s = input;
        int pos = 0;
        for (size_t k = 0; pos < s.size(); ++k)
        {
            const auto n = std::min (blocks[k % std::size (blocks)], s.size() - pos);
            float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
            // Two pointers are passed even in mono, where the channel count of 1 keeps the second
            // out of use. The comparison below still covers channel 1, which asTheyAre leaves as
            // the input in mono, so a stray write by the engine would show.
            e.process (ch, c.channels, n, p);
            pos += n;
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < s.size(); ++i)
                ASSERT_EQ (s.ch[ch][(size_t) i], expected.ch[ch][(size_t) i])
                    << c.name << ": channel " << ch << " at " << i;

        // Under bypass asTheyAre returns before running its detectors, so there are no expected
        // gains to compare. Elsewhere the final gains must be equal too, which catches a state
        // that drifted without yet changing a sample.
        if (! p.bypass)
            for (int b = 0; b < (p.bands ? 3 : 1); ++b)
                EXPECT_EQ ((p.bands ? e.bandDetector (b) : e.wholeDetector()).gainDb, detectors[b].gainDb)
                    << c.name << ": band " << b;
    }
}

namespace
{
// One change made at a block start in the middle of a steady 220 Hz tone.
struct Change
{
    // One setting pair for spikeRatio. Both functions are applied to the same base settings, so
    // whatever only one of them sets is what changes, and swapping them tests the way back.
    const char* name;
    std::function<void (pelmdsp::Params&)> from, to;
    float amplitude = 0.5f;
    // whether a key input plays beside the tone: a quieter tone a fifth above it
    bool withKey = false;
};

// The largest second difference near the change, relative to the largest of the steady tone
// before and after it: 1 when the change is inaudible as a click.
float spikeRatio (const Change& change, bool forward, int blockSize, int numChannels)
{
    // This is sample 14417. The change then falls at 14417 with blocks of 1, at 14430 with blocks
    // of 37 and at 14848 with blocks of 512.
    const auto at = (int) (0.3 * kRate) + 17; // not on any block size's grid
    const auto after = (int) (0.08 * kRate);  // fades and their settling
    // the tone's own, over more than the 50 ms in which 220 Hz meets the sample grid again
    const auto steady = (int) (0.06 * kRate);
    // 14417 + 3840 + 2880 = 21137 samples. Even with the latest change, at 14848, there are 3409
    // samples, about 71 ms, before the closing steady stretch begins at 18257.
    const auto total = at + after + steady;

    material::Stereo s, key;
    for (int c = 0; c < 2; ++c)
    {
        s.ch[c].resize ((size_t) total);
        key.ch[c].resize ((size_t) total);
        for (int i = 0; i < total; ++i)
        {
            // The phase offset between the channels keeps them different, so the stereo modes have
            // a side signal to work on.
            s.ch[c][(size_t) i] = change.amplitude * (float) std::sin (2.0 * kPi * 220.0 * i / kRate + 0.7 * c);
            key.ch[c][(size_t) i] = 0.2f * (float) std::sin (2.0 * kPi * 330.0 * i / kRate + 0.3 * c);
        }
    }

    // The base amounts are not zero, so the gains are already at work in cases that leave attack
    // and sustain alone.
    pelmdsp::Params a, b;
    a.attack = b.attack = 40;
    a.sustain = b.sustain = -20;
    (forward ? change.from : change.to) (a);
    (forward ? change.to : change.from) (b);

    pelmdsp::Engine e;
    e.prepare (kRate, blockSize);
    // the change lands at the first block start at or after "at"
    int changedAt = -1;
    for (int pos = 0; pos < total;)
    {
        const auto n = std::min (blockSize, total - pos);
        // Latched once: every block from here on gets the new settings, and the measuring windows
        // below are placed from changedAt rather than from "at", since the two can be up to a
        // block apart.
        if (changedAt < 0 && pos >= at)
            changedAt = pos;
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        const float* keyCh[2] = { key.ch[0].data() + pos, key.ch[1].data() + pos };
        // The key pointers are always filled in, but a count of 0 says that there is no key, so a
        // case that relies on the external key must set withKey.
        e.process (ch, numChannels, n, changedAt < 0 ? a : b, nullptr, { keyCh, change.withKey ? 2 : 0 });
        pos += n;
    }

    float own = 0.0f, near = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& y = s.ch[c];
        // For a sine this is at most its amplitude times the squared phase step: at 220 Hz and 0.5
        // about 0.5 * 0.0288 * 0.0288 = 0.0004. A sudden step of 0.01 bends the curve by about
        // 0.01, some 24 times as much, so small clicks stand out clearly.
        const auto d2 = [&y] (int i) { return std::abs (y[(size_t) i + 1] - 2.0f * y[(size_t) i] + y[(size_t) i - 1]); };
        // Stops at changedAt - 2, whose difference reaches up to changedAt - 1, the last sample
        // made with the old settings. One step further and the click itself would count as the
        // tone's own.
        for (int i = changedAt - steady; i < changedAt - 1; ++i)
            own = std::max (own, d2 (i));
        // The end is total - 1 because d2 reads one sample ahead. Taking the larger of both
        // stretches lets the louder side of a level change set the measure.
        for (int i = total - steady; i < total - 1; ++i)
            own = std::max (own, d2 (i));
        // Begins at the first difference that includes a sample made with the new settings, and
        // runs until the closing steady stretch.
        for (int i = changedAt - 1; i < total - steady; ++i)
            near = std::max (near, d2 (i));
    }
    // At least one of the two sides has to be audible, otherwise own is 0 and the ratio means
    // nothing.
    return near / own;
}
} // namespace

// Every setting changed in mid-stream, both ways, at block sizes from one sample to a host's,
// mono and stereo: no change may leave a click, that is a second difference above three times
// the tone's own.
TEST (Transitions, ChangesDoNotClick)
{
    constexpr float kLimit = 3.0f;

    // Serves both as a complete setting in the table and as the first step of longer ones. It is
    // captured by reference there, so it has to outlive the table.
    const auto bands = [] (pelmdsp::Params& p) { p = withBands (p); };
    // Entries that end after the two functions use an amplitude of 0.5 and no key. The +12 dB case
    // takes 0.15 instead, because 0.15 * 3.98 is about 0.6, while 0.5 would go to nearly 2 and far
    // into the clip.
    const Change changes[] = {
        { "output 0 / -24 dB", [] (auto& p) { p.outDb = 0; }, [] (auto& p) { p.outDb = -24; } },
        { "output -24 / +12 dB", [] (auto& p) { p.outDb = -24; }, [] (auto& p) { p.outDb = 12; }, 0.15f },
        { "mix 100 / 0", [] (auto& p) { p.mix = 100; }, [] (auto& p) { p.mix = 0; } },
        { "bypass off / on",
          [] (auto& p) {
              // Attack and output level are the same on both sides, so just the bypass changes. At
              // +6 dB the processed tone is about twice the plain one, which a hard switch would
              // turn into a clear step.
              p.bypass = false;
              p.attack = 100;
              p.outDb = 6;
          },
          [] (auto& p) {
              p.bypass = true;
              p.attack = 100;
              p.outDb = 6;
          } },
        { "bypass off / on, bands",
          [&] (auto& p) {
              bands (p);
              p.outDb = -6;
          },
          [&] (auto& p) {
              bands (p);
              p.outDb = -6;
              p.bypass = true;
          } },
        { "bands off / on", [] (auto&) {}, bands },
        { "bands off / on, mix 50, no clip",
          [] (auto& p) {
              p.mix = 50;
              p.clip = false;
          },
          [&] (auto& p) {
              bands (p);
              p.mix = 50;
              p.clip = false;
          } },
        { "low / mid 200 / 900 Hz",
          [&] (auto& p) {
              bands (p);
              p.xLow = 200;
          },
          [&] (auto& p) {
              bands (p);
              p.xLow = 900;
          } },
        { "low / mid 40 / 1000 Hz",
          [&] (auto& p) {
              bands (p);
              p.xLow = 40;
          },
          [&] (auto& p) {
              bands (p);
              p.xLow = 1000;
          } },
        { "mid / high 1000 / 12000 Hz",
          [&] (auto& p) {
              bands (p);
              p.xHigh = 1000;
          },
          [&] (auto& p) {
              bands (p);
              p.xHigh = 12000;
          } },
        { "clip on / off, hot",
          [] (auto& p) {
              // The tone of 0.9 at +3 dB reaches about 0.9 * 1.41 = 1.27, so the clip has real
              // work to do when it is switched.
              p.clip = true;
              p.outDb = 3;
          },
          [] (auto& p) {
              p.clip = false;
              p.outDb = 3;
          },
          0.9f },
        { "attack 0 / 100", [] (auto& p) { p.attack = 0; }, [] (auto& p) { p.attack = 100; } },
        { "sustain -100 / 100", [] (auto& p) { p.sustain = -100; }, [] (auto& p) { p.sustain = 100; } },
        { "speed 0 / 100", [] (auto& p) { p.speed = 0; }, [] (auto& p) { p.speed = 100; } },
        { "delta off / on", [] (auto& p) { p.delta = false; }, [] (auto& p) { p.delta = true; } },
        { "delta off / on, bands", [&] (auto& p) { bands (p); },
          [&] (auto& p) {
              bands (p);
              p.delta = true;
          } },
        { "solo off / mid", [&] (auto& p) { bands (p); },
          [&] (auto& p) {
              bands (p);
              p.solo = 2;
          } },
        { "solo low / high",
          [&] (auto& p) {
              bands (p);
              p.solo = 1;
          },
          [&] (auto& p) {
              bands (p);
              p.solo = 3;
          } },
        { "lookahead off / 5 ms", [] (auto& p) { p.lookaheadMs = 0; }, [] (auto& p) { p.lookaheadMs = 5; } },
        { "lookahead 0.5 / 2 ms, bands",
          [&] (auto& p) {
              // At 48 kHz the two settings are 24 and 96 samples. A delay that moved by those 72
              // samples in one go would jump by a third of the tone's 218-sample period.
              bands (p);
              p.lookaheadMs = 0.5f;
          },
          [&] (auto& p) {
              bands (p);
              p.lookaheadMs = 2;
          } },
        { "key internal / external", [] (auto&) {}, [] (auto& p) { p.externalKey = true; }, 0.5f, true },
        { "key internal / external, bands", bands,
          [&] (auto& p) {
              bands (p);
              p.externalKey = true;
          },
          0.5f, true },
        { "key external, HP 20 / 2000 Hz", [] (auto& p) { p.externalKey = true; },
          [] (auto& p) {
              // The external key is on at both ends of this case, so the filter is all that moves,
              // from well below the 330 Hz key tone to well above it.
              p.externalKey = true;
              p.keyHp = 2000;
          },
          0.5f, true },
        { "key HP 20 / 400 Hz, bands", bands,
          [&] (auto& p) {
              bands (p);
              p.keyHp = 400;
          } },
        { "key LP 20000 / 1000 Hz", [] (auto&) {}, [] (auto& p) { p.keyLp = 1000; } },
        { "key listen off / on",
          [] (auto& p) {
              p.externalKey = true;
              p.keyHp = 100;
          },
          [] (auto& p) {
              p.externalKey = true;
              p.keyHp = 100;
              p.keyListen = true;
          },
          0.5f, true },
        { "key listen off / on, bands, 2 ms",
          [&] (auto& p) {
              bands (p);
              p.keyLp = 5000;
              p.lookaheadMs = 2;
          },
          [&] (auto& p) {
              bands (p);
              p.keyLp = 5000;
              p.lookaheadMs = 2;
              p.keyListen = true;
          } },
        { "clean off / on",
          [] (auto& p) {
              p.attack = 100;
              p.sustain = 100;
          },
          [] (auto& p) {
              p.attack = 100;
              p.sustain = 100;
              p.clean = true;
          } },
        { "clean off / on, bands", [&] (auto& p) { bands (p); },
          [&] (auto& p) {
              bands (p);
              p.clean = true;
          } },
        { "bands off / on, clean", [] (auto& p) { p.clean = true; },
          [&] (auto& p) {
              bands (p);
              p.clean = true;
          } },
        { "oversampling off / 8x, hot", [] (auto& p) { p.outDb = 3; },
          [] (auto& p) {
              p.outDb = 3;
              // Oversampling is given as a power of two: 1 is 2x, 2 is 4x and 3 is 8x.
              p.oversampling = 3;
          },
          0.9f },
        { "oversampling 2x / 4x, bands, 2 ms",
          [&] (auto& p) {
              bands (p);
              p.oversampling = 1;
              p.lookaheadMs = 2;
          },
          [&] (auto& p) {
              bands (p);
              p.oversampling = 2;
              p.lookaheadMs = 2;
          } },
        { "clip on / off, 4x, hot",
          [] (auto& p) {
              p.outDb = 3;
              p.oversampling = 2;
          },
          [] (auto& p) {
              p.outDb = 3;
              p.oversampling = 2;
              p.clip = false;
          },
          0.9f },
        { "bypass off / on, 8x",
          [] (auto& p) {
              p.oversampling = 3;
              p.outDb = 6;
          },
          [] (auto& p) {
              p.oversampling = 3;
              p.outDb = 6;
              p.bypass = true;
          } },
        { "delta off / on, 8x", [] (auto& p) { p.oversampling = 3; },
          [] (auto& p) {
              p.oversampling = 3;
              p.delta = true;
          } },
        { "stereo linked / unlinked", [] (auto&) {}, [] (auto& p) { p.stereo = 1; } },
        { "stereo linked / mid-side", [] (auto&) {}, [] (auto& p) { p.stereo = 2; } },
        { "stereo unlinked / mid-side, bands",
          [&] (auto& p) {
              // Stereo modes are numbered 0 linked, 1 unlinked and 2 mid/side.
              bands (p);
              p.stereo = 1;
          },
          [&] (auto& p) {
              bands (p);
              p.stereo = 2;
          } },
        { "stereo linked / mid-side, clean, 2 ms",
          [] (auto& p) {
              p.clean = true;
              p.lookaheadMs = 2;
          },
          [] (auto& p) {
              p.clean = true;
              p.lookaheadMs = 2;
              p.stereo = 2;
          } },
        { "side 100 / -100 %",
          [] (auto& p) {
              // The side amount is left at its default here, which the case name gives as 100. A
              // full attack gives the side amount something to scale.
              p.stereo = 2;
              p.attack = 100;
          },
          [] (auto& p) {
              p.stereo = 2;
              p.attack = 100;
              p.side = -100;
          } },
        { "side 100 / -100 %, bands",
          [&] (auto& p) {
              bands (p);
              p.stereo = 2;
          },
          [&] (auto& p) {
              bands (p);
              p.stereo = 2;
              p.side = -100;
          } },
        { "ceiling off / -1 dBTP, hot", [] (auto& p) { p.outDb = 3; },
          [] (auto& p) {
              // The tone would reach about 1.27 and the ceiling of -1 dB is about 0.89, so turning
              // it on has to pull the level down rather than merely arm it.
              p.outDb = 3;
              p.ceiling = true;
              p.ceilingDb = -1;
          },
          0.9f },
        { "ceiling -1 / -9 dBTP, hot",
          [] (auto& p) {
              p.outDb = 3;
              p.ceiling = true;
              p.ceilingDb = -1;
          },
          [] (auto& p) {
              // Both ends hold the tone down, from about 0.89 to about 0.35, so this tests the
              // ceiling moving while it is in action.
              p.outDb = 3;
              p.ceiling = true;
              p.ceilingDb = -9;
          },
          0.9f },
        { "bypass off / on, ceiling -6 dBTP",
          [] (auto& p) {
              p.ceiling = true;
              p.ceilingDb = -6;
          },
          [] (auto& p) {
              p.ceiling = true;
              p.ceilingDb = -6;
              p.bypass = true;
          } },
        { "auto gain off / on", [] (auto&) {}, [] (auto& p) { p.autoGain = true; } },
        { "attack 0 / 100, auto gain", [] (auto& p) { p.autoGain = true; },
          [] (auto& p) {
              p.autoGain = true;
              p.attack = 100;
          } },
    };

    for (const auto& change : changes)
    {
        // The largest ratio over block sizes and channel counts, forward in 0 and back in 1. These
        // are for the printed table; the limit is checked on each of the 12 runs by itself.
        float worst[2] {};
        for (const bool forward : { true, false })
            for (const int blockSize : { 1, 37, 512 })
                for (const int channels : { 1, 2 })
                {
                    const auto ratio = spikeRatio (change, forward, blockSize, channels);
                    worst[forward ? 0 : 1] = std::max (worst[forward ? 0 : 1], ratio);
                    EXPECT_LE (ratio, kLimit) << change.name << (forward ? ", forward" : ", back") << ", block "
                                              << blockSize << ", " << channels << " channel(s)";
                }
        std::printf ("  %-34s %7.2f x  %7.2f x\n", change.name, (double) worst[0], (double) worst[1]);
    }
}

// Fully bypassed, the output is the input bit for bit, whatever moves behind the bypass.
TEST (Transitions, BypassedOutputIsTheInput)
{
    material::Stereo s;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            s.ch[c].push_back (0.5f * (float) std::sin (2.0 * kPi * 220.0 * i / kRate + c));
    // Copied before the loop, because the engine writes its output over s.
    const auto input = s;

    pelmdsp::Engine e;
    e.prepare (kRate, 512);
    pelmdsp::Params p;
    // Set before the first block, so there is no fade into the bypass at the start to spoil the
    // exact comparison.
    p.bypass = true;

    // The settings follow k with different periods and together repeat only after 84 blocks. The
    // 24000 samples make 80 blocks of 300, so no combination comes twice.
    for (int pos = 0, k = 0; pos < s.size(); pos += 300, ++k)
    {
        // something else changes every block: band mode, crossovers, mix, gain, clip, amounts
        p.bands = k % 4 >= 2;
        p.xLow = k % 3 == 0 ? 200.0f : 700.0f;
        p.mix = k % 2 == 0 ? 100.0f : 30.0f;
        p.outDb = k % 5 == 0 ? -12.0f : 6.0f;
        p.clip = k % 3 != 1;
        // Steps through -60 to 60 in steps of 20, then starts over.
        p.attack = (float) (k % 7) * 20.0f - 60.0f;
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, 2, std::min (300, s.size() - pos), p);
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < s.size(); ++i)
            ASSERT_EQ (s.ch[c][(size_t) i], input.ch[c][(size_t) i]) << "channel " << c << " at " << i;
}

// The detectors of the path that band mode switches in take over without a swell of their own:
// after the switch no band's gain goes beyond what the detectors give in steady operation
// (followers starting from rest would read the tone's arrival as an attack of several dB).
TEST (Transitions, SwitchedInDetectorsStartQuietly)
{
    constexpr float kMarginDb = 1.0f;
    constexpr int kBlock = 16;
    // Samples 19200 and 38400. The switch is a multiple of kBlock, so it falls exactly on a block
    // start.
    const auto switchAt = (int) (0.4 * kRate), total = (int) (0.8 * kRate);

    for (const bool toBands : { true, false })
    {
        // All amounts are at their extremes, which makes the gains as sensitive as they get to a
        // follower that starts from the wrong level.
        auto steady = withBands ({});
        steady.attack = 100;
        steady.sustain = -100;
        for (auto& a : steady.bandAttack)
            a = 100;
        for (auto& v : steady.bandSustain)
            v = -100;
        auto before = steady, after = steady;
        before.bands = ! toBands;
        after.bands = toBands;

        // the gains of the mode switched to, run steadily and switched into
        float steadyWorst = 0.0f, switchedWorst = 0.0f;
        // The first pass runs the target mode from the start and gives the yardstick; the second
        // starts in the other mode and switches at switchAt. Each has its own engine, so no state
        // passes between them.
        for (const bool switched : { false, true })
        {
            pelmdsp::Engine e;
            e.prepare (kRate, kBlock);
            std::vector<float> x[2];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    x[c].push_back (0.0f);

            for (int pos = 0; pos < total; pos += kBlock)
            {
                // The block is filled anew each time because process overwrites it. The phase is
                // taken from pos + i, so the tone runs on without a seam.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        x[c][(size_t) i] = 0.5f * (float) std::sin (2.0 * kPi * 220.0 * (pos + i) / kRate + c);
                float* ch[2] = { x[0].data(), x[1].data() };
                e.process (ch, 2, kBlock, switched && pos < switchAt ? before : after);

                // Measured from switchAt in both passes, which keeps the tone's arrival at sample
                // 0 out of the yardstick. The gain is read once per block, every 16 samples or a
                // third of a millisecond, so that a brief swell is not missed.
                if (pos >= switchAt)
                    for (int b = 0; b < (toBands ? 3 : 1); ++b)
                    {
                        auto& worst = switched ? switchedWorst : steadyWorst;
                        // The absolute value counts boosts and cuts alike, and the largest over
                        // the bands in use is kept.
                        worst = std::max (worst, std::abs ((toBands ? e.bandDetector (b) : e.wholeDetector()).gainDb));
                    }
            }
        }

        std::printf ("  to %s: steady %.2f dB, after the switch %.2f dB\n", toBands ? "bands " : "single",
                     (double) steadyWorst, (double) switchedWorst);
        EXPECT_LE (switchedWorst, steadyWorst + kMarginDb) << (toBands ? "to bands" : "to single");
    }
}
