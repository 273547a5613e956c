#pragma once

#include "dsp/Detector.h"
#include "dsp/Exact.h"
#include "dsp/Simd.h"

// Four-lane replacements for the library's log10 and pow that the detectors' fast path takes:
// polynomials that stay within a unit or two in the last place of them.
namespace pelmdsp::shaper
{

namespace constants
{
using simd::splat;

// 20 log10 2, split so that a small integer times its leading part is exact
inline constexpr auto kDbPerOctaveHi = splat (6.0206298828125f);
inline constexpr auto kDbPerOctaveLo = splat (-2.9969532875817606e-5f);
// 20 log10 (m) = (40 / ln 10) atanh (s) = s (c1 + c3 s^2 + c5 s^4 + ...), ck = 40 / (k ln 10)
inline constexpr auto kAtanh1 = splat (17.37177927613007f);
inline constexpr auto kAtanh3 = splat (5.790593092043357f);
inline constexpr auto kAtanh5 = splat (3.474355855226014f);
inline constexpr auto kAtanh7 = splat (2.481682753732867f);
inline constexpr auto kAtanh9 = splat (1.930197697347786f);
inline constexpr auto kOne = splat (1.0f);
inline constexpr auto kTwo = splat (2.0f);
inline constexpr auto kEnvOffset = splat (detector::kEnvOffset);
inline constexpr auto kFloorDb = splat (detector::kFloorDb);
inline constexpr auto kLevelFloor = splat (1.0e-5f); // -100 dB

// log10 2, split like the octave above; 10^r = e^(r ln 10) to degree 7, ck = (ln 10)^k / k!
inline constexpr auto kLog10Of2Hi = splat (0.301025390625f);
inline constexpr auto kLog10Of2Lo = splat (4.6050389811980175e-6f);
inline constexpr auto kLog2Of10 = splat (3.321928094887362f);
inline constexpr auto kExp7 = splat (0.06808936507443711f);
inline constexpr auto kExp6 = splat (0.2069958486968682f);
inline constexpr auto kExp5 = splat (0.5393829291955817f);
inline constexpr auto kExp4 = splat (1.1712551489122673f);
inline constexpr auto kExp3 = splat (2.034678592293477f);
inline constexpr auto kExp2 = splat (2.6509490552391997f);
inline constexpr auto kExp1 = splat (2.302585092994046f);
inline constexpr auto kTwenty = splat (20.0f);
inline constexpr auto kExpLimit = splat (37.0f);
inline constexpr auto kMinusExpLimit = splat (-37.0f);

inline constexpr auto kZero = splat (0.0f);
inline constexpr auto kGainLo = splat (detector::kMaxCutDb);
inline constexpr auto kGainHi = splat (detector::kMaxBoostDb);
} // namespace constants

// The constants of decibels(), loaded once by loops that call it per sample.
struct DecibelConstants
{
    simd::F4 one, two, c1, c3, c5, c7, c9, octaveHi, octaveLo;

    template <typename Load>
    explicit DecibelConstants (Load load) noexcept
        : one (load (constants::kOne)),
          two (load (constants::kTwo)),
          c1 (load (constants::kAtanh1)),
          c3 (load (constants::kAtanh3)),
          c5 (load (constants::kAtanh5)),
          c7 (load (constants::kAtanh7)),
          c9 (load (constants::kAtanh9)),
          octaveHi (load (constants::kDbPerOctaveHi)),
          octaveLo (load (constants::kDbPerOctaveLo))
    {
    }
};

// 20 log10 (v) of four positive, finite, normal values, within a unit or two in the last place.
inline simd::F4 decibels (simd::F4 v, const DecibelConstants& k) noexcept
{
    using namespace simd;

    // v = 2^e m with m in [2/3, 4/3): e counts the octaves of v / (2/3)
    const auto b = bits (v);
    const auto e = shiftRightSigned<23> (b - set1i (0x3f2aaaab));
    const auto m = fromBits (b - shiftLeft<23> (e));

    // ln m = 2 atanh (s) with s = (m - 1) / (m + 1), |s| <= 0.2, so five odd terms suffice
    const auto f = m - k.one;
    const auto s = f / (f + k.two);
    const auto s2 = s * s;
    auto p = s2 * k.c9 + k.c7;
    p = p * s2 + k.c5;
    p = p * s2 + k.c3;
    p = p * s2 + k.c1;

    const auto ef = toFloat (e);
    return ef * k.octaveHi + (s * p + ef * k.octaveLo);
}

inline simd::F4 decibels (simd::F4 v) noexcept
{
    return decibels (v, DecibelConstants ([] (const simd::Splat& c) { return simd::get (c); }));
}

// levelDb() of four envelopes (never negative, finite).
inline simd::F4 levelsDb (simd::F4 env) noexcept
{
    return simd::max (decibels (env + constants::kEnvOffset), constants::kFloorDb);
}

// dbToGain() of four gains in dB.
inline simd::F4 gainsFromDb (simd::F4 db) noexcept
{
    using namespace simd;
    using namespace constants;

    // 10^y = 2^n 10^r with y = db / 20 as dbToGain() rounds it, n = round (y log2 10) and
    // |r| <= log10 (2) / 2, exact before its last correction
    const auto y = min (max (db / kTwenty, kMinusExpLimit), kExpLimit);
    const auto n = roundToInt (y * kLog2Of10);
    const auto nf = toFloat (n);
    const auto r = (y - nf * kLog10Of2Hi) - nf * kLog10Of2Lo;

    auto p = r * kExp7 + kExp6;
    p = p * r + kExp5;
    p = p * r + kExp4;
    p = p * r + kExp3;
    p = p * r + kExp2;
    p = p * r + kExp1;
    p = p * r + kOne;

    const auto scale = fromBits (shiftLeft<23> (n + set1i (127)));
    return bitAnd (greaterThan (db, get (kFloorDb)), p * scale);
}

// True when all n values are finite.
inline bool allFinite (const float* x, int n) noexcept
{
    using namespace simd;
    auto acc = set1 (0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto v = load (x + i);
        acc = acc + (v - v); // 0 for finite values, NaN otherwise
    }
    auto tail = 0.0f;
    for (; i < n; ++i)
        tail += x[i] - x[i];
    // a NaN lane fails the comparison
    return laneMask (lessThan (acc, set1 (1.0f))) == 0xf && exactlyEqual (tail, 0.0f);
}


// dbToGain() of n gains in dB; the arrays hold at least n rounded up to a multiple of four.
inline void gainsFromDb (const float* db, float* gain, int n) noexcept
{
    for (int i = 0; i < n; i += 4)
        simd::store (gain + i, gainsFromDb (simd::load (db + i)));
}
} // namespace pelmdsp::shaper
