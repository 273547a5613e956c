#pragma once

#include "dsp/Crossover.h"
#include "dsp/Shaper.h"

// The transient shaper's audio path without the plug-in around it: band split, detectors,
// output stage and the figures the editor's display is fed from. The plug-in reads its
// parameters into a Params once per block and calls process(); tools and benchmarks may drive
// the engine directly.
namespace pelmdsp
{
constexpr int kNumBands = 3;

// Every setting, in parameter units.
struct Params
{
    bool bypass = false;
    float attack = 0.0f, sustain = 0.0f; // percent, -100..100
    float speed = 50.0f;                 // percent, 0..100
    bool clip = true;
    float mix = 100.0f; // percent
    float outDb = 0.0f;
    bool bands = false;
    float xLow = 200.0f, xHigh = 3000.0f; // Hz
    float bandAttack[kNumBands] {}, bandSustain[kNumBands] {};
};

// One 10 ms slot of the display's history: the input and output peaks and the extremes of
// each band's gain in dB (0 for bands that did not run).
struct Slot
{
    float in = 0.0f, out = 0.0f;
    float gainMax[kNumBands] {}, gainMin[kNumBands] {};
};

// Receives each slot as it completes, on the audio thread.
class SlotSink
{
public:
    virtual ~SlotSink() = default;
    virtual void pushSlot (const Slot&) noexcept = 0;
};

// What one block leaves for the meters.
struct BlockResult
{
    float bandGainDb[kNumBands] {}; // the gain of the largest magnitude per band (0 while bypassed)
    float peak = 0.0f;              // the output's peak
};

class Engine
{
public:
    static constexpr int kRun = crossover::kMaxRun;

    Engine() noexcept;

    // Sets the rate and brings the detectors and the crossovers to rest. The slot in progress is
    // kept, so that the display continues across a change of rate. Any block size may follow.
    void prepare (double sampleRate, int maxBlockSize) noexcept;
    // Brings the detectors and the crossovers to rest.
    void reset() noexcept;

    // Processes one or two channels in place (further channels are left alone).
    BlockResult process (float* const* channels, int numChannels, int numSamples, const Params& params,
                         SlotSink* sink = nullptr) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    // Detector state per band (band 0 is the whole signal with bands off).
    BandState bandState[kNumBands] {};
    // The crossovers and the frequencies last applied to them (-1: none since prepare).
    crossover::Network crossovers;
    float lastXLow = -1.0f, lastXHigh = -1.0f;

private:
    void applyCrossovers (float xLow, float xHigh) noexcept;
    void feedRun (int n, bool bypassed, int numBands, int slotLength, float* blockGain, SlotSink* sink) noexcept;

    double sampleRate = 48000.0;
    const shaper::GateEnvelopes gateEnvelopes;

    // The slot being filled.
    Slot acc;
    int accCount = 0;

    // The block is worked through in runs of up to kRun samples, pass by pass (band split,
    // detectors, gains, output, feed); these hold one run's intermediate signals. Fixed in size,
    // so no block size needs an allocation.
    struct Run
    {
        alignas (16) float inMag[kRun];             // max (|in0|, |in1|) per sample
        alignas (16) float detect[kNumBands][kRun]; // detector inputs
        alignas (16) float gainDb[kNumBands][kRun];
        alignas (16) float gain[kNumBands][kRun];
        alignas (16) float band[kNumBands][2][kRun];
        alignas (16) float peak[kRun]; // output peak per sample
    };
    Run run {};
};
} // namespace pelmdsp
