#include <gtest/gtest.h>

#include "dsp/AutoGain.h"
#include "tests/dsp/EndReference.h"
#include "tests/dsp/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

// Auto Gain on its own against the plain one (EndReference.h). Through the engine its input and
// output have much the same spectrum, so that an error in the K-weighting's response cancels
// out of the gain; here they differ, and the gain reads the response at every frequency.

// The reference's weighting is BS.1770's own: at 48 kHz the standard gives its coefficients.
TEST (Reference, KWeightingIsTheStandardsTableAt48kHz)
{
    const reference::KWeighting k (48000.0);
    const auto& s = k.shelf;
    const auto& h = k.highPass;
    const double shelf[5] = { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
    const double highPass[5] = { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
    const double gotShelf[5] = { s.b0, s.b1, s.b2, s.a1, s.a2 };
    const double gotHighPass[5] = { h.b0, h.b1, h.b2, h.a1, h.a2 };
    for (int j = 0; j < 5; ++j)
    {
        EXPECT_NEAR (gotShelf[j], shelf[j], 1.0e-10) << "shelf, coefficient " << j;
        EXPECT_NEAR (gotHighPass[j], highPass[j], 1.0e-10) << "high-pass, coefficient " << j;
    }
}

// Noise in, a sweep from 20 Hz to near half the rate out (as if the shaping had made it), the
// output gain left out: the gain follows the weighting's response along the sweep, whatever the
// blocks. How close it can come is set by the high-pass's float coefficients: its two poles at
// 38 Hz lie close together and close to 1, where a coefficient's rounding moves them, the more
// the higher the rate (4 ulp of one moves the response at 20 Hz by 0.02 dB at 96 kHz). Measured,
// its response at 20 Hz is off by 0.011 dB at 44.1 kHz, 0.001 dB at 48 kHz and 0.048 dB at
// 96 kHz (a plain float biquad's by 0.005, 0.0000 and 0.028 dB), and the gain, which reads it
// through the window, by 0.0036, 0.0002 and 0.014 dB: each rate's tolerance is some three times
// that (at 48 kHz ten), which a shelf 1 % off or a high-pass's Q of 0.5 still exceeds there.
TEST (AutoGain, WeighsTwoSpectraAsTheReference)
{
    const float outDb = -3.0f;
    const std::pair<double, double> rates[] = { { 44100.0, 0.01 }, { 48000.0, 0.002 }, { 96000.0, 0.04 } };
    for (const auto& [fs, toleranceDb] : rates)
    {
        const int n = (int) (5.0 * fs);
        material::Stereo in, out;
        material::Noise noise;
        const auto top = std::min (20000.0, 0.45 * fs), seconds = 4.5;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                in.ch[c].push_back (0.25f * noise.next());
                // the phase of an exponential sweep, held at the top once there
                const auto t = std::min ((double) i / fs, seconds);
                const auto rate = std::log (top / 20.0) / seconds;
                const auto phase = 2.0 * reference::kPi * 20.0 * (std::exp (rate * t) - 1.0) / rate
                                 + 2.0 * reference::kPi * top * ((double) i / fs - t);
                out.ch[c].push_back ((float) (0.5 * std::sin (phase + 0.5 * c)));
            }

        pelmdsp::AutoGain autoGain;
        autoGain.prepare (fs);
        autoGain.take (true, true, outDb, false, false);
        auto got = out;
        float peak[pelmdsp::kMaxRun];
        const int blocks[] = { 256, 37, 1, 200, 3 };
        std::vector<std::pair<int, float>> gainAt;
        for (int k = 0, pos = 0; pos < n; ++k)
        {
            const auto len = std::min (blocks[k % 5], n - pos);
            autoGain.readInput (in.ch[0].data() + pos, in.ch[1].data() + pos, 2, len);
            float* io[2] = { got.ch[0].data() + pos, got.ch[1].data() + pos };
            autoGain.process (io, 2, len, peak);
            pos += len;
            gainAt.push_back ({ pos - 1, autoGain.gainNow() });
        }

        reference::AutoGain ref (fs, outDb);
        std::vector<double> gains;
        double least = 0.0, most = 0.0, worstShare = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto g = ref.step (in.ch[0][(size_t) i], in.ch[1][(size_t) i], out.ch[0][(size_t) i],
                                     out.ch[1][(size_t) i]);
            gains.push_back (g);
            least = std::min (least, 20.0 * std::log10 (g));
            most = std::max (most, 20.0 * std::log10 (g));
            for (int c = 0; c < 2; ++c)
            {
                const auto want = (double) out.ch[c][(size_t) i] * g;
                const auto error = std::abs ((double) got.ch[c][(size_t) i] - want);
                if (std::abs (want) > 1.0e-3)
                    worstShare = std::max (worstShare, error / std::abs (want));
            }
        }
        double worstDb = 0.0;
        for (const auto& [at, g] : gainAt)
            worstDb = std::max (worstDb, std::abs (20.0 * std::log10 ((double) g / gains[(size_t) at])));
        EXPECT_LT (worstDb, toleranceDb) << fs << " Hz";
        EXPECT_LT (worstShare, std::pow (10.0, toleranceDb / 20.0) - 1.0) << fs << " Hz";
        // (the sweep's weighting spans most of the gain's range)
        EXPECT_GT (most - least, 6.0) << fs << " Hz";
        std::printf ("  %g Hz: gain from %.1f to %.1f dB, max gain error %.3g dB, max sample error %.3g of itself\n",
                     fs, least, most, worstDb, worstShare);
    }
}

// An offset is no loudness, at every rate: the K-weighting's high-pass takes a constant to
// exactly nothing. Quiet noise, the same in and out, with an offset that the shaping halves: once
// the switch-on's click has left the window, the gain is the noise's, 0 dB. (The recursion's gain
// at 0 Hz grows with the rate, past 10^5 at 192 kHz: a remainder of rounding there read as
// loudness, some -56 LUFS for an offset of 0.1, and took the gain several dB away.)
TEST (AutoGain, AnOffsetIsNoLoudness)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 })
        for (const float offset : { 0.5f, 0.3f, 0.1f, 0.01f })
        {
            pelmdsp::AutoGain autoGain;
            autoGain.prepare (fs);
            autoGain.take (true, true, 0.0f, false, false);
            material::Noise noise;
            const int n = (int) (8.0 * fs);
            float in[2][pelmdsp::kMaxRun], out[2][pelmdsp::kMaxRun], peak[pelmdsp::kMaxRun];
            for (int pos = 0; pos < n; pos += pelmdsp::kMaxRun)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < pelmdsp::kMaxRun; ++i)
                    {
                        const auto v = 0.001f * noise.next();
                        in[c][i] = offset + v;
                        out[c][i] = 0.5f * offset + v;
                    }
                float* io[2] = { out[0], out[1] };
                autoGain.readInput (in[0], in[1], 2, pelmdsp::kMaxRun);
                autoGain.process (io, 2, pelmdsp::kMaxRun, peak);
            }
            EXPECT_NEAR (autoGain.gainDb(), 0.0f, 0.05f) << "offset " << offset << " at " << fs;
        }
}

// A sample so large that its square is not finite is as bad as a NaN: read as silence, it leaves
// the gain where a clean stream takes it (here from +6 to +12 dB as the output drops halfway),
// rather than taking the weighting's filters past the largest float for good.
TEST (AutoGain, AHugeSampleIsReadAsSilence)
{
    constexpr double fs = 48000.0;
    const auto run = [] (float bad) {
        pelmdsp::AutoGain autoGain;
        autoGain.prepare (fs);
        autoGain.take (true, true, 0.0f, false, false);
        material::Noise noise;
        std::vector<float> gains;
        float in[2][pelmdsp::kMaxRun], out[2][pelmdsp::kMaxRun], peak[pelmdsp::kMaxRun];
        for (int pos = 0; pos < (int) (10.0 * fs); pos += pelmdsp::kMaxRun)
        {
            const auto level = pos < (int) (5.0 * fs) ? 0.5f : 0.25f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < pelmdsp::kMaxRun; ++i)
                {
                    in[c][i] = 0.1f * noise.next();
                    out[c][i] = level * in[c][i];
                }
            if (pos == (int) (3.0 * fs) / pelmdsp::kMaxRun * pelmdsp::kMaxRun)
                in[1][17] = bad;
            float* io[2] = { out[0], out[1] };
            autoGain.readInput (in[0], in[1], 2, pelmdsp::kMaxRun);
            autoGain.process (io, 2, pelmdsp::kMaxRun, peak);
            gains.push_back (autoGain.gainDb());
        }
        return gains;
    };
    const auto clean = run (0.0f);
    EXPECT_NEAR (clean.back(), 12.04f, 0.1f);
    for (const float bad : { 3.0e38f, -2.0e19f, std::numeric_limits<float>::infinity() })
    {
        const auto got = run (bad);
        for (size_t i = 0; i < clean.size(); ++i)
            ASSERT_NEAR (got[i], clean[i], 0.01f) << bad << ", run " << i;
    }
}
