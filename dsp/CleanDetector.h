#pragma once

#include "dsp/Detector.h"
#include "dsp/Simd.h"

// The clean detector: a shaping that leaves alone what is not a transient. The design's
// detector follows the input's magnitude, so on a low tone its fast follower rides each cycle and
// the gain swings inside every cycle; it gates at a fixed level, so quiet material shapes
// differently from loud. This one:
//
// - follows the peak held over the longest period it should not see: the larger of the maxima of
//   this segment of kSegmentSeconds and the last (segments on a grid counted from prepare, so
//   that the output does not depend on the block sizes), between one and two segments long; a
//   steady tone down to 40 Hz gives a steady level. Its falls are smoothed (kLevelRelease), so
//   that the steps from one segment to the next do not reach the gain;
// - keeps the design's four followers and gain law: the attack's two in linear amplitude (the
//   ratio of their levels is the design's measure, and it dies away as quickly), the sustain's in
//   decibels, where followers of a steady level settle on it exactly;
// - is level-free: the followers never fall more than kFloorBelowDb under the programme's recent
//   peak (which falls kRefFallDbPerSecond), and the gate shuts kGateBelowDb under it, fully open
//   10 dB above that, rather than at a fixed level;
// - has soft caps (a rational tanh), so the gain has no corner where a measure reaches its cap;
// - moves the attack's gain quickly away from 0 dB and more slowly back, and smooths the
//   sustain's over kSustainSmoothSeconds, since its measure moves over tens of milliseconds.
//
// It runs four detectors side by side in the lanes of one vector: the whole signal's (lane 0)
// and the three bands' (lanes 1-3), so that one pass serves either mode and both while they
// crossfade. A lane with no input reads silence. One path on every instruction set: the same
// bits everywhere.
namespace pelmdsp
{
class CleanDetector
{
public:
    static constexpr int kLanes = 4;
    static constexpr double kSegmentSeconds = 0.0125, kLevelReleaseSeconds = 0.01;
    static constexpr double kAwaySeconds = 0.0005, kBackSeconds = 0.005, kSustainSmoothSeconds = 0.01;
    static constexpr float kFloorBelowDb = 50.0f, kGateBelowDb = 60.0f, kGateSpanDb = 10.0f, kRefFallDbPerSecond = 20.0f;
    // The attack's cut against the design's slope, and the sustain's slopes: the smoothing of the
    // sustain's gain costs it depth, the linear attack followers some of the cut's.
    static constexpr float kAttackCutScale = 1.1f, kSustainScale = 2.0f;
    // Nothing is followed below this (-180 dB), so that the logarithms see normal numbers.
    static constexpr float kTiny = 1.0e-9f;

    struct State
    {
        alignas (16) float current[kLanes], previous[kLanes]; // the segments' maxima
        alignas (16) float level[kLanes], ref[kLanes];        // the held level and the programme's peak
        alignas (16) float attackFast[kLanes], attackSlow[kLanes];
        alignas (16) float sustainFast[kLanes], sustainSlow[kLanes]; // dB
        alignas (16) float gainAttack[kLanes], gainSustain[kLanes];  // dB
    };

    // Sets the rate; the lanes come to rest.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    // The followers for a speed factor (speedFactorFor()) and each lane's time scale.
    void setCoefficients (float speedFactor, const float (&timeScale)[kLanes]) noexcept;

    // n samples of each lane's input magnitude (finite, never negative; null: silence), their
    // gains in dB written to gainDb (null: not written). attack and sustain: each lane's amounts,
    // -1..1.
    void process (const float* const (&x)[kLanes], float* const (&gainDb)[kLanes], int n, const float (&attack)[kLanes],
                  const float (&sustain)[kLanes]) noexcept;
    // The segments' grid moves on while the detector does not run.
    void advance (int n) noexcept { phase = (int) (((long long) phase + n) % segment); }

    // A lane that takes over mid-stream from another detector, at the level (linear) it hears:
    // every measure starts at 0, so it starts without a transient of its own.
    void takeOver (int lane, float level) noexcept;
    // A lane's held level (linear).
    float level (int lane) const noexcept { return state.level[lane]; }
    const State& getState() const noexcept { return state; }
    int segmentLength() const noexcept { return segment; }
    int segmentPhase() const noexcept { return phase; }

private:
    State state {};
    double sampleRate = 48000.0;
    int segment = 600, phase = 0;
    float release = 0.0f, fall = 1.0f, away = 0.0f, back = 0.0f, sustainSmooth = 0.0f;
    alignas (16) float attackCoeff[4][kLanes] {}, releaseCoeff[4][kLanes] {};
};

namespace clean
{
// The soft cap: tanh (x) within 2 %, odd, reaching +-1 at |x| = 3 with zero slope and holding it.
inline float softCap (float x) noexcept
{
    const auto t = x < -3.0f ? -3.0f : (x > 3.0f ? 3.0f : x);
    const auto t2 = t * t;
    return t * (27.0f + t2) / (27.0f + 9.0f * t2);
}

inline simd::F4 softCap (simd::F4 x) noexcept
{
    using namespace simd;
    const auto t = min (max (x, set1 (-3.0f)), set1 (3.0f));
    const auto t2 = t * t;
    return t * (set1 (27.0f) + t2) / (set1 (27.0f) + set1 (9.0f) * t2);
}
} // namespace clean
} // namespace pelmdsp
