#include <gtest/gtest.h>

#include "tools/measure/Analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The figures pelm-measure reports, on signals whose answers are known.
namespace
{
constexpr double kFs = 48000.0;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> tones (std::initializer_list<std::pair<double, double>> parts, size_t n = 48000)
{
    std::vector<float> x (n, 0.0f);
    for (const auto& [f, level] : parts)
        for (size_t i = 0; i < n; ++i)
            x[i] += (float) (level * std::sin (2.0 * kPi * f * (double) i / kFs + 0.3));
    return x;
}
} // namespace

TEST (Measure, ShareAboveAFrequency)
{
    // a low tone alone has nothing above the boundary but the window's floor; a tone above it
    // at -40 dB re the low one is that share of the energy
    EXPECT_LT (analysis::shareAboveDb (tones ({ { 60.0, 0.5 } }), 0, 18000, 140.0, kFs), -95.0);
    EXPECT_NEAR (analysis::shareAboveDb (tones ({ { 60.0, 0.5 }, { 300.0, 0.005 } }), 0, 18000, 140.0, kFs), -40.0, 0.1);
}

TEST (Measure, ToneChangeAndDistortion)
{
    const auto x = tones ({ { 50.0, 0.5 } });
    // 1 dB louder, with a third harmonic at -60 dB re the tone and a little offset
    const auto g = std::pow (10.0, 1.0 / 20.0);
    auto y = tones ({ { 50.0, 0.5 * g }, { 150.0, 0.5 * g * 1.0e-3 } });
    for (auto& v : y)
        v += 0.01f;
    const auto t = analysis::tone (x, y, 24000, 48000, 50.0, kFs);
    EXPECT_NEAR (t.thdnDb, -60.0, 0.1);
    EXPECT_NEAR (t.changeDb, 1.0, 0.01);
    // the same tone through nothing is clean to the float's resolution
    EXPECT_LT (analysis::tone (x, x, 24000, 48000, 50.0, kFs).thdnDb, -130.0);
}

TEST (Measure, StrongestAliasIsNoHarmonic)
{
    // harmonics at any level are not aliases; a line between them is, at its own level
    const auto harmonics = tones ({ { 5000.0, 0.9 }, { 15000.0, 0.3 } }, 40000);
    EXPECT_LT (analysis::strongestAliasDb (harmonics, 4000, 4000 + 32768, 5000.0, kFs), -90.0);
    const auto folded = tones ({ { 5000.0, 0.9 }, { 15000.0, 0.3 }, { 9234.5, 1.0e-3 } }, 40000);
    EXPECT_NEAR (analysis::strongestAliasDb (folded, 4000, 4000 + 32768, 5000.0, kFs), -60.0, 1.5);
}

TEST (Measure, CrestFactor)
{
    // a sine's crest factor is 3.01 dB whatever its level
    for (const double level : { 0.01, 0.5 })
        EXPECT_NEAR (analysis::crestDb (tones ({ { 1000.0, level } })), 3.01, 0.01);
}

TEST (Measure, ResidualIsWhatASlowGainCannotExplain)
{
    // a 50 Hz tone under a fixed gain leaves nothing; one whose gain swings by 1 dB at 80 Hz
    // (within each cycle) leaves its sidebands, about -25 dB; a gain that moves slowly by as much
    // as the sustain control asks (12 dB over 300 ms) reads near -49 dB, the measure's own floor
    // for a shaping that does its job
    const auto x = tones ({ { 50.0, 0.5 } });
    const analysis::Windows w { { 4800 }, 0.06, 0.44 };
    const auto shaped = [&x] (auto gainDb) {
        auto y = x;
        for (size_t i = 0; i < y.size(); ++i)
            y[i] *= (float) std::pow (10.0, gainDb ((double) i / kFs) / 20.0);
        return y;
    };
    EXPECT_LT (analysis::residualAboveDb (x, shaped ([] (double) { return 6.0; }), w, 50.0, kFs), -90.0);
    EXPECT_NEAR (analysis::residualAboveDb (x, shaped ([] (double t) { return std::sin (2.0 * kPi * 80.0 * t); }), w,
                                            50.0, kFs),
                 -25.0, 6.0);
    const auto ramp = analysis::residualAboveDb (x, shaped ([] (double t) {
                                                     return 12.0 * std::clamp ((t - 0.12) / 0.3, 0.0, 1.0);
                                                 }),
                                                 w, 50.0, kFs);
    EXPECT_GT (ramp, -60.0);
    EXPECT_LT (ramp, -40.0);
}
