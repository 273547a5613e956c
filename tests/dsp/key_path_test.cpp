#include <gtest/gtest.h>

#include "dsp/Denormals.h"
#include "dsp/Engine.h"
#include "dsp/KeyPath.h"
#include "dsp/Kernels.h"
#include "dsp/Lookahead.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/SplitOut.h"

#include <cmath>
#include <limits>
#include <vector>

// The key path on its own: the key is its source through the filters in the path and nothing
// else, it is heard as late as the audio, Key Listen hears exactly it, and a bad state recovers.
namespace
{
namespace xo = pelmdsp::crossover;
using pelmdsp::KeyPath;
constexpr double kFs = 48000.0;
constexpr int kRun = pelmdsp::kMaxRun;
constexpr float kLow = 200.0f, kHigh = 3000.0f;

// The key path with a main split beside it, driven as the engine drives them.
struct Rig
{
    explicit Rig (bool avx2 = false) : splitTwo (pelmdsp::Kernels::choose (avx2).splitTwo)
    {
        key.prepare (kFs, pelmdsp::Lookahead::longestFor (kFs));
        main.setFollower (&key.network());
        main.prepare (kFs);
        main.setTargets (kLow, kHigh);
        bandWeight.jump (1.0f);
    }

    void take (const pelmdsp::Params& p, bool keyPresent, bool primed)
    {
        key.take (p, keyPresent, primed);
        main.jumpToTargets (true);
    }

    // One run of n samples of in (and of the key input from `from`) through read(), heard()
    // (delayed by `delay` through the lines, where given) and mixHeard(): io becomes what Key
    // Listen lets through.
    void play (const material::Stereo& in, const material::Stereo& keyIn, int from, int n, bool bandPath, bool partner,
               float* const* io, float* peak, int delay = -1)
    {
        const auto flags = key.flags();
        const float* x[2] = { in.ch[0].data() + from, in.ch[1].data() + from };
        for (int i = 0; i < n; ++i)
        {
            io[0][i] = x[0][i];
            io[1][i] = x[1][i];
            inMag[i] = std::max (std::abs (x[0][i]), std::abs (x[1][i]));
        }
        if (bandPath)
            main.take (x[0], x[1], 2, n, partner && flags.path);
        if (flags.path)
        {
            KeyPath::Run r {
                { x[0], x[1] }, inMag, { keyIn.ch[0].data() + from, keyIn.ch[1].data() + from }, n, bandPath,
                ! bandPath,     flags
            };
            key.read (r, main, splitTwo);
        }
        if (delay >= 0 && flags.path)
            key.delayHeard (n, delay, bandPath, ! bandPath, bandWeight);
        if (flags.listening)
        {
            key.heard (io, 2, n, flags, delay >= 0, bandPath, ! bandPath, main.band, bandWeight);
            key.mixHeard (io, 2, n, false, nullptr, peak);
        }
    }

    KeyPath key;
    pelmdsp::BandSplit main;
    pelmdsp::Glide bandWeight;
    xo::SplitTwo splitTwo;
    float inMag[kRun] {};
};

material::Stereo noise (int n, float level, uint32_t seed)
{
    material::Noise r;
    r.state = seed;
    material::Stereo s;
    for (auto& c : s.ch)
        for (int i = 0; i < n; ++i)
            c.push_back (level * r.next());
    return s;
}

using Out = SplitOut;

// What the key should be: its source (a bad sample as silence) through a high-pass and then a
// low-pass, each only where asked for.
struct ExpectedKey
{
    ExpectedKey (float hp, float lp)
    {
        if (hp > 0.0f)
            highPass.setCutoff (kFs, hp);
        if (lp > 0.0f)
            lowPass.setCutoff (kFs, lp);
        useHp = hp > 0.0f;
        useLp = lp > 0.0f;
        split.prepare (kFs);
        split.setCutoffs (kLow, kHigh);
    }

    // the next n samples of the source, filtered in place; the bands and the detectors' input
    void next (float* k0, float* k1, int n)
    {
        for (auto* k : { k0, k1 })
            for (int i = 0; i < n; ++i)
                k[i] = std::isfinite (k[i]) ? k[i] : 0.0f;
        if (useHp)
            highPass.processBoth (pelmdsp::keyfilter::Pass::high, k0, k1, n);
        if (useLp)
            lowPass.processBoth (pelmdsp::keyfilter::Pass::low, k0, k1, n);
        split.split (k0, k1, n, true, out.b, out.d);
    }

    pelmdsp::keyfilter::Section highPass, lowPass;
    bool useHp, useLp;
    xo::Network split;
    Out out;
};
} // namespace

// Taken at once, the key is its source (the main input, or the key input with a bad sample read
// as silence) through the filters asked for: in the whole path its magnitude and in the band
// path its split's detector inputs follow, whether the split runs alone or beside the main
// input's on either kernel; Key Listen hears the key (in band mode its bands' sum) bit for bit.
TEST (KeyPath, TheKeyIsItsSourceThroughTheFiltersInThePath)
{
    struct Case
    {
        const char* what;
        bool external;
        float hp, lp; // 0: out of the path
        bool bandPath, partner, avx2;
    };
    const Case cases[] = {
        { "high-pass", false, 300, 0, false, false, false },
        { "high-pass, bands", false, 300, 0, true, false, false },
        { "high-pass, bands beside the main split", false, 300, 0, true, true, false },
        { "high-pass, bands beside the main split, AVX2", false, 300, 0, true, true, true },
        { "low-pass", false, 0, 2000, false, false, false },
        { "both, bands beside the main split", false, 300, 2000, true, true, true },
        { "key input", true, 0, 0, false, false, false },
        { "key input and high-pass, bands beside the main split", true, 150, 0, true, true, true },
    };

    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    const auto main = material::drums (kFs, 0.25);
    auto keyIn = noise (main.size(), 0.5f, 7u);
    keyIn.ch[0][1000] = std::numeric_limits<float>::quiet_NaN();
    keyIn.ch[1][3001] = -std::numeric_limits<float>::infinity();

    for (const auto& c : cases)
    {
        Rig rig (c.avx2);
        pelmdsp::Params p;
        p.externalKey = c.external;
        p.keyHp = c.hp > 0.0f ? c.hp : 20.0f;
        p.keyLp = c.lp > 0.0f ? c.lp : 20000.0f;
        p.keyListen = true;
        rig.take (p, true, false);
        ASSERT_TRUE (rig.key.flags().path) << c.what;

        ExpectedKey expected (c.hp, c.lp);
        const auto& source = c.external ? keyIn : main;
        for (int pos = 0; pos + 100 <= 8000; pos += 100)
        {
            float io[2][kRun], peak[kRun];
            float* ptr[2] = { io[0], io[1] };
            rig.play (main, keyIn, pos, 100, c.bandPath, c.partner, ptr, peak);

            float k[2][100];
            for (int ch = 0; ch < 2; ++ch)
                std::copy (source.ch[ch].begin() + pos, source.ch[ch].begin() + pos + 100, k[ch]);
            expected.next (k[0], k[1], 100);

            for (int i = 0; i < 100; ++i)
            {
                const auto where = testing::Message() << c.what << ", at " << pos + i;
                if (c.bandPath)
                    for (int b = 0; b < 3; ++b)
                        ASSERT_EQ (rig.key.bandInput (b)[i], expected.out.detect[b][i]) << where << ", band " << b;
                else
                    ASSERT_EQ (rig.key.magnitude()[i], std::max (std::abs (k[0][i]), std::abs (k[1][i]))) << where;

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto& e = expected.out.bands;
                    const auto heard = c.bandPath ? e[0][ch][i] + e[1][ch][i] + e[2][ch][i] : k[ch][i];
                    ASSERT_EQ (io[ch][i], heard) << where << ", channel " << ch;
                }
            }
        }
    }
}

// Through its lines the key is heard exactly as late as the audio: the key heard without them,
// delayed by the same samples, silence before, in either path.
TEST (KeyPath, TheKeyHeardIsDelayedAsTheAudio)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    const auto main = material::drums (kFs, 0.25);
    const auto keyIn = noise (main.size(), 0.5f, 11u);
    constexpr int kEnd = 4000;

    for (const bool bandPath : { false, true })
        for (const int delay : { 1, 96, pelmdsp::Lookahead::longestFor (kFs) })
        {
            pelmdsp::Params p;
            p.externalKey = true;
            p.keyHp = 250;
            p.keyListen = true;
            Rig late, now;
            late.take (p, true, false);
            now.take (p, true, false);

            std::vector<float> heard[2], heardLate[2];
            for (int pos = 0; pos < kEnd; pos += 64)
            {
                float io[2][kRun], peak[kRun];
                float* ptr[2] = { io[0], io[1] };
                now.play (main, keyIn, pos, 64, bandPath, true, ptr, peak);
                for (int ch = 0; ch < 2; ++ch)
                    heard[ch].insert (heard[ch].end(), io[ch], io[ch] + 64);
                late.play (main, keyIn, pos, 64, bandPath, true, ptr, peak, delay);
                for (int ch = 0; ch < 2; ++ch)
                    heardLate[ch].insert (heardLate[ch].end(), io[ch], io[ch] + 64);
            }

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kEnd; ++i)
                    ASSERT_EQ (heardLate[ch][(size_t) i], i >= delay ? heard[ch][(size_t) (i - delay)] : 0.0f)
                        << "bands " << bandPath << ", delay " << delay << ", channel " << ch << " at " << i;
        }
}

// Key Listen fully on gives the key heard bit for bit, with its peaks; a full bypass, or a bypass
// glide that has got there, leaves the output (and a full bypass the peaks) as it was.
TEST (KeyPath, ListenGivesTheKeyAndABypassLeavesTheOutput)
{
    struct Case
    {
        const char* what;
        bool bypassed;
        float bypassWeight;
        bool isKey;
    };
    const Case cases[] = { { "listening", false, -1.0f, true },
                           { "bypassed", true, -1.0f, false },
                           { "bypass glide at its end", false, 1.0f, false } };

    const auto main = material::drums (kFs, 0.25);
    const auto keyIn = noise (main.size(), 0.5f, 5u);
    pelmdsp::Params p;
    p.externalKey = true;
    p.keyListen = true;
    Rig rig;
    rig.take (p, true, false);
    float io[2][kRun], peak[kRun];
    float* ptr[2] = { io[0], io[1] };
    // the key heard is then the key input itself
    rig.play (main, keyIn, 0, 200, false, false, ptr, peak);
    const auto* k = keyIn.ch[0].data() + 200;

    for (const auto& c : cases)
    {
        auto key = rig.key;
        auto out = main;
        float* o[2] = { out.ch[0].data() + 200, out.ch[1].data() + 200 };
        const std::vector<float> bypass (kRun, c.bypassWeight);
        std::vector<float> peaks (kRun, -1.0f);
        // the run's own key heard, then the mix
        pelmdsp::Glide whole;
        key.read ({ { o[0], o[1] }, rig.inMag, { k, keyIn.ch[1].data() + 200 }, 100, false, true, key.flags() },
                  rig.main, rig.splitTwo);
        key.heard (o, 2, 100, key.flags(), false, false, true, rig.main.band, whole);
        key.mixHeard (o, 2, 100, c.bypassed, c.bypassWeight < 0.0f ? nullptr : bypass.data(), peaks.data());

        for (int i = 0; i < 100; ++i)
        {
            float expectedPeak = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto e = c.isKey ? keyIn.ch[ch][(size_t) (200 + i)] : main.ch[ch][(size_t) (200 + i)];
                ASSERT_EQ (o[ch][i], e) << c.what << ", channel " << ch << " at " << i;
                expectedPeak = std::max (expectedPeak, std::abs (e));
            }
            ASSERT_EQ (peaks[(size_t) i], c.bypassed ? -1.0f : expectedPeak) << c.what << " at " << i;
        }
    }
}

// A finite input far beyond full scale can overflow the key's filters: after recover() the key
// is that of filters started from rest at the next run, in either path.
TEST (KeyPath, RecoverStartsAnOverflowedKeyFromRest)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    constexpr int kAt = 1024, kEnd = 3000;
    auto main = material::drums (kFs, 0.25);
    for (int i = kAt - 256; i < kAt; ++i)
        for (auto& ch : main.ch)
            ch[(size_t) i] = 3.0e38f;

    for (const bool bandPath : { false, true })
    {
        pelmdsp::Params p;
        p.keyHp = 300;
        p.keyLp = 5000;
        p.keyListen = true;
        Rig rig;
        rig.take (p, false, false);
        ExpectedKey expected (300, 5000);
        bool wentBad = false;

        for (int pos = 0; pos < kEnd; pos += 64)
        {
            float io[2][kRun], peak[kRun];
            float* ptr[2] = { io[0], io[1] };
            rig.play (main, main, pos, 64, bandPath, false, ptr, peak);
            if (pos < kAt)
            {
                wentBad = wentBad || ! std::isfinite (io[0][63]);
                if (pos + 64 == kAt)
                {
                    ASSERT_TRUE (wentBad) << "bands " << bandPath;
                    rig.key.recover();
                }
                continue;
            }

            float k[2][64];
            for (int ch = 0; ch < 2; ++ch)
                std::copy (main.ch[ch].begin() + pos, main.ch[ch].begin() + pos + 64, k[ch]);
            expected.next (k[0], k[1], 64);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 64; ++i)
                {
                    const auto& e = expected.out.bands;
                    ASSERT_EQ (io[ch][i], bandPath ? e[0][ch][i] + e[1][ch][i] + e[2][ch][i] : k[ch][i])
                        << "bands " << bandPath << ", channel " << ch << " at " << pos + i;
                }
        }
    }
}

// What a block does with the key, as soon as the settings are taken and once their fades are
// over: its own path only for a key input that is there or a filter inside its end stops (the
// low-pass's falls to 0.45 of the rate), a key gone jumps rather than fades.
TEST (KeyPath, FlagsFollowTheSettingsTaken)
{
    using Flags = KeyPath::Flags;
    struct Case
    {
        const char* what;
        double fs;
        bool fromExternal;      // the settings before (taken at once)
        pelmdsp::Params params; // then taken, primed or not
        bool keyPresent, primed;
        Flags now, after;
    };
    const auto with = [] (auto change) {
        pelmdsp::Params p;
        change (p);
        return p;
    };
    const auto external = with ([] (auto& p) { p.externalKey = true; });
    const auto highPass = with ([] (auto& p) { p.keyHp = 300; });
    const auto lowPass = with ([] (auto& p) { p.keyLp = 15000; });
    const auto listen = with ([] (auto& p) { p.keyListen = true; });
    const Flags none {}, own { true, false, false, false, false };
    const Case cases[] = {
        { "defaults", kFs, false, {}, true, false, none, none },
        { "high-pass", kFs, false, highPass, false, false, own, own },
        { "low-pass", kFs, false, lowPass, false, false, own, own },
        { "low-pass past 0.45 of the rate", 32000.0, false, lowPass, false, false, none, none },
        { "key input",
          kFs,
          false,
          external,
          true,
          false,
          { true, true, false, false, false },
          { true, true, false, false, false } },
        { "key input asked for, none given", kFs, false, external, false, false, none, none },
        { "listen", kFs, false, listen, false, false, { false, false, true, false, false }, { false, false, true, false, false } },
        { "high-pass, playing", kFs, false, highPass, false, true, { true, false, false, true, false }, own },
        { "key input, playing",
          kFs,
          false,
          external,
          true,
          true,
          { true, true, false, true, true },
          { true, true, false, false, false } },
        { "key input gone, playing", kFs, true, external, false, true, { true, false, false, true, false }, none },
        { "listen, playing",
          kFs,
          false,
          listen,
          false,
          true,
          { false, false, true, false, false },
          { false, false, true, false, false } },
    };

    const auto main = material::drums (kFs, 0.25);
    const auto keyIn = noise (main.size(), 0.5f, 3u);
    const auto text = [] (const Flags& f) {
        return testing::Message() << "path " << f.path << ", external " << f.external << ", listening " << f.listening
                                  << ", fading " << f.fading << ", source fading " << f.sourceFading;
    };

    for (const auto& c : cases)
    {
        KeyPath key;
        key.prepare (c.fs, 0);
        pelmdsp::BandSplit split;
        pelmdsp::Params before;
        before.externalKey = c.fromExternal;
        key.take (before, c.fromExternal, false);
        key.take (c.params, c.keyPresent, c.primed);
        EXPECT_EQ (text (key.flags()).GetString(), text (c.now).GetString()) << c.what;

        // more than the fades' 20 ms
        float inMag[kRun] {}, io[2][kRun], peak[kRun];
        float* ptr[2] = { io[0], io[1] };
        for (int pos = 0; pos < 2000; pos += 100)
        {
            const auto f = key.flags();
            std::copy (main.ch[0].begin() + pos, main.ch[0].begin() + pos + 100, io[0]);
            std::copy (main.ch[1].begin() + pos, main.ch[1].begin() + pos + 100, io[1]);
            if (f.path)
                key.read ({ { main.ch[0].data() + pos, main.ch[1].data() + pos },
                            inMag,
                            { keyIn.ch[0].data() + pos, keyIn.ch[1].data() + pos },
                            100,
                            false,
                            true,
                            f },
                          split, pelmdsp::Kernels::choose (false).splitTwo);
            if (f.listening)
            {
                pelmdsp::Glide whole;
                key.heard (ptr, 2, 100, f, false, false, true, split.band, whole);
                key.mixHeard (ptr, 2, 100, false, nullptr, peak);
            }
        }
        EXPECT_EQ (text (key.flags()).GetString(), text (c.after).GetString()) << c.what << ", after the fades";
    }
}
