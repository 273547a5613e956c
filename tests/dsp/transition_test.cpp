#include <gtest/gtest.h>

#include "dsp/Engine.h"
#include "tests/dsp/Material.h"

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

// FNV-1a over the bits of every output sample and of the detectors' final gains.
uint64_t fingerprint (const material::Stereo& s, const pelmdsp::Engine& e, bool bandMode)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h] (float v) {
        uint32_t u;
        std::memcpy (&u, &v, 4);
        for (int k = 0; k < 4; ++k)
        {
            h ^= (u >> (8 * k)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    };
    for (const auto& c : s.ch)
        for (auto v : c)
            add (v);
    for (int b = 0; b < 3; ++b)
        add ((b == 0 && ! bandMode ? e.wholeDetector() : e.bandDetector (b)).gainDb);
    return h;
}

pelmdsp::Params withBands (pelmdsp::Params p)
{
    p.bands = true;
    const float amounts[2][3] = { { 50, -40, 70 }, { -30, 60, -50 } };
    for (int b = 0; b < pelmdsp::kNumBands; ++b)
    {
        p.bandAttack[b] = amounts[0][b];
        p.bandSustain[b] = amounts[1][b];
    }
    return p;
}
} // namespace

// Fixed settings from prepare on must give the engine's output bit for bit as it was before the
// settings could glide: any fade that leaks into steady operation changes these fingerprints.
// The NEON path rounds a few cases differently in the last bits from SSE2 and the scalar
// fallback (it did before the glides too), and has its own fingerprints for those.
TEST (Transitions, ConstantSettingsKeepTheirOutput)
{
    struct Case
    {
        const char* name;
        std::function<pelmdsp::Params()> make;
        int channels;
        uint64_t expected, onNeon = 0;
    };

    const Case cases[] = {
        { "single", [] { pelmdsp::Params p; p.attack = 60; p.sustain = -40; return p; }, 2, 0x35ff56dfd7d44ba3, 0xe2917bc9908e9243 },
        { "single mono, mix 70, -3 dB, no clip", [] { pelmdsp::Params p; p.attack = -80; p.sustain = 90; p.speed = 20;
                                                     p.mix = 70; p.outDb = -3; p.clip = false; return p; }, 1, 0x62b200ab7e724cf3 },
        { "single +9 dB", [] { pelmdsp::Params p; p.attack = 100; p.outDb = 9; return p; }, 2, 0x0d8d1d3bf940e199 },
        { "bands", [] { return withBands ({}); }, 2, 0xbda838a3f8ef03c0, 0x7223ed576b4e7379 },
        { "bands mono, 90 / 6000 Hz, mix 40", [] { auto p = withBands ({}); p.xLow = 90; p.xHigh = 6000; p.mix = 40; p.speed = 80; return p; }, 1, 0x010b3a0354610714 },
        { "bands, crossovers crossed", [] { auto p = withBands ({}); p.xLow = 1000; p.xHigh = 1000; p.clip = false; return p; }, 2, 0x9d48b3421bb020d2 },
        { "bypass", [] { pelmdsp::Params p; p.bypass = true; p.attack = 100; return p; }, 2, 0x1483b7ed8afdd190 },
    };

    const auto input = material::drums (kRate, 0.5);
    const int blocks[] = { 512, 37, 1, 256, 1000, 3 };

    for (const auto& c : cases)
    {
        pelmdsp::Engine e;
        e.prepare (kRate, 1024);
        auto s = input;
        const auto p = c.make();

        int pos = 0;
        for (size_t k = 0; pos < s.size(); ++k)
        {
            const auto n = std::min (blocks[k % std::size (blocks)], s.size() - pos);
            float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
            e.process (ch, c.channels, n, p);
            pos += n;
        }

        const auto h = fingerprint (s, e, p.bands);
#if PELM_SIMD_NEON
        const auto expected = c.onNeon != 0 ? c.onNeon : c.expected;
#else
        const auto expected = c.expected;
#endif
        EXPECT_EQ (h, expected) << c.name << std::hex << ": " << h;
    }
}

namespace
{
// One change made at a block start in the middle of a steady 220 Hz tone.
struct Change
{
    const char* name;
    std::function<void (pelmdsp::Params&)> from, to;
    float amplitude = 0.5f;
};

// The largest second difference near the change, relative to the largest of the steady tone
// before and after it: 1 when the change is inaudible as a click.
float spikeRatio (const Change& change, bool forward, int blockSize, int numChannels)
{
    const auto at = (int) (0.3 * kRate) + 17; // not on any block size's grid
    const auto after = (int) (0.08 * kRate);  // fades and their settling
    // the tone's own, over more than the 50 ms in which 220 Hz meets the sample grid again
    const auto steady = (int) (0.06 * kRate);
    const auto total = at + after + steady;

    material::Stereo s;
    for (int c = 0; c < 2; ++c)
    {
        s.ch[c].resize ((size_t) total);
        for (int i = 0; i < total; ++i)
            s.ch[c][(size_t) i] = change.amplitude * (float) std::sin (2.0 * kPi * 220.0 * i / kRate + 0.7 * c);
    }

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
        if (changedAt < 0 && pos >= at)
            changedAt = pos;
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, numChannels, n, changedAt < 0 ? a : b);
        pos += n;
    }

    float own = 0.0f, near = 0.0f;
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& y = s.ch[c];
        const auto d2 = [&y] (int i) { return std::abs (y[(size_t) i + 1] - 2.0f * y[(size_t) i] + y[(size_t) i - 1]); };
        for (int i = changedAt - steady; i < changedAt - 1; ++i)
            own = std::max (own, d2 (i));
        for (int i = total - steady; i < total - 1; ++i)
            own = std::max (own, d2 (i));
        for (int i = changedAt - 1; i < total - steady; ++i)
            near = std::max (near, d2 (i));
    }
    return near / own;
}
} // namespace

// Every setting changed in mid-stream, both ways, at block sizes from one sample to a host's,
// mono and stereo: no change may leave a click, that is a second difference above three times
// the tone's own.
TEST (Transitions, ChangesDoNotClick)
{
    constexpr float kLimit = 3.0f;

    const auto bands = [] (pelmdsp::Params& p) { p = withBands (p); };
    const Change changes[] = {
        { "output 0 / -24 dB", [] (auto& p) { p.outDb = 0; }, [] (auto& p) { p.outDb = -24; } },
        { "output -24 / +12 dB", [] (auto& p) { p.outDb = -24; }, [] (auto& p) { p.outDb = 12; }, 0.15f },
        { "mix 100 / 0", [] (auto& p) { p.mix = 100; }, [] (auto& p) { p.mix = 0; } },
        { "bypass off / on", [] (auto& p) { p.bypass = false; p.attack = 100; p.outDb = 6; },
                             [] (auto& p) { p.bypass = true; p.attack = 100; p.outDb = 6; } },
        { "bypass off / on, bands", [&] (auto& p) { bands (p); p.outDb = -6; },
                                    [&] (auto& p) { bands (p); p.outDb = -6; p.bypass = true; } },
        { "bands off / on", [] (auto&) {}, bands },
        { "bands off / on, mix 50, no clip", [] (auto& p) { p.mix = 50; p.clip = false; },
                                             [&] (auto& p) { bands (p); p.mix = 50; p.clip = false; } },
        { "low / mid 200 / 900 Hz", [&] (auto& p) { bands (p); p.xLow = 200; }, [&] (auto& p) { bands (p); p.xLow = 900; } },
        { "low / mid 40 / 1000 Hz", [&] (auto& p) { bands (p); p.xLow = 40; }, [&] (auto& p) { bands (p); p.xLow = 1000; } },
        { "mid / high 1000 / 12000 Hz", [&] (auto& p) { bands (p); p.xHigh = 1000; }, [&] (auto& p) { bands (p); p.xHigh = 12000; } },
        { "clip on / off, hot", [] (auto& p) { p.clip = true; p.outDb = 3; }, [] (auto& p) { p.clip = false; p.outDb = 3; }, 0.9f },
        { "attack 0 / 100", [] (auto& p) { p.attack = 0; }, [] (auto& p) { p.attack = 100; } },
        { "sustain -100 / 100", [] (auto& p) { p.sustain = -100; }, [] (auto& p) { p.sustain = 100; } },
        { "speed 0 / 100", [] (auto& p) { p.speed = 0; }, [] (auto& p) { p.speed = 100; } },
    };

    for (const auto& change : changes)
    {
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
    const auto input = s;

    pelmdsp::Engine e;
    e.prepare (kRate, 512);
    pelmdsp::Params p;
    p.bypass = true;

    for (int pos = 0, k = 0; pos < s.size(); pos += 300, ++k)
    {
        // something else changes every block: band mode, crossovers, mix, gain, clip, amounts
        p.bands = k % 4 >= 2;
        p.xLow = k % 3 == 0 ? 200.0f : 700.0f;
        p.mix = k % 2 == 0 ? 100.0f : 30.0f;
        p.outDb = k % 5 == 0 ? -12.0f : 6.0f;
        p.clip = k % 3 != 1;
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
    const auto switchAt = (int) (0.4 * kRate), total = (int) (0.8 * kRate);

    for (const bool toBands : { true, false })
    {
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
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < kBlock; ++i)
                        x[c][(size_t) i] = 0.5f * (float) std::sin (2.0 * kPi * 220.0 * (pos + i) / kRate + c);
                float* ch[2] = { x[0].data(), x[1].data() };
                e.process (ch, 2, kBlock, switched && pos < switchAt ? before : after);

                if (pos >= switchAt)
                    for (int b = 0; b < (toBands ? 3 : 1); ++b)
                    {
                        auto& worst = switched ? switchedWorst : steadyWorst;
                        worst = std::max (worst, std::abs ((toBands ? e.bandDetector (b) : e.wholeDetector()).gainDb));
                    }
            }
        }

        std::printf ("  to %s: steady %.2f dB, after the switch %.2f dB\n", toBands ? "bands " : "single",
                     (double) steadyWorst, (double) switchedWorst);
        EXPECT_LE (switchedWorst, steadyWorst + kMarginDb) << (toBands ? "to bands" : "to single");
    }
}
