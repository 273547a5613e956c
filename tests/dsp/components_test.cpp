// The engine's components driven on their own, as the engine drives them but without it: the
// detectors' take-overs and crossfade, the output stage's bypass and clip, the amounts' glides,
// the stream's grids and the settings' comparison.
#include <gtest/gtest.h>

#include "dsp/Amounts.h"
#include "dsp/Detectors.h"
#include "dsp/Output.h"
#include "dsp/Params.h"
#include "dsp/RunGrid.h"
#include "tests/dsp/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using namespace pelmdsp;
using Signal = std::vector<float>;

constexpr double kRate = 48000.0;

//==============================================================================
// Detectors

// A steady level: a square wave, whose magnitude holds still, with the bands' magnitudes each
// below it and together above it, as a split's are.
constexpr float kLevel = 0.5f;
constexpr float kBandLevel[kNumBands] = { 0.1f, 0.45f, 0.15f };

struct Gains
{
    Signal whole, band[kNumBands];
};

// Which detectors read what for a stretch, as Engine::detect gives them their inputs.
struct Stretch
{
    bool clean, wholePath, bandPath;
    int n;
};

// Runs a stretch of the steady level through the detectors in runs of runLength (each its own
// block, planned as the engine plans one), the amounts given; appends each path's gains in dB.
void detect (Detectors& d, const Kernels& kernels, const Stretch& s, const Amounts::Run& amount, Gains& out,
             int runLength = 64)
{
    alignas (16) float x[kMaxRun], bandMag[kNumBands][kMaxRun];
    for (int pos = 0; pos < s.n; pos += runLength)
    {
        const auto n = std::min (runLength, s.n - pos);
        for (int i = 0; i < n; ++i)
        {
            // the square wave at 1 kHz
            x[i] = ((pos + i) / 24) % 2 == 0 ? kLevel : -kLevel;
            for (int b = 0; b < kNumBands; ++b)
                bandMag[b][i] = kBandLevel[b];
        }

        const auto flags = d.plan (50.0f, s.clean);
        d.readInput (x, x, n);
        Detectors::Inputs in;
        if (s.wholePath)
            in.whole = d.inputMagnitude();
        if (s.bandPath)
            for (int b = 0; b < kNumBands; ++b)
                in.band[b] = bandMag[b];
        auto* wholeDb = d.wholeDb (s.bandPath);
        d.process (kernels, flags, in, wholeDb, amount, n);

        if (s.wholePath)
            out.whole.insert (out.whole.end(), wholeDb, wholeDb + n);
        if (s.bandPath)
            for (int b = 0; b < kNumBands; ++b)
                out.band[b].insert (out.band[b].end(), d.bandDb (b), d.bandDb (b) + n);
    }
}

Amounts::Run amountsOf (float attack, float sustain)
{
    Amounts::Run r;
    r.attack = attack;
    r.sustain = sustain;
    for (int b = 0; b < kNumBands; ++b)
    {
        r.bandAttack[b] = attack;
        r.bandSustain[b] = sustain;
    }
    return r;
}

float largest (const Signal& g, size_t from = 0, size_t to = SIZE_MAX)
{
    auto m = 0.0f;
    for (size_t i = from; i < std::min (to, g.size()); ++i)
        m = std::max (m, std::abs (g[i]));
    return m;
}

// the amounts the detectors' tests run with: boosting, cutting, and one of each
const std::pair<float, float> kAmounts[] = { { 1.0f, 1.0f }, { -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f } };

// The crossfade between the kinds, in samples at kRate.
const int kCleanFade = (int) std::lround (Detectors::kCleanFadeSeconds * kRate);

std::unique_ptr<Detectors> preparedDetectors (bool clean)
{
    auto d = std::make_unique<Detectors>();
    d->prepare (kRate);
    d->take (clean, false);
    return d;
}
} // namespace

// A steady level leaves both kinds' gains at 0 dB on either path, whatever the amounts: the
// followers of a steady level settle on it.
TEST (ComponentDetectors, ASteadyLevelSettlesToNoGain)
{
    const auto kernels = Kernels::choose (true);
    for (const bool clean : { false, true })
        for (const bool bands : { false, true })
            for (const auto& [attack, sustain] : kAmounts)
            {
                auto d = preparedDetectors (clean);
                Gains g;
                detect (*d, kernels, { clean, ! bands, bands, (int) kRate }, amountsOf (attack, sustain), g);
                const auto tail = (size_t) (0.9 * kRate);
                const auto where = testing::Message()
                                << (clean ? "clean" : "design") << ", " << (bands ? "bands" : "whole") << ", attack "
                                << attack << ", sustain " << sustain;
                if (bands)
                    for (int b = 0; b < kNumBands; ++b)
                        EXPECT_LE (largest (g.band[b], tail), 0.01f) << where << ", band " << b;
                else
                    EXPECT_LE (largest (g.whole, tail), 0.01f) << where;
                // and it did shape the onset, or the test would prove nothing
                EXPECT_GE (largest (bands ? g.band[1] : g.whole, 0, (size_t) (0.05 * kRate)), 1.0f) << where;
            }
}

// Clean switched mid-stream: the detector that was idle takes over from the other at the level it
// hears, so the gains on a steady level hold still through the crossfade (from rest they would
// shape an onset: see above), also when the switch is turned back half-way; from the crossfade's
// end they are those of the kind switched to running alone, bit for bit.
TEST (ComponentDetectors, CleanSwitchedMidStreamTakesOver)
{
    struct Case
    {
        bool from;
        int turnBackAt; // samples into the crossfade, or -1
    };
    const Case cases[] = { { false, -1 }, { true, -1 }, { false, kCleanFade / 2 }, { true, 100 } };

    const auto kernels = Kernels::choose (true);
    for (const auto& c : cases)
        for (const bool bands : { false, true })
            for (const auto& [attack, sustain] : kAmounts)
            {
                const auto where = testing::Message() << "from " << (c.from ? "clean" : "design") << ", turned back at "
                                                      << c.turnBackAt << ", " << (bands ? "bands" : "whole")
                                                      << ", attack " << attack << ", sustain " << sustain;
                const auto amount = amountsOf (attack, sustain);
                auto d = preparedDetectors (c.from);
                Gains g;
                detect (*d, kernels, { c.from, ! bands, bands, (int) (0.5 * kRate) }, amount, g);

                auto to = ! c.from;
                d->take (to, true);
                Gains fading;
                if (c.turnBackAt >= 0)
                {
                    detect (*d, kernels, { to, ! bands, bands, c.turnBackAt }, amount, fading);
                    to = c.from;
                    d->take (to, true);
                }
                // the kind switched to, alone from here on
                auto alone = std::make_unique<Detectors> (*d);
                alone->take (to, false);
                Gains aloneGains;
                detect (*d, kernels, { to, ! bands, bands, 2 * kCleanFade }, amount, fading);
                detect (*alone, kernels, { to, ! bands, bands, 2 * kCleanFade }, amount, aloneGains);

                for (int path = bands ? 0 : -1; path < (bands ? kNumBands : 0); ++path)
                {
                    const auto& all = path < 0 ? fading.whole : fading.band[path];
                    const auto& after = path < 0 ? aloneGains.whole : aloneGains.band[path];
                    EXPECT_LE (largest (all), 0.1f) << where << ", path " << path;
                    // the crossfade's last sample is the first of the other kind alone
                    const auto offset = all.size() - after.size();
                    for (size_t i = offset + (size_t) kCleanFade - 1; i < all.size(); ++i)
                        ASSERT_EQ (all[i], after[i - offset]) << where << ", path " << path << " at " << i;
                }
            }
}

namespace
{
// Band mode switched mid-stream: the path that was idle takes over from the other (the bands at
// the whole signal's level, the whole signal at the bands' sum), and while the two crossfade and
// after, its gains on a steady level hold still.
void switchBandModeMidStream (bool clean)
{
    const auto fade = (int) std::lround (Output::kBandFadeSeconds * kRate);
    const auto kernels = Kernels::choose (true);
    for (const bool toBands : { true, false })
        for (const auto& [attack, sustain] : kAmounts)
        {
            const auto where = testing::Message()
                            << (clean ? "clean" : "design") << ", to " << (toBands ? "bands" : "whole") << ", attack "
                            << attack << ", sustain " << sustain;
            const auto amount = amountsOf (attack, sustain);
            auto d = preparedDetectors (clean);
            Gains before, after;
            detect (*d, kernels, { clean, toBands, ! toBands, (int) (0.5 * kRate) }, amount, before);

            d->switchPaths (toBands);
            detect (*d, kernels, { clean, true, true, fade }, amount, after);
            detect (*d, kernels, { clean, ! toBands, toBands, (int) (0.5 * kRate) }, amount, after);
            if (toBands)
                for (int b = 0; b < kNumBands; ++b)
                    EXPECT_LE (largest (after.band[b]), 0.1f) << where << ", band " << b;
            else
                EXPECT_LE (largest (after.whole), 0.1f) << where;
        }
}
} // namespace

TEST (ComponentDetectors, BandModeSwitchedMidStreamTakesOver)
{
    switchBandModeMidStream (false);
}

// A clean lane that takes over at a level above the one it then hears (a band at the whole
// signal's level, the whole signal at the bands' sum) must not start its sustain followers there
// too: their fall to that level would read as a tail, and on a steady level the quieter bands'
// gains would swing up to the sustain's cap (+12 or -24 dB) for half a second.
TEST (ComponentDetectors, CleanBandModeSwitchedMidStreamTakesOver)
{
    switchBandModeMidStream (true);
}

// After reset the detectors are those of a fresh prepare: with the next settings taken at once
// (as after any reset), the same stream gives the same bits on both paths, whatever was under
// way before (a crossfade between the kinds, a change of band mode).
TEST (ComponentDetectors, ResetBringsEverythingToRest)
{
    const auto kernels = Kernels::choose (true);
    const auto amount = amountsOf (1.0f, -1.0f);
    for (const bool clean : { false, true })
    {
        auto d = preparedDetectors (! clean);
        Gains ignored;
        detect (*d, kernels, { ! clean, true, false, 10000 }, amount, ignored);
        d->take (clean, true);
        d->switchPaths (true);
        detect (*d, kernels, { clean, true, true, 300 }, amount, ignored, 37);
        d->reset();
        d->take (clean, false);

        auto fresh = preparedDetectors (clean);
        Gains after, expected;
        for (auto* x : { d.get(), fresh.get() })
            detect (*x, kernels, { clean, true, true, 5000 }, amount, x == fresh.get() ? expected : after);
        EXPECT_EQ (after.whole, expected.whole) << (clean ? "clean" : "design");
        for (int b = 0; b < kNumBands; ++b)
            EXPECT_EQ (after.band[b], expected.band[b]) << (clean ? "clean" : "design") << ", band " << b;
    }
}

//==============================================================================
// Output

namespace
{
// An output stage with its settings taken at once, and what it is given: a run's gains in dB
// (the whole signal's path), no delta or solo.
struct OutputRig
{
    explicit OutputRig (const Params& params) : p (params)
    {
        out->prepare (kRate);
        out->useFilters (kernels);
        listening.prepare (kRate);
        listening.take (false, 0, false);
        out->take (p, false);
        out->followOversampling (p.oversampling);
    }

    // Settings taken as the engine takes them once something has played.
    void glideTo (const Params& next)
    {
        p = next;
        out->take (p, true);
    }

    // x through the stage in runs of runLength, the whole signal's gains gainDb; the clip after
    // the rest when clipLater (oversampled when the settings say so), its lines recording
    // otherwise. Each run's peaks and, while bypass glides, its weights are appended.
    void render (Signal (&x)[2], float gainDb, bool clipLater, int runLength = 64)
    {
        alignas (16) float db[kMaxRun];
        std::fill (db, db + kMaxRun, gainDb);
        Output::Gains gains;
        gains.wholeDb = db;
        for (int pos = 0; pos < (int) x[0].size(); pos += runLength)
        {
            const auto n = std::min (runLength, (int) x[0].size() - pos);
            float* io[2] = { x[0].data() + pos, x[1].data() + pos };
            const auto bypass = out->shape (kernels, io, 2, n, out->paths (p.bands, p.bypass), gains, listening, p.clip,
                                            clipLater);
            if (clipLater)
                out->clipAfter (io, 2, n, bypass, p.clip, nullptr, nullptr, p.oversampling > 0);
            else
                out->record (io, 2, n);
            peaks.insert (peaks.end(), out->peaks(), out->peaks() + n);
            for (int i = 0; i < n; ++i)
                bypassWeights.push_back (bypass == Output::Bypass::gliding ? out->bypassWeights()[i]
                                                                           : onOff (bypass == Output::Bypass::full));
        }
    }

    Params p;
    Kernels kernels = Kernels::choose (true);
    std::unique_ptr<Output> out = std::make_unique<Output>();
    Listening listening;
    Signal peaks, bypassWeights;
};

// Stereo noise of the given peak, the channels apart.
void noise (Signal (&x)[2], int n, float peak)
{
    material::Noise source;
    for (auto& c : x)
    {
        c.resize ((size_t) n);
        for (auto& v : c)
            v = peak * source.next();
    }
}

Params outputParams (bool clip, float mix, float outDb, int oversampling = 0)
{
    Params p;
    p.clip = clip;
    p.mix = mix;
    p.outDb = outDb;
    p.oversampling = oversampling;
    return p;
}
} // namespace

// Fully bypassed (taken at once) the output is the input bit for bit, late by the oversampled
// clip's latency when it is after the rest, whatever the gains, mix, output gain and clip would
// do to a loud signal; the peaks are the output's.
TEST (ComponentOutput, FullyBypassedIsTheInput)
{
    for (const int oversampling : { 0, 1, 2, 3 })
        for (const bool clip : { false, true })
            for (const bool clipLater : { false, true })
            {
                if (oversampling > 0 && ! clipLater)
                    continue;
                const auto where = testing::Message()
                                << "oversampling " << oversampling << ", clip " << clip << ", clip later " << clipLater;
                auto p = outputParams (clip, 50.0f, 6.0f, oversampling);
                p.bypass = true;
                OutputRig rig (p);
                Signal x[2], y[2];
                noise (x, 3000, 1.5f);
                y[0] = x[0], y[1] = x[1];
                rig.render (y, 9.0f, clipLater, 100);

                const auto late = oversampling > 0 ? OversampledClip::latencyFor (oversampling) : 0;
                for (int c = 0; c < 2; ++c)
                    for (size_t i = 0; i < y[c].size(); ++i)
                    {
                        const auto in = i >= (size_t) late ? x[c][i - (size_t) late] : 0.0f;
                        ASSERT_EQ (y[c][i], in) << where << ", channel " << c << " at " << i;
                    }
                for (size_t i = 0; i < y[0].size(); ++i)
                    ASSERT_EQ (rig.peaks[i], std::max (std::abs (y[0][i]), std::abs (y[1][i]))) << where << " at " << i;
            }
}

// At rest the output is the gains applied, mixed with the dry input, at the output gain and
// clipped; a mix of 0 % at 0 dB with the clip off is the input bit for bit.
TEST (ComponentOutput, AtRestMixesAndScales)
{
    struct Case
    {
        float mix, outDb, gainDb;
        bool clip;
        float factor; // of the input, before the clip
        bool exact;
    };
    const auto db2 = 20.0f * std::log10 (2.0f);
    const Case cases[] = {
        { 0.0f, 0.0f, 12.0f, false, 1.0f, true },     { 0.0f, 0.0f, 12.0f, true, 1.0f, false },
        { 100.0f, -db2, db2, false, 1.0f, false },    { 50.0f, 0.0f, db2, false, 1.5f, false },
        { 100.0f, db2, 0.0f, true, 2.0f, false },     { 25.0f, -db2, -db2, false, 0.4375f, false },
        { 100.0f, -100.0f, 0.0f, false, 0.0f, true },
    };
    for (const auto& c : cases)
        for (const bool clipLater : { false, true })
        {
            const auto where = testing::Message() << "mix " << c.mix << ", output " << c.outDb << " dB, gains "
                                                  << c.gainDb << " dB, clip " << c.clip << ", clip later " << clipLater;
            OutputRig rig (outputParams (c.clip, c.mix, c.outDb));
            Signal x[2], y[2];
            noise (x, 1000, 0.6f);
            y[0] = x[0], y[1] = x[1];
            rig.render (y, c.gainDb, clipLater, 77);
            for (int ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < x[ch].size(); ++i)
                {
                    const auto scaled = c.factor * x[ch][i];
                    const auto expected = c.clip ? output::softClip (scaled) : scaled;
                    if (c.exact)
                        ASSERT_EQ (y[ch][i], expected) << where << ", channel " << ch << " at " << i;
                    else
                        ASSERT_NEAR (y[ch][i], expected, 2.0e-5f) << where << ", channel " << ch << " at " << i;
                }
            for (size_t i = 0; i < y[0].size(); ++i)
                ASSERT_EQ (rig.peaks[i], std::max (std::abs (y[0][i]), std::abs (y[1][i]))) << where << " at " << i;
        }
}

// The clip after the rest, at the rate (as on the way to oversampling): samples up to the knee
// keep their bits, those above it bend towards full scale, keeping their sign and order, never
// reaching it; with the clip off nothing changes.
TEST (ComponentOutput, ClipAfterTheRestBendsOnlyAboveTheKnee)
{
    // a ramp from -2 to 2, and the same ramp backwards on the other channel
    constexpr int n = 4001;
    Signal x[2];
    for (int i = 0; i < n; ++i)
    {
        x[0].push_back (-2.0f + 4.0f * (float) i / (float) (n - 1));
        x[1].push_back (-x[0].back());
    }

    auto p = outputParams (false, 0.0f, 0.0f);
    OutputRig unclipped (p);
    p.clip = true;
    OutputRig clipped (p);
    Signal u[2] = { x[0], x[1] }, y[2] = { x[0], x[1] };
    unclipped.render (u, 6.0f, true);
    clipped.render (y, 6.0f, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            const auto where = testing::Message() << "channel " << c << " at " << i << ", " << u[c][(size_t) i];
            const auto in = u[c][(size_t) i], out = y[c][(size_t) i];
            ASSERT_EQ (in, x[c][(size_t) i]) << where;
            if (std::abs (in) <= output::kClipKnee)
            {
                ASSERT_EQ (out, in) << where;
                continue;
            }
            // just above the knee the curve leaves the line too little for a float to show
            if (std::abs (in) > output::kClipKnee + 0.05f)
                ASSERT_LT (std::abs (out), std::abs (in)) << where;
            else
                ASSERT_LE (std::abs (out), std::abs (in)) << where;
            ASSERT_GT (std::abs (out), output::kClipKnee) << where;
            ASSERT_LT (std::abs (out), 1.0f) << where;
            ASSERT_EQ (out > 0.0f, in > 0.0f) << where;
            ASSERT_NEAR (out, output::softClip (in), 1.0e-6f) << where;
            // in order along the ramp
            if (i > 0)
            {
                const auto before = y[c][(size_t) (i - 1)];
                ASSERT_TRUE (c == 0 ? out >= before : out <= before) << where;
            }
        }
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (clipped.peaks[(size_t) i], std::max (std::abs (y[0][(size_t) i]), std::abs (y[1][(size_t) i])));
}

// Bypass switched on: the output moves from the shaped signal to the input over the bypass's
// glide, by the weights the stage gives; the clip takes only the shaped side's share, at the
// rate or after the rest; from the glide's end the output is the input bit for bit.
TEST (ComponentOutput, BypassGlidesFromTheShapedOutputToTheInput)
{
    const auto glide = (int) std::lround (Output::kBypassSeconds * kRate);
    const auto gainDb = 20.0f * std::log10 (2.0f);
    for (const bool clipLater : { false, true })
        for (const int runLength : { 1, 64, 256 })
        {
            const auto where = testing::Message() << "clip later " << clipLater << ", runs of " << runLength;
            const auto p = outputParams (true, 100.0f, 0.0f);
            OutputRig rig (p);
            Signal x[2], y[2];
            noise (x, 2 * glide, 0.8f);
            y[0] = x[0], y[1] = x[1];
            auto bypassed = p;
            bypassed.bypass = true;
            rig.glideTo (bypassed);
            rig.render (y, gainDb, clipLater, runLength);

            const auto& w = rig.bypassWeights;
            for (int i = 0; i < 2 * glide; ++i)
            {
                const auto at = testing::Message() << where << " at " << i;
                const auto b = w[(size_t) i];
                if (i >= glide - 1)
                    ASSERT_EQ (b, 1.0f) << at;
                else
                    ASSERT_TRUE (b > 0.0f && b < 1.0f && (i == 0 || b >= w[(size_t) i - 1])) << at;
                for (int c = 0; c < 2; ++c)
                {
                    const auto in = x[c][(size_t) i], out = y[c][(size_t) i];
                    if (b == 1.0f)
                    {
                        ASSERT_EQ (out, in) << at;
                        continue;
                    }
                    // the gains double the input; at the rate the shaped side is clipped before the
                    // two are mixed, after the rest the mix is clipped by the shaped side's share
                    const auto shaped = 2.0f * in;
                    const auto mixed = (1.0f - b) * shaped + b * in;
                    const auto expected = clipLater ? mixed + (1.0f - b) * (output::softClip (mixed) - mixed)
                                                    : (1.0f - b) * output::softClip (shaped) + b * in;
                    ASSERT_NEAR (out, expected, 1.0e-5f) << at << ", weight " << b;
                }
            }
        }
}

//==============================================================================
// Amounts

namespace
{
// Each amount: where Params holds it, and where a run has it.
struct AmountField
{
    const char* name;
    float& (*setting) (Params&);
    float (*value) (const Amounts::Run&);
};

const AmountField kAmountFields[] = {
    { "attack", [] (Params& p) -> float& { return p.attack; }, [] (const Amounts::Run& r) { return r.attack; } },
    { "sustain", [] (Params& p) -> float& { return p.sustain; }, [] (const Amounts::Run& r) { return r.sustain; } },
    { "low attack", [] (Params& p) -> float& { return p.bandAttack[0]; },
      [] (const Amounts::Run& r) { return r.bandAttack[0]; } },
    { "mid attack", [] (Params& p) -> float& { return p.bandAttack[1]; },
      [] (const Amounts::Run& r) { return r.bandAttack[1]; } },
    { "high attack", [] (Params& p) -> float& { return p.bandAttack[2]; },
      [] (const Amounts::Run& r) { return r.bandAttack[2]; } },
    { "low sustain", [] (Params& p) -> float& { return p.bandSustain[0]; },
      [] (const Amounts::Run& r) { return r.bandSustain[0]; } },
    { "mid sustain", [] (Params& p) -> float& { return p.bandSustain[1]; },
      [] (const Amounts::Run& r) { return r.bandSustain[1]; } },
    { "high sustain", [] (Params& p) -> float& { return p.bandSustain[2]; },
      [] (const Amounts::Run& r) { return r.bandSustain[2]; } },
};
} // namespace

// Not gliding each amount goes to its setting (percent to -1..1) at once, and no other moves.
TEST (ComponentAmounts, NotGlidingEachJumps)
{
    for (const auto& field : kAmountFields)
        for (const bool gliding : { false, true })
        {
            Amounts a;
            a.prepare (kRate);
            Params p;
            a.take (p, false);
            field.setting (p) = -40.0f;
            a.take (p, false);
            EXPECT_FALSE (a.moving()) << field.name;
            const auto r = a.next (gliding, 16, 16);
            for (const auto& other : kAmountFields)
                EXPECT_EQ (other.value (r), &other == &field ? -0.4f : 0.0f) << field.name << ": " << other.name;
        }
}

// Gliding, every amount takes the value its glide reaches by the end of each step of the grid:
// constant within a step, whatever the runs, moving only towards the setting and never past it,
// and the setting exactly from the step in which the glide ends.
TEST (ComponentAmounts, GlidingStepsOnTheGridToTheTarget)
{
    constexpr int kGrid = RunGrid::kGlideRun;
    const auto length = (int) std::lround (Amounts::kSeconds * kRate);
    Params from, to;
    for (size_t f = 0; f < std::size (kAmountFields); ++f)
    {
        kAmountFields[f].setting (from) = -50.0f + 10.0f * (float) f;
        kAmountFields[f].setting (to) = f % 2 == 0 ? 80.0f : -100.0f;
    }

    for (const int takenAt : { 0, 5, 16 })
    {
        std::vector<std::vector<float>> first;
        for (const int runLength : { 1, 5, 16, 256 })
        {
            const auto where = testing::Message() << "taken at " << takenAt << ", runs of " << runLength;
            Amounts a;
            a.prepare (kRate);
            a.take (from, false);
            // each amount's value per sample, the run's length as the engine cuts it
            std::vector<std::vector<float>> values (std::size (kAmountFields));
            int pos = 0;
            const auto total = takenAt + length + 3 * kGrid;
            while (pos < total)
            {
                if (pos == takenAt)
                    a.take (to, true);
                const bool moving = a.moving();
                const auto toStep = kGrid - pos % kGrid;
                auto n = std::min (runLength, total - pos);
                if (pos < takenAt)
                    n = std::min (n, takenAt - pos);
                if (moving)
                    n = std::min (n, toStep);
                const auto r = a.next (moving, toStep, n);
                for (size_t f = 0; f < values.size(); ++f)
                    values[f].insert (values[f].end(), (size_t) n, kAmountFields[f].value (r));
                pos += n;
            }
            EXPECT_FALSE (a.moving()) << where;

            for (size_t f = 0; f < values.size(); ++f)
            {
                const auto start = kAmountFields[f].setting (from) / 100.0f;
                const auto target = kAmountFields[f].setting (to) / 100.0f;
                const auto& v = values[f];
                for (int i = 0; i < total; ++i)
                {
                    const auto at = testing::Message() << where << ", " << kAmountFields[f].name << " at " << i;
                    const auto x = v[(size_t) i];
                    const auto stepEnd = (i / kGrid + 1) * kGrid;
                    if (i < takenAt)
                        ASSERT_EQ (x, start) << at;
                    else if (stepEnd >= takenAt + length)
                        ASSERT_EQ (x, target) << at;
                    else
                    {
                        ASSERT_TRUE (x > std::min (start, target) && x < std::max (start, target)) << at << ": " << x;
                        // it moves where a step begins, and where the glide does
                        const auto before = i > 0 ? v[(size_t) i - 1] : start;
                        if (i % kGrid != 0 && i != takenAt)
                            ASSERT_EQ (x, before) << at;
                        else
                            ASSERT_TRUE (start < target ? x > before : x < before) << at;
                    }
                }
            }
            if (first.empty())
                first = values;
            else
                EXPECT_EQ (values, first) << where;
        }
    }
}

//==============================================================================
// RunGrid

// The grids' phases follow the stream, however it is cut into runs; the filters settle only at a
// settling point reached in silence (both channels and the key the detectors read, -0 counting as
// silence) since the last one, and a run that is silent since one ends at the next.
TEST (ComponentRunGrid, SettlesOnlyAfterSilenceSinceTheLastPoint)
{
    constexpr int kSettle = RunGrid::kSettleGrid, kTotal = 12 * RunGrid::kSettleGrid;
    struct Case
    {
        const char* name;
        std::vector<int> signal[2], key;
        int keyChannels;
        float value = 1.0e-6f;
    };
    std::vector<int> stretch;
    for (int i = 1000; i < 1600; ++i)
        stretch.push_back (i);
    const Case cases[] = {
        { "silence", {}, {}, 0 },
        { "one sample mid-way", { { 300 }, {} }, {}, 0 },
        { "the last sample before a point", { { 511 }, {} }, {}, 0 },
        { "the first sample after a point", { { 512 }, {} }, {}, 0 },
        { "the first sample", { { 0 }, {} }, {}, 0 },
        { "the second channel", { {}, { 1000 } }, {}, 0 },
        { "a stretch", { stretch, {} }, {}, 0 },
        { "the key read", { {}, {} }, { 2000 }, 1 },
        { "the key not read", { {}, {} }, { 2000 }, 0 },
        { "negative zeros", { { 700, 701 }, { 3000 } }, {}, 0, -0.0f },
    };

    for (const auto& c : cases)
    {
        Signal ch[2] = { Signal (kTotal), Signal (kTotal) }, key (kTotal);
        for (int k = 0; k < 2; ++k)
            for (const auto i : c.signal[k])
                ch[k][(size_t) i] = c.value;
        for (const auto i : c.key)
            key[(size_t) i] = c.value;
        const float* const channels[2] = { ch[0].data(), ch[1].data() };
        const float* const keys[1] = { key.data() };
        const auto silentBetween = [&] (int from, int to) {
            for (int i = std::max (from, 0); i < to; ++i)
                if (ch[0][(size_t) i] != 0.0f || ch[1][(size_t) i] != 0.0f
                    || (c.keyChannels > 0 && key[(size_t) i] != 0.0f))
                    return false;
            return true;
        };

        for (const int runLength : { 1, 3, 16, 100, 255, 256 })
        {
            const auto where = testing::Message() << c.name << ", runs of " << runLength;
            RunGrid grid;
            grid.reset();
            std::vector<int> settled;
            for (int pos = 0; pos < kTotal;)
            {
                const auto lastPoint = pos / kSettle * kSettle;
                const bool quiet = silentBetween (lastPoint, pos);
                ASSERT_EQ (grid.longestRun(), quiet ? kSettle - pos % kSettle : kMaxRun) << where << " at " << pos;
                ASSERT_EQ (grid.glideStep(), pos % RunGrid::kGlideRun) << where << " at " << pos;
                ASSERT_EQ (grid.toGlideStep(), RunGrid::kGlideRun - pos % RunGrid::kGlideRun) << where;

                const auto n = std::min ({ runLength, grid.longestRun(), kTotal - pos });
                if (grid.watch (channels, 2, keys, c.keyChannels, pos, n))
                    settled.push_back (pos + n);
                grid.advance (n);
                pos += n;
            }

            std::vector<int> expected;
            for (int point = kSettle; point <= kTotal; point += kSettle)
                if (silentBetween (point - kSettle, point))
                    expected.push_back (point);
            EXPECT_EQ (settled, expected) << where;
        }
    }
}

//==============================================================================
// Params

namespace
{
// Anything, for counting the values a Params is initialised from: its fields, an array's
// elements each.
struct AnyValue
{
    template <typename T> operator T() const noexcept { return T {}; }
};

template <typename T, typename... Values>
constexpr auto initialisableFrom (int) -> decltype (T { std::declval<Values>()... }, true)
{
    return true;
}

template <typename T, typename... Values> constexpr bool initialisableFrom (...)
{
    return false;
}

template <typename T, typename... Values> constexpr int valueCount()
{
    if constexpr (initialisableFrom<T, Values..., AnyValue> (0))
        return valueCount<T, Values..., AnyValue>();
    else
        return (int) sizeof...(Values);
}

// A setting moved as little as it can be.
void nudge (bool& v)
{
    v = ! v;
}

void nudge (int& v)
{
    ++v;
}

void nudge (float& v)
{
    v = std::nextafter (v, 1.0e9f);
}

struct Field
{
    const char* name;
    void (*change) (Params&);
};

const Field kFields[] = {
    { "bypass", [] (Params& p) { nudge (p.bypass); } },
    { "attack", [] (Params& p) { nudge (p.attack); } },
    { "sustain", [] (Params& p) { nudge (p.sustain); } },
    { "speed", [] (Params& p) { nudge (p.speed); } },
    { "clip", [] (Params& p) { nudge (p.clip); } },
    { "mix", [] (Params& p) { nudge (p.mix); } },
    { "outDb", [] (Params& p) { nudge (p.outDb); } },
    { "bands", [] (Params& p) { nudge (p.bands); } },
    { "xLow", [] (Params& p) { nudge (p.xLow); } },
    { "xHigh", [] (Params& p) { nudge (p.xHigh); } },
    { "bandAttack[0]", [] (Params& p) { nudge (p.bandAttack[0]); } },
    { "bandAttack[1]", [] (Params& p) { nudge (p.bandAttack[1]); } },
    { "bandAttack[2]", [] (Params& p) { nudge (p.bandAttack[2]); } },
    { "bandSustain[0]", [] (Params& p) { nudge (p.bandSustain[0]); } },
    { "bandSustain[1]", [] (Params& p) { nudge (p.bandSustain[1]); } },
    { "bandSustain[2]", [] (Params& p) { nudge (p.bandSustain[2]); } },
    { "lookaheadMs", [] (Params& p) { nudge (p.lookaheadMs); } },
    { "delta", [] (Params& p) { nudge (p.delta); } },
    { "solo", [] (Params& p) { nudge (p.solo); } },
    { "externalKey", [] (Params& p) { nudge (p.externalKey); } },
    { "keyHp", [] (Params& p) { nudge (p.keyHp); } },
    { "keyLp", [] (Params& p) { nudge (p.keyLp); } },
    { "keyListen", [] (Params& p) { nudge (p.keyListen); } },
    { "clean", [] (Params& p) { nudge (p.clean); } },
    { "oversampling", [] (Params& p) { nudge (p.oversampling); } },
    { "stereo", [] (Params& p) { nudge (p.stereo); } },
    { "side", [] (Params& p) { nudge (p.side); } },
    { "autoGain", [] (Params& p) { nudge (p.autoGain); } },
    { "ceiling", [] (Params& p) { nudge (p.ceiling); } },
    { "ceilingDb", [] (Params& p) { nudge (p.ceilingDb); } },
};
// a field added to Params gets a row here
static_assert (valueCount<Params>() == (int) std::size (kFields));
} // namespace

// The comparison notices the least change of any one field, array elements included, and takes
// settings that hold the same values as equal, however they came to hold them.
TEST (ComponentParams, EqualityNoticesEveryField)
{
    Params all;
    for (const auto& f : kFields)
        f.change (all);

    for (const auto& f : kFields)
        for (const Params* base : { &all, static_cast<Params*> (nullptr) })
        {
            const auto from = base != nullptr ? *base : Params {};
            auto changed = from;
            f.change (changed);
            EXPECT_FALSE (changed == from) << f.name;
            EXPECT_FALSE (from == changed) << f.name;
            // the same change made to another copy
            auto again = from;
            f.change (again);
            EXPECT_TRUE (again == changed) << f.name;
        }

    // -0 and 0 are the same setting
    Params zero, negativeZero;
    negativeZero.attack = -0.0f;
    negativeZero.bandSustain[2] = -0.0f;
    EXPECT_TRUE (zero == negativeZero);
    EXPECT_TRUE (all == Params (all));
}
