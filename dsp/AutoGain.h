#pragma once

#include "dsp/Basics.h"
#include "dsp/Glide.h"
#include "dsp/KWeighting.h"

// Auto Gain: the output's loudness follows the input's. Both are measured K-weighted as
// ITU-R BS.1770 does, over a sliding window of 3 s (short-term loudness) in hops of 100 ms; a
// hop whose input is below -70 LUFS is left out, so that the gain holds in silence. The gain is
// the difference, less the output gain (a trim on top), followed slowly: a ramp over each hop
// towards a value that moves a fraction of the way each hop, so that it never pumps. It acts
// after the clip and before the ceiling, and not on the input a bypass gives, delta or the key
// heard; while those are heard it measures nothing and holds.
namespace pelmdsp
{
class AutoGain
{
public:
    static constexpr double kHopSeconds = 0.1, kFollowSeconds = 0.6, kReturnSeconds = 0.3;
    static constexpr int kHops = 30; // 3 s
    static constexpr float kGateLufs = -70.0f, kMaxDb = 24.0f;
    static constexpr double kEngageSeconds = 0.015;

    // Works out the K-weighting and the hop for the rate and clears the measures. (Allocates
    // nothing.)
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // On or off (off: back to 0 dB over kReturnSeconds), whether it is heard (not while the
    // input a bypass gives, delta or the key heard is), the output gain in dB (left out of what
    // it measures), and whether the shaping changed (what the window holds of the old shaping no
    // longer tells the new one's loudness: the window starts again, the gain going on from where
    // it is). At once when not glide.
    void take (bool on, bool engaged, float outDb, bool shapingChanged, bool glide) noexcept;
    // Whether it runs: on, or on its way back to 0 dB.
    bool running() const noexcept { return on || ! exactlyEqual (gainNow(), 1.0f) || rampPos < rampLength; }

    // The run's input as it comes, before any pass writes over it.
    void readInput (const float* in0, const float* in1, int numChannels, int n) noexcept;
    // The run's output in place: measured, then the gain applied; its peaks follow (unless peak
    // is null: a stage after it writes them).
    void process (float* const* io, int numChannels, int n, float* peak) noexcept;
    // A channel that comes back after a stretch of mono starts from rest.
    void clearChannel (int channel) noexcept;

    // The gain it applies now, in dB, and its value.
    float gainDb() const noexcept { return currentDb; }
    float gainNow() const noexcept;

    // The K-weighting's kernel (AVX2 or the baseline: the same bits).
    void useKernel (kweighting::Weigh kernel) noexcept { weigh = kernel; }

private:
    bool measuring() const noexcept { return on && ! engagement.moving() && engagement.getTarget() > 0.0f; }
    void measure (const float* const* io, int numChannels, int from, int n) noexcept;
    void closeHop() noexcept;
    void rampTo (float gain, int length) noexcept;

    kweighting::Weigh weigh = &kweighting::weigh;
    kweighting::Stage shelf;
    kweighting::HighPass highPass;
    // four lanes (input left, right, output left, right): the weighting's histories and the
    // hop's sums so far
    kweighting::State weighting;

    int hopLength = 4800, hopPos = 0;
    double ringIn[kHops] {}, ringOut[kHops] {};
    int ringAt = 0, ringCount = 0;
    double follow = 0.15;
    int returnLength = 1, engageLength = 1;

    bool on = false;
    float trim = 1.0f;
    float currentDb = 0.0f;
    float rampFrom = 1.0f, rampGoal = 1.0f;
    int rampLength = 0, rampPos = 0;
    Glide engagement;

    alignas (16) float input[2][kMaxRun] {};
    alignas (16) float gains[kMaxRun] {}, weights[kMaxRun] {};
};
} // namespace pelmdsp
