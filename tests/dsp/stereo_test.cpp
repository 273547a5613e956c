#include <gtest/gtest.h>

#include "dsp/Engine.h"
#include "dsp/Stereo.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/Reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// The stereo modes: what each promises of the channels, over rates, block sizes and the settings
// that run beside them (bands, Clean, lookahead, the key, the clip oversampled).
namespace
{
const double kRates[] = { 8000.0, 44100.0, 96000.0, 384000.0 };
const int kBlocks[] = { 512, 37, 1 };

struct Setting
{
    const char* name;
    std::function<void (pelmdsp::Params&)> apply;
};

const Setting kSettings[] = {
    { "plain", [] (auto&) {} },
    { "bands",
      [] (auto& p) {
          p.bands = true;
          p.bandAttack[0] = 80;
          p.bandSustain[1] = -60;
          p.bandAttack[2] = -70;
          p.bandSustain[2] = 50;
      } },
    { "clean", [] (auto& p) { p.clean = true; } },
    { "lookahead 2 ms, 4x",
      [] (auto& p) {
          p.lookaheadMs = 2;
          p.oversampling = 2;
      } },
    { "key filter, bands, delta",
      [] (auto& p) {
          p.keyHp = 150;
          p.bands = true;
          p.bandAttack[1] = 90;
          p.delta = true;
      } },
};

const char* const kModeName[] = { "linked", "unlinked", "mid/side" };

pelmdsp::Params shaping (int mode)
{
    pelmdsp::Params p;
    p.attack = 80;
    p.sustain = -50;
    p.stereo = mode;
    p.side = -40;
    return p;
}

// A block at a time, the block sizes taking turns; the key, where given, beside it.
void render (material::Stereo& s, int channels, const pelmdsp::Params& p, double rate, int block,
             const material::Stereo* key = nullptr)
{
    pelmdsp::Engine e;
    e.prepare (rate, block);
    for (int pos = 0; pos < s.size();)
    {
        const auto n = std::min (block, s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        const float* keyCh[2] = { key != nullptr ? key->ch[0].data() + pos : nullptr,
                                  key != nullptr ? key->ch[1].data() + pos : nullptr };
        e.process (ch, channels, n, p, nullptr, { keyCh, key != nullptr ? 2 : 0 });
        pos += n;
    }
}

material::Stereo shortDrums (double rate)
{
    auto s = material::drums (rate, 0.5);
    for (auto& c : s.ch)
        c.resize (std::min (c.size(), (size_t) (1.2 * rate)));
    return s;
}

// The drum groove fixture: 16-bit stereo little-endian PCM at 44.1 kHz (fixtures/README.md).
material::Stereo groove()
{
    material::Stereo s;
    auto* f = std::fopen (PELM_DSP_FIXTURES "/groove.s16", "rb");
    if (f == nullptr)
        return s;
    unsigned char frame[4];
    while (std::fread (frame, 1, 4, f) == 4)
        for (int c = 0; c < 2; ++c)
        {
            const auto v = (int16_t) (uint16_t) (frame[2 * c] | (frame[2 * c + 1] << 8));
            s.ch[c].push_back ((float) v / 32768.0f);
        }
    std::fclose (f);
    return s;
}
} // namespace

// A centred source stays centred in every mode: both channels come out the same, bit for bit.
TEST (Stereo, CentredSourceStaysCentredInEveryMode)
{
    for (const auto rate : kRates)
        for (const auto& setting : kSettings)
            for (int mode = 0; mode < 3; ++mode)
                for (const auto block : { 512, 37 })
                {
                    auto s = shortDrums (rate);
                    s.ch[1] = s.ch[0];
                    auto key = s;
                    auto p = shaping (mode);
                    setting.apply (p);
                    render (s, 2, p, rate, block, &key);
                    for (int i = 0; i < s.size(); ++i)
                        ASSERT_EQ (s.ch[0][(size_t) i], s.ch[1][(size_t) i])
                            << kModeName[mode] << ", " << setting.name << ", " << rate << " Hz, block " << block
                            << ", at " << i;
                }
}

// Unlinked, a hit on the left only: the right channel is what it would be on its own, bit for bit.
TEST (Stereo, UnlinkedChannelIsWhatItWouldBeAlone)
{
    for (const auto rate : kRates)
        for (const auto& setting : kSettings)
        {
            if (std::string (setting.name).find ("key") != std::string::npos)
                continue; // a key is shared: see KeyIsOneTriggerForBothChannels
            for (const auto block : kBlocks)
            {
                auto s = shortDrums (rate);
                // the right: quiet hats of its own; the left: the hits
                material::Noise noise;
                for (auto& v : s.ch[1])
                    v = 0.05f * noise.next();
                auto alone = s;
                std::swap (alone.ch[0], alone.ch[1]);

                auto p = shaping (pelmdsp::Stereo::unlinked);
                setting.apply (p);
                render (s, 2, p, rate, block);
                render (alone, 1, p, rate, block);
                for (int i = 0; i < s.size(); ++i)
                    ASSERT_EQ (s.ch[1][(size_t) i], alone.ch[0][(size_t) i])
                        << setting.name << ", " << rate << " Hz, block " << block << ", at " << i;
            }
        }
}

// What the design gives with every amount at 0 and the clip off: the input, or in band mode the
// input through the bands' sum (their all-pass turn).
material::Stereo unshaped (material::Stereo s, pelmdsp::Params p, double rate, int block)
{
    p.stereo = pelmdsp::Stereo::linked;
    p.attack = p.sustain = 0;
    for (int b = 0; b < 3; ++b)
        p.bandAttack[b] = p.bandSustain[b] = 0;
    p.clip = false;
    p.delta = false;
    render (s, 2, p, rate, block);
    return s;
}

// Mid/Side with every amount at 0 and the clip off passes what the design passes then (the input,
// late by the latency; in band mode through the bands' sum), within 1e-7 of each sample's larger
// channel, whatever runs beside.
TEST (Stereo, MidSideAtZeroAmountsIsTheInput)
{
    int differing = 0;
    for (const auto rate : kRates)
        for (const auto& setting : kSettings)
            for (const auto block : kBlocks)
            {
                auto s = shortDrums (rate);
                for (int i = 0; i < s.size(); ++i)
                    s.ch[1][(size_t) i] = 0.6f * s.ch[1][(size_t) i] - 0.3f * s.ch[0][(size_t) i];
                auto p = shaping (pelmdsp::Stereo::midSide);
                setting.apply (p);
                p.attack = p.sustain = 0;
                for (int b = 0; b < 3; ++b)
                    p.bandAttack[b] = p.bandSustain[b] = 0;
                p.clip = false;
                p.delta = false;
                const auto input = unshaped (s, p, rate, block);
                render (s, 2, p, rate, block);
                for (int i = 0; i < s.size(); ++i)
                {
                    const auto scale = std::max (std::abs (input.ch[0][(size_t) i]), std::abs (input.ch[1][(size_t) i]));
                    for (int c = 0; c < 2; ++c)
                    {
                        ASSERT_LE (std::abs (s.ch[c][(size_t) i] - input.ch[c][(size_t) i]), 1.0e-7f * scale)
                            << setting.name << ", " << rate << " Hz, block " << block << ", channel " << c << " at "
                            << i;
                        differing += s.ch[c][(size_t) i] != input.ch[c][(size_t) i] ? 1 : 0;
                    }
                }
            }
    std::printf ("  samples that differ from the design's at zero amounts: %d\n", differing);
}

// Mid/Side, Side 0 %, clip off, on real drums: the side comes out as it went in (within 1e-6 of
// the input's peak; in band mode as the bands' sum gives it) while the mid's attack is turned
// fully up or down.
TEST (Stereo, MidSideLeavesTheSideAloneAtSideZero)
{
    const auto drums = groove();
    ASSERT_GT (drums.size(), 0) << "no fixture at " PELM_DSP_FIXTURES "/groove.s16";

    float peak = 0.0f;
    for (const auto& c : drums.ch)
        for (auto v : c)
            peak = std::max (peak, std::abs (v));

    for (const float attack : { 100.0f, -100.0f })
        for (const auto& setting : kSettings)
            for (const auto block : { 512, 37 })
            {
                auto s = drums;
                auto p = shaping (pelmdsp::Stereo::midSide);
                setting.apply (p);
                p.attack = attack;
                p.sustain = 60;
                p.side = 0;
                p.clip = false;
                p.delta = false;
                const auto reference = unshaped (s, p, 44100.0, block);
                render (s, 2, p, 44100.0, block);

                float worst = 0.0f, sideMoved = 0.0f;
                for (int i = 0; i < s.size(); ++i)
                {
                    const auto in = (double) reference.ch[0][(size_t) i] - reference.ch[1][(size_t) i];
                    const auto out = (double) s.ch[0][(size_t) i] - s.ch[1][(size_t) i];
                    worst = std::max (worst, (float) std::abs (out - in));
                    sideMoved = std::max (sideMoved, std::abs (s.ch[0][(size_t) i] - drums.ch[0][(size_t) i]));
                }
                EXPECT_LE (worst, 1.0e-6f * peak) << setting.name << ", attack " << attack << ", block " << block;
                // and the mid was shaped
                EXPECT_GT (sideMoved, 0.01f * peak) << setting.name << ", attack " << attack;
                std::printf ("  %-26s attack %+4.0f block %3d: side off by %.2g of the peak\n", setting.name,
                             (double) attack, block, (double) (worst / peak));
            }
}

// On a mono bus the mode changes nothing.
TEST (Stereo, MonoBusIgnoresTheMode)
{
    for (const auto& setting : kSettings)
    {
        auto linked = shortDrums (48000.0);
        auto other = linked;
        for (int mode = 1; mode < 3; ++mode)
        {
            auto p = shaping (pelmdsp::Stereo::linked);
            setting.apply (p);
            auto q = p;
            q.stereo = mode;
            auto a = linked, b = other;
            render (a, 1, p, 48000.0, 37);
            render (b, 1, q, 48000.0, 37);
            EXPECT_EQ (a.ch[0], b.ch[0]) << setting.name << ", " << kModeName[mode];
        }
    }
}

// Whatever the mode, the detectors read the key as one trigger: unlinked with a key, both channels
// take the shared detection's gains, and so the linked output; in mid/side the side takes its
// share of the same.
TEST (Stereo, KeyIsOneTriggerForBothChannels)
{
    auto key = shortDrums (48000.0);
    material::Stereo s;
    material::Noise noise;
    for (auto& c : s.ch)
        for (int i = 0; i < key.size(); ++i)
            c.push_back (0.3f * noise.next());

    for (const bool bands : { false, true })
    {
        auto p = shaping (pelmdsp::Stereo::linked);
        p.externalKey = true;
        p.bands = bands;
        p.bandAttack[0] = p.bandAttack[1] = p.bandAttack[2] = 80;
        auto q = p;
        q.stereo = pelmdsp::Stereo::unlinked;
        auto a = s, b = s;
        render (a, 2, p, 48000.0, 64, &key);
        render (b, 2, q, 48000.0, 64, &key);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < s.size(); ++i)
                ASSERT_NEAR (a.ch[c][(size_t) i], b.ch[c][(size_t) i], 1.0e-6f) << "bands " << bands << " at " << i;
    }
}

// A NaN on one channel: unlinked, the other channel goes on as before, bit for bit; mid/side, it
// stays finite.
TEST (Stereo, BadSampleStaysInItsChannel)
{
    for (int mode = 1; mode < 3; ++mode)
        for (const auto& setting : kSettings)
        {
            auto clean = shortDrums (48000.0);
            auto bad = clean;
            bad.ch[0][1000] = std::numeric_limits<float>::quiet_NaN();
            bad.ch[0][3000] = std::numeric_limits<float>::infinity();
            auto p = shaping (mode);
            setting.apply (p);
            render (clean, 2, p, 48000.0, 64);
            render (bad, 2, p, 48000.0, 64);
            for (int i = 0; i < bad.size(); ++i)
            {
                ASSERT_TRUE (std::isfinite (bad.ch[1][(size_t) i]))
                    << kModeName[mode] << ", " << setting.name << " at " << i;
                // a key is shared: the bad sample reaches the other channel's detection as linked
                if (mode == pelmdsp::Stereo::unlinked && std::string (setting.name).find ("key") == std::string::npos)
                    ASSERT_EQ (bad.ch[1][(size_t) i], clean.ch[1][(size_t) i]) << setting.name << " at " << i;
            }
        }
}

// The pair's shaping, through the AVX2 kernels and the baseline: the same bits.
TEST (Stereo, Avx2AndBaselineGiveTheSameBits)
{
    for (int mode = 1; mode < 3; ++mode)
        for (const auto& setting : kSettings)
        {
            material::Stereo out[2];
            for (int k = 0; k < 2; ++k)
            {
                out[k] = shortDrums (48000.0);
                auto p = shaping (mode);
                setting.apply (p);
                pelmdsp::Engine e;
                e.useAvx2 (k == 0);
                e.prepare (48000.0, 512);
                for (int pos = 0; pos < out[k].size(); pos += 512)
                {
                    float* ch[2] = { out[k].ch[0].data() + pos, out[k].ch[1].data() + pos };
                    e.process (ch, 2, std::min (512, out[k].size() - pos), p);
                }
            }
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (out[0].ch[c], out[1].ch[c]) << kModeName[mode] << ", " << setting.name;
        }
}

namespace
{
struct Slots : pelmdsp::SlotSink
{
    void pushSlot (const pelmdsp::Slot& s) noexcept override { slots.push_back (s); }
    std::vector<pelmdsp::Slot> slots;
};
} // namespace

// The display's slots carry both channels' gains, or the mid's and the side's, and say which;
// linked they carry one.
TEST (Stereo, DisplayGetsEachChannelsGains)
{
    for (int mode = 0; mode < 3; ++mode)
        for (const bool bands : { false, true })
        {
            auto s = shortDrums (48000.0);
            for (auto& v : s.ch[1])
                v *= 0.05f;
            auto p = shaping (mode);
            p.bands = bands;
            p.bandAttack[0] = p.bandAttack[1] = p.bandAttack[2] = 80;
            Slots sink;
            pelmdsp::Engine e;
            e.prepare (48000.0, 256);
            for (int pos = 0; pos < s.size(); pos += 256)
            {
                float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
                e.process (ch, 2, std::min (256, s.size() - pos), p, &sink);
            }

            ASSERT_FALSE (sink.slots.empty());
            float differs = 0.0f, second = 0.0f;
            for (const auto& slot : sink.slots)
            {
                EXPECT_EQ (slot.pair, mode) << kModeName[mode];
                for (int b = 0; b < 3; ++b)
                {
                    differs = std::max (differs, std::abs (slot.secondMax[b] - slot.gainMax[b]));
                    second = std::max (second, std::max (slot.secondMax[b], -slot.secondMin[b]));
                }
            }
            if (mode == pelmdsp::Stereo::linked)
                EXPECT_EQ (second, 0.0f) << "bands " << bands;
            else
                EXPECT_GT (differs, 0.5f) << kModeName[mode] << ", bands " << bands;
        }
}

// The engine against the plain per-sample model in every mode, over rates and block sizes: output
// samples within 1e-6 on full-scale drums.
TEST (Stereo, FollowsTheReferenceInEveryMode)
{
    for (const auto rate : kRates)
        for (int mode = 0; mode < 3; ++mode)
            for (const bool bands : { false, true })
                for (const auto block : { 512, 37 })
                {
                    auto input = shortDrums (rate);
                    for (int i = 0; i < input.size(); ++i)
                        input.ch[1][(size_t) i] = 0.7f * input.ch[1][(size_t) i] - 0.2f * input.ch[0][(size_t) i];
                    auto p = shaping (mode);
                    p.bands = bands;
                    p.bandAttack[0] = 70;
                    p.bandSustain[1] = -50;
                    p.bandAttack[2] = -60;
                    p.bandSustain[2] = 40;

                    reference::Engine<pelmdsp::crossover::Filter> ref (rate);
                    auto expected = input;
                    ref.process (expected.pointers(), 2, expected.size(), reference::toSettings (p));
                    auto out = input;
                    render (out, 2, p, rate, block);

                    float worst = 0.0f;
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < out.size(); ++i)
                            worst = std::max (worst, std::abs (out.ch[c][(size_t) i] - expected.ch[c][(size_t) i]));
                    EXPECT_LT (worst, 1.0e-6f)
                        << kModeName[mode] << ", bands " << bands << ", " << rate << " Hz, block " << block;
                }
}
