// processBlock speed at 48 kHz stereo in 512-frame blocks, reported as ns per frame and
// times realtime (the "x_realtime" counter).
#include <benchmark/benchmark.h>

#include "plugin/Processor.h"
#include "tests/TestUtil.h"
#include "tools/render/DemoLoop.h"

namespace
{
using testutil::set;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

enum class Mode
{
    singleBand,
    bands,
    bypass
};

void runProcess (benchmark::State& state, Mode mode)
{
    TransientProcessor p;
    p.prepareToPlay (kRate, kBlock);
    set (p, "attack", 60.0f);
    set (p, "sustain", -40.0f);
    for (const char* id : { "lattack", "lsustain", "mattack", "msustain", "hattack", "hsustain" })
        set (p, id, id[1] == 'a' ? 50.0f : -30.0f);
    set (p, "bands", mode == Mode::bands ? 1.0f : 0.0f);
    set (p, "bypass", mode == Mode::bypass ? 1.0f : 0.0f);

    // The loop is processed block by block in place; the timer stops only to restore the
    // material when the loop wraps, so its own cost stays out of the figures.
    const auto source = demo::makeDrumLoop (kRate, 2);
    const auto numBlocks = source.getNumSamples() / kBlock;
    auto work = source;
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        if (block == numBlocks)
        {
            state.PauseTiming();
            work.makeCopyOf (source, true);
            block = 0;
            state.ResumeTiming();
        }

        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, block++ * kBlock, kBlock);
        p.processBlock (view, midi);
        benchmark::DoNotOptimize (view.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * kBlock);
    // seconds of audio per second of processing
    state.counters["x_realtime"] = benchmark::Counter ((double) kBlock / kRate,
                                                       benchmark::Counter::kIsIterationInvariantRate);
    state.counters["ns_per_frame"] = benchmark::Counter ((double) kBlock * 1.0e-9,
                                                         benchmark::Counter::kIsIterationInvariantRate
                                                             | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE (runProcess, bands_off, Mode::singleBand)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (runProcess, bands_on, Mode::bands)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (runProcess, bypass, Mode::bypass)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
