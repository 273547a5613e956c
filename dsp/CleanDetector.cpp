#include "dsp/CleanDetector.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pelmdsp
{
void CleanDetector::prepare (double newSampleRate) noexcept
{
    assert (newSampleRate > 0.0);
    sampleRate = newSampleRate;
    const auto fs = (float) newSampleRate;
    segment = std::max (1, (int) std::lround (kSegmentSeconds * newSampleRate));
    k.release = onePole (fs, (float) kLevelReleaseSeconds);
    k.keep = 1.0f - k.release;
    k.fall = std::pow (10.0f, -kRefFallDbPerSecond / 20.0f / fs);
    k.away = onePole (fs, (float) kAwaySeconds);
    k.back = onePole (fs, (float) kBackSeconds);
    k.sustainSmooth = onePole (fs, (float) kSustainSmoothSeconds);
    k.floorRatio = std::pow (10.0f, -kFloorBelowDb / 20.0f);
    k.shutRatio = std::pow (10.0f, -kGateBelowDb / 20.0f);
    k.openRatio = std::pow (10.0f, (kGateSpanDb - kGateBelowDb) / 20.0f);
    k.spanRatio = k.openRatio - k.shutRatio;
    const float scales[kLanes] = { 1.0f, 1.0f, 1.0f, 1.0f };
    setCoefficients (1.0f, scales);
    reset();
}

void CleanDetector::reset() noexcept
{
    for (auto& l : lanes)
        l = { 0.0f, 0.0f, 0.0f, 0.0f, { kTiny, kTiny, kTiny, kTiny }, 0.0f, 0.0f };
    phase = 0;
}

void CleanDetector::setCoefficients (float speedFactor, const float (&timeScale)[kLanes]) noexcept
{
    for (int l = 0; l < kLanes; ++l)
        coeffs[l] = BandCoefficients::make ((float) sampleRate, speedFactor, timeScale[l]);
}

void CleanDetector::takeOver (int l, float levelNow) noexcept
{
    const auto v = std::max (levelNow, kTiny);
    lanes[l] = { v, v, v, v, { v, v, v, v }, 0.0f, 0.0f };
}

namespace
{
using F4 = simd::F4;

// One lane's run, in groups of four samples: the held level, the programme's peak and the
// followers sample by sample; the measures and the gain law for a group, four samples at once;
// the gains' smoothing sample by sample. Group g is followed, then group g - 1's gain law and
// group g - 2's smoothing: what each reads was written a group earlier, so that the recursions
// of following and smoothing run side by side rather than each waiting on the gain law between
// them. The state lives in locals while the run lasts: the stores of the gains could otherwise
// alias it.
PELM_ALWAYS_INLINE void runLane (CleanDetector::Lane& st, const BandCoefficients& c, const CleanDetector::Constants& k,
                                 const float* __restrict x, float* __restrict gainDb, int n, float a, float s,
                                 int phase, int segment) noexcept
{
    using namespace simd;

    const auto slopeA = shaper::attackSlope (a < 0.0f ? a * CleanDetector::kAttackCutScale : a);
    const auto vSlopeA = set1 (slopeA), vSlopeS = set1 (shaper::sustainSlope (s) * CleanDetector::kSustainScale);
    // the attack's soft cap: the boost's above 0, the cut's below
    const auto cap = set1 (slopeA > 0.0f ? detector::kMaxBoostDb : -detector::kMaxCutDb);
    const auto inverseCap = set1 (slopeA > 0.0f ? 1.0f / detector::kMaxBoostDb : -1.0f / detector::kMaxCutDb);
    const auto attackCoeff = load (c.attack), releaseCoeff = load (c.release);

    float current = st.current, previous = st.previous, level = st.level, ref = st.ref;
    auto env = load (st.env);
    float gA = st.gainAttack, gS = st.gainSustain;
    int at = phase;

    // two groups' followers (four per sample), held levels with programme peaks, and targets
    alignas (16) float envs[2][16], levelRefs[2][16], targets[2][2][4];
    const auto groups = (n + 3) / 4;
    const auto length = [n] (int g) { return std::min (4, n - 4 * g); };

    const auto follow = [&] (int start, int m, float* e, float* lr) {
        for (int j = 0; j < m; ++j)
        {
            current = std::max (current, x[start + j]);
            const auto held = std::max (current, previous);
            level = std::max (held, level * k.keep + held * k.release);
            ref = std::max (level, ref * k.fall);
            const auto v = set1 (std::max (std::max (level, ref * k.floorRatio), CleanDetector::kTiny));
            // strict comparison, as the design's: a follower equal to its input releases
            env = env + select (lessThan (env, v), attackCoeff, releaseCoeff) * (v - env);
            store (e + 4 * j, env);
            // whole vectors, so that the gain law reads them back without waiting for the stores
            store (lr + 4 * j, set (level, ref, level, ref));

            if (++at == segment)
            {
                // a new segment: the one just ended is the last
                previous = current;
                current = 0.0f;
                at = 0;
            }
        }

        // a short group's last lanes repeat its first sample's, and are not used
        for (int j = m; j < 4; ++j)
        {
            std::copy (e, e + 4, e + 4 * j);
            std::copy (lr, lr + 4, lr + 4 * j);
        }
    };

    const auto law = [&] (const float* e, const float* lr, float* targetA, float* targetS) {
        const auto zero = set1 (0.0f), one = set1 (1.0f);
        auto fast = load (e), slow = load (e + 4), sustainFast = load (e + 8), sustainSlow = load (e + 12);
        transpose (fast, slow, sustainFast, sustainSlow);
        const auto attackMeasure = min (max (clean::decibels (fast / slow), zero), set1 (detector::kMaxAttackMeasureDb));
        const auto sustainMeasure = min (max (clean::decibels (sustainSlow / sustainFast), zero),
                                         set1 (detector::kMaxSustainMeasureDb));
        auto L = load (lr), R = load (lr + 4), L2 = load (lr + 8), R2 = load (lr + 12);
        transpose (L, R, L2, R2);
        auto gate = one;
        if (anyLane (lessThan (L, R * set1 (k.openRatio))))
            gate = min (max ((L - R * set1 (k.shutRatio)) / max (R * set1 (k.spanRatio), set1 (CleanDetector::kTiny)), zero),
                        one);
        store (targetA, gate * (cap * clean::softCap (vSlopeA * attackMeasure * inverseCap)));
        store (targetS, gate * min (max (vSlopeS * sustainMeasure, set1 (detector::kMaxCutDb)), set1 (detector::kMaxBoostDb)));
    };

    const auto smooth = [&] (int start, int m, const float* targetA, const float* targetS) {
        for (int j = 0; j < m; ++j)
        {
            const auto tA = targetA[j], tS = targetS[j];
            gA += (tA - gA) * (std::abs (tA) > std::abs (gA) ? k.away : k.back);
            gS += (tS - gS) * k.sustainSmooth;
            gainDb[start + j] = gA + gS;
        }
    };

    for (int g = 0; g < groups + 2; ++g)
    {
        if (g < groups)
            follow (4 * g, length (g), envs[g & 1], levelRefs[g & 1]);
        if (g >= 1 && g <= groups)
            law (envs[(g - 1) & 1], levelRefs[(g - 1) & 1], targets[(g - 1) & 1][0], targets[(g - 1) & 1][1]);
        if (g >= 2)
            smooth (4 * (g - 2), length (g - 2), targets[g & 1][0], targets[g & 1][1]);
    }

    st.current = current;
    st.previous = previous;
    st.level = level;
    st.ref = ref;
    store (st.env, env);
    st.gainAttack = gA;
    st.gainSustain = gS;
}
} // namespace

void CleanDetector::process (const float* const (&x)[kLanes], float* const (&gainDb)[kLanes], int n,
                             const float (&attack)[kLanes], const float (&sustain)[kLanes]) noexcept
{
    assert (n >= 0 && n <= kMaxRun);

    // lane by lane: side by side, their constants would not fit the vector registers
    for (int l = 0; l < kLanes; ++l)
        if (x[l] != nullptr)
            runLane (lanes[l], coeffs[l], k, x[l], gainDb[l], n, attack[l], sustain[l], phase, segment);

    advance (n);
}
} // namespace pelmdsp
