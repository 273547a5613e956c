#pragma once

#include "dsp/Basics.h"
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
//   steady tone down to 40 Hz gives a steady level. Its falls are smoothed (kLevelReleaseSeconds),
//   so that the steps from one segment to the next do not reach the gain;
// - keeps the design's four followers, on that level, and its gain law: followers of a steady
//   level settle on it, so the measures (their level ratios in dB) of a steady signal are 0;
// - is level-free: the followers never fall more than kFloorBelowDb under the programme's recent
//   peak (which falls kRefFallDbPerSecond), and the gate shuts kGateBelowDb under it, fully open
//   kGateSpanDb above that, rather than at a fixed level;
// - caps the attack's gain softly (a rational tanh), so that it has no corner at its cap;
// - moves the attack's gain quickly away from 0 dB and more slowly back, and smooths the
//   sustain's over kSustainSmoothSeconds on its way from 0 dB, since its measure moves over tens
//   of milliseconds, but lets it go back as quickly as the design's (kSustainBackSeconds): a new
//   hit over the last one's tail ends the tail's measure within a millisecond, and a gain that
//   lingered would shape the onset, turning the sustain control into a second attack control.
//
// Four lanes: the whole signal's (0) and the three bands' (1-3). Each runs in groups of four
// samples: the followers one sample at a time, the measures and gain law four at once, then the
// gains' smoothing. Plain arithmetic and the four-lane logarithm of FastMath.h on every
// instruction set: the same bits everywhere.
namespace pelmdsp
{
class CleanDetector
{
public:
    static constexpr int kLanes = 4;
    static constexpr double kSegmentSeconds = 0.0125, kLevelReleaseSeconds = 0.01;
    static constexpr double kAwaySeconds = 0.0005, kBackSeconds = 0.005, kSustainSmoothSeconds = 0.01,
                            kSustainBackSeconds = 0.0005;
    static constexpr float kFloorBelowDb = 50.0f, kGateBelowDb = 60.0f, kGateSpanDb = 10.0f, kRefFallDbPerSecond = 20.0f;
    // The attack's cut against the design's slope, and the sustain's slopes: the smoothing of the
    // sustain's gain costs it depth, the held level some of the cut's.
    static constexpr float kAttackCutScale = 1.1f, kSustainScale = 2.0f;
    // Nothing is followed below this (-180 dB), so that the logarithms see normal numbers.
    static constexpr float kTiny = 1.0e-9f;

    // One lane's state: the segments' maxima, the held level, the programme's peak, the four
    // followers (linear, as the design's) and the two gains in dB.
    struct Lane
    {
        float current, previous, level, ref;
        alignas (16) float env[4];
        float gainAttack, gainSustain;
    };

    // The per-sample constants at a rate, and each lane's followers.
    struct Constants
    {
        float release, keep, fall, away, back, sustainSmooth, sustainBack;
        float floorRatio, shutRatio, openRatio, spanRatio;
    };

    // Sets the rate; the lanes come to rest.
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    // The followers for a speed factor (speedFactorFor()) and each lane's time scale.
    void setCoefficients (float speedFactor, const float (&timeScale)[kLanes]) noexcept;

    // n (up to kMaxRun) samples of each lane's input magnitude (finite, never negative), their
    // gains in dB written to gainDb; a lane with no input does not run. attack and sustain: each
    // lane's amounts, -1..1. The segments' grid moves on by n.
    void process (const float* const (&x)[kLanes], float* const (&gainDb)[kLanes], int n, const float (&attack)[kLanes],
                  const float (&sustain)[kLanes]) noexcept;
    // The segments' grid moves on while the detector does not run.
    void advance (int n) noexcept { phase = (int) (((long long) phase + n) % segment); }

    // A lane that takes over mid-stream from another detector, at the level (linear) it hears:
    // every measure starts at 0, so it starts without a transient of its own.
    void takeOver (int lane, float level) noexcept;
    // A lane that takes over from another path (band mode switched), at a level at or above what
    // it will hear: a band at the whole signal's level, the whole signal at the bands' sum. Its
    // fast and slow followers start there and fall together to what it hears, so the attack's
    // measure stays 0; its held level and sustain followers start at rest and rise together (the
    // two share their attack), so that no fall from too high a level reads as a tail.
    void takeOverFromPath (int lane, float level) noexcept;
    // A lane's held level (linear).
    float level (int lane) const noexcept { return lanes[lane].level; }

private:
    Lane lanes[kLanes] {};
    BandCoefficients coeffs[kLanes] {};
    Constants k {};
    double sampleRate = 48000.0;
    int segment = 600, phase = 0;
};

namespace clean
{
// The soft cap: odd, of slope 1 at 0, reaching +-1 at |x| = 1.5 with zero slope and holding it.
inline float softCap (float x) noexcept
{
    const auto t = x < -1.5f ? -1.5f : (x > 1.5f ? 1.5f : x);
    return t - (4.0f / 27.0f) * t * t * t;
}

inline simd::F4 softCap (simd::F4 x) noexcept
{
    using namespace simd;
    const auto t = min (max (x, set1 (-1.5f)), set1 (1.5f));
    return t - set1 (4.0f / 27.0f) * t * t * t;
}

// 20 log10 (v) of four positive, finite, normal values without a division: v = 2^e m with m in
// [2/3, 4/3), and ln m = f P (f), f = m - 1, P a degree-4 Chebyshev fit of ln (1 + f) / f
// (within 2.3e-5 in ln m, 2e-4 dB: the measures drive a gain, they are no meter). Exactly 0 for
// v = 1.
inline simd::F4 decibels (simd::F4 v) noexcept
{
    using namespace simd;
    const auto b = bits (v);
    const auto e = shiftRightSigned<23> (b - set1i (0x3f2aaaab));
    const auto f = fromBits (b - shiftLeft<23> (e)) - set1 (1.0f);
    auto p = f * set1 (2.2171588944e-01f) + set1 (-2.7525285113e-01f);
    p = p * f + set1 (3.3271671374e-01f);
    p = p * f + set1 (-4.9928349623e-01f);
    p = p * f + set1 (1.0f);
    // 20 log10 2, and 20 / ln 10
    return toFloat (e) * set1 (6.020599913279624f) + f * p * set1 (8.685889638065037f);
}
} // namespace clean
} // namespace pelmdsp
