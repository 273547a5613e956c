/*
 * Runs one, two or three detector bands through eight-lane AVX2 registers, with the arithmetic per
 * sample of Runner in DetectorRun.h. An entry point builds the constants and one or two runners
 * from the bands' states, advances the followers in sample order, turns them into gain targets and
 * smooths those targets, again in sample order. run() fills a register with two pairs of one
 * band's samples; runTwo() and runThree() fill it with two bands and work in stretches, followers
 * first and gains after. The runners hold copies of the state, so a BandState is out of date until
 * finish() or finish1() has stored it. The entry points need a processor with AVX2, which the
 * caller has to establish beforehand.
 */
#include "dsp/DetectorRunWide.h"

#include "dsp/Cpu.h"
#include "dsp/DetectorRun.h"

#include <algorithm>
#include <cassert>

#if PELM_AVX2_PATH
 #include <immintrin.h>
 #define PELM_WIDE PELM_AVX2
 #define PELM_WIDE_INLINE PELM_AVX2_INLINE
#endif

namespace pelmdsp::shaper::wide
{
#if PELM_AVX2_PATH
namespace
{
// Two bands side by side: lanes 0-3 hold the first band's four followers, lanes 4-7 the
// second's. Every operation is the four-lane path's, applied to both halves; the shuffles stay
// within each half.
struct Constants
{
    // c1 to c9 are the coefficients of the odd powers in decibels8(). octaveHi and octaveLo are
    // two parts of one factor, applied to the exponent separately to keep the rounding error of
    // the sum small.
    __m256 one, two, c1, c3, c5, c7, c9, octaveHi, octaveLo;
    // measureCap is the one constant here whose lanes differ: it alternates between the attack and
    // the sustain cap.
    __m256 envOffset, floorDb, zero, levelFloor, gainLo, gainHi, measureCap;
};

// Takes lane 0 alone, so it suits constants whose lanes are all equal.
PELM_WIDE_INLINE __m256 splat8 (const simd::Splat& k) noexcept
{
    return _mm256_set1_ps (k.v[0]);
}

PELM_WIDE_INLINE Constants makeConstants() noexcept
{
    using namespace constants;
    Constants k;
    k.one = splat8 (kOne);
    k.two = splat8 (kTwo);
    k.c1 = splat8 (kAtanh1);
    k.c3 = splat8 (kAtanh3);
    k.c5 = splat8 (kAtanh5);
    k.c7 = splat8 (kAtanh7);
    k.c9 = splat8 (kAtanh9);
    k.octaveHi = splat8 (kDbPerOctaveHi);
    k.octaveLo = splat8 (kDbPerOctaveLo);
    k.envOffset = splat8 (kEnvOffset);
    k.floorDb = splat8 (kFloorDb);
    k.zero = splat8 (kZero);
    k.levelFloor = splat8 (kLevelFloor);
    k.gainLo = splat8 (kGainLo);
    k.gainHi = splat8 (kGainHi);
    const auto a = detector::kMaxAttackMeasureDb, s = detector::kMaxSustainMeasureDb;
    // Even lanes cap attack measures and odd lanes sustain measures, the order in which
    // gainSums8() lays out its ratios.
    k.measureCap = _mm256_setr_ps (a, s, a, s, a, s, a, s);
    return k;
}

// decibels() of FastMath.h
PELM_WIDE_INLINE __m256 decibels8 (__m256 v, const Constants& k) noexcept
{
    // The float's bits are handled as an integer, which splits v into m * 2^e with m near 1. The
    // split needs a positive, normal input.
    const auto b = _mm256_castps_si256 (v);
    // The shift is arithmetic so that levels below 1 get a negative exponent. For v = 8 the
    // difference is 0x01d55555 and e is 3; for v = 0.5 the difference is negative and e is -1. In
    // both cases m comes out as exactly 1.
    const auto e = _mm256_srai_epi32 (_mm256_sub_epi32 (b, _mm256_set1_epi32 (0x3f2aaaab)), 23);
    const auto m = _mm256_castsi256_ps (_mm256_sub_epi32 (b, _mm256_slli_epi32 (e, 23)));

    const auto f = _mm256_sub_ps (m, k.one);
    // With f = m - 1 this is (m - 1) / (m + 1), the argument for which ln m = 2 atanh (s). It
    // stays small for m near 1, so few terms suffice: m = 1.25 gives 0.25 / 2.25, about 0.111.
    const auto s = _mm256_div_ps (f, _mm256_add_ps (f, k.two));
    const auto s2 = _mm256_mul_ps (s, s);
    // The polynomial in s2 is evaluated from the highest coefficient down. Multiplications and
    // additions stay separate instructions, because a fused one rounds once instead of twice and
    // could change the last bits against the four-lane path.
    auto p = _mm256_add_ps (_mm256_mul_ps (s2, k.c9), k.c7);
    p = _mm256_add_ps (_mm256_mul_ps (p, s2), k.c5);
    p = _mm256_add_ps (_mm256_mul_ps (p, s2), k.c3);
    p = _mm256_add_ps (_mm256_mul_ps (p, s2), k.c1);

    const auto ef = _mm256_cvtepi32_ps (e);
    // The two small terms are added to each other first and the large exponent term last; another
    // grouping would round differently.
    return _mm256_add_ps (_mm256_mul_ps (ef, k.octaveHi),
                          _mm256_add_ps (_mm256_mul_ps (s, p), _mm256_mul_ps (ef, k.octaveLo)));
}

// Runner::follow(): the four followers of each half, strict comparison
PELM_WIDE_INLINE __m256 follow8 (__m256 e, __m256 x, __m256 attack, __m256 release) noexcept
{
    // The mask is set where the follower is below the input, and there the blend takes attack. An
    // equal follower takes release, though its step is then zero anyway.
    const auto rising = _mm256_cmp_ps (e, x, _CMP_LT_OS);
    return _mm256_add_ps (e, _mm256_mul_ps (_mm256_blendv_ps (release, attack, rising), _mm256_sub_ps (x, e)));
}

// Runner::gainSums(): per half, the summed gains of sample u in lane 0 and of sample v in lane 2
PELM_WIDE_INLINE __m256 gainSums8 (__m256 u, __m256 v, __m256 slopes, const Constants& k) noexcept
{
    // The floor comes before the division, so two very quiet levels give a ratio of 1, hence 0 dB,
    // instead of a ratio of tiny numbers.
    u = _mm256_max_ps (_mm256_add_ps (u, k.envOffset), k.levelFloor);
    v = _mm256_max_ps (_mm256_add_ps (v, k.envOffset), k.levelFloor);
    // In each half the lanes become u0/u1, u3/u2, v0/v1 and v3/v2: attack and sustain ratio of u,
    // then of v. With u0 = 0.1 and u1 = 0.05 the ratio is 2, an attack measure of about 6 dB.
    const auto ratios = _mm256_div_ps (_mm256_shuffle_ps (u, v, _MM_SHUFFLE (3, 0, 3, 0)),
                                       _mm256_shuffle_ps (u, v, _MM_SHUFFLE (2, 1, 2, 1)));
    // A ratio below 1 has a negative level difference, which counts as no attack or no sustain.
    const auto measures = _mm256_min_ps (_mm256_max_ps (decibels8 (ratios, k), k.zero), k.measureCap);
    // The limits apply to the attack and the sustain gain separately, before they are summed; the
    // sum itself is not limited again.
    const auto gains = _mm256_min_ps (_mm256_max_ps (_mm256_mul_ps (measures, slopes), k.gainLo), k.gainHi);
    // The shuffle swaps neighbouring lanes, so lanes 0 and 1 both end up with the sum for u, and
    // lanes 2 and 3 with the sum for v.
    return _mm256_add_ps (gains, _mm256_shuffle_ps (gains, gains, _MM_SHUFFLE (2, 3, 0, 1)));
}


// Spreads one input sample per band over that band's four followers. The cast leaves the upper
// half undefined until the insert fills it.
PELM_WIDE_INLINE __m256 pairOf (float low, float high) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_set1_ps (low)), _mm_set1_ps (high), 1);
}

// Runner for two bands: its state and smoothing per band, its followers in one register.
struct Runner2
{
    // Borrowed pointers: the states must outlive the runner and are written by finish().
    BandState* st[2];
    GateEnvelopes gate;
    __m256 attack, release, slopes, env;
    // g is each band's last smoothed gain in dB, the starting point for the next sample.
    float g[2], smooth[2];
};

// The first band goes to the lower half of every register and the second to the upper half;
// attack, release, slopes and env must agree on this.
PELM_WIDE_INLINE Runner2 makeRunner2 (BandState& s0, BandState& s1, const BandCoefficients& c0,
                                      const BandCoefficients& c1, float a0, float s0Amount, float a1, float s1Amount,
                                      const GateEnvelopes& gate) noexcept
{
    Runner2 r;
    r.st[0] = &s0;
    r.st[1] = &s1;
    r.gate = gate;
    r.attack = _mm256_setr_m128 (_mm_loadu_ps (c0.attack), _mm_loadu_ps (c1.attack));
    r.release = _mm256_setr_m128 (_mm_loadu_ps (c0.release), _mm_loadu_ps (c1.release));
    const auto sa0 = attackSlope (a0), ss0 = sustainSlope (s0Amount), sa1 = attackSlope (a1),
               ss1 = sustainSlope (s1Amount);
    // Each band's slopes appear twice because a half of gainSums8() carries two samples.
    r.slopes = _mm256_setr_ps (sa0, ss0, sa0, ss0, sa1, ss1, sa1, ss1);
    r.env = _mm256_setr_m128 (_mm_loadu_ps (s0.env), _mm_loadu_ps (s1.env));
    r.g[0] = s0.gainDb;
    r.g[1] = s1.gainDb;
    r.smooth[0] = c0.smooth;
    r.smooth[1] = c1.smooth;
    return r;
}

// In the one-band code the two halves are different samples of the same band, or copies of one
// sample, rather than two bands.
PELM_WIDE_INLINE __m256 both (__m128 low, __m128 high) noexcept
{
    return _mm256_setr_m128 (low, high);
}

// Runner::settle()'s gate on four samples' targets t (the open gate's), given their levels: the
// target where the gate is open, none where it is shut, and between, the target scaled by how
// far it is open.
PELM_WIDE_INLINE __m128 gated (__m128 t, __m128 level, const GateEnvelopes& gate, const Constants& k) noexcept
{
    constexpr float kInverseGateSpan = 1.0f / detector::kGateSpanDb;
    // The logarithm is eight lanes wide, so the four levels go in twice and the upper copy of the
    // result is dropped.
    const auto l0 = _mm256_castps256_ps128 (
        _mm256_max_ps (decibels8 (_mm256_add_ps (both (level, level), k.envOffset), k), k.floorDb));
    // Maps the partly open range onto 0 to 1. A level of -65 dB lies 5 dB above the shut end of a
    // 10 dB span, so half of the target remains.
    const auto span = _mm_mul_ps (_mm_sub_ps (l0, _mm_set1_ps (detector::kGateShutDb)), _mm_set1_ps (kInverseGateSpan));
    const auto share = _mm_min_ps (_mm_max_ps (span, _mm_setzero_ps()), _mm_set1_ps (1.0f));
    const auto partly = _mm_mul_ps (share, t);
    // Both limits are compared as envelopes, without the logarithm. Despite its name, shut is set
    // where the level is above the shut limit, that is where the gate is not shut.
    const auto open = _mm_cmpgt_ps (level, _mm_set1_ps (gate.open)), shut = _mm_cmpgt_ps (level, _mm_set1_ps (gate.shut));
    // Open lanes take t itself rather than a product with 1, and the mask turns lanes with a shut
    // gate into exactly 0.
    return _mm_blendv_ps (_mm_and_ps (shut, partly), t, open);
}

// Runner::settle() for band h (0 or 1) of followers e: one sample of any kind
PELM_WIDE_INLINE void settle (Runner2& r, int h, __m256 e, float& out, const Constants& k) noexcept
{
    // Lane 0 of the chosen half is the level that the gate looks at.
    const auto followers = h == 0 ? _mm256_castps256_ps128 (e) : _mm256_extractf128_ps (e, 1);
    float target = 0.0f;

    if (_mm_cvtss_f32 (followers) > r.gate.shut)
    {
        // The same followers go in as u and v, so lane 0 of a half already holds the wanted sum.
        // Both bands are computed although one is used.
        const auto sums = gainSums8 (e, e, r.slopes, k);
        target = _mm_cvtss_f32 (
            gated (h == 0 ? _mm256_castps256_ps128 (sums) : _mm256_extractf128_ps (sums, 1), followers, r.gate, k));
    }

    // Runs with the gate shut as well: the target is then 0 and the gain glides towards it instead
    // of jumping.
    r.g[h] += (target - r.g[h]) * r.smooth[h];
    out = r.g[h];
}

// Must follow the last sample, since nothing else writes to the band states.
PELM_WIDE_INLINE void finish (Runner2& r) noexcept
{
    _mm_storeu_ps (r.st[0]->env, _mm256_castps256_ps128 (r.env));
    _mm_storeu_ps (r.st[1]->env, _mm256_extractf128_ps (r.env, 1));
    r.st[0]->gainDb = r.g[0];
    r.st[1]->gainDb = r.g[1];
}

// One band's four followers in four lanes, as on the baseline path, with two pairs of samples'
// gains worked out in one eight-lane pass: the first pair in lanes 0-3, the second in 4-7.
struct Runner1
{
    // Borrowed, like the pointers in Runner2, and written by finish1().
    BandState* st;
    GateEnvelopes gate;
    __m128 attack, release, env;
    __m256 slopes;
    float g, smooth;
};

// The initialisers follow the order of the fields. attack, release and env share a type, so
// swapping two of them would still compile.
PELM_WIDE_INLINE Runner1 makeRunner1 (BandState& st, const BandCoefficients& c, float a, float s,
                                      const GateEnvelopes& gate) noexcept
{
    const auto sa = attackSlope (a), ss = sustainSlope (s);
    return { &st,
             gate,
             _mm_loadu_ps (c.attack),
             _mm_loadu_ps (c.release),
             _mm_loadu_ps (st.env),
             _mm256_setr_ps (sa, ss, sa, ss, sa, ss, sa, ss),
             st.gainDb,
             c.smooth };
}

// Runner::follow()
PELM_WIDE_INLINE __m128 follow4 (const Runner1& r, __m128 e, float in) noexcept
{
    // The followers come in as an argument instead of from r.env, which lets quad() keep the
    // result after each of its four samples.
    const auto x = _mm_set1_ps (in);
    return _mm_add_ps (e, _mm_mul_ps (_mm_blendv_ps (r.release, r.attack, _mm_cmplt_ps (e, x)), _mm_sub_ps (x, e)));
}

// Runner::settle(): one sample of any kind
PELM_WIDE_INLINE void settle1 (Runner1& r, __m128 e, float& out, const Constants& k) noexcept
{
    float target = 0.0f;

    // With the gate shut, the division and both logarithms are skipped.
    if (_mm_cvtss_f32 (e) > r.gate.shut)
    {
        const auto ee = both (e, e);
        target = _mm_cvtss_f32 (gated (_mm256_castps256_ps128 (gainSums8 (ee, ee, r.slopes, k)), e, r.gate, k));
    }

    r.g += (target - r.g) * r.smooth;
    out = r.g;
}

// Runner::pair() of samples a and b, whose gains, if both are open, are lanes 0 and 2 of sums
PELM_WIDE_INLINE void finishPair (Runner1& r, bool open, __m128 sums, __m128 ea, __m128 eb, float* out,
                                  const Constants& k) noexcept
{
    if (open)
    {
        // The second step starts from the gain the first one left, so the two cannot be swapped.
        // From g = 0 with smooth = 0.5, sums of 4 and 4 give 2 and then 3.
        r.g += (_mm_cvtss_f32 (sums) - r.g) * r.smooth;
        out[0] = r.g;
        r.g += (_mm_cvtss_f32 (_mm_movehl_ps (sums, sums)) - r.g) * r.smooth;
        out[1] = r.g;
    }
    else
    {
        // Here sums is ignored and may be all zeros. An open sample that shares its pair with one
        // that is not open still gets its full target, because gated() passes it unchanged.
        settle1 (r, ea, out[0], k);
        settle1 (r, eb, out[1], k);
    }
}

// the gains of two pairs whose followers are e1 to e4 (see quad())
PELM_WIDE_INLINE void gainsOfQuad (Runner1& r, __m128 e1, __m128 e2, __m128 e3, __m128 e4, float* out,
                                   const Constants& k) noexcept
{
    // Each pair is decided on its own, so a closing gate in one pair leaves the other on the short
    // path.
    const bool open12 = _mm_cvtss_f32 (e1) > r.gate.open && _mm_cvtss_f32 (e2) > r.gate.open;
    const bool open34 = _mm_cvtss_f32 (e3) > r.gate.open && _mm_cvtss_f32 (e4) > r.gate.open;
    auto sums = _mm256_setzero_ps();
    if (open12 || open34)
        sums = gainSums8 (both (e1, e3), both (e2, e4), r.slopes, k);

    // The first samples of both pairs went in as u and the second ones as v, so the lower half of
    // sums belongs to e1 and e2 and the upper half to e3 and e4. The earlier pair goes first
    // because r.g runs on from it.
    finishPair (r, open12, _mm256_castps256_ps128 (sums), e1, e2, out, k);
    finishPair (r, open34, _mm256_extractf128_ps (sums, 1), e3, e4, out + 2, k);
}

// two pairs: samples x[0..3], gains to out[0..3]
PELM_WIDE_INLINE void quad (Runner1& r, const float* x, float* out, const Constants& k) noexcept
{
    // Each step needs the previous result, so this chain cannot be spread over lanes; the gains
    // computed from it can.
    const auto e1 = follow4 (r, r.env, x[0]);
    const auto e2 = follow4 (r, e1, x[1]);
    const auto e3 = follow4 (r, e2, x[2]);
    const auto e4 = follow4 (r, e3, x[3]);
    r.env = e4;
    gainsOfQuad (r, e1, e2, e3, e4, out, k);
}

// Takes x[0] and x[1] when fewer than four samples are left. Both halves carry the same pair and
// the lower one is used.
PELM_WIDE_INLINE void pair1 (Runner1& r, const float* x, float* out, const Constants& k) noexcept
{
    const auto e1 = follow4 (r, r.env, x[0]);
    const auto e2 = follow4 (r, e1, x[1]);
    r.env = e2;

    const bool open = _mm_cvtss_f32 (e1) > r.gate.open && _mm_cvtss_f32 (e2) > r.gate.open;
    auto sums = _mm_setzero_ps();
    if (open)
        sums = _mm256_castps256_ps128 (gainSums8 (both (e1, e1), both (e2, e2), r.slopes, k));

    finishPair (r, open, sums, e1, e2, out, k);
}

PELM_WIDE_INLINE void single1 (Runner1& r, float x, float& out, const Constants& k) noexcept
{
    // The followers advance before the gain is taken, so the gain reflects the current sample.
    r.env = follow4 (r, r.env, x);
    settle1 (r, r.env, out, k);
}

// Stores the followers and the gain so that the next run() on this band continues where this one
// ended.
PELM_WIDE_INLINE void finish1 (Runner1& r) noexcept
{
    _mm_storeu_ps (r.st->env, r.env);
    r.st->gainDb = r.g;
}
} // namespace

// Writes n gains to gainDb. With n = 0 no loop body runs and the state is stored back unchanged.
PELM_WIDE void run (BandState& st, const float* x, float* gainDb, int n, const BandCoefficients& c, float a, float s,
                    const GateEnvelopes& gate) noexcept
{
    // The assertion disappears in builds with NDEBUG, so it does not replace the caller's own
    // check.
    assert (cpu::hasAvx2());
    const auto k = makeConstants();
    auto r = makeRunner1 (st, c, a, s, gate);
    int i = 0;

    for (; i + 4 <= n; i += 4)
        quad (r, x + i, gainDb + i, k);
    // At most three samples are left here. For n = 7 there is one quad, one pair and one single
    // sample.
    if (i + 2 <= n)
    {
        pair1 (r, x + i, gainDb + i, k);
        i += 2;
    }
    if (i < n)
        single1 (r, x[i], gainDb[i], k);

    finish1 (r);
}

// Index 0, 1 and 2 of every array is one band: the first two share a Runner2 and the third has a
// Runner1. x[b] and gainDb[b] hold n samples each.
PELM_WIDE void runThree (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
                         const float* a, const float* s, const GateEnvelopes& gate) noexcept
{
    assert (cpu::hasAvx2());
    const auto k = makeConstants();
    auto r = makeRunner2 (st[0], st[1], c[0], c[1], a[0], s[0], a[1], s[1], gate);
    // the high band alone: its followers four lanes wide, two pairs' gains at once
    auto r2 = makeRunner1 (st[2], c[2], a[2], s[2], gate);
    // The fourth lane has no band; its zero factor keeps its gain at 0.
    const auto smooth = _mm_setr_ps (c[0].smooth, c[1].smooth, c[2].smooth, 0.0f);
    const auto open = _mm256_set1_ps (gate.open);

    // Each stretch in two passes: the followers' recursions alone, then the gains from the
    // followers kept. Where every band's gate stays open over the stretch, the gains take no
    // decisions per sample and the three bands' smoothing runs in one register, which leaves the
    // processor far fewer operations to keep in flight. Each sample gets the same arithmetic as
    // on the baseline path either way.
    constexpr int kStretch = 64;
    // A row is one sample's followers: low band in elements 0 to 3, mid band in 4 to 7. Rows are
    // 32 bytes long, so aligning the array aligns each row for the aligned stores and loads.
    alignas (32) float lowMid[kStretch][8];
    alignas (16) float high[kStretch][4];

    for (int start = 0; start < n; start += kStretch)
    {
        // The last stretch may be shorter: n = 150 gives 64, 64 and 22 samples.
        const auto m = std::min (kStretch, n - start);
        const float* const x0 = x[0] + start;
        const float* const x1 = x[1] + start;
        const float* const x2 = x[2] + start;

        auto env = r.env;
        auto envHigh = r2.env;
        // whether each band's gate stayed open throughout: its level, lane 0 of its followers
        auto openLowMid = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
        // All bits start set, and one sample at or below the open limit clears a lane for the rest
        // of the stretch.
        auto openHigh = _mm256_castps256_ps128 (openLowMid);
        for (int i = 0; i < m; ++i)
        {
            env = follow8 (env, pairOf (x0[i], x1[i]), r.attack, r.release);
            envHigh = follow4 (r2, envHigh, x2[i]);
            _mm256_store_ps (lowMid[i], env);
            _mm_store_ps (high[i], envHigh);
            // Strictly greater, as in settle(): a level equal to the limit does not count as open.
            // All eight lanes are compared, but lanes 0 and 4, the two levels, are the ones read
            // later.
            openLowMid = _mm256_and_ps (openLowMid, _mm256_cmp_ps (env, open, _CMP_GT_OQ));
            openHigh = _mm_and_ps (openHigh, _mm_cmpgt_ps (envHigh, _mm256_castps256_ps128 (open)));
        }
        // The followers are now at the end of the stretch, while the gains still stand at its
        // start; the second pass catches up from the kept rows.
        r.env = env;
        r2.env = envHigh;

        float* const g0 = gainDb[0] + start;
        float* const g1 = gainDb[1] + start;
        float* const g2 = gainDb[2] + start;
        int i = 0;

        // a band whose gate did not stay open has its targets gated sample by sample
        const bool open0 = (_mm256_movemask_ps (openLowMid) & 0x01) != 0;
        // Bit 4 of the mask is lane 4, the second band's level.
        const bool open1 = (_mm256_movemask_ps (openLowMid) & 0x10) != 0;
        const bool open2 = (_mm_movemask_ps (openHigh) & 1) != 0;
        // stride is the number of floats from one sample's row to the next, 8 in lowMid and 4 in
        // high, so this collects one band's level for four consecutive samples.
        const auto levels = [] (const float* e, int stride) {
            return _mm_setr_ps (e[0], e[stride], e[2 * stride], e[3 * stride]);
        };

        // One lane per band. The gains stay in this register across the loop and return to the
        // runners after it.
        auto g = _mm_setr_ps (r.g[0], r.g[1], r2.g, 0.0f);
        const auto lanes0246 = _mm256_setr_epi32 (0, 2, 4, 6, 0, 2, 4, 6);

        for (; i + 4 <= m; i += 4)
        {
            // Lanes 0 and 2 of each half hold samples i and i + 1, for the low band below and the
            // mid band above.
            const auto sums01 = gainSums8 (_mm256_load_ps (lowMid[i]), _mm256_load_ps (lowMid[i + 1]), r.slopes, k);
            const auto sums23 = gainSums8 (_mm256_load_ps (lowMid[i + 2]), _mm256_load_ps (lowMid[i + 3]), r.slopes, k);
            // Here the halves are pairs of one band, as in gainsOfQuad(): even lanes 0, 2, 4 and 6
            // are samples i to i + 3 in order, which the permutation then gathers.
            const auto sumsHigh = gainSums8 (both (_mm_load_ps (high[i]), _mm_load_ps (high[i + 2])),
                                             both (_mm_load_ps (high[i + 1]), _mm_load_ps (high[i + 3])), r2.slopes, k);
            // the targets of the four samples, band by band
            const auto lowAndMid = _mm256_shuffle_ps (sums01, sums23, _MM_SHUFFLE (2, 0, 2, 0));
            // The shuffle has put samples i to i + 3 in order within each half, so a half is one
            // band's four targets.
            auto t0 = _mm256_castps256_ps128 (lowAndMid);
            auto t1 = _mm256_extractf128_ps (lowAndMid, 1);
            auto t2 = _mm256_castps256_ps128 (_mm256_permutevar8x32_ps (sumsHigh, lanes0246));
            auto t3 = _mm_setzero_ps();

            // One sample that is not open sends the band's whole stretch through gated(), which
            // decides lane by lane and leaves the open samples' targets as they were.
            if (! open0)
                t0 = gated (t0, levels (&lowMid[i][0], 8), gate, k);
            if (! open1)
                t1 = gated (t1, levels (&lowMid[i][4], 8), gate, k);
            if (! open2)
                t2 = gated (t2, levels (&high[i][0], 4), gate, k);

            // Turns one register per band into one per sample, with the bands in the lanes, since
            // smoothing has to go from sample to sample.
            _MM_TRANSPOSE4_PS (t0, t1, t2, t3);

            // sample by sample, the three bands' smoothing side by side
            auto o0 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t0, g), smooth)));
            // Uses the g that the line above has just assigned; the order of these four lines is
            // the order of the samples.
            auto o1 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t1, g), smooth)));
            auto o2 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t2, g), smooth)));
            auto o3 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t3, g), smooth)));
            // Back to one register per band for storing. o3 belongs to the empty lane and is not
            // stored.
            _MM_TRANSPOSE4_PS (o0, o1, o2, o3);
            _mm_storeu_ps (g0 + i, o0);
            _mm_storeu_ps (g1 + i, o1);
            _mm_storeu_ps (g2 + i, o2);
        }

        // Hands the gains back to the runners, because the loop below and the next stretch both
        // start from them.
        alignas (16) float last[4];
        _mm_store_ps (last, g);
        r.g[0] = last[0];
        r.g[1] = last[1];
        r2.g = last[2];

        // A full stretch of 64 divides by four, so this runs in the final stretch at most, for up
        // to three samples: 22 leaves two.
        for (; i < m; ++i)
        {
            // the stretch's last samples one by one: a sample's gain is the same alone or paired
            const auto e = _mm256_load_ps (lowMid[i]);
            // settle() smooths but does not move the followers, which the first pass has already
            // advanced.
            settle (r, 0, e, g0[i], k);
            settle (r, 1, e, g1[i], k);
            settle1 (r2, _mm_load_ps (high[i]), g2[i], k);
        }
    }

    finish (r);
    finish1 (r2);
}

// Both detectors share one Runner2, so index 0 and 1 of every array is one detector.
PELM_WIDE void runTwo (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
                       const float* a, const float* s, const GateEnvelopes& gate) noexcept
{
    assert (cpu::hasAvx2());
    const auto k = makeConstants();
    auto r = makeRunner2 (st[0], st[1], c[0], c[1], a[0], s[0], a[1], s[1], gate);
    const auto smooth = _mm_setr_ps (c[0].smooth, c[1].smooth, 0.0f, 0.0f);
    const auto open = _mm256_set1_ps (gate.open);

    // as runThree() without its third band
    constexpr int kStretch = 64;
    // Within this function the array hides the helper both().
    alignas (32) float both[kStretch][8];

    for (int start = 0; start < n; start += kStretch)
    {
        const auto m = std::min (kStretch, n - start);
        const float* const x0 = x[0] + start;
        const float* const x1 = x[1] + start;

        auto env = r.env;
        auto openBoth = _mm256_castsi256_ps (_mm256_set1_epi32 (-1));
        for (int i = 0; i < m; ++i)
        {
            env = follow8 (env, pairOf (x0[i], x1[i]), r.attack, r.release);
            _mm256_store_ps (both[i], env);
            // As in runThree(), lanes 0 and 4 carry the levels and decide for the whole stretch.
            openBoth = _mm256_and_ps (openBoth, _mm256_cmp_ps (env, open, _CMP_GT_OQ));
        }
        r.env = env;

        float* const g0 = gainDb[0] + start;
        float* const g1 = gainDb[1] + start;
        int i = 0;

        const bool open0 = (_mm256_movemask_ps (openBoth) & 0x01) != 0;
        const bool open1 = (_mm256_movemask_ps (openBoth) & 0x10) != 0;
        // Rows are eight floats long, so steps of 8 walk through four samples of one detector.
        const auto levels = [] (const float* e) { return _mm_setr_ps (e[0], e[8], e[16], e[24]); };

        auto g = _mm_setr_ps (r.g[0], r.g[1], 0.0f, 0.0f);

        for (; i + 4 <= m; i += 4)
        {
            const auto sums01 = gainSums8 (_mm256_load_ps (both[i]), _mm256_load_ps (both[i + 1]), r.slopes, k);
            const auto sums23 = gainSums8 (_mm256_load_ps (both[i + 2]), _mm256_load_ps (both[i + 3]), r.slopes, k);
            const auto pairTargets = _mm256_shuffle_ps (sums01, sums23, _MM_SHUFFLE (2, 0, 2, 0));
            auto t0 = _mm256_castps256_ps128 (pairTargets);
            auto t1 = _mm256_extractf128_ps (pairTargets, 1);
            // t2 and t3 exist to fill the four-by-four transposition, after which they hold the
            // targets of samples i + 2 and i + 3.
            auto t2 = _mm_setzero_ps();
            auto t3 = _mm_setzero_ps();

            if (! open0)
                t0 = gated (t0, levels (&both[i][0]), gate, k);
            if (! open1)
                t1 = gated (t1, levels (&both[i][4]), gate, k);

            _MM_TRANSPOSE4_PS (t0, t1, t2, t3);

            auto o0 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t0, g), smooth)));
            auto o1 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t1, g), smooth)));
            auto o2 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t2, g), smooth)));
            auto o3 = (g = _mm_add_ps (g, _mm_mul_ps (_mm_sub_ps (t3, g), smooth)));
            // After this o0 and o1 are the two detectors' gains; o2 and o3 come from the empty
            // lanes.
            _MM_TRANSPOSE4_PS (o0, o1, o2, o3);
            _mm_storeu_ps (g0 + i, o0);
            _mm_storeu_ps (g1 + i, o1);
        }

        alignas (16) float last[4];
        _mm_store_ps (last, g);
        // Must happen before the remaining samples are settled, as settle() continues from r.g.
        r.g[0] = last[0];
        r.g[1] = last[1];

        for (; i < m; ++i)
        {
            const auto e = _mm256_load_ps (both[i]);
            settle (r, 0, e, g0[i], k);
            settle (r, 1, e, g1[i], k);
        }
    }

    // Stores both detectors' followers and gains once, after the last stretch.
    finish (r);
}
#endif
} // namespace pelmdsp::shaper::wide
