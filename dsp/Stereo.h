#pragma once

#include "dsp/Amounts.h"
#include "dsp/Basics.h"
#include "dsp/Detectors.h"
#include "dsp/Glide.h"
#include "dsp/Kernels.h"

// How the two channels are shaped. Linked: one detection of the louder channel shapes both (the
// engine's own detectors, as ever). Unlinked: each channel is detected and shaped on its own.
// Mid/Side: the mid and the side are, the side's amounts a share of the mid's. The two channels'
// own detectors live here; a change of mode crossfades the gains, in decibels, between the shared
// detection and the pair's, and a change between the two paired modes passes through the shared
// one, so that a pair's detectors always take over from detectors that heard the same input.
namespace pelmdsp
{
class Stereo
{
public:
    enum Mode
    {
        linked = 0,
        unlinked = 1,
        midSide = 2
    };
    static constexpr double kFadeSeconds = 0.02;

    // What runs in a block: the pair's detectors (two channels and a paired mode, or on its way),
    // the shared ones (linked, mono, or on the way), whether the two crossfade, and how the pair
    // is read.
    struct Flags
    {
        bool pair = false, shared = true, fading = false, midSide = false;
        Detectors::Flags detect[2];
    };

    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // The mode asked for and Clean: at once (not gliding), or crossfaded.
    void take (int mode, bool clean, bool glide) noexcept;
    // Band mode switched: the pair's paths take over from each other as the shared ones do.
    void switchPaths (bool toBands) noexcept;
    // At the start of a block: a paired mode that waited for the shared one comes in, and
    // detectors that did not run in the last block take over from those that did.
    Flags plan (int numChannels, float speed, bool clean, Detectors& shared) noexcept;

    // The pair's inputs: each channel's (or the mid's and the side's) magnitude, non-finite
    // samples counting as 0; in band mode, each band's.
    void readInput (const Flags& flags, const float* in0, const float* in1, int n) noexcept;
    void readBands (const Flags& flags, const float (&band)[kNumBands][2][kMaxRun], int n) noexcept;
    // The pair's detectors on their inputs (or both on the key's, where given), then, while the
    // modes crossfade, their gains moved from the shared ones' towards their own.
    void detect (const Kernels& kernels, const Flags& flags, const Detectors::Inputs* key, bool wholePath,
                 bool bandPath, const Amounts::Run& amount, Detectors& shared, int n) noexcept;
    // The crossfade's weight moves on by n when the pair does not run.
    void advance (int n) noexcept { weight.advance (n); }

    Detectors& channel (int c) noexcept { return pair[c]; }
    const Detectors& channel (int c) const noexcept { return pair[c]; }

private:
    void aim() noexcept;

    int fadeLength = 1, target = linked, current = unlinked;
    bool pairRan = false, sharedRan = true;
    Glide weight;
    Detectors pair[2];

    alignas (16) float mid[kMaxRun] {}, side[kMaxRun] {};
    alignas (16) float bandIn[2][kNumBands][kMaxRun] {};
    alignas (16) float weights[kMaxRun] {};
};
} // namespace pelmdsp
