#pragma once

#include "dsp/Amounts.h"
#include "dsp/Basics.h"
#include "dsp/CleanDetector.h"
#include "dsp/Detector.h"
#include "dsp/Glide.h"
#include "dsp/Kernels.h"

#include <limits>

// The detectors: the design's (the whole signal's and the three bands') and the clean one
// (CleanDetector.h, the same four lanes), their followers' coefficients at the block's speed,
// the crossfade between the two kinds when Clean is switched, and the take-over of a detector
// that comes in mid-stream. Each path's gains in dB are the design's, the clean one's or, while
// they crossfade, the design's moved towards the clean one's.
namespace pelmdsp
{
class Detectors
{
public:
    static constexpr double kCleanFadeSeconds = 0.02;
    // The bands' detectors run slower in the low band and faster in the high one.
    static constexpr float kBandTimeScale[kNumBands] = { 1.5f, 1.0f, 0.7f };

    // Which detectors run in a block: the design's, the clean one, both while they crossfade.
    struct Flags
    {
        bool design = true, clean = false, fading = false;
    };

    // What they read: the whole signal's magnitude and each band's, null for a path not running.
    struct Inputs
    {
        const float* whole = nullptr;
        const float* band[kNumBands] {};
    };

    Detectors() : gateEnvelopes (shaper::gateEnvelopes()) {}

    // The rate; every detector comes to rest. The coefficients are made again.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // Clean on or off: at once (not gliding), or crossfaded over kCleanFadeSeconds, the detector
    // that was idle taking over from the other.
    void take (bool clean, bool glide) noexcept;
    // Band mode switched (and its crossfade not under way): the path that was idle takes over
    // from the other, so that it starts without a transient of its own.
    void switchPaths (bool toBands) noexcept;
    // At the start of a block: the followers for its speed (thirty exponentials, made again only
    // when the speed or the rate moves), and which detectors run.
    Flags plan (float speed, bool clean) noexcept;

    // max (|in0|, |in1|) of the run, a non-finite sample counting as 0: the whole signal's
    // detector input, unless the key's path gives one.
    void readInput (const float* in0, const float* in1, int n) noexcept;
    const float* inputMagnitude() const noexcept { return inMag; }

    // n samples of gains in dB: the whole signal's into wholeDb where it has an input, each
    // band's into bandDb() where they have theirs.
    void process (const Kernels& kernels, const Flags& flags, const Inputs& in, float* wholeDb,
                  const Amounts::Run& amount, int n) noexcept;

    // This set's and another's whole-signal detectors of the design side by side, in one pass of
    // the kernels' runTwo: each gets the bits process() would give it alone. With bands off and
    // the design's detectors alone (allowed()).
    void processBeside (Detectors& other, const Kernels& kernels, const float* x, const float* otherX,
                        const Amounts::Run& amount, const Amounts::Run& otherAmount, int n) noexcept;
    static bool besideAllowed (const Flags& flags) noexcept { return flags.design && ! flags.clean; }

    // The bands' gains in dB, and where the whole signal's go: band 0's while only the whole
    // signal's path runs, their own while both do.
    float* bandDb (int band) noexcept { return gainDb[band]; }
    const float* bandDb (int band) const noexcept { return gainDb[band]; }
    float* wholeDb (bool bandPath) noexcept { return bandPath ? ownWholeDb : gainDb[0]; }

    // Another set of detectors' state, glides and followers taken over as they stand: a channel's
    // own detectors coming in from the shared ones, or back.
    void takeOverFrom (const Detectors& other) noexcept;
    // The loudest follower of any path's detector.
    float loudest() const noexcept;

    const BandState& whole() const noexcept { return wholeState; }
    const BandState& band (int b) const noexcept { return bandState[b]; }

private:
    void detectDesign (const Kernels& kernels, const Inputs& in, float* wholeDb, const Amounts::Run& amount,
                       int n) noexcept;
    void detectClean (const Flags& flags, const Inputs& in, float* wholeDb, const Amounts::Run& amount, int n) noexcept;

    double sampleRate = 48000.0;
    int cleanFadeLength = 1;
    const shaper::GateEnvelopes gateEnvelopes;
    // the followers' coefficients at the speed and rate they were made for
    float coeffSpeed = std::numeric_limits<float>::quiet_NaN(), coeffRate = 0.0f;
    BandCoefficients bandCoeffs[kNumBands] {}, wholeCoeffs {};
    // Each of the design's runs while its path is heard; the clean ones: the whole signal's in
    // lane 0, the bands' in lanes 1-3.
    BandState wholeState {}, bandState[kNumBands] {};
    CleanDetector clean;
    Glide cleanWeight;

    alignas (16) float inMag[kMaxRun] {};
    alignas (16) float gainDb[kNumBands][kMaxRun] {};
    alignas (16) float ownWholeDb[kMaxRun] {};
    // the clean detectors' gains while they crossfade, and the crossfade's weights
    alignas (16) float cleanDb[CleanDetector::kLanes][kMaxRun] {};
    alignas (16) float cleanWeights[kMaxRun] {};
};
} // namespace pelmdsp
