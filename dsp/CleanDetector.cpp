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
    k.sustainBack = onePole (fs, (float) kSustainBackSeconds);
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

void CleanDetector::takeOverFromPath (int l, float levelNow) noexcept
{
    // the held level from rest: it climbs at once to what the lane hears, so that the sustain
    // followers never stand above it and fall
    const auto v = std::max (levelNow, kTiny);
    lanes[l] = { 0.0f, 0.0f, 0.0f, v, { v, v, kTiny, kTiny }, 0.0f, 0.0f };
}

namespace
{
using F4 = simd::F4;

// A lane's amounts as the gain law takes them: the attack's slope (its cut steeper), the
// sustain's, and the attack's soft cap (the boost's above 0, the cut's below) with its inverse.
struct Slopes
{
    float attack, sustain, cap, inverseCap;

    Slopes (float a, float s) noexcept
        : attack (shaper::attackSlope (a < 0.0f ? a * CleanDetector::kAttackCutScale : a)),
          sustain (shaper::sustainSlope (s) * CleanDetector::kSustainScale),
          cap (attack > 0.0f ? detector::kMaxBoostDb : -detector::kMaxCutDb),
          inverseCap (attack > 0.0f ? 1.0f / detector::kMaxBoostDb : -1.0f / detector::kMaxCutDb)
    {
    }
};

struct SlopeVectors
{
    F4 attack, sustain, cap, inverseCap;
};

// One step of four followers towards v; strict comparison, as the design's: a follower equal
// to its input releases.
PELM_ALWAYS_INLINE F4 follow (F4 env, F4 v, F4 attack, F4 release) noexcept
{
    using namespace simd;
    return env + select (lessThan (env, v), attack, release) * (v - env);
}

// The gain law of four followers' states, held levels and programme peaks (four samples of a
// lane, or four lanes of a sample): the attack's and the sustain's target gains in dB.
PELM_ALWAYS_INLINE void gainLaw (const CleanDetector::Constants& k, const SlopeVectors& slopes, F4 fast, F4 slow,
                                 F4 sustainFast, F4 sustainSlow, F4 level, F4 ref, F4& targetA, F4& targetS) noexcept
{
    using namespace simd;
    const auto zero = set1 (0.0f), one = set1 (1.0f);
    const auto attackMeasure = min (max (clean::decibels (fast / slow), zero), set1 (detector::kMaxAttackMeasureDb));
    const auto sustainMeasure = min (max (clean::decibels (sustainSlow / sustainFast), zero),
                                     set1 (detector::kMaxSustainMeasureDb));
    auto gate = one;
    if (anyLane (lessThan (level, ref * set1 (k.openRatio))))
        gate = min (max ((level - ref * set1 (k.shutRatio)) / max (ref * set1 (k.spanRatio), set1 (CleanDetector::kTiny)),
                         zero),
                    one);
    targetA = gate * (slopes.cap * clean::softCap (slopes.attack * attackMeasure * slopes.inverseCap));
    targetS = gate
            * min (max (slopes.sustain * sustainMeasure, set1 (detector::kMaxCutDb)), set1 (detector::kMaxBoostDb));
}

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

    const Slopes slopes (a, s);
    const SlopeVectors vSlopes { set1 (slopes.attack), set1 (slopes.sustain), set1 (slopes.cap),
                                 set1 (slopes.inverseCap) };
    const auto attackCoeff = load (c.attack), releaseCoeff = load (c.release);

    float current = st.current, previous = st.previous, level = st.level, ref = st.ref;
    auto env = load (st.env);
    float gA = st.gainAttack, gS = st.gainSustain;
    int at = phase;

    // two groups' followers (four per sample), held levels with programme peaks, and targets
    alignas (16) float envs[2][16], levelRefs[2][16], targets[2][2][4];
    const auto groups = (n + 3) / 4;
    const auto length = [n] (int g) { return std::min (4, n - 4 * g); };

    const auto followGroup = [&] (int start, int m, float* e, float* lr) {
        for (int j = 0; j < m; ++j)
        {
            current = std::max (current, x[start + j]);
            const auto held = std::max (current, previous);
            level = std::max (held, level * k.keep + held * k.release);
            ref = std::max (level, ref * k.fall);
            const auto v = set1 (std::max (std::max (level, ref * k.floorRatio), CleanDetector::kTiny));
            env = follow (env, v, attackCoeff, releaseCoeff);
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

    const auto lawGroup = [&] (const float* e, const float* lr, float* targetA, float* targetS) {
        auto fast = load (e), slow = load (e + 4), sustainFast = load (e + 8), sustainSlow = load (e + 12);
        transpose (fast, slow, sustainFast, sustainSlow);
        auto L = load (lr), R = load (lr + 4), L2 = load (lr + 8), R2 = load (lr + 12);
        transpose (L, R, L2, R2);
        F4 tA, tS;
        gainLaw (k, vSlopes, fast, slow, sustainFast, sustainSlow, L, R, tA, tS);
        store (targetA, tA);
        store (targetS, tS);
    };

    const auto smooth = [&] (int start, int m, const float* targetA, const float* targetS) {
        for (int j = 0; j < m; ++j)
        {
            const auto tA = targetA[j], tS = targetS[j];
            gA += (tA - gA) * (std::abs (tA) > std::abs (gA) ? k.away : k.back);
            gS += (tS - gS) * (std::abs (tS) < std::abs (gS) ? k.sustainBack : k.sustainSmooth);
            gainDb[start + j] = gA + gS;
        }
    };

    for (int g = 0; g < groups + 2; ++g)
    {
        if (g < groups)
            followGroup (4 * g, length (g), envs[g & 1], levelRefs[g & 1]);
        if (g >= 1 && g <= groups)
            lawGroup (envs[(g - 1) & 1], levelRefs[(g - 1) & 1], targets[(g - 1) & 1][0], targets[(g - 1) & 1][1]);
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

// Several lanes at once, one in each vector lane (a lane without input reads silence and is
// written back as it was): the same arithmetic as runLane(), sample by sample, so the same bits.
void runAcross (CleanDetector::Lane (&lanes)[CleanDetector::kLanes], const BandCoefficients (&c)[CleanDetector::kLanes],
                const CleanDetector::Constants& k, const float* const (&x)[CleanDetector::kLanes],
                float* const (&gainDb)[CleanDetector::kLanes], int n, const float (&a)[CleanDetector::kLanes],
                const float (&s)[CleanDetector::kLanes], int phase, int segment) noexcept
{
    using namespace simd;
    constexpr int L = CleanDetector::kLanes;

    alignas (16) float slopeA[L], slopeS[L], cap[L], inverseCap[L], att[4][L], rel[4][L];
    alignas (16) float current[L], previous[L], level[L], ref[L], env[4][L], gA[L], gS[L];
    for (int l = 0; l < L; ++l)
    {
        const Slopes slopes (a[l], s[l]);
        slopeA[l] = slopes.attack;
        slopeS[l] = slopes.sustain;
        cap[l] = slopes.cap;
        inverseCap[l] = slopes.inverseCap;
        for (int f = 0; f < 4; ++f)
        {
            att[f][l] = c[l].attack[f];
            rel[f][l] = c[l].release[f];
            env[f][l] = lanes[l].env[f];
        }
        current[l] = lanes[l].current;
        previous[l] = lanes[l].previous;
        level[l] = lanes[l].level;
        ref[l] = lanes[l].ref;
        gA[l] = lanes[l].gainAttack;
        gS[l] = lanes[l].gainSustain;
    }

    const SlopeVectors vSlopes { load (slopeA), load (slopeS), load (cap), load (inverseCap) };
    const F4 attack[4] = { load (att[0]), load (att[1]), load (att[2]), load (att[3]) };
    const F4 release[4] = { load (rel[0]), load (rel[1]), load (rel[2]), load (rel[3]) };
    const auto keep = set1 (k.keep), rise = set1 (k.release), fall = set1 (k.fall), floorRatio = set1 (k.floorRatio);
    const auto tiny = set1 (CleanDetector::kTiny), zero = set1 (0.0f);
    const auto away = set1 (k.away), back = set1 (k.back), sustainSmooth = set1 (k.sustainSmooth),
               sustainBack = set1 (k.sustainBack);

    auto vCurrent = load (current), vPrevious = load (previous), vLevel = load (level), vRef = load (ref);
    F4 e[4] = { load (env[0]), load (env[1]), load (env[2]), load (env[3]) };
    auto vGA = load (gA), vGS = load (gS);

    // the inputs of every sample, lanes side by side (a lane without input reads silence)
    alignas (16) float inputs[kMaxRun + 3][L];
    {
        alignas (16) static constexpr float silence[kMaxRun + 3] {};
        const float* in[L];
        for (int l = 0; l < L; ++l)
            in[l] = x[l] != nullptr ? x[l] : silence;
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            auto q0 = load (in[0] + i), q1 = load (in[1] + i), q2 = load (in[2] + i), q3 = load (in[3] + i);
            transpose (q0, q1, q2, q3);
            store (inputs[i], q0);
            store (inputs[i + 1], q1);
            store (inputs[i + 2], q2);
            store (inputs[i + 3], q3);
        }
        for (; i < n; ++i)
            for (int l = 0; l < L; ++l)
                inputs[i][l] = in[l][i];
    }

    // Sample i is followed, then sample i - 2's gain law and sample i - 5's smoothing: what each
    // reads was written samples earlier, so that the recursions of following and smoothing run
    // side by side rather than each waiting on the gain law between them.
    struct Followed
    {
        F4 e[4], level, ref;
    };
    Followed followed[8];
    F4 targets[8][2];

    const auto followSample = [&] (int i, Followed& f) {
        vCurrent = max (vCurrent, load (inputs[i]));
        const auto held = max (vCurrent, vPrevious);
        vLevel = max (held, vLevel * keep + held * rise);
        vRef = max (vLevel, vRef * fall);
        const auto v = max (max (vLevel, vRef * floorRatio), tiny);
        for (int q = 0; q < 4; ++q)
            f.e[q] = e[q] = follow (e[q], v, attack[q], release[q]);
        f.level = vLevel;
        f.ref = vRef;
    };

    const auto lawSample = [&] (const Followed& f, F4 (&target)[2]) {
        gainLaw (k, vSlopes, f.e[0], f.e[1], f.e[2], f.e[3], f.level, f.ref, target[0], target[1]);
    };

    // the gains of every sample, lanes side by side, handed out to the lanes after the run
    alignas (16) float gains[kMaxRun][L];
    const auto smooth = [&] (int i, const F4 (&target)[2]) {
        vGA = vGA + (target[0] - vGA) * select (greaterThan (abs (target[0]), abs (vGA)), away, back);
        vGS = vGS + (target[1] - vGS) * select (lessThan (abs (target[1]), abs (vGS)), sustainBack, sustainSmooth);
        store (gains[i], vGA + vGS);
    };

    int at = phase;
    for (int i = 0; i < n + 5; ++i)
    {
        if (i < n)
        {
            followSample (i, followed[i & 7]);
            if (++at == segment)
            {
                // a new segment: the one just ended is the last
                vPrevious = vCurrent;
                vCurrent = zero;
                at = 0;
            }
        }
        if (i >= 2 && i < n + 2)
            lawSample (followed[(i - 2) & 7], targets[(i - 2) & 7]);
        if (i >= 5)
            smooth (i - 5, targets[(i - 5) & 7]);
    }

    for (int l = 0; l < L; ++l)
        if (x[l] != nullptr)
            for (int i = 0; i < n; ++i)
                gainDb[l][i] = gains[i][l];

    store (current, vCurrent);
    store (previous, vPrevious);
    store (level, vLevel);
    store (ref, vRef);
    for (int f = 0; f < 4; ++f)
        store (env[f], e[f]);
    store (gA, vGA);
    store (gS, vGS);
    for (int l = 0; l < L; ++l)
        if (x[l] != nullptr)
            lanes[l] = { current[l], previous[l], level[l], ref[l], { env[0][l], env[1][l], env[2][l], env[3][l] },
                         gA[l],      gS[l] };
}
} // namespace

void CleanDetector::process (const float* const (&x)[kLanes], float* const (&gainDb)[kLanes], int n,
                             const float (&attack)[kLanes], const float (&sustain)[kLanes]) noexcept
{
    assert (n >= 0 && n <= kMaxRun);

    int running = 0;
    for (const auto* in : x)
        running += in != nullptr ? 1 : 0;

    // One lane (the whole signal) four samples at a time; more (the bands) side by side.
    if (running > 1)
        runAcross (lanes, coeffs, k, x, gainDb, n, attack, sustain, phase, segment);
    else
        for (int l = 0; l < kLanes; ++l)
            if (x[l] != nullptr)
                runLane (lanes[l], coeffs[l], k, x[l], gainDb[l], n, attack[l], sustain[l], phase, segment);

    advance (n);
}
} // namespace pelmdsp
