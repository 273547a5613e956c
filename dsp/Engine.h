#pragma once

#include "dsp/BandSplit.h"
#include "dsp/CleanDetector.h"
#include "dsp/Detector.h"
#include "dsp/DisplayFeed.h"
#include "dsp/Glide.h"
#include "dsp/KeyPath.h"
#include "dsp/Kernels.h"
#include "dsp/Listening.h"
#include "dsp/Lookahead.h"
#include "dsp/Memo.h"
#include "dsp/OversampledClip.h"

#include <limits>

// The transient shaper's audio path without the plug-in around it: band split, detectors,
// output stage and the figures the editor's display is fed from. The plug-in reads its
// parameters into a Params once per block and calls process(); tools and benchmarks may drive
// the engine directly. The engine conducts: it takes the settings, plans the block and calls its
// components in order (see dsp/README.md).
namespace pelmdsp
{
// Every setting, in parameter units. Changes glide or crossfade from one block to the next, so
// that none clicks; with settings that hold still the output is that of the settings applied as
// they are.
// (A new field is also compared in Engine::settingsSettled().)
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
    // What the detectors hear: the main input or the key input, through the key's high- and
    // low-pass (out of the path at or past kKeyHighPassOffHz and kKeyLowPassOffHz); with
    // keyListen the output is that key.
    bool externalKey = false;
    float keyHp = 20.0f, keyLp = 20000.0f; // Hz
    bool keyListen = false;
    // The clean detector (CleanDetector.h) in place of the design's, crossfaded when switched.
    bool clean = false;
    // The soft clip at 2^oversampling times the rate (0: at the rate), behind a latency of its own.
    int oversampling = 0;
};

// The key input's channels for a block (none: no key from the host).
struct KeyInput
{
    const float* const* channels = nullptr;
    int numChannels = 0;
};

// What one block leaves for the meters.
struct BlockResult
{
    float bandGainDb[kNumBands] {}; // the gain of the largest magnitude per band (0 while bypassed)
    float peak = 0.0f;              // the output's peak
    bool keyMissing = false;        // the key input is asked for, and the host gives none
};

class Engine
{
public:
    static constexpr int kRun = crossover::kMaxRun;

    // Fade and glide lengths.
    static constexpr double kLevelSeconds = 0.02, kBypassSeconds = 0.015, kBandFadeSeconds = BandSplit::kOnsetSeconds,
                            kClipSeconds = 0.01, kCrossoverSeconds = BandSplit::kCrossoverSeconds,
                            kAmountSeconds = 0.02, kCleanFadeSeconds = 0.02;
    // While a crossover or an attack or sustain amount glides, it is set anew every kGlideRun
    // samples, counted from prepare so that the path does not depend on the block sizes.
    static constexpr int kGlideRun = BandSplit::kGlideRun;
    static constexpr float kCrossoverSpacing = BandSplit::kCrossoverSpacing,
                           kMaxCutoffRatio = BandSplit::kMaxCutoffRatio, kMinCutoffHz = BandSplit::kMinCutoffHz;
    // The length of one slot of the display's history.
    static constexpr double kSlotSeconds = DisplayFeed::kSlotSeconds;
    // The longest lookahead, the fade out and back in around a change of it, and the crossfades
    // of delta and solo.
    static constexpr float kMaxLookaheadMs = Lookahead::kMaxMs;
    static constexpr double kLookaheadFadeSeconds = Lookahead::kFadeSeconds, kListenSeconds = Listening::kFadeSeconds;
    // The key's filters' end stops, the glide of their cutoffs and its crossfades.
    static constexpr float kKeyHighPassOffHz = KeyPath::kHighPassOffHz, kKeyLowPassOffHz = KeyPath::kLowPassOffHz;
    static constexpr double kKeyFilterSeconds = KeyPath::kFilterSeconds, kKeyFadeSeconds = KeyPath::kFadeSeconds;
    // Fed silence, the filters' recursions do not reach zero: they end in a cycle among the
    // smallest normal numbers, and so would the output, where hosts wait for exact silence (to
    // stop processing a track, to end a render). So at every kSettleGrid samples counted from
    // prepare, where the input (and the key the detectors read) has been exactly zero since the
    // last such point, the filters' state values within crossover::kSnapLevel (-160 dB) of zero
    // are set to zero, as the framework's filters snap theirs. Points on a grid of the stream
    // rather than of the blocks keep the output independent of the block sizes; with any signal
    // nothing changes.
    static constexpr int kSettleGrid = 256;

    // The lookahead in samples at a rate.
    static int lookaheadSamples (double sampleRate, float milliseconds) noexcept
    {
        return Lookahead::samplesFor (sampleRate, milliseconds);
    }
    // The clip's oversampling's latency in samples (the same at every rate), and with the
    // lookahead's what the host is told.
    static int oversamplingSamples (int oversampling) noexcept { return OversampledClip::latencyFor (oversampling); }
    static int latencySamples (double sampleRate, float lookaheadMs, int oversampling) noexcept
    {
        return lookaheadSamples (sampleRate, lookaheadMs) + oversamplingSamples (oversampling);
    }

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
    // prepare() or reset(). The key input, one or two channels of numSamples, is read only with
    // params.externalKey; without its channels the detectors read the main input.
    BlockResult process (float* const* channels, int numChannels, int numSamples, const Params& params,
                         SlotSink* sink = nullptr, KeyInput key = {}) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    // What tests and tools may look at: the whole signal's detector, the three bands' (low, mid,
    // high), and the cutoffs the crossovers last ran at (-1 when none since prepare or reset).
    const BandState& wholeDetector() const noexcept { return whole; }
    const BandState& bandDetector (int band) const noexcept { return bands[band]; }
    float appliedLowCutoff() const noexcept { return split.appliedLow(); }
    float appliedHighCutoff() const noexcept { return split.appliedHigh(); }
    // The delay the audio runs at now, in samples.
    int appliedLookahead() const noexcept { return lookahead.samples(); }
    // Whether the passes take their AVX2 kernels (where the processor has AVX2, from construction
    // on). Both give the same bits; tests force each.
    bool usesAvx2() const noexcept { return kernels.avx2; }
    void useAvx2 (bool on) noexcept
    {
        kernels = Kernels::choose (on);
        clipStage.useAvx2 (kernels.avx2);
    }
    // Blocks that repeat the last block's settings skip taking them again; tests turn that off to
    // compare.
    void skipRepeatedSettings (bool on) noexcept { skipRepeats = on; }
    // Whether the detectors read a key of their own (the key input, or a filtered input) rather
    // than the main input's split.
    bool keyPathRunning() const noexcept { return key.running(); }

private:
    static constexpr int kNumAmounts = 2 + 2 * kNumBands;

    // how much of the output a run's bypass left to the shaped signal
    enum class Bypass
    {
        none,    // all of it
        gliding, // 1 - run.bypassWeight
        full     // nothing
    };

    // What runs in one block: the mode set, and the other path too while the two crossfade.
    struct Plan
    {
        bool bandMode, bypassed, fading, bandPath, wholePath, amountsMoving;
        // which detectors run: the design's, the clean one, both while they crossfade
        bool designDetect, cleanDetect, cleanFading;
        KeyPath::Flags key;
        BandCoefficients bandCoeffs[kNumBands], wholeCoeffs;
        float* wholeDb;
        float* wholeGain;
    };

    // the passes of a block
    void takeSettings (const Params& params, bool keyPresent) noexcept;
    // Whether takeSettings() would leave everything as it is: the same settings and key as the
    // last block's, and none of the glides it reads on its way then.
    bool settingsSettled (const Params& params, bool keyPresent) const noexcept;
    Plan planBlock (const Params& params) noexcept;
    void rejoinChannels (int numChannels, const Plan& plan) noexcept;
    int beginRun (int available, const Plan& plan, float (&amount)[kNumAmounts]) noexcept;
    // Follows the silence of a run's input (before it is written over); true when the run ends
    // on a settling point reached in silence.
    bool watchSilence (const float* const* channels, int numChannels, const KeyInput& key, int keyChannels, int start,
                       int n, int toSettle) noexcept;
    void detect (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept;
    void detectDesign (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept;
    void delayAudio (float* const* out, int numChannels, int n, const Plan& plan) noexcept;
    Bypass shapeOutput (float* const* out, int numChannels, int n, const Plan& plan, bool clip, bool oversampled) noexcept;
    // The clip after the output stage: oversampled, or at the rate on the way out to oversampling.
    void clipAfter (float* const* out, int numChannels, int n, const Plan& plan, Bypass bypass, bool clip,
                    bool oversampled) noexcept;
    void endRun (int n) noexcept;
    void feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept;
    void switchBandMode (bool toBands) noexcept;
    void switchClean (bool toClean) noexcept;
    void startBandPath() noexcept;
    int samples (double seconds) const noexcept;

    double sampleRate = 48000.0;
    const shaper::GateEnvelopes gateEnvelopes;
    Kernels kernels;
    Memo outGainOf;
    // the glides' and fades' lengths in samples at this rate (see the k...Seconds above)
    struct Lengths
    {
        int level, bandFade, clip, bypass, amount, cleanFade;
    };
    Lengths lengths {};
    // the followers' coefficients at the speed and rate they were made for
    float coeffSpeed = std::numeric_limits<float>::quiet_NaN(), coeffRate = 0.0f;
    BandCoefficients bandCoeffs[kNumBands], wholeCoeffs;

    // The whole signal's detector and the three bands'. Each runs while its path is heard.
    BandState whole {};
    BandState bands[kNumBands] {};
    // The clean detectors: the whole signal's in lane 0, the bands' in lanes 1-3.
    CleanDetector cleanDetectors;

    // Settings on their way: the wet share, the output gain, and the weights of the band path,
    // of the clipped signal and of the dry input (bypass), each 0 or 1 at rest; the attack and
    // sustain amounts (-1..1), the whole signal's, then the bands' attacks and sustains. primed
    // is false until a block has run since prepare or reset.
    bool primed = false;
    // the settings and key presence last taken, and whether the key's glides were at rest then
    Params taken {};
    bool takenKeyPresent = false, takenAtRest = false;
    bool skipRepeats = true;
    Glide wet, level, bandWeight, clipWeight, bypassWeight, cleanWeight;
    Glide amounts[kNumAmounts];
    // where the grid of kGlideRun samples stands, and the grid of settling points
    int gridPhase = 0, settlePhase = 0;
    // whether the input has been silent since the last settling point
    bool quietSince = true;
    // The channels of the last block that had any (0: none since prepare or reset).
    int lastChannels = 0;

    // The components, each owning its state and the part of a run it writes.
    BandSplit split;
    KeyPath key;
    Lookahead lookahead;
    Listening listening;
    DisplayFeed feed;
    OversampledClip clipStage;

    // The run's own intermediate signals: the input's magnitude, the gains, the output's peak
    // and the glides' values per sample. Fixed in size, so no block size needs an allocation.
    struct Run
    {
        alignas (16) float inMag[kRun]; // max (|in0|, |in1|) per sample
        alignas (16) float gainDb[kNumBands][kRun];
        alignas (16) float gain[kNumBands][kRun];
        alignas (16) float peak[kRun]; // output peak per sample
        // while the two paths crossfade, the whole signal's gains
        alignas (16) float wholeDb[kRun];
        alignas (16) float wholeGain[kRun];
        alignas (16) float wet[kRun], level[kRun], bandWeight[kRun], clipWeight[kRun], bypassWeight[kRun];
        // the clean detectors' gains (whole, then bands) and, while it crossfades, its weight
        alignas (16) float cleanDb[CleanDetector::kLanes][kRun];
        alignas (16) float cleanWeight[kRun];
        // how much of each sample the oversampled clip takes
        alignas (16) float clipTake[kRun];
    };
    Run run {};
};
} // namespace pelmdsp
