#pragma once

#include "dsp/Crossover.h"
#include "dsp/Delay.h"
#include "dsp/Detector.h"
#include "dsp/Glide.h"
#include "dsp/KeyFilter.h"

#include <limits>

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
};

// The key input's channels for a block (none: no key from the host).
struct KeyInput
{
    const float* const* channels = nullptr;
    int numChannels = 0;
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
    bool keyMissing = false;        // the key input is asked for, and the host gives none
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
    // The key: its filters' end stops, where each is out of the path (the low-pass also at or
    // above kMaxCutoffRatio of the rate), the glide of their cutoffs (in log frequency, as the
    // crossovers'), and the crossfades between the main input and the key as the detectors'
    // input, between the key's sources, and of the key heard.
    static constexpr float kKeyHighPassOffHz = 20.0f, kKeyLowPassOffHz = 20000.0f;
    static constexpr double kKeyFilterSeconds = 0.05, kKeyFadeSeconds = 0.02;

    // Fed silence, the filters' recursions do not reach zero: they end in a cycle among the
    // smallest normal numbers, and so would the output, where hosts wait for exact silence (to
    // stop processing a track, to end a render). So at every kSettleGrid samples counted from
    // prepare, where the input (and the key the detectors read) has been exactly zero since the
    // last such point, the filters' state values within crossover::kSnapLevel (-160 dB) of zero
    // are set to zero, as the framework's filters snap theirs. Points on a grid of the stream
    // rather than of the blocks keep the output independent of the block sizes; with any signal
    // nothing changes.
    static constexpr int kSettleGrid = 256;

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
    // prepare() or reset(). The key input, one or two channels of numSamples, is read only with
    // params.externalKey; without its channels the detectors read the main input.
    BlockResult process (float* const* channels, int numChannels, int numSamples, const Params& params,
                         SlotSink* sink = nullptr, KeyInput key = {}) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }

    // What tests and tools may look at: the whole signal's detector, the three bands' (low, mid,
    // high), and the cutoffs the crossovers last ran at (-1 when none since prepare or reset).
    const BandState& wholeDetector() const noexcept { return whole; }
    const BandState& bandDetector (int band) const noexcept { return bands[band]; }
    float appliedLowCutoff() const noexcept { return lastXLow; }
    float appliedHighCutoff() const noexcept { return lastXHigh; }
    // The delay the audio runs at now, in samples.
    int appliedLookahead() const noexcept { return delay; }
    // Whether the detectors, the output stage and the paired band splits (the main input's and
    // the key's) take their AVX2 paths (where the processor has AVX2, from construction on).
    // Both paths give the same bits; tests force each. (A split alone stays four lanes wide: its
    // recursions, not its arithmetic, set its pace, and its two halves in one register measured
    // slower.)
    bool usesAvx2() const noexcept { return avx2; }
    void useAvx2 (bool on) noexcept;
    // Blocks that repeat the last block's settings skip taking them again; tests turn that off to
    // compare.
    void skipRepeatedSettings (bool on) noexcept { skipRepeats = on; }
    // Whether the detectors read a key of their own (the key input, or a filtered input) rather
    // than the main input's split.
    bool keyPathRunning() const noexcept { return keyWeight.moving() || keyWeight.getTarget() > 0.0f; }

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
        // the key: whether its own path runs, whether it is the key input (or both in turn,
        // while they crossfade), whether it is heard
        bool keyPath, external, keyListening, keyFading, sourceFading;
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
    void splitBands (const float* in0, const float* in1, int numChannels, int n, bool withKey) noexcept;
    void readKey (const float* in0, const float* in1, const KeyInput& key, int start, int n, const Plan& plan) noexcept;
    void detect (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept;
    void keyHeard (const float* const* out, int numChannels, int n, const Plan& plan) noexcept;
    void ownKeyHeard (int n, const Plan& plan) noexcept;
    void mixKeyHeard (float* const* out, int numChannels, int n, Bypass bypass) noexcept;
    void delayAudio (float* const* out, int numChannels, int n, const Plan& plan) noexcept;
    Bypass shapeOutput (float* const* out, int numChannels, int n, const Plan& plan, bool clip) noexcept;
    void gainsFromDb (const float* db, float* gain, int n) const noexcept;
    void fadeLookahead (float* const* out, int numChannels, int n) noexcept;
    void endRun (int n) noexcept;
    void feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept;
    void recoverChannels() noexcept;
    // Follows the silence of a run's input (before it is written over); true when the run ends
    // on a settling point reached in silence.
    bool watchSilence (const float* const* channels, int numChannels, const KeyInput& key, int keyChannels, int start,
                       int n, int toSettle) noexcept;
    void snapFilters() noexcept;

    void switchBandMode (bool toBands) noexcept;
    void startCrossovers() noexcept;
    void glideCrossovers() noexcept;
    void applyCrossovers (float fL, float fH) noexcept;
    void restartChannels (int channelMask) noexcept;
    void startKeyPath() noexcept;
    void glideKeyFilters (int k) noexcept;
    int samples (double seconds) const noexcept;

    // The last result of a costly function of one setting, worked out again only when the
    // setting moves: settings hold still for most blocks, and at 32-frame blocks their
    // logarithms and exponentials would otherwise cost as much as the audio.
    struct Memo
    {
        template <typename Fn>
        float operator() (float x, Fn fn) noexcept
        {
            if (! exactlyEqual (x, in))
            {
                in = x;
                out = fn (x);
            }
            return out;
        }

        float in = std::numeric_limits<float>::quiet_NaN(), out = 0.0f;
    };

    double sampleRate = 48000.0;
    const shaper::GateEnvelopes gateEnvelopes;
    bool avx2 = false;
    // the output gain, and log2 of the key filters' end stops and targets and of the crossovers'
    // targets
    Memo outGainOf, octaveOf[6];
    // the lookahead asked for, whose delay wantedDelay holds at this rate
    float delayMs = std::numeric_limits<float>::quiet_NaN();
    // the glides' and fades' lengths in samples at this rate (see the k...Seconds above)
    struct Lengths
    {
        int level, bandFade, clip, bypass, crossover, amount, listen, keyFade, keyFilter, lookaheadFade;
    };
    Lengths lengths {};
    // the followers' coefficients at the speed and rate they were made for
    float coeffSpeed = std::numeric_limits<float>::quiet_NaN(), coeffRate = 0.0f;
    BandCoefficients bandCoeffs[kNumBands], wholeCoeffs;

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
    // the settings and key presence last taken, and whether the key's glides were at rest then
    Params taken {};
    bool takenKeyPresent = false, takenAtRest = false;
    bool skipRepeats = true;
    Glide wet, level, bandWeight, clipWeight, bypassWeight;
    // The crossovers' cutoffs as log2 (Hz), the clamped targets in Hz, and where the grid of
    // kGlideRun samples stands.
    Glide lowOctave, highOctave;
    float lowTarget = 200.0f, highTarget = 3000.0f;
    int gridPhase = 0;
    // where the grid of settling points stands, and whether the input has been silent since the
    // last point
    int settlePhase = 0;
    bool quietSince = true;
    // The weight of the crossovers' input while the band path comes in from rest, and of each
    // channel's while that channel alone starts again from rest.
    Glide bandOnset, channelOnset[2];
    // whether run.onsetWeight holds this run's weights of the band path's input
    bool onsetRun = false;
    // the main split's input for the run, waiting to be split with the key's
    struct PendingSplit
    {
        const float* in[2];
        bool stereo, waiting;
    };
    PendingSplit pendingSplit {};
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

    // The key. keyWeight is the share of the detectors' input that the key's own path gives
    // (0: the main input's split as it is, nothing of the key's runs), externalWeight the key
    // input's share of that path's input (the rest is the main input), listenWeight the share
    // of the output that is the key. The filters' cutoffs glide as log2 (Hz); the off octaves
    // are their end stops at this rate. The key's crossovers follow the main ones; its lines
    // delay the key heard as the audio is delayed.
    Glide keyWeight, externalWeight, listenWeight, hpOctave, lpOctave;
    float hpOff = 0.0f, lpOff = 0.0f, hpHz = 20.0f, lpHz = 20000.0f, hpApplied = -1.0f, lpApplied = -1.0f;
    bool hpIn = false, lpIn = false;
    keyfilter::Section keyHighPass, keyLowPass;
    crossover::Network keyCrossovers;
    DelayLine keyDelay[2];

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
        // the key: its channels (filtered), their magnitude, its bands and their magnitudes,
        // what is heard with Key Listen, and the crossfades' weights
        alignas (16) float key[2][kRun];
        alignas (16) float keyOnset[2][kRun]; // the key's input while the band path comes in
        alignas (16) float keyMag[kRun];
        alignas (16) float keyBand[kNumBands][2][kRun];
        alignas (16) float keyDetect[kNumBands][kRun];
        alignas (16) float heard[2][kRun];
        alignas (16) float keyWeight[kRun], externalWeight[kRun], listenWeight[kRun];
        // while settings glide, their values per sample
        alignas (16) float wet[kRun], level[kRun], bandWeight[kRun], clipWeight[kRun], bypassWeight[kRun],
            onsetWeight[kRun], channelWeight[kRun], lookahead[kRun], delta[kRun], solo[kNumBands][kRun];
    };
    Run run {};
};
} // namespace pelmdsp
