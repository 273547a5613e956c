#pragma once

#include "dsp/Crossover.h"
#include "dsp/Glide.h"
#include "dsp/Shaper.h"

// The transient shaper's audio path without the plug-in around it: band split, detectors,
// output stage and the figures the editor's display is fed from. The plug-in reads its
// parameters into a Params once per block and calls process(); tools and benchmarks may drive
// the engine directly.
namespace pelmdsp
{
constexpr int kNumBands = 3;

// Every setting, in parameter units. Changes glide or crossfade from one block to the next, so
// that none clicks; with settings that hold still the output is that of the settings applied as
// they are.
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
    // The next block takes its settings at once, without fading from the current ones (a loaded
    // state, say).
    void skipFades() noexcept { primed = false; }

    // Processes one or two channels in place (further channels are left alone).
    BlockResult process (float* const* channels, int numChannels, int numSamples, const Params& params,
                         SlotSink* sink = nullptr) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    // Detector state per band of the mode set (band 0 is the whole signal with bands off).
    BandState bandState[kNumBands] {};
    // The crossovers and the frequencies last applied to them (-1: none since prepare).
    crossover::Network crossovers;
    float lastXLow = -1.0f, lastXHigh = -1.0f;

    // Fade and glide lengths.
    static constexpr double kLevelSeconds = 0.02, kBypassSeconds = 0.015, kBandFadeSeconds = 0.02,
                            kClipSeconds = 0.01, kCrossoverSeconds = 0.05, kAmountSeconds = 0.02;
    // While a crossover or an attack or sustain amount glides, it is set anew every kGlideRun
    // samples, counted from prepare so that the path does not depend on the block sizes.
    static constexpr int kGlideRun = 16;

private:
    void takeSettings (const Params& params) noexcept;
    void switchBandMode (bool toBands) noexcept;
    void startCrossovers() noexcept;
    void glideCrossovers() noexcept;
    void applyCrossovers (float fL, float fH) noexcept;
    void detect (BandState* states, const float* const* x, float* const* db, float* const* gain, bool* gainsDone,
                 int numBands, int n, const BandCoefficients* c, const float* a, const float* s) noexcept;
    void feedRun (int n, bool bypassed, const float* const* gainDb, int numBands, int slotLength, float* blockGain,
                  SlotSink* sink) noexcept;
    int samples (double seconds) const noexcept;

    double sampleRate = 48000.0;
    const shaper::GateEnvelopes gateEnvelopes;

    // Settings on their way: the wet share, the output gain, and the weights of the band path,
    // of the clipped signal and of the dry input (bypass), each 0 or 1 at rest.
    bool primed = false;
    Glide wet, level, bandWeight, clipWeight, bypassWeight;
    // The crossovers' cutoffs as log2 (Hz), the clamped targets in Hz, and where the grid of
    // kGlideRun samples stands.
    Glide lowOctave, highOctave;
    // The weight of the crossovers' input while the band path comes in from rest.
    Glide bandOnset;
    float lowTarget = 200.0f, highTarget = 3000.0f;
    int gridPhase = 0;
    // The attack and sustain amounts (-1..1): the whole signal's, then the bands' attacks and
    // sustains.
    static constexpr int kNumAmounts = 2 + 2 * kNumBands;
    Glide amounts[kNumAmounts];
    // The detectors of the path that is not the mode set: the whole signal's in band 0 with bands
    // on, the three bands' with bands off. They run only while the two paths crossfade.
    BandState otherState[kNumBands] {};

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
        // while the two paths crossfade, the whole signal's gains
        alignas (16) float wholeDb[kRun];
        alignas (16) float wholeGain[kRun];
        // while the band path comes in, its input
        alignas (16) float onset[2][kRun];
        // while settings glide, their values per sample
        alignas (16) float wet[kRun], level[kRun], bandWeight[kRun], clipWeight[kRun], bypassWeight[kRun],
            onsetWeight[kRun];
    };
    Run run {};
};
} // namespace pelmdsp
