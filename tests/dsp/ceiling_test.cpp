#include <gtest/gtest.h>

#include "dsp/Ceiling.h"
#include "dsp/Engine.h"
#include "tests/dsp/EndReference.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

// The ceiling: a true-peak limiter last on the output, as a mastering engineer would check one.
namespace
{
constexpr double kPi = 3.14159265358979323846;

material::Stereo sine (double fs, int length, double hz, double amplitude, double phase = 0.0)
{
    material::Stereo s;
    for (int c = 0; c < 2; ++c)
    {
        s.ch[c].resize ((size_t) length);
        for (int i = 0; i < length; ++i)
            s.ch[c][(size_t) i] = (float) (amplitude * std::sin (2.0 * kPi * hz * i / fs + phase + 0.3 * c));
    }
    return s;
}

material::Stereo scaled (material::Stereo s, float gain)
{
    for (auto& c : s.ch)
        for (auto& v : c)
            v *= gain;
    return s;
}

material::Stereo render (material::Stereo s, double fs, int blockSize, const std::function<pelmdsp::Params (int)>& at,
                         bool avx2 = true)
{
    pelmdsp::Engine e;
    e.useAvx2 (avx2);
    e.prepare (fs, blockSize);
    for (int pos = 0; pos < s.size();)
    {
        const auto n = std::min (blockSize, s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, 2, n, at (pos));
        pos += n;
    }
    return s;
}

material::Stereo render (material::Stereo s, double fs, int blockSize, const pelmdsp::Params& p)
{
    return render (std::move (s), fs, blockSize, [&p] (int) { return p; });
}

double truePeakDb (const material::Stereo& s, int factor, int from = 0)
{
    return std::max (truepeak::peakDb (s.ch[0], factor, from), truepeak::peakDb (s.ch[1], factor, from));
}

// The drums, hot: eighth notes of kick, snare and hat peaking at +6 dBFS.
material::Stereo hotDrums (double fs)
{
    return scaled (material::drums (fs, 1.0), 2.0f);
}

// Samples +1, +1, -1, -1 at a quarter of the rate: their peak between samples is 3 dB above them.
material::Stereo quarterRate (int length, float amplitude)
{
    material::Stereo s;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            s.ch[c].push_back (((i / 2) % 2 == 0 ? amplitude : -amplitude));
    return s;
}

material::Stereo noiseBursts (int length, float amplitude)
{
    material::Stereo s;
    material::Noise noise;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            s.ch[c].push_back ((i / 2000) % 3 == 0 ? amplitude * noise.next() : 0.0f);
    return s;
}
} // namespace

TEST (Ceiling, LookaheadWithinTwoMillisecondsAtEveryRate)
{
    for (const double fs : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
    {
        const auto d = pelmdsp::Ceiling::latencyFor (fs);
        EXPECT_LE (d, (int) std::floor (0.002 * fs)) << fs;
        // long enough for the reach of a meter's interpolation either side of a peak
        EXPECT_GT (d, pelmdsp::Ceiling::kReach) << fs;
        EXPECT_EQ (pelmdsp::Engine::latencySamples (fs, 2.0f, 2, true),
                   pelmdsp::Engine::latencySamples (fs, 2.0f, 2, false) + d)
            << fs;
    }
}

// The shaping at its hottest into a ceiling of -1 dBTP, whatever the clip and its oversampling:
// BS.1770-4's measure stays at the ceiling, and a finer one within 0.2 dB of it. The hardest
// cases are a clip at the rate on broadband hits, which aliases up to half the rate, where a
// short interpolation reads low, and no clip at all, where an attack 24 dB over needs 20 dB of
// gain within the ramp.
TEST (Ceiling, TruePeakNeverOverTheCeiling)
{
    struct Signal
    {
        const char* name;
        std::function<material::Stereo (double)> make;
    };
    const Signal signals[] = {
        { "hot drums", [] (double fs) { return hotDrums (fs); } },
        { "15 kHz at +12 dB", [] (double fs) { return sine (fs, (int) (0.5 * fs), 15000.0, 4.0); } },
        { "997 Hz at +6 dB", [] (double fs) { return sine (fs, (int) (0.5 * fs), 997.0, 2.0); } },
        { "quarter rate", [] (double fs) { return quarterRate ((int) (0.3 * fs), 0.95f); } },
        { "noise bursts", [] (double fs) { return noiseBursts ((int) (0.5 * fs), 1.5f); } },
    };

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const auto& signal : signals)
            for (int os = 0; os <= 3; ++os)
                for (const bool clip : { true, false })
                {
                    pelmdsp::Params p;
                    p.attack = 100.0f;
                    p.outDb = 12.0f;
                    p.clip = clip;
                    p.oversampling = os;
                    p.ceiling = true;
                    p.ceilingDb = -1.0f;
                    const auto out = render (signal.make (fs), fs, 512, p);
                    const auto at4 = truePeakDb (out, 4), at16 = truePeakDb (out, 16);
                    EXPECT_LE (at4, -1.0) << signal.name << ", " << fs << " Hz, oversampling " << os << ", clip " << clip;
                    EXPECT_LE (at16, -0.8)
                        << signal.name << ", " << fs << " Hz, oversampling " << os << ", clip " << clip;
                }
}

// Below the ceiling the limiter is not there: the output is what it would be without it, late
// by its lookahead, bit for bit.
TEST (Ceiling, TransparentBelowTheCeiling)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const float ceilingDb : { -1.0f, -6.0f, 0.0f })
        {
            const auto input = material::drums (fs, 1.0);
            // 1 dB below the ceiling by the finest measure
            const auto gain = (float) std::pow (10.0, (ceilingDb - 1.0 - truePeakDb (input, 16)) / 20.0);
            const auto quiet = scaled (input, gain);

            pelmdsp::Params off;
            off.attack = 0.0f;
            auto on = off;
            on.ceiling = true;
            on.ceilingDb = ceilingDb;
            const auto d = pelmdsp::Ceiling::latencyFor (fs);
            const auto plain = render (quiet, fs, 480, off);
            const auto limited = render (quiet, fs, 480, on);
            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < d; ++i)
                    ASSERT_EQ (limited.ch[c][(size_t) i], 0.0f) << fs << " Hz, sample " << i;
                for (int i = d; i < quiet.size(); ++i)
                    ASSERT_EQ (limited.ch[c][(size_t) i], plain.ch[c][(size_t) (i - d)])
                        << fs << " Hz, ceiling " << ceilingDb << ", sample " << i;
            }
        }
}

// Bypassed, the output is the input late by everything the host is told, ceiling included;
// the ceiling does not touch it however hot it is.
TEST (Ceiling, BypassStaysAlignedBitForBit)
{
    for (const double fs : { 44100.0, 96000.0 })
        for (const int os : { 0, 2 })
        {
            pelmdsp::Params p;
            p.bypass = true;
            p.attack = 80.0f;
            p.lookaheadMs = 1.0f;
            p.oversampling = os;
            p.ceiling = true;
            p.ceilingDb = -3.0f;
            const auto input = hotDrums (fs);
            const auto out = render (input, fs, 333, p);
            const auto latency = pelmdsp::Engine::latencySamples (fs, 1.0f, os, true);
            for (int c = 0; c < 2; ++c)
                for (int i = latency; i < input.size(); ++i)
                    ASSERT_EQ (out.ch[c][(size_t) i], input.ch[c][(size_t) (i - latency)]) << fs << " Hz, sample " << i;
        }
}

// Delta and the key heard are what the engineer listens to while setting up, not the output: the
// ceiling leaves them alone, only late by its lookahead.
TEST (Ceiling, DeltaIsLeftAloneButAligned)
{
    const double fs = 48000.0;
    pelmdsp::Params p;
    p.attack = 100.0f;
    p.delta = true;
    p.clip = false;
    auto limited = p;
    limited.ceiling = true;
    limited.ceilingDb = -12.0f;
    const auto input = hotDrums (fs);
    const auto plain = render (input, fs, 256, p);
    const auto out = render (input, fs, 256, limited);
    const auto d = pelmdsp::Ceiling::latencyFor (fs);
    for (int c = 0; c < 2; ++c)
        for (int i = d; i < input.size(); ++i)
            ASSERT_EQ (out.ch[c][(size_t) i], plain.ch[c][(size_t) (i - d)]) << "sample " << i;
}

// A held tone 6 dB over the ceiling comes out at the ceiling with little distortion: the gain
// holds from one peak to the next rather than rippling with the wave.
TEST (Ceiling, LowDistortionOnAToneOverTheCeiling)
{
    struct Case
    {
        double hz, fs, worstDb;
    };
    const Case cases[] = {
        { 1000.0, 48000.0, -60.0 }, { 50.0, 48000.0, -50.0 }, { 1000.0, 44100.0, -60.0 }, { 50.0, 96000.0, -50.0 }
    };
    for (const auto& c : cases)
    {
        const auto ceilingLinear = std::pow (10.0, -1.0 / 20.0);
        auto input = sine (c.fs, (int) (2.0 * c.fs), c.hz, 2.0 * ceilingLinear);
        pelmdsp::Params p;
        p.clip = false;
        p.ceiling = true;
        p.ceilingDb = -1.0f;
        const auto out = render (input, c.fs, 512, p);

        // the last second: the fundamental by least squares, the rest is distortion and noise
        const auto& y = out.ch[0];
        const int from = (int) c.fs, to = out.size();
        double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
        for (int i = from; i < to; ++i)
        {
            const auto w = 2.0 * kPi * c.hz * i / c.fs;
            const auto s = std::sin (w), co = std::cos (w);
            ss += s * s;
            cc += co * co;
            sc += s * co;
            ys += y[(size_t) i] * s;
            yc += y[(size_t) i] * co;
        }
        const auto det = ss * cc - sc * sc;
        const auto a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        double fundamental = 0.0, residual = 0.0;
        for (int i = from; i < to; ++i)
        {
            const auto w = 2.0 * kPi * c.hz * i / c.fs;
            const auto f = a * std::sin (w) + b * std::cos (w);
            fundamental += f * f;
            residual += (y[(size_t) i] - f) * (y[(size_t) i] - f);
        }
        const auto thdN = 10.0 * std::log10 (residual / fundamental);
        EXPECT_LE (thdN, c.worstDb) << c.hz << " Hz at " << c.fs;
        EXPECT_LE (truePeakDb (out, 4, from), -1.0) << c.hz << " Hz at " << c.fs;
        EXPECT_GE (truePeakDb (out, 4, from), -1.0 - pelmdsp::Ceiling::kMarginDb - 0.1) << c.hz << " Hz at " << c.fs;
    }
}

// The ceiling moved while playing glides: the gain never steps. A tone over the ceiling, its
// sample-to-sample change never larger than the tone's own at the level it starts at.
TEST (Ceiling, ChangeWhilePlayingGlides)
{
    const double fs = 48000.0, hz = 200.0;
    const auto input = sine (fs, (int) fs, hz, 1.5);
    const auto half = input.size() / 2;
    const auto out = render (input, fs, 128, [half] (int pos) {
        pelmdsp::Params p;
        p.clip = false;
        p.ceiling = true;
        p.ceilingDb = pos < half ? -1.0f : -9.0f;
        return p;
    });
    const auto steepest = 2.0 * kPi * hz / fs * 1.5 * std::pow (10.0, -1.0 / 20.0);
    // (from the first sample out on)
    for (int c = 0; c < 2; ++c)
        for (int i = pelmdsp::Ceiling::latencyFor (fs) + 1; i < out.size(); ++i)
            ASSERT_LE (std::abs (out.ch[c][(size_t) i] - out.ch[c][(size_t) i - 1]), 1.02 * steepest) << "sample " << i;
    // and it got there
    EXPECT_LE (truePeakDb (out, 4, half + (int) (0.1 * fs)), -9.0);
    EXPECT_GE (truePeakDb (out, 4, half + (int) (0.1 * fs)), -9.0 - pelmdsp::Ceiling::kMarginDb - 0.1);
}

// Switched on or off while playing it fades out and back in, as a change of lookahead does: no
// step anywhere, and afterwards the latency it tells.
TEST (Ceiling, SwitchedWhilePlayingFades)
{
    const double fs = 48000.0, hz = 300.0;
    const auto input = sine (fs, (int) fs, hz, 0.5);
    const int on = (int) (0.25 * fs), off = (int) (0.6 * fs);
    const auto out = render (input, fs, 64, [on, off] (int pos) {
        pelmdsp::Params p;
        p.ceiling = pos >= on && pos < off;
        p.ceilingDb = -3.0f;
        return p;
    });
    const auto steepest = 2.0 * kPi * hz / fs * 0.5;
    for (int c = 0; c < 2; ++c)
        for (int i = 1; i < out.size(); ++i)
            ASSERT_LE (std::abs (out.ch[c][(size_t) i] - out.ch[c][(size_t) i - 1]), 1.2 * steepest) << "sample " << i;

    // settled while on: the input late by the ceiling's lookahead
    const auto d = pelmdsp::Ceiling::latencyFor (fs);
    for (int i = on + 2000; i < off; ++i)
        ASSERT_EQ (out.ch[0][(size_t) i], input.ch[0][(size_t) (i - d)]) << "sample " << i;
    for (int i = off + 2000; i < out.size(); ++i)
        ASSERT_EQ (out.ch[0][(size_t) i], input.ch[0][(size_t) i]) << "sample " << i;
}

// The same bits whatever the blocks, and with either instruction set's kernels.
TEST (Ceiling, SameBitsForEveryBlockSizeAndKernel)
{
    const double fs = 44100.0;
    pelmdsp::Params p;
    p.attack = 100.0f;
    p.sustain = -30.0f;
    p.outDb = 9.0f;
    p.ceiling = true;
    p.ceilingDb = -2.0f;
    p.autoGain = true;
    const auto input = hotDrums (fs);
    const auto reference = render (input, fs, 512, p);
    for (const int block : { 1, 37, 256, 1000 })
        for (const bool avx2 : { true, false })
        {
            const auto out = render (
                input, fs, block, [&p] (int) { return p; }, avx2);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < input.size(); ++i)
                    ASSERT_EQ (out.ch[c][(size_t) i], reference.ch[c][(size_t) i])
                        << "block " << block << ", avx2 " << avx2 << ", sample " << i;
        }
}

// A bad sample costs its own channel that sample and nothing more: the detector reads it as
// silence, and the other channel does not hear it.
TEST (Ceiling, BadSampleCostsOnlyItself)
{
    const double fs = 48000.0;
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto input = hotDrums (fs);
        const int at = 12345;
        input.ch[0][(size_t) at] = 0.0f;
        auto broken = input;
        broken.ch[0][(size_t) at] = bad;

        pelmdsp::Ceiling a, b;
        a.prepare (fs);
        b.prepare (fs);
        a.take (-1.0f, true, false);
        b.take (-1.0f, true, false);
        auto x = input, y = broken;
        float peak[pelmdsp::kMaxRun];
        for (int pos = 0; pos < x.size(); pos += 200)
        {
            const auto n = std::min (200, x.size() - pos);
            float* px[2] = { x.ch[0].data() + pos, x.ch[1].data() + pos };
            float* py[2] = { y.ch[0].data() + pos, y.ch[1].data() + pos };
            a.process (px, 2, n, true, peak);
            b.process (py, 2, n, true, peak);
        }
        const auto d = a.latency();
        for (int i = 0; i < x.size(); ++i)
        {
            ASSERT_EQ (y.ch[1][(size_t) i], x.ch[1][(size_t) i]) << "sample " << i;
            if (i != at + d)
                ASSERT_EQ (y.ch[0][(size_t) i], x.ch[0][(size_t) i]) << "sample " << i;
        }
        EXPECT_FALSE (std::isfinite (y.ch[0][(size_t) (at + d)]));
    }
}

// One channel, then two again without a new prepare (a host changing its layout): the ceiling
// holds in each, and the channel that comes back starts from rest.
TEST (Ceiling, MonoAndAChannelThatComesBack)
{
    const double fs = 48000.0;
    pelmdsp::Params p;
    p.attack = 100.0f;
    p.outDb = 12.0f;
    p.oversampling = 2;
    p.ceiling = true;
    p.ceilingDb = -1.0f;
    p.autoGain = true;
    auto s = hotDrums (fs);
    pelmdsp::Engine e;
    e.prepare (fs, 512);
    const int third = s.size() / 3;
    for (int pos = 0; pos < s.size(); pos += 512)
    {
        const auto n = std::min (512, s.size() - pos);
        float* ch[2] = { s.ch[0].data() + pos, s.ch[1].data() + pos };
        e.process (ch, pos >= third && pos < 2 * third ? 1 : 2, n, p);
    }
    for (int c = 0; c < 2; ++c)
        for (const auto v : s.ch[c])
            ASSERT_TRUE (std::isfinite (v));
    EXPECT_LE (truepeak::peakDb (s.ch[0], 4), -1.0);
    // the second channel, left alone while mono, then limited again once it is back
    std::vector<float> back (s.ch[1].begin() + 2 * third + 4096, s.ch[1].end());
    EXPECT_LE (truepeak::peakDb (back, 4), -1.0);
}

// The detector leaves out stretches whose samples stay below the threshold over the taps' bound
// (no point can pass it there): that must change no bit of what reading every point gives (the
// reference reads all of them). Each phase's worst case (samples of one size, signed as its taps)
// just under that floor, at every place in a stretch: nothing reaches the threshold and the
// output is the input, late, bit for bit. Then what the ceiling must not miss: single samples
// over the threshold and worst cases whose points alone pass it, at every place in a stretch,
// and worst cases under the first threshold of a glide down that pass the later ones, all as
// the reference limits them, with runs of odd lengths.
TEST (Ceiling, SkippingQuietStretchesMissesNothing)
{
    using pelmdsp::truepeak::kPhase;
    using pelmdsp::truepeak::kTaps;
    const double fs = 48000.0;
    const float ceilingDb = -3.0f, glideDb = -12.0f;
    const auto threshold = (float) reference::Ceiling::thresholdOf (ceilingDb);
    const auto lower = (float) reference::Ceiling::thresholdOf (glideDb);
    const auto floor = threshold / pelmdsp::truepeak::tapsBound();
    const auto worst = [] (int phase, float a) {
        std::vector<float> v;
        for (int t = kTaps - 1; t >= 0; --t)
            v.push_back (kPhase[phase][t] < 0.0f ? -a : a);
        return v;
    };
    const auto reach = [] (int phase) {
        double sum = 0.0;
        for (const auto t : kPhase[phase])
            sum += std::abs ((double) t);
        return (float) sum;
    };

    material::Stereo input;
    const auto put = [&input] (const std::vector<float>& left, const std::vector<float>& right) {
        input.ch[0].insert (input.ch[0].end(), left.begin(), left.end());
        input.ch[1].insert (input.ch[1].end(), right.begin(), right.end());
    };
    const auto silence = [&put] (int n) { put (std::vector<float> ((size_t) n), std::vector<float> ((size_t) n)); };

    // under the floor: every phase, on both channels, at every place in a stretch, then noise
    for (int place = 0; place < 16; ++place)
        for (int phase = 0; phase < 3; ++phase)
        {
            silence (40 + place);
            put (worst (phase, 0.999f * floor), worst ((phase + 1) % 3, -0.999f * floor));
        }
    material::Noise noise;
    for (int i = 0; i < 2000; ++i)
        put ({ 0.999f * floor * noise.next() }, { 0.999f * floor * noise.next() });
    const auto quietEnd = input.size();

    // over: a sample, and worst cases that pass the threshold by 1 % between samples only
    for (int place = 0; place < 16; ++place)
    {
        silence (700 + place);
        put ({ 1.5f * threshold }, { 0.0f });
        for (int phase = 0; phase < 3; ++phase)
        {
            silence (700 + place);
            put ({ 0.0f }, { 0.0f });
            put (worst (phase, 1.01f * threshold / reach (phase)), worst (phase, 0.0f));
        }
    }
    // and under the glide's first threshold, over its last, one after another
    silence (4000);
    const auto glideAt = input.size();
    for (int k = 0; k < 60; ++k)
        put (worst (k % 3, 1.01f * lower / reach (k % 3)), worst ((k + 1) % 3, -1.01f * lower / reach ((k + 1) % 3)));
    silence (6000);

    const auto n = input.size();
    const auto share = std::pow (10.0, 2.0e-3 / 20.0) - 1.0;
    for (const auto& blocks : { std::vector<int> { 256 }, std::vector<int> { 37 }, std::vector<int> { 1, 2, 13, 200 } })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << blocks[0] << (blocks.size() > 1 ? " and others" : ""));
        pelmdsp::Ceiling ceiling;
        ceiling.prepare (fs);
        ceiling.take (ceilingDb, true, false);
        reference::Ceiling ref (fs, ceilingDb);
        auto out = input, expected = input;
        float peak[pelmdsp::kMaxRun];
        int glidedAt = -1;
        for (size_t k = 0, pos = 0; (int) pos < n; ++k)
        {
            if (glidedAt < 0 && (int) pos >= glideAt)
            {
                ceiling.take (glideDb, true, true);
                glidedAt = (int) pos;
            }
            const auto len = std::min ({ blocks[k % blocks.size()], n - (int) pos, pelmdsp::kMaxRun });
            float* ch[2] = { out.ch[0].data() + pos, out.ch[1].data() + pos };
            ceiling.process (ch, 2, len, true, peak);
            pos += (size_t) len;
        }
        double quietMost = 0.0;
        for (int i = 0; i < n; ++i)
        {
            if (i == glidedAt)
                ref.moveTo (glideDb);
            ref.step (expected.ch[0][(size_t) i], expected.ch[1][(size_t) i]);
            if (i == quietEnd - 1)
                quietMost = ref.largestOver;
        }
        // what is left out reaches 0.999 / 1.001 of the threshold at most; what is read passes it
        EXPECT_LT (quietMost, 1.0);
        EXPECT_GT (quietMost, 0.99);
        EXPECT_GT (ref.largestOver, 1.005);

        const auto d = ceiling.latency();
        double worstShare = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto got = out.ch[c][(size_t) i], want = expected.ch[c][(size_t) i];
                if (i < quietEnd + d)
                {
                    const auto in = i >= d ? input.ch[c][(size_t) (i - d)] : 0.0f;
                    ASSERT_EQ (want, in) << "channel " << c << ", sample " << i;
                    ASSERT_EQ (got, in) << "channel " << c << ", sample " << i;
                }
                const auto error = std::abs ((double) got - (double) want);
                ASSERT_LE (error, share * std::abs ((double) want) + 1.0e-7) << "channel " << c << ", sample " << i;
                if (std::abs (want) > 1.0e-3f)
                    worstShare = std::max (worstShare, error / std::abs ((double) want));
            }
        std::printf ("  blocks of %d...: closest quiet point %.5f of the threshold, max sample error %.3g of itself\n",
                     blocks[0], quietMost, worstShare);
    }
}
