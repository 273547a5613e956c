#include <gtest/gtest.h>

#include "dsp/Cpu.h"
#include "dsp/Denormals.h"
#include "dsp/Kernels.h"
#include "dsp/OutputStage.h"
#include "dsp/Oversampler.h"
#include "tools/measure/Analysis.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

using pelmdsp::Oversampler;

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine (double f, double fs, float level, int n)
{
    std::vector<float> x ((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = level * (float) std::sin (2.0 * kPi * f * (double) i / fs);
    return x;
}

// x through the clip in runs of the given lengths, in turn.
std::vector<float> clipped (Oversampler& os, std::vector<float> x, std::initializer_list<int> runs, int channel = 0)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    size_t pos = 0;
    for (auto run = runs.begin(); pos < x.size(); ++run)
    {
        if (run == runs.end())
            run = runs.begin();
        const auto n = (int) std::min<size_t> ((size_t) *run, x.size() - pos);
        os.clip (channel, x.data() + pos, n);
        pos += (size_t) n;
    }
    return x;
}

double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from));
}
} // namespace

// Below the knee the clip leaves the signal alone: what comes out is the input late by exactly
// the latency reported, whatever the runs, within 70 dB (at 2x, where the first stage's way down
// makes up most for the clip's averaging of neighbouring samples) and 85 dB of the signal.
TEST (Oversampler, BelowTheKneeItIsTheInputLateByItsLatency)
{
    for (int stages = 0; stages <= Oversampler::kMaxStages; ++stages)
    {
        Oversampler os;
        os.prepare (stages, 256);
        ASSERT_EQ (os.latency(), Oversampler::latencyFor (stages));
        const auto latency = (size_t) os.latency();

        // a band of tones below 0.41 of the rate, at 48 kHz
        auto x = sine (997.0, 48000.0, 0.3f, 12000);
        const auto high = sine (17000.0, 48000.0, 0.3f, 12000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += high[i];

        const auto y = clipped (os, x, { 256, 1, 37, 5, 100 });
        double worst = 0.0, shifted = 0.0;
        for (size_t i = 2000; i < x.size(); ++i)
        {
            worst = std::max (worst, (double) std::abs (y[i] - x[i - latency]));
            if (latency > 0)
                shifted = std::max (shifted, (double) std::abs (y[i] - x[i - latency + 1]));
        }
        EXPECT_LT (worst, (stages == 1 ? 3.2e-4 : 5.6e-5) * 0.6) << stages << " stages, latency " << latency;
        if (stages > 0)
            EXPECT_GT (shifted, 0.05) << "a sample off is not the input: " << stages;
    }

    EXPECT_EQ (Oversampler::latencyFor (0), 0);
    // the latency grows with the factor, but stays about a millisecond at 44.1 kHz
    EXPECT_LT (Oversampler::latencyFor (1), Oversampler::latencyFor (2));
    EXPECT_LT (Oversampler::latencyFor (2), Oversampler::latencyFor (3));
    EXPECT_LE (Oversampler::latencyFor (3), 64);
}

// A -20 dBFS sine at 1, 10 and 18 kHz keeps its level within 0.05 dB at 44.1 and 48 kHz, and the
// two channels are filtered alike but apart.
TEST (Oversampler, ThePassbandIsFlat)
{
    for (const double fs : { 44100.0, 48000.0 })
        for (int stages = 1; stages <= Oversampler::kMaxStages; ++stages)
            for (const double f : { 1000.0, 10000.0, 18000.0 })
            {
                Oversampler os;
                os.prepare (stages, 512);
                const auto x = sine (f, fs, 0.1f, 24000);
                const auto y = clipped (os, x, { 512, 300 }, 1);
                const auto change = rmsDb (y, 4000, 24000) - rmsDb (x, 4000, 24000);
                EXPECT_NEAR (change, 0.0, 0.05) << fs << " Hz, " << stages << " stages, " << f << " Hz";

                // the other channel was never given anything
                std::vector<float> silence (512, 0.0f);
                os.clip (0, silence.data(), 512);
                for (auto v : silence)
                    ASSERT_EQ (v, 0.0f);
            }
}

// Sines at -6 dBFS driven 12 dB into the clip: at 8x the strongest line that is no harmonic of
// the tone stays under -80 dBFS at 44.1 and 48 kHz. The figures at every factor are printed.
TEST (Oversampler, EightTimesLeavesNoAliasAboveMinus80)
{
    constexpr size_t kFft = 32768;
    for (const double fs : { 44100.0, 48000.0 })
        for (const double f : { 1000.0, 5000.0, 9000.0, 15000.0 })
        {
            std::cout << "[ alias    ] " << fs << " Hz, " << f << " Hz:";
            for (int stages = 0; stages <= Oversampler::kMaxStages; ++stages)
            {
                Oversampler os;
                os.prepare (stages, 256);
                auto x = sine (f, fs, 0.5f, (int) (8192 + kFft));
                for (auto& v : x)
                    v *= 4.0f;
                const auto y = clipped (os, x, { 256 });
                const auto alias = analysis::strongestAliasDb (y, 8192, 8192 + kFft, f, fs);
                std::cout << "  " << (1 << stages) << "x " << alias;
                if (stages == Oversampler::kMaxStages)
                    EXPECT_LE (alias, -80.0) << fs << " Hz, " << f << " Hz";
            }
            std::cout << " dBFS" << std::endl;
        }
}

// The clip at the oversampled rate is the design's curve: a slow full-scale sweep comes out as
// output::softClip() gives it, within what the filters' ripple and the fast tanh allow.
TEST (Oversampler, TheCurveIsTheSoftClip)
{
    Oversampler os;
    os.prepare (3, 256);
    const auto latency = (size_t) os.latency();
    auto x = sine (50.0, 48000.0, 2.5f, 20000);
    const auto y = clipped (os, x, { 256 });
    double worst = 0.0;
    for (size_t i = 2000; i < x.size(); ++i)
        worst = std::max (worst, (double) std::abs (y[i] - pelmdsp::output::softClip (x[i - latency])));
    EXPECT_LT (worst, 1.0e-3);
    EXPECT_LT (*std::max_element (y.begin(), y.end()), 1.0f);
}

// Where the runs begin and end changes nothing, at every factor, on a signal that crosses the
// knee often: at 2x a group of four top-rate samples spans two samples of the rate, so which
// samples share one depends on where the run began.
TEST (Oversampler, TheSameBitsWhateverTheRuns)
{
    for (int stages = 1; stages <= Oversampler::kMaxStages; ++stages)
    {
        std::vector<float> x = sine (997.0, 48000.0, 1.2f, 6000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += 0.3f * (float) std::sin (0.37 * (double) i);
        Oversampler whole, pieces;
        whole.prepare (stages, 256);
        pieces.prepare (stages, 256);
        const auto a = clipped (whole, x, { 256 });
        const auto b = clipped (pieces, x, { 1, 3, 37, 2, 255, 5 });
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << (1 << stages) << "x, at " << i;
    }
}

// A non-finite sample leaves the filters as they were before it once it has passed: the channel
// plays on, the other untouched, and reset() forgets everything.
TEST (Oversampler, ABadSamplePassesAndReset)
{
    for (int stages = 1; stages <= Oversampler::kMaxStages; ++stages)
    {
        Oversampler os;
        os.prepare (stages, 64);
        auto x = sine (440.0, 48000.0, 0.5f, 4096);
        auto bad = x;
        bad[1000] = std::numeric_limits<float>::quiet_NaN();
        bad[1001] = std::numeric_limits<float>::infinity();

        Oversampler clean;
        clean.prepare (stages, 64);
        const auto want = clipped (clean, x, { 64 });
        const auto got = clipped (os, bad, { 64 });
        // once the bad run and the filters' memory of it are past, the output is the good one's
        for (size_t i = 1200; i < x.size(); ++i)
            ASSERT_TRUE (std::isfinite (got[i])) << stages << " stages, sample " << i;
        size_t sameFrom = x.size();
        for (size_t i = x.size(); i-- > 1024;)
            if (got[i] != want[i])
                break;
            else
                sameFrom = i;
        EXPECT_LT (sameFrom, 1024u + 64u + (size_t) os.latency() + 64u) << stages;

        os.reset();
        std::vector<float> silence (64, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            os.clip (c, silence.data(), 64);
            for (auto v : silence)
                ASSERT_EQ (v, 0.0f);
        }
    }
}

// The filters' AVX2 loops give the baseline's bits, at every factor, in runs of every length the
// loops treat apart, the clip driven hard.
TEST (Oversampler, TheAvx2LoopsGiveTheBaselineBits)
{
    if (! pelmdsp::cpu::hasAvx2())
        GTEST_SKIP() << "this processor has no AVX2 path";

    for (int stages = 1; stages <= Oversampler::kMaxStages; ++stages)
    {
        Oversampler wide, narrow;
        wide.prepare (stages, 256);
        narrow.prepare (stages, 256);
        wide.useFilters (pelmdsp::Kernels::choose (true).oversampling);
        auto x = sine (3000.0, 44100.0, 2.0f, 6000);
        const auto other = sine (180.0, 44100.0, 0.3f, 6000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += other[i];
        const auto a = clipped (wide, x, { 256, 1, 7, 9, 37, 100, 255 });
        const auto b = clipped (narrow, x, { 256, 1, 7, 9, 37, 100, 255 });
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ (a[i], b[i]) << stages << " stages, at " << i;
    }
}
