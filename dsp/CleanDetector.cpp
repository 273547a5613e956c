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
    release = onePole (fs, (float) kLevelReleaseSeconds);
    fall = std::pow (10.0f, -kRefFallDbPerSecond / 20.0f / fs);
    away = onePole (fs, (float) kAwaySeconds);
    back = onePole (fs, (float) kBackSeconds);
    sustainSmooth = onePole (fs, (float) kSustainSmoothSeconds);
    const float scales[kLanes] = { 1.0f, 1.0f, 1.0f, 1.0f };
    setCoefficients (1.0f, scales);
    reset();
}

void CleanDetector::reset() noexcept
{
    state = {};
    for (int l = 0; l < kLanes; ++l)
    {
        state.attackFast[l] = state.attackSlow[l] = kTiny;
        state.sustainFast[l] = state.sustainSlow[l] = 20.0f * std::log10 (kTiny);
    }
    phase = 0;
}

void CleanDetector::setCoefficients (float speedFactor, const float (&timeScale)[kLanes]) noexcept
{
    for (int l = 0; l < kLanes; ++l)
    {
        const auto c = BandCoefficients::make ((float) sampleRate, speedFactor, timeScale[l]);
        for (int f = 0; f < 4; ++f)
        {
            attackCoeff[f][l] = c.attack[f];
            releaseCoeff[f][l] = c.release[f];
        }
    }
}

void CleanDetector::takeOver (int lane, float levelNow) noexcept
{
    const auto v = std::max (levelNow, kTiny);
    auto& s = state;
    s.current[lane] = s.previous[lane] = s.level[lane] = s.ref[lane] = v;
    s.attackFast[lane] = s.attackSlow[lane] = v;
    s.sustainFast[lane] = s.sustainSlow[lane] = 20.0f * std::log10 (v);
    s.gainAttack[lane] = s.gainSustain[lane] = 0.0f;
}

void CleanDetector::process (const float* const (&x)[kLanes], float* const (&gainDb)[kLanes], int n,
                             const float (&attack)[kLanes], const float (&sustain)[kLanes]) noexcept
{
    using namespace simd;
    using F4 = simd::F4;

    float slopeA[kLanes], slopeS[kLanes];
    for (int l = 0; l < kLanes; ++l)
    {
        slopeA[l] = shaper::attackSlope (attack[l] < 0.0f ? attack[l] * kAttackCutScale : attack[l]);
        slopeS[l] = shaper::sustainSlope (sustain[l]) * kSustainScale;
    }

    const auto k = shaper::DecibelConstants (simd::hold);
    const F4 attA = load (attackCoeff[0]), relA = load (releaseCoeff[0]), attB = load (attackCoeff[1]),
             relB = load (releaseCoeff[1]), attC = load (attackCoeff[2]), relC = load (releaseCoeff[2]),
             attD = load (attackCoeff[3]), relD = load (releaseCoeff[3]);
    const F4 vSlopeA = load (slopeA), vSlopeS = load (slopeS);
    const F4 vRelease = set1 (release), vFall = set1 (fall), vAway = set1 (away), vBack = set1 (back),
             vSustain = set1 (sustainSmooth);
    const F4 floorRatio = set1 (std::pow (10.0f, -kFloorBelowDb / 20.0f)),
             shutRatio = set1 (std::pow (10.0f, -kGateBelowDb / 20.0f)),
             spanRatio = set1 (std::pow (10.0f, (kGateSpanDb - kGateBelowDb) / 20.0f) - std::pow (10.0f, -kGateBelowDb / 20.0f));
    const F4 tiny = set1 (kTiny), zero = set1 (0.0f), one = set1 (1.0f);
    const F4 attackCap = set1 (detector::kMaxAttackMeasureDb), sustainCap = set1 (detector::kMaxSustainMeasureDb);
    const F4 inverseAttackCap = set1 (1.0f / detector::kMaxAttackMeasureDb),
             inverseSustainCap = set1 (1.0f / detector::kMaxSustainMeasureDb);
    const F4 boostCap = set1 (detector::kMaxBoostDb), cutCap = set1 (-detector::kMaxCutDb);
    const F4 inverseBoostCap = set1 (1.0f / detector::kMaxBoostDb), inverseCutCap = set1 (-1.0f / detector::kMaxCutDb);
    const F4 gainLo = set1 (detector::kMaxCutDb), gainHi = set1 (detector::kMaxBoostDb);

    auto& s = state;
    F4 current = load (s.current), previous = load (s.previous), level = load (s.level), ref = load (s.ref);
    F4 a0 = load (s.attackFast), a1 = load (s.attackSlow), s2 = load (s.sustainFast), s3 = load (s.sustainSlow);
    F4 gainA = load (s.gainAttack), gainS = load (s.gainSustain);

    const float silence = 0.0f;
    const float* in[kLanes];
    int inStep[kLanes];
    for (int l = 0; l < kLanes; ++l)
    {
        in[l] = x[l] != nullptr ? x[l] : &silence;
        inStep[l] = x[l] != nullptr ? 1 : 0;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto m = set (in[0][i * inStep[0]], in[1][i * inStep[1]], in[2][i * inStep[2]], in[3][i * inStep[3]]);
        current = max (current, m);
        const auto held = max (current, previous);
        level = select (greaterThan (held, level), held, level + vRelease * (held - level));
        ref = max (level, ref * vFall);
        const auto v = max (max (level, ref * floorRatio), tiny);

        // strict comparisons, as the design's: a follower equal to its input releases
        a0 = a0 + select (lessThan (a0, v), attA, relA) * (v - a0);
        a1 = a1 + select (lessThan (a1, v), attB, relB) * (v - a1);
        const auto vDb = decibels (v, k);
        s2 = s2 + select (lessThan (s2, vDb), attC, relC) * (vDb - s2);
        s3 = s3 + select (lessThan (s3, vDb), attD, relD) * (vDb - s3);

        const auto attackMeasure = attackCap * clean::softCap (max (decibels (a0 / a1, k), zero) * inverseAttackCap);
        const auto sustainMeasure = sustainCap * clean::softCap (max (s3 - s2, zero) * inverseSustainCap);
        const auto gate = min (max ((level - ref * shutRatio) / max (ref * spanRatio, tiny), zero), one);

        const auto rawA = vSlopeA * attackMeasure;
        const auto capped = select (greaterThan (rawA, zero), boostCap * clean::softCap (rawA * inverseBoostCap),
                                    cutCap * clean::softCap (rawA * inverseCutCap));
        const auto targetA = gate * capped;
        const auto targetS = gate * min (max (vSlopeS * sustainMeasure, gainLo), gainHi);
        gainA = gainA + (targetA - gainA) * select (greaterThan (abs (targetA), abs (gainA)), vAway, vBack);
        gainS = gainS + (targetS - gainS) * vSustain;

        alignas (16) float out[kLanes];
        store (out, gainA + gainS);
        for (int l = 0; l < kLanes; ++l)
            if (gainDb[l] != nullptr)
                gainDb[l][i] = out[l];

        if (++phase == segment)
        {
            // a new segment: the one just ended is the last
            previous = current;
            current = zero;
            phase = 0;
        }
    }

    store (s.current, current);
    store (s.previous, previous);
    store (s.level, level);
    store (s.ref, ref);
    store (s.attackFast, a0);
    store (s.attackSlow, a1);
    store (s.sustainFast, s2);
    store (s.sustainSlow, s3);
    store (s.gainAttack, gainA);
    store (s.gainSustain, gainS);
}
} // namespace pelmdsp
