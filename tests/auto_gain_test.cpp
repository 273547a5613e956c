#include <gtest/gtest.h>

#include "dsp/Engine.h"
#include "tests/dsp/Material.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

// Auto Gain and the ceiling measured by the field's own meter (libebur128), as an engineer
// comparing bypass at equal loudness would: the output's loudness against the input's, the gain
// over a steady groove, silence, a bad sample, and the ceiling's true peak.
namespace
{
constexpr double kFs = 48000.0;
constexpr int kBlock = 480;

// A steady groove: the test material's bar of eighth notes (kick, snare, hat) over and over.
material::Stereo groove (double seconds)
{
    const auto bar = material::drums (kFs, 1.0);
    const auto barLength = (int) kFs;
    material::Stereo s;
    const auto n = (int) (seconds * kFs);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            s.ch[c].push_back (0.5f * bar.ch[c][(size_t) (i % barLength)]);
    return s;
}

struct Rendered
{
    material::Stereo out;
    std::vector<float> gainDb; // per block
};

Rendered render (material::Stereo s, const std::function<pelmdsp::Params (int)>& at)
{
    pelmdsp::Engine e;
    e.prepare (kFs, kBlock);
    Rendered r;
    for (int pos = 0; pos < s.size(); pos += kBlock)
    {
        const auto n = std::min (kBlock, s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, 2, n, at (pos));
        r.gainDb.push_back (20.0f * std::log10 (e.autoGainNow()));
    }
    r.out = std::move (s);
    return r;
}

// libebur128's integrated loudness of samples [from, to), or the short-term loudness at its end.
double loudness (const material::Stereo& s, int from, int to, bool shortTerm = false)
{
    auto* st = ebur128_init (2, (unsigned long) kFs, EBUR128_MODE_I | EBUR128_MODE_S);
    std::vector<float> frames;
    for (int i = from; i < to; ++i)
        for (int c = 0; c < 2; ++c)
            frames.push_back (s.ch[c][(size_t) i]);
    ebur128_add_frames_float (st, frames.data(), (size_t) (to - from));
    double v = 0.0;
    if (shortTerm)
        ebur128_loudness_shortterm (st, &v);
    else
        ebur128_loudness_global (st, &v);
    ebur128_destroy (&st);
    return v;
}

double truePeakDb (const material::Stereo& s, int from)
{
    auto* st = ebur128_init (2, (unsigned long) kFs, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames;
    for (int i = from; i < s.size(); ++i)
        for (int c = 0; c < 2; ++c)
            frames.push_back (s.ch[c][(size_t) i]);
    ebur128_add_frames_float (st, frames.data(), (size_t) (s.size() - from));
    double worst = 0.0;
    for (unsigned int c = 0; c < 2; ++c)
    {
        double v = 0.0;
        ebur128_true_peak (st, c, &v);
        worst = std::max (worst, v);
    }
    ebur128_destroy (&st);
    return 20.0 * std::log10 (worst);
}
} // namespace

// Whatever the shaping does to the loudness, with Auto Gain on the output is as loud as the
// input after the first 3 s, by libebur128's integrated loudness.
TEST (AutoGain, OutputAsLoudAsTheInput)
{
    struct Case
    {
        const char* name;
        std::function<void (pelmdsp::Params&)> set;
    };
    const Case cases[] = {
        { "attack +100", [] (pelmdsp::Params& p) { p.attack = 100.0f; } },
        { "attack -100", [] (pelmdsp::Params& p) { p.attack = -100.0f; } },
        { "sustain +100", [] (pelmdsp::Params& p) { p.sustain = 100.0f; } },
        { "sustain -100", [] (pelmdsp::Params& p) { p.sustain = -100.0f; } },
        { "bands",
          [] (pelmdsp::Params& p) {
              p.bands = true;
              p.bandAttack[0] = 100.0f;
              p.bandSustain[2] = -100.0f;
          } },
        { "clean",
          [] (pelmdsp::Params& p) {
              p.clean = true;
              p.attack = 100.0f;
              p.sustain = -60.0f;
          } },
        { "clip, output +9",
          [] (pelmdsp::Params& p) {
              p.attack = 100.0f;
              p.outDb = 9.0f;
          } },
        { "mix 50",
          [] (pelmdsp::Params& p) {
              p.attack = -100.0f;
              p.mix = 50.0f;
          } },
    };
    const auto input = groove (12.0);
    const auto from = (int) (3.0 * kFs);
    const auto inLoudness = loudness (input, from, input.size());
    for (const auto& c : cases)
    {
        pelmdsp::Params p;
        c.set (p);
        p.autoGain = true;
        const auto trim = p.outDb;
        const auto r = render (input, [&p] (int) { return p; });
        // the output gain stays a trim on top
        EXPECT_NEAR (loudness (r.out, from, r.out.size()) - trim, inLoudness, 0.5) << c.name;
    }
}

// On a steady groove the gain moves no more than half a decibel after the first 3 s, and no
// more than a tenth within any 400 ms: it never pumps.
TEST (AutoGain, SteadyOnASteadyGroove)
{
    pelmdsp::Params p;
    p.attack = 100.0f;
    p.sustain = -50.0f;
    p.autoGain = true;
    const auto r = render (groove (15.0), [&p] (int) { return p; });
    const auto first = (int) (3.0 * kFs / kBlock), window = (int) (0.4 * kFs / kBlock);
    const auto lo = *std::min_element (r.gainDb.begin() + first, r.gainDb.end());
    const auto hi = *std::max_element (r.gainDb.begin() + first, r.gainDb.end());
    EXPECT_LE (hi - lo, 0.5f);
    float worst = 0.0f;
    for (size_t i = (size_t) first; i + (size_t) window < r.gainDb.size(); ++i)
    {
        const auto a = std::minmax_element (r.gainDb.begin() + (long) i, r.gainDb.begin() + (long) (i + (size_t) window));
        worst = std::max (worst, *a.second - *a.first);
    }
    EXPECT_LE (worst, 0.1f);
    // and it did something: attack +100 is louder than the input
    EXPECT_LT (r.gainDb.back(), -0.5f);
}

// After a jump of attack from 0 to +100 % the short-term loudness is the input's again within 5 s.
TEST (AutoGain, FollowsAChangeWithinFiveSeconds)
{
    const auto input = groove (16.0);
    const auto jump = (int) (6.0 * kFs);
    const auto r = render (input, [jump] (int pos) {
        pelmdsp::Params p;
        p.attack = pos < jump ? 0.0f : 100.0f;
        p.autoGain = true;
        return p;
    });
    const auto at = jump + (int) (5.0 * kFs);
    const auto from = at - (int) (3.0 * kFs);
    EXPECT_NEAR (loudness (r.out, from, at, true), loudness (input, from, at, true), 0.5);
}

// In silence nothing moves: the gain holds where the groove left it, and comes back with it.
TEST (AutoGain, SilenceHoldsTheGain)
{
    auto input = groove (16.0);
    const auto quietFrom = (int) (6.0 * kFs), quietTo = (int) (12.0 * kFs);
    for (auto& c : input.ch)
        std::fill (c.begin() + quietFrom, c.begin() + quietTo, 0.0f);
    pelmdsp::Params p;
    p.attack = 100.0f;
    p.autoGain = true;
    const auto r = render (input, [&p] (int) { return p; });
    // the ramp under way when it went quiet ends within a hop
    const auto held = r.gainDb[(size_t) ((quietFrom + (int) (0.3 * kFs)) / kBlock)];
    for (int b = (quietFrom + (int) (0.3 * kFs)) / kBlock; b < quietTo / kBlock; ++b)
        ASSERT_EQ (r.gainDb[(size_t) b], held) << "block " << b;
    EXPECT_LT (held, -0.5f);
}

// A bad sample on one channel does not move the gain.
TEST (AutoGain, BadSampleDoesNotMoveIt)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        const auto input = groove (8.0);
        auto broken = input;
        broken.ch[1][(size_t) (4.0 * kFs) + 17] = bad;
        pelmdsp::Params p;
        p.attack = 100.0f;
        p.autoGain = true;
        const auto a = render (input, [&p] (int) { return p; });
        const auto b = render (broken, [&p] (int) { return p; });
        for (size_t i = 0; i < a.gainDb.size(); ++i)
            ASSERT_NEAR (a.gainDb[i], b.gainDb[i], 0.01f) << "block " << i;
    }
}

// Auto Gain into the ceiling, with the clip oversampled: libebur128's true peak stays at the
// ceiling.
TEST (AutoGain, IntoTheCeilingByTheFieldsMeter)
{
    for (const int os : { 1, 2, 3 })
    {
        pelmdsp::Params p;
        p.attack = 100.0f;
        p.outDb = 12.0f;
        p.oversampling = os;
        p.autoGain = true;
        p.ceiling = true;
        p.ceilingDb = -1.0f;
        auto hot = groove (6.0);
        for (auto& c : hot.ch)
            for (auto& v : c)
                v *= 4.0f;
        const auto r = render (hot, [&p] (int) { return p; });
        EXPECT_LE (truePeakDb (r.out, 0), -1.0) << "oversampling " << os;
    }
}

// Switched on and off while playing, the gain moves there and back without a step.
TEST (AutoGain, SwitchedWhilePlayingWithoutAStep)
{
    const auto input = groove (14.0);
    const int on = (int) (2.0 * kFs), off = (int) (9.0 * kFs);
    const auto r = render (input, [on, off] (int pos) {
        pelmdsp::Params p;
        p.attack = 100.0f;
        p.autoGain = pos >= on && pos < off;
        return p;
    });
    // blocks of 10 ms: the ramp over a hop of 100 ms moves a tenth of the way between hops
    float steepest = 0.0f;
    for (size_t b = 1; b < r.gainDb.size(); ++b)
        steepest = std::max (steepest, std::abs (r.gainDb[b] - r.gainDb[b - 1]));
    EXPECT_LE (steepest, 0.25f);
    EXPECT_LT (r.gainDb[(size_t) (off / kBlock) - 1], -1.0f);
    EXPECT_EQ (r.gainDb.back(), 0.0f);
}
