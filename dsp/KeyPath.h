#pragma once

#include "dsp/BandSplit.h"
#include "dsp/Crossover.h"
#include "dsp/Delay.h"
#include "dsp/Glide.h"
#include "dsp/KeyFilter.h"
#include "dsp/Memo.h"

// The key: what the detectors hear when it differs from the main input as it is. It owns the
// key's high- and low-pass and the glides of their cutoffs, its own band split (which follows
// the main one's cutoffs), the lines that delay the key heard as the audio is delayed, and three
// weights: the share of the detectors' input that its path gives (0: the main input's split as
// it is, nothing of it runs), the key input's share of that path's input (the rest is the main
// input), and the share of the output that is the key heard (Key Listen). It writes the run's
// key, its magnitude and bands, the detectors' input from it, and the key heard.
namespace pelmdsp
{
struct Params;

class KeyPath
{
public:
    // The filters' end stops, where each is out of the path (the low-pass also at or above
    // BandSplit::kMaxCutoffRatio of the rate); the glide of their cutoffs, in log frequency as
    // the crossovers'; the crossfades of the key's path, its source and the key heard.
    static constexpr float kHighPassOffHz = 20.0f, kLowPassOffHz = 20000.0f;
    static constexpr double kFilterSeconds = 0.05, kFadeSeconds = 0.02;

    // Sets the rate and sizes the lines for delays up to longestDelay: allocates.
    void prepare (double sampleRate, int longestDelay);
    void reset() noexcept;

    // The key's settings, and whether the host gives a key input. Not primed: at once.
    void take (const Params& params, bool keyPresent, bool primed) noexcept;
    // Whether its own path runs (or fades).
    bool running() const noexcept { return pathWeight.moving() || pathWeight.getTarget() > 0.0f; }

    // What a block does with the key, decided at its start: whether its own path runs, reads
    // the key input (or both in turn, while they crossfade), is heard, and whether the path and
    // the source fade.
    struct Flags
    {
        bool path, external, listening, fading, sourceFading;
    };
    Flags flags() const noexcept;
    // Whether the glides that decide whether its path runs are at rest.
    bool atRest() const noexcept { return ! (hpOctave.moving() || lpOctave.moving() || externalWeight.moving()); }

    // The filters' cutoffs: whether they glide, their new values at a grid point (gridPhase 0),
    // and their glides moved on by n samples.
    bool gliding() const noexcept { return hpOctave.moving() || lpOctave.moving(); }
    void glide (int gridPhase) noexcept;
    void advance (int n) noexcept;

    // The network the main split's cutoffs are also given to.
    crossover::Network& network() noexcept { return split; }

    // What one run needs of the rest of the block.
    struct Run
    {
        const float* in[2];       // the main input (channel 1 repeats channel 0 in mono)
        const float* inMag;       // its magnitude, the whole signal's detector input without the key
        const float* keyInput[2]; // the key input's channels from the run's start
        int n;
        bool bandPath, wholePath;
        Flags key;
    };

    // The run's key: its channels through the filters in the path, their magnitude (whole
    // signal) or their bands (band path; split beside the main input's where it waits), and the
    // detectors' input from them, faded in over the main input's while the path fades.
    void read (const Run& run, BandSplit& mainSplit, crossover::SplitTwo splitTwo) noexcept;
    // The detectors' input: the whole signal's, and band b's.
    const float* magnitude() const noexcept { return keyMag; }
    const float* bandInput (int b) const noexcept { return keyDetect[b]; }

    // The key heard (in band mode the sum of its bands; across a change of mode the two
    // crossfaded by bandWeight as the audio paths are), recorded by its lines, as late as the
    // audio runs by delay samples.
    void delayHeard (int n, int delay, bool bandPath, bool wholePath, const Glide& bandWeight) noexcept;
    // The key heard for the run: its own (already delayed where the lookahead runs), or the
    // main input's as heard (the audio, already delayed, or the bands' sum), alone or while its
    // own path fades.
    void heard (const float* const* audio, int numChannels, int n, const Flags& flags, bool delayed, bool bandPath,
                bool wholePath, const float (&bands)[kNumBands][2][kMaxRun], const Glide& bandWeight) noexcept;
    // Key Listen: the output becomes the key heard; a bypass still passes the input (full:
    // bypassed; bypassWeights: the bypass's weights while it glides, null otherwise). Writes the
    // output's peaks.
    void mixHeard (float* const* io, int numChannels, int n, bool bypassed, const float* bypassWeights,
                   float* peak) noexcept;
    // How much of each sample of the run mixHeard() last mixed is the key heard.
    const float* heardWeights() const noexcept { return listenWeights; }

    // After a block: a state overflowed by a finite input far beyond full scale starts again
    // from rest.
    void recover() noexcept;
    // As the engine's settling points ask (see Engine::kSettleGrid).
    void snapToZero() noexcept;

private:
    void start() noexcept;
    void glideFilters (int k) noexcept;
    void ownHeard (int n, bool bandPath, bool wholePath, const Glide& bandWeight) noexcept;

    double sampleRate = 48000.0;
    int fadeLength = 1, filterLength = 1;
    Glide pathWeight, externalWeight, listenWeight, hpOctave, lpOctave;
    // log2 of the filters' end stops at this rate, and their targets
    float hpOff = 0.0f, lpOff = 0.0f, hpHz = 20.0f, lpHz = 20000.0f, hpApplied = -1.0f, lpApplied = -1.0f;
    bool hpIn = false, lpIn = false;
    Memo octaveOf[4];
    keyfilter::Section highPass, lowPass;
    crossover::Network split;
    DelayLine lines[2];

    alignas (16) float key[2][kMaxRun] {};
    alignas (16) float keyOnset[2][kMaxRun] {}; // the key's input while the band path comes in
    alignas (16) float keyMag[kMaxRun] {};
    alignas (16) float keyBand[kNumBands][2][kMaxRun] {};
    alignas (16) float keyDetect[kNumBands][kMaxRun] {};
    alignas (16) float heardKey[2][kMaxRun] {};
    alignas (16) float pathWeights[kMaxRun] {}, externalWeights[kMaxRun] {}, listenWeights[kMaxRun] {};
};
} // namespace pelmdsp
