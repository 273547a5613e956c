// The engine alone, without the plug-in around it: ns per frame at 48 kHz stereo for the main
// paths and host block sizes, on generated drum hits. What the peer benchmark measures through
// the processor, minus the framework, and small enough to profile (callgrind) on its own.
//
//   pelm_engine_bench [--benchmark_filter=...]   (Google Benchmark's options)
#include <benchmark/benchmark.h>

#include "dsp/Engine.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

// Two seconds of hits: a low thump on the beat and a noise burst on the off-beat, each channel
// its own mix, so that the detectors and every band have work.
std::vector<float> hits (int channel)
{
    const auto frames = (int) (2.0 * kRate);
    std::vector<float> x ((size_t) frames);
    uint32_t seed = 12345u + (uint32_t) channel;
    const auto beat = (int) (kRate / 4.0);

    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const auto noise = (float) (seed >> 8) / 8388608.0f - 1.0f;
        const auto t = (float) (i % beat) / (float) kRate;
        const bool offBeat = (i / beat) % 2 == 1;
        const auto thump = std::sin (2.0f * 3.14159265f * 60.0f * t) * std::exp (-t * 25.0f);
        const auto burst = noise * std::exp (-t * 60.0f);
        x[(size_t) i] = 0.5f * (offBeat ? burst * (channel == 0 ? 1.0f : 0.8f) : thump) + 0.01f * noise;
    }
    return x;
}

enum Mode
{
    bandsOff,
    bandsOn,
    bypass,
    bandsOnKeyLookahead,
    cleanBandsOff,
    cleanBandsOn,
    oversampled8x,
    unlinkedBandsOff,
    unlinkedBandsOn,
    midSideBandsOff,
    midSideBandsOn,
    autoGainBandsOff,
    ceilingBandsOff,
    autoGainCeilingBandsOff
};

void run (benchmark::State& state)
{
    const auto mode = (Mode) state.range (0);
    const auto block = (int) state.range (1);

    pelmdsp::Engine engine;
    engine.prepare (kRate, block);
    pelmdsp::Params params;
    params.attack = 60.0f;
    params.sustain = -40.0f;
    for (int b = 0; b < pelmdsp::kNumBands; ++b)
    {
        params.bandAttack[b] = 50.0f;
        params.bandSustain[b] = -30.0f;
    }
    params.bands = mode == bandsOn || mode == bandsOnKeyLookahead || mode == cleanBandsOn || mode == unlinkedBandsOn
                || mode == midSideBandsOn;
    params.stereo = mode == unlinkedBandsOff || mode == unlinkedBandsOn
                      ? 1
                      : (mode == midSideBandsOff || mode == midSideBandsOn ? 2 : 0);
    params.side = -50.0f;
    params.clean = mode == cleanBandsOff || mode == cleanBandsOn;
    params.oversampling = mode == oversampled8x ? 3 : 0;
    params.bypass = mode == bypass;
    params.autoGain = mode == autoGainBandsOff || mode == autoGainCeilingBandsOff;
    params.ceiling = mode == ceilingBandsOff || mode == autoGainCeilingBandsOff;
    params.ceilingDb = -1.0f;
    if (params.ceiling)
        params.outDb = 6.0f; // hot enough that the ceiling works
    if (mode == bandsOnKeyLookahead)
    {
        params.externalKey = true;
        params.keyHp = 100.0f;
        params.lookaheadMs = 5.0f;
    }

    const std::vector<float> source[2] = { hits (0), hits (1) };
    std::vector<float> work[2] = { source[0], source[1] };
    const auto frames = (int) source[0].size() / block * block;
    int pos = 0;

    for (auto _ : state)
    {
        if (pos + block > frames)
        {
            state.PauseTiming();
            work[0] = source[0];
            work[1] = source[1];
            pos = 0;
            state.ResumeTiming();
        }

        float* channels[2] = { work[0].data() + pos, work[1].data() + pos };
        const float* key[2] = { source[1].data() + pos, source[0].data() + pos };
        const auto result = engine.process (channels, 2, block, params, nullptr, { key, 2 });
        benchmark::DoNotOptimize (result);
        pos += block;
    }

    state.counters["ns_per_frame"] = benchmark::Counter ((double) block * 1.0e-9,
                                                         benchmark::Counter::kIsIterationInvariantRate
                                                             | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (run)
    ->ArgNames ({ "mode", "block" })
    ->ArgsProduct ({ { bandsOff, bandsOn, bypass, bandsOnKeyLookahead, cleanBandsOff, cleanBandsOn, oversampled8x,
                       unlinkedBandsOff, unlinkedBandsOn, midSideBandsOff, midSideBandsOn, autoGainBandsOff,
                       ceilingBandsOff, autoGainCeilingBandsOff },
                     { 512, 64, 32 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
