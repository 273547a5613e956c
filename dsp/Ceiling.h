#pragma once

#include "dsp/Basics.h"
#include "dsp/Delay.h"
#include "dsp/Glide.h"
#include "dsp/TruePeak.h"

#include <vector>

// The ceiling: a true-peak limiter, last on the output. A detector reads the output 4x
// oversampled (the points between samples that BS.1770-4 measures), and the gain each peak
// needs is held over the peak and the samples either side for as long as the interpolation
// reaches, reached over a straight ramp through a lookahead of its own (at most 2 ms, which adds
// to the latency while the ceiling is on) and held a while before it returns. With the output's
// true peak below the ceiling the gain is 1 exactly: the output is its input, late by the
// lookahead, bit for bit. Both channels take one gain, so that the image stays where it is.
namespace pelmdsp
{
class Ceiling
{
public:
    static constexpr float kMinDb = -12.0f, kMaxDb = 0.0f;
    // What the detector aims below the ceiling: its 4x points miss up to about 0.9 dB of a peak
    // made of content close to half the rate (a clip at the rate aliases there), which a finer
    // meter with a longer interpolation reads; and a gain that moves costs the interpolation
    // between samples a little of its cancellation. Under 1 dB, so that a signal 1 dB below the
    // ceiling passes untouched.
    static constexpr float kMarginDb = 0.8f;
    // How much either side of a peak its gain holds (the reach of a meter's interpolation), how
    // long it holds after (longer than half a period of 40 Hz, so that a held tone's gain does not
    // ripple) and how fast it returns. The gain is worked out for groups of kGroup samples and
    // runs straight from one group's to the next.
    static constexpr double kHoldSeconds = 0.013, kReturnSeconds = 0.08;
    static constexpr int kReach = 10, kGroup = 8;
    static constexpr double kGlideSeconds = 0.02, kEngageSeconds = 0.015;

    // The lookahead in samples at a rate: what the ceiling adds to the latency while it is on.
    static int latencyFor (double sampleRate) noexcept;

    // Sizes the lines and the detector for the rate and clears them: allocates.
    void prepare (double sampleRate);
    // Back to rest: no history, the gain 1.
    void reset() noexcept;
    // The detector's kernel (AVX2 or the baseline: the same bits).
    void useKernel (truepeak::Peaks kernel) noexcept { peaks = kernel; }

    // The ceiling in dBTP (glides, unless not glide), and whether it acts on the output: it
    // leaves alone the input a bypass gives, delta and the key heard (their weight glides).
    void take (float ceilingDb, bool engaged, bool glide) noexcept;

    // The run in place, late by the lookahead, and its peaks. With apply false the ceiling only
    // listens (on its way in, so that it starts with its history in place) and leaves the run
    // alone.
    void process (float* const* io, int numChannels, int n, bool apply, float* peak) noexcept;

    // A channel that comes back after a stretch of mono starts from rest.
    void clearChannel (int channel) noexcept;

    // What tests look at: the gain the last sample of the last run took, and the lookahead.
    float lastGain() const noexcept { return last; }
    int latency() const noexcept { return delay; }

private:
    // (steady: the threshold is the same over the run)
    void detect (const float* const* in, int numChannels, int n, bool steady) noexcept;
    void gains (int n, bool steady) noexcept;
    float groupDone (float lowest) noexcept;
    bool atRest() const noexcept;

    truepeak::Peaks peaks = &truepeak::peaks;
    int delay = 0, ramp = 1, window = 1, glideSamples = 1, engageSamples = 1;
    float returnStep = 0.0f;
    Glide threshold, engagement;
    DelayLine line[2];

    // the last kTaps - 1 samples (finite) ahead of the run's, per channel
    alignas (32) float history[2][kMaxRun + 32] {};
    // the peak per sample, the gain, the gain as far as the ceiling is engaged, and the threshold
    alignas (32) float need[kMaxRun] {}, level[kMaxRun] {}, weights[kMaxRun] {}, thresholds[kMaxRun] {};

    // The group under way: its lowest gain and how many samples it has; the last two groups'
    // gains, between which the samples run.
    float groupLowest = 1.0f, before = 1.0f, latest = 1.0f;
    int groupFill = 0;

    // The running minimum over the window (in groups): a ring of (position, value), values rising
    // from front to back.
    std::vector<float> minValue;
    std::vector<long long> minAt;
    int minMask = 0, front = 0, back = 1;
    long long position = 0;
    float held = 1.0f;

    // The ramp: the average of the last ramp groups' held gains, as the sum of what they take off
    // (exactly zero when none does).
    std::vector<float> rampRing;
    int rampAt = 0, rampCount = 0;
    double rampSum = 0.0, perRamp = 1.0;
    float last = 1.0f;
};
} // namespace pelmdsp
