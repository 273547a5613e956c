#pragma once

#include "dsp/Amounts.h"
#include "dsp/AutoGain.h"
#include "dsp/BandSplit.h"
#include "dsp/Ceiling.h"
#include "dsp/Detectors.h"
#include "dsp/DisplayFeed.h"
#include "dsp/KeyPath.h"
#include "dsp/Kernels.h"
#include "dsp/Listening.h"
#include "dsp/Lookahead.h"
#include "dsp/Output.h"
#include "dsp/Params.h"
#include "dsp/RunGrid.h"
#include "dsp/Stereo.h"

// The transient shaper's audio path without the plug-in around it: band split, detectors,
// output stage and the figures the editor's display is fed from. The plug-in reads its
// parameters into a Params once per block and calls process(); tools and benchmarks may drive
// the engine directly. The engine conducts: it takes the settings, plans the block and calls its
// components in order (see dsp/README.md).
namespace pelmdsp
{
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
    float autoGainDb = 0.0f;        // the gain Auto Gain applies (0 while it is off)
};

class Engine
{
public:
    // Fade and glide lengths.
    static constexpr double kLevelSeconds = Output::kLevelSeconds, kBandFadeSeconds = Output::kBandFadeSeconds,
                            kCrossoverSeconds = BandSplit::kCrossoverSeconds;
    static constexpr float kCrossoverSpacing = BandSplit::kCrossoverSpacing,
                           kMaxCutoffRatio = BandSplit::kMaxCutoffRatio, kMinCutoffHz = BandSplit::kMinCutoffHz;
    // the settling points after silence (RunGrid.h)
    static constexpr int kSettleGrid = RunGrid::kSettleGrid;

    // The lookahead in samples at a rate.
    static int lookaheadSamples (double sampleRate, float milliseconds) noexcept
    {
        return Lookahead::samplesFor (sampleRate, milliseconds);
    }
    // The clip's oversampling's latency in samples (the same at every rate), and with the
    // lookahead's (and the ceiling's, while it is on) what the host is told.
    static int oversamplingSamples (int oversampling) noexcept { return OversampledClip::latencyFor (oversampling); }
    static int ceilingSamples (double sampleRate, bool ceiling) noexcept
    {
        return ceiling ? Ceiling::latencyFor (sampleRate) : 0;
    }
    static int latencySamples (double sampleRate, float lookaheadMs, int oversampling, bool ceiling = false) noexcept
    {
        return lookaheadSamples (sampleRate, lookaheadMs) + oversamplingSamples (oversampling)
             + ceilingSamples (sampleRate, ceiling);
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

    double getSampleRate() const noexcept { return memo.sampleRate; }

    // What tests and tools may look at: the whole signal's detector, the three bands' (low, mid,
    // high), and the cutoffs the crossovers last ran at (-1 when none since prepare or reset).
    const BandState& wholeDetector() const noexcept { return detectors.whole(); }
    const BandState& bandDetector (int band) const noexcept { return detectors.band (band); }
    float appliedLowCutoff() const noexcept { return split.appliedLow(); }
    float appliedHighCutoff() const noexcept { return split.appliedHigh(); }
    // Whether the passes take their AVX2 kernels (where the processor has AVX2, from construction
    // on). Both give the same bits; tests force each.
    bool usesAvx2() const noexcept { return kernels.avx2; }
    void useAvx2 (bool on) noexcept
    {
        kernels = Kernels::choose (on);
        handKernels();
    }
    // Blocks that repeat the last block's settings skip taking them again; tests turn that off to
    // compare.
    void skipRepeatedSettings (bool on) noexcept { memo.skipRepeats = on; }
    // Whether the detectors read a key of their own (the key input, or a filtered input) rather
    // than the main input's split.
    bool keyPathRunning() const noexcept { return key.running(); }
    // The gain Auto Gain applies, and the one the ceiling's last sample took.
    float autoGainNow() const noexcept { return autoGain.gainNow(); }
    float ceilingGain() const noexcept { return ceiling.lastGain(); }

private:
    // The table's kernels to the components that call them (on construction and on a change).
    void handKernels() noexcept;
    // What runs in one block, as each component sees it.
    struct Plan
    {
        Output::Paths paths;
        Detectors::Flags detect;
        KeyPath::Flags key;
        Stereo::Flags stereo;
        bool amountsMoving = false;
        bool autoGain = false;
        // the key input's channels that count towards silence (where the detectors read it)
        int keyChannels = 0;
    };

    // One run's place in the block.
    struct Run
    {
        float* out[2];
        const float* in1; // the second channel, or the first again in mono
        int numChannels, start, n;
    };

    // The settings and key presence last taken, whether the key's glides were at rest then, and
    // the channels of the last block that had any (0: none since prepare or reset). primed is
    // false until a block has run since prepare or reset.
    struct SettingsMemo
    {
        double sampleRate = 48000.0;
        Params taken {};
        bool keyPresent = false, atRest = false, primed = false, skipRepeats = true;
        int channels = 0;
    };

    // the passes of a block
    bool settingsSettled (const Params& params, bool keyPresent) const noexcept;
    void takeSettings (const Params& params, bool keyPresent) noexcept;
    void switchBandMode (bool toBands) noexcept;
    Plan planBlock (const Params& params, const KeyInput& keyIn, bool keyPresent, int numChannels) noexcept;
    void rejoinChannels (int numChannels, const Plan& plan) noexcept;
    // the passes of a run, which returns its length
    int processRun (float* const* channels, int numChannels, int start, int available, const Plan& plan,
                    const Params& params, const KeyInput& keyIn, BlockResult& result, SlotSink* sink) noexcept;
    int beginRun (int available, const Plan& plan) noexcept;
    void readKey (const Run& r, const Plan& plan, const KeyInput& keyIn) noexcept;
    void detect (const Plan& plan, const Amounts::Run& amount, int n) noexcept;
    void delayAudio (const Run& r, const Plan& plan) noexcept;
    void shapeAndClip (const Run& r, const Plan& plan, const Params& params) noexcept;
    void feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept;
    void endRun (int n, bool settle) noexcept;

    SettingsMemo memo;
    // The kernels every pass calls through, and the components, each owning its state and the
    // part of a run it writes.
    Kernels kernels;
    RunGrid grid;
    Amounts amounts;
    BandSplit split;
    KeyPath key;
    Detectors detectors;
    Stereo stereo;
    Lookahead lookahead;
    Listening listening;
    Output output;
    AutoGain autoGain;
    Ceiling ceiling;
    DisplayFeed feed;
};
} // namespace pelmdsp
