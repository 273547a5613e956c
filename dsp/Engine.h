#pragma once

#include "dsp/Crossover.h"
#include "dsp/Delay.h"
#include "dsp/Detector.h"
#include "dsp/Glide.h"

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
    float lookaheadMs = 0.0f; // the detectors run this far ahead of the audio they shape
    bool delta = false;       // the output is what the shaping adds or removes
    int solo = 0;             // band mode: 0 every band, 1 low, 2 mid, 3 high alone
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

    // Fade and glide lengths.
    static constexpr double kLevelSeconds = 0.02, kBypassSeconds = 0.015, kBandFadeSeconds = 0.02,
                            kClipSeconds = 0.01, kCrossoverSeconds = 0.05, kAmountSeconds = 0.02;
    // While a crossover or an attack or sustain amount glides, it is set anew every kGlideRun
    // samples, counted from prepare so that the path does not depend on the block sizes.
    static constexpr int kGlideRun = 16;
    // The crossovers: "xhigh" stays at least kCrossoverSpacing times "xlow", and both stay below
    // kMaxCutoffRatio of the sample rate (at low rates "xhigh" could otherwise reach Nyquist)
    // and above kMinCutoffHz, where the filters' coefficients are valid.
    static constexpr float kCrossoverSpacing = 1.5f, kMaxCutoffRatio = 0.45f, kMinCutoffHz = 10.0f;
    // The length of one slot of the display's history.
    static constexpr double kSlotSeconds = 0.01;
    // The longest lookahead, the fade out and back in around a change of it (a change of delay
    // cannot be seamless), and the crossfades of delta and solo.
    static constexpr float kMaxLookaheadMs = 5.0f;
    static constexpr double kLookaheadFadeSeconds = 0.005, kListenSeconds = 0.02;

    // The lookahead in samples at a rate: what the host is told as latency.
    static int lookaheadSamples (double sampleRate, float milliseconds) noexcept;

    Engine();

    // Sets the rate and brings the detectors and the crossovers to rest. The slot in progress is
    // kept, so that the display continues across a change of rate. Any block size may follow.
    // Sizes the lookahead's delay lines: allocates.
    void prepare (double sampleRate, int maxBlockSize);
    // Brings the detectors and the crossovers to rest; the next block takes its settings at
    // once. Until then nothing has played that a jump could be heard against.
    void reset() noexcept;

    // Processes one or two channels in place (further channels are left alone). Settings that
    // differ from the last block's glide or crossfade there, unless no block has run since
    // prepare() or reset().
    BlockResult process (float* const* channels, int numChannels, int numSamples, const Params& params,
                         SlotSink* sink = nullptr) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    // What tests and tools may look at: the whole signal's detector, the three bands' (low, mid,
    // high), and the cutoffs the crossovers last ran at (-1 when none since prepare or reset).
    const BandState& wholeDetector() const noexcept { return whole; }
    const BandState& bandDetector (int band) const noexcept { return bands[band]; }
    float appliedLowCutoff() const noexcept { return lastXLow; }
    float appliedHighCutoff() const noexcept { return lastXHigh; }
    // The delay the audio runs at now, in samples.
    int appliedLookahead() const noexcept { return delay; }

private:
    static constexpr int kNumAmounts = 2 + 2 * kNumBands;

    // What runs in one block: the mode set, and the other path too while the two crossfade.
    struct Plan
    {
        bool bandMode, bypassed, fading, bandPath, wholePath, amountsMoving;
        BandCoefficients bandCoeffs[kNumBands], wholeCoeffs;
        float* wholeDb;
        float* wholeGain;
    };

    // the passes of a block
    void takeSettings (const Params& params) noexcept;
    Plan planBlock (const Params& params) noexcept;
    void rejoinChannels (int numChannels, const Plan& plan) noexcept;
    int beginRun (int available, const Plan& plan, float (&amount)[kNumAmounts]) noexcept;
    void splitBands (const float* in0, const float* in1, int numChannels, int n) noexcept;
    void detect (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept;
    void delayAudio (float* const* out, int numChannels, int n, const Plan& plan) noexcept;
    void shapeOutput (float* const* out, int numChannels, int n, const Plan& plan, bool clip) noexcept;
    void fadeLookahead (float* const* out, int numChannels, int n) noexcept;
    void endRun (int n) noexcept;
    void feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept;
    void recoverChannels() noexcept;

    void switchBandMode (bool toBands) noexcept;
    void startCrossovers() noexcept;
    void glideCrossovers() noexcept;
    void applyCrossovers (float fL, float fH) noexcept;
    void restartChannels (int channelMask) noexcept;
    int samples (double seconds) const noexcept;

    double sampleRate = 48000.0;
    const shaper::GateEnvelopes gateEnvelopes;

    // The whole signal's detector and the three bands'. Each runs while its path is heard.
    BandState whole {};
    BandState bands[kNumBands] {};

    // The crossovers and the cutoffs last applied to them (-1: none since prepare or reset).
    crossover::Network crossovers;
    float lastXLow = -1.0f, lastXHigh = -1.0f;

    // Settings on their way: the wet share, the output gain, and the weights of the band path,
    // of the clipped signal and of the dry input (bypass), each 0 or 1 at rest. primed is false
    // until a block has run since prepare or reset.
    bool primed = false;
    Glide wet, level, bandWeight, clipWeight, bypassWeight;
    // The crossovers' cutoffs as log2 (Hz), the clamped targets in Hz, and where the grid of
    // kGlideRun samples stands.
    Glide lowOctave, highOctave;
    float lowTarget = 200.0f, highTarget = 3000.0f;
    int gridPhase = 0;
    // The weight of the crossovers' input while the band path comes in from rest, and of each
    // channel's while that channel alone starts again from rest.
    Glide bandOnset, channelOnset[2];
    // The channels of the last block that had any (0: none since prepare or reset).
    int lastChannels = 0;
    // The attack and sustain amounts (-1..1): the whole signal's, then the bands' attacks and
    // sustains.
    Glide amounts[kNumAmounts];

    // The lookahead: the delay the audio runs at, the one asked for, the weight of the output
    // while it fades out and back in around a change, and the lines (the input per channel, and
    // each band per channel). The lines keep recording while a change fades out, so that the
    // new delay starts with its history in place.
    int delay = 0, wantedDelay = 0;
    Glide lookaheadWeight;
    DelayLine inputDelay[2], bandDelay[kNumBands][2];
    // Delta and solo: the weight of the difference against the output, and of each band.
    Glide deltaWeight, soloWeight[kNumBands];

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
        // while the band path or one channel of it comes in, its input
        alignas (16) float onset[2][kRun];
        // while settings glide, their values per sample
        alignas (16) float wet[kRun], level[kRun], bandWeight[kRun], clipWeight[kRun], bypassWeight[kRun],
            onsetWeight[kRun], channelWeight[kRun], lookahead[kRun], delta[kRun], solo[kNumBands][kRun];
    };
    Run run {};
};
} // namespace pelmdsp
