#include "dsp/Oversampler.h"

#include "dsp/Cpu.h"

#include "dsp/FastMath.h"
#include "dsp/OutputStage.h"
#include "dsp/OversamplerTaps.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <iterator>

#if PELM_AVX2_PATH
 #include <immintrin.h>
#endif

namespace pelmdsp
{
namespace
{
struct StageTaps
{
    const float* taps;
    int k;
    const float* downTaps;
    int numDownTaps;
};

// the first stage's way down for each factor (see oversampler_taps.py)
constexpr const float* kStage1Down[Oversampler::kMaxStages] = { oversampling::kStage1DownAdaa2,
                                                                oversampling::kStage1DownAdaa4,
                                                                oversampling::kStage1DownAdaa8 };
constexpr int kStage1DownTaps = (int) std::size (oversampling::kStage1DownAdaa2);
static_assert (std::size (oversampling::kStage1DownAdaa4) == kStage1DownTaps
               && std::size (oversampling::kStage1DownAdaa8) == kStage1DownTaps);

constexpr StageTaps kStageTaps[Oversampler::kMaxStages] = {
    { oversampling::kStage1, (int) std::size (oversampling::kStage1), oversampling::kStage1DownAdaa2, kStage1DownTaps },
    { oversampling::kStage2, (int) std::size (oversampling::kStage2), nullptr, 0 },
    { oversampling::kStage3, (int) std::size (oversampling::kStage3), nullptr, 0 },
};

// The filters' delay, up and down, in samples of the top rate: stage s (0-based) delays by
// 2k - 1 samples of its higher rate, 2^(s + 1) times the base rate, on the way up, and as much
// or half its length less one on the way down.
int topRateDelay (int numStages) noexcept
{
    int top = 0;
    for (int s = 0; s < numStages; ++s)
    {
        const auto& t = kStageTaps[s];
        const auto down = t.downTaps != nullptr ? (t.numDownTaps - 1) / 2 : 2 * t.k - 1;
        top += (2 * t.k - 1 + down) << (numStages - 1 - s);
    }
    return top;
}

// Room past a run's end, so that a stage's four- or eight-at-a-time loop may read and write a
// whole last group.
constexpr int kSlack = 8;

// The soft clip of four samples, the tanh through the fast exponential: at the oversampled rate
// nearly every sample of a loud passage lies above the knee, too many for the library's tanh.
// Within a few units in the last place of output::softClip().
inline simd::F4 softClip4 (simd::F4 y) noexcept
{
    using namespace simd;
    const auto knee = set1 (output::kClipKnee);
    const auto mag = abs (y);
    const auto over = greaterThan (mag, knee);
    if (! anyLane (over))
        return y;

    // tanh (u) = 1 - 2 / (e^(2u) + 1), e^(2u) = 10^(20 * 2u log10 e / 20); beyond u = 20 it is 1
    // to single precision
    const auto u = min ((mag - knee) / set1 (output::kClipRange), set1 (20.0f));
    const auto e2u = shaper::gainsFromDb (u * set1 (17.371779276130073f));
    const auto t = set1 (1.0f) - set1 (2.0f) / (e2u + set1 (1.0f));
    const auto shaped = min (knee + set1 (output::kClipRange) * t, set1 (output::kClipCeiling));
    const auto sign = bitAnd (y, fromBits (set1i ((int32_t) 0x80000000u)));
    return select (over, bitOr (shaped, sign), y);
}

// e^(-2u) for u >= 0, without gainsFromDb()'s floor at -100 dB: the antiderivative below must
// be smooth where it passes that level.
inline simd::F4 expMinusTwice (simd::F4 u) noexcept
{
    using namespace simd;
    using namespace shaper::constants;
    // e^(-2u) = 10^y, y = -2u log10 e, down to 10^-37
    const auto y = max (u * set1 (-0.8685889638065036f), get (kMinusExpLimit));
    const auto n = roundToInt (y * get (kLog2Of10));
    const auto nf = toFloat (n);
    const auto r = (y - nf * get (kLog10Of2Hi)) - nf * get (kLog10Of2Lo);
    auto p = r * get (kExp7) + get (kExp6);
    p = p * r + get (kExp5);
    p = p * r + get (kExp4);
    p = p * r + get (kExp3);
    p = p * r + get (kExp2);
    p = p * r + get (kExp1);
    p = p * r + get (kOne);
    return p * fromBits (shiftLeft<23> (n + set1i (127)));
}

// The soft clip's antiderivative: y^2 / 2 up to the knee, then knee^2 / 2 + knee (|y| - knee)
// + range^2 ln cosh ((|y| - knee) / range), with ln cosh u = u - ln 2 + ln (1 + e^(-2u)).
inline simd::F4 clipIntegral (simd::F4 y) noexcept
{
    using namespace simd;
    constexpr float knee = output::kClipKnee, range = output::kClipRange;
    const auto mag = abs (y);
    const auto below = set1 (0.5f) * y * y;
    const auto over = greaterThan (mag, set1 (knee));
    if (! anyLane (over))
        return below;

    const auto u = max (mag - set1 (knee), set1 (0.0f)) * set1 (1.0f / range);
    const auto lnOnePlus = shaper::decibels (set1 (1.0f) + expMinusTwice (u)) * set1 (0.11512925464970229f);
    const auto lnCosh = u - set1 (0.6931471805599453f) + lnOnePlus;
    const auto above = set1 (0.5f * knee * knee) + set1 (knee) * (mag - set1 (knee)) + set1 (range * range) * lnCosh;
    return select (over, above, below);
}

// Two neighbouring samples closer than this take the clip of their midpoint: the difference of
// the antiderivatives would lose its precision, and the two agree within 1e-5 there.
constexpr float kAdaaNear = 1.0e-2f;

// The filters' loops, four outputs at a time, and with AVX2 eight: every output takes the same
// operations in the same order either way, so both give the same bits.
//
// interpolated[i] = sum 2 a_m (x[i + k - m] + x[i + k + 1 + m])
void interpolate (const float* x, const float* taps, int k, int n, float* interpolated) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        auto acc = simd::set1 (0.0f);
        for (int m = 0; m < k; ++m)
            acc = acc + simd::set1 (2.0f * taps[m]) * (simd::load (x + i + k - m) + simd::load (x + i + k + 1 + m));
        simd::store (interpolated + i, acc);
    }
}

// y[i] = sum h[2q] e[j - q] + h[2q + 1] o[j - q - 1], j = history + i
void lowpass (const float* e, const float* o, const float* h, int numTaps, int history, int n, float* y) noexcept
{
    const auto half = (numTaps + 1) / 2;
    for (int i = 0; i < n; i += 4)
    {
        const auto j = history + i;
        auto acc = simd::set1 (0.0f);
        for (int q = 0; q < half; ++q)
        {
            acc = acc + simd::set1 (h[2 * q]) * simd::load (e + j - q);
            if (2 * q + 1 < numTaps)
                acc = acc + simd::set1 (h[2 * q + 1]) * simd::load (o + j - q - 1);
        }
        simd::store (y + i, acc);
    }
}

// y[i] = o[j - k] / 2 + sum a_m (e[j - k - m] + e[j - k + 1 + m]), j = history + i
void halfBand (const float* e, const float* o, const float* taps, int k, int history, int n, float* y) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        const auto j = history + i;
        auto acc = simd::set1 (0.5f) * simd::load (o + j - k);
        for (int m = 0; m < k; ++m)
            acc = acc + simd::set1 (taps[m]) * (simd::load (e + j - k - m) + simd::load (e + j - k + 1 + m));
        simd::store (y + i, acc);
    }
}

#if PELM_AVX2_PATH
PELM_AVX2 void interpolateWide (const float* x, const float* taps, int k, int n, float* interpolated) noexcept
{
    for (int i = 0; i < n; i += 8)
    {
        auto acc = _mm256_setzero_ps();
        for (int m = 0; m < k; ++m)
            acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_set1_ps (2.0f * taps[m]),
                                                     _mm256_add_ps (_mm256_loadu_ps (x + i + k - m),
                                                                    _mm256_loadu_ps (x + i + k + 1 + m))));
        _mm256_storeu_ps (interpolated + i, acc);
    }
}

PELM_AVX2 void lowpassWide (const float* e, const float* o, const float* h, int numTaps, int history, int n,
                            float* y) noexcept
{
    const auto half = (numTaps + 1) / 2;
    for (int i = 0; i < n; i += 8)
    {
        const auto j = history + i;
        auto acc = _mm256_setzero_ps();
        for (int q = 0; q < half; ++q)
        {
            acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_set1_ps (h[2 * q]), _mm256_loadu_ps (e + j - q)));
            if (2 * q + 1 < numTaps)
                acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_set1_ps (h[2 * q + 1]), _mm256_loadu_ps (o + j - q - 1)));
        }
        _mm256_storeu_ps (y + i, acc);
    }
}

PELM_AVX2 void halfBandWide (const float* e, const float* o, const float* taps, int k, int history, int n, float* y) noexcept
{
    for (int i = 0; i < n; i += 8)
    {
        const auto j = history + i;
        auto acc = _mm256_mul_ps (_mm256_set1_ps (0.5f), _mm256_loadu_ps (o + j - k));
        for (int m = 0; m < k; ++m)
            acc = _mm256_add_ps (acc, _mm256_mul_ps (_mm256_set1_ps (taps[m]),
                                                     _mm256_add_ps (_mm256_loadu_ps (e + j - k - m),
                                                                    _mm256_loadu_ps (e + j - k + 1 + m))));
        _mm256_storeu_ps (y + i, acc);
    }
}
#endif
} // namespace

Oversampler::Filters Oversampler::filtersFor (bool avx2) noexcept
{
#if PELM_AVX2_PATH
    if (avx2)
        return { &interpolateWide, &lowpassWide, &halfBandWide };
#else
    (void) avx2;
#endif
    return { &interpolate, &lowpass, &halfBand };
}

// A buffer's length from a count the sizes below add up in int: small (a few thousand), so
// nothing is lost before the conversion.
static size_t samplesOf (int count) noexcept
{
    return (size_t) count;
}

int Oversampler::latencyFor (int numStages) noexcept
{
    // rounded up to whole base samples: the top rate's line makes up the rest
    const auto factor = 1 << numStages;
    return (topRateDelay (numStages) + factor - 1) / factor;
}

void Oversampler::prepare (int newStages, int newMaxRun)
{
    assert (newStages >= 0 && newStages <= kMaxStages && newMaxRun > 0);
    maxRun = newMaxRun;

    for (int s = 0; s < kMaxStages; ++s)
    {
        auto& st = stage[s];
        st.taps = kStageTaps[s].taps;
        st.k = kStageTaps[s].k;
        st.downTaps = kStageTaps[s].downTaps;
        st.numDownTaps = kStageTaps[s].numDownTaps;
        st.history = std::max (2 * st.k, st.numDownTaps / 2 + 1);
        const auto lower = maxRun << s;
        for (int c = 0; c < kChannels; ++c)
            for (auto* v : { &st.up[c], &st.even[c], &st.odd[c] })
                v->assign (samplesOf (st.history + lower + kSlack), 0.0f);
        st.scratch.assign (samplesOf (lower + kSlack), 0.0f);
    }

    for (int s = 0; s < kMaxStages; ++s)
        for (int c = 0; c < kChannels; ++c)
            atRate[s][c].assign (samplesOf ((maxRun << (s + 1)) + kSlack), 0.0f);
    for (int c = 0; c < kChannels; ++c)
        adaaIn[c].assign (samplesOf ((maxRun << kMaxStages) + 1 + kSlack), 0.0f);
    adaaIntegral.assign (samplesOf ((maxRun << kMaxStages) + 1 + kSlack), 0.0f);
    // the rounding delay is shorter than one base sample
    for (int c = 0; c < kChannels; ++c)
        padLine[c].assign (samplesOf ((1 << kMaxStages) + (maxRun << kMaxStages)), 0.0f);

    setStages (newStages);
}

void Oversampler::setStages (int newStages) noexcept
{
    assert (newStages >= 0 && newStages <= kMaxStages);
    numStages = newStages;
    stage[0].downTaps = kStage1Down[std::max (0, numStages - 1)];
    latencySamples = latencyFor (numStages);
    pad = latencySamples * (1 << numStages) - topRateDelay (numStages);
    reset();
}

void Oversampler::reset() noexcept
{
    for (auto& st : stage)
        for (int c = 0; c < kChannels; ++c)
            for (auto* v : { &st.up[c], &st.even[c], &st.odd[c] })
                std::fill (v->begin(), v->end(), 0.0f);
    for (auto& line : padLine)
        std::fill (line.begin(), line.end(), 0.0f);
    for (int c = 0; c < kChannels; ++c)
        lastIn[c] = lastIntegral[c] = 0.0f;
}

void Oversampler::clearChannel (int channel) noexcept
{
    for (auto& st : stage)
        for (auto* v : { &st.up[channel], &st.even[channel], &st.odd[channel] })
            std::fill (v->begin(), v->end(), 0.0f);
    std::fill (padLine[channel].begin(), padLine[channel].end(), 0.0f);
    lastIn[channel] = lastIntegral[channel] = 0.0f;
}

// in[0..n) at the lower rate to out[0..2n) at the higher: the even outputs interpolated half-way
// between the inputs 2k - 1 higher-rate samples back, the odd ones those inputs themselves.
void Oversampler::upsample (Stage& s, int channel, const float* in, int n, float* out) noexcept
{
    auto* x = s.up[channel].data() + s.history - 2 * s.k;
    const auto history = 2 * s.k;
    std::memcpy (x + history, in, sizeof (float) * (size_t) n);

    // x[history + i] is input i; the interpolation for output 2i takes x[i + k - m] and
    // x[i + k + 1 + m], m = 0 .. k-1, both doubled taps since the zero-stuffed signal halves the level
    auto* interpolated = s.scratch.data();
    filter.interpolate (x, s.taps, s.k, n, interpolated);
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = interpolated[i];
        out[2 * i + 1] = x[i + s.k + 1];
    }

    std::memmove (x, x + n, sizeof (float) * (size_t) history);
}

// in[0..2n) at the higher rate to out[0..n) at the lower. A half-band has its centre on the odd
// inputs and its odd taps on the even ones, 2k - 1 higher-rate samples back; a full lowpass
// takes its even taps from the even inputs and its odd ones from the odd, centred half its
// length back.
void Oversampler::downsample (Stage& s, int channel, const float* in, int n, float* out) noexcept
{
    auto* e = s.even[channel].data();
    auto* o = s.odd[channel].data();
    const auto history = s.history;
    for (int i = 0; i < n; ++i)
    {
        e[history + i] = in[2 * i];
        o[history + i] = in[2 * i + 1];
    }

    auto* y = s.scratch.data();
    if (s.downTaps != nullptr)
        filter.lowpass (e, o, s.downTaps, s.numDownTaps, history, n, y);
    else
        filter.halfBand (e, o, s.taps, s.k, history, n, y);
    std::memcpy (out, s.scratch.data(), sizeof (float) * (size_t) n);

    std::memmove (e, e + n, sizeof (float) * (size_t) history);
    std::memmove (o, o + n, sizeof (float) * (size_t) history);
}

void Oversampler::clip (int channel, float* x, int n) noexcept
{
    assert (channel >= 0 && channel < kChannels && n >= 0 && n <= maxRun);

    if (numStages == 0)
    {
        for (int i = 0; i < n; ++i)
            x[i] = output::softClip (x[i]);
        return;
    }

    // up: stage s takes the run at 2^s times the rate to 2^(s + 1) times
    int len = n;
    for (int s = 0; s < numStages; ++s)
    {
        upsample (stage[s], channel, s == 0 ? x : atRate[s - 1][channel].data(), len, atRate[s][channel].data());
        len *= 2;
    }

    // The clip with antiderivative anti-aliasing: each output is the clip's average between two
    // neighbouring samples, the difference of its antiderivative over theirs, so that what the
    // curve adds above the top rate's half folds back far weaker. (Below the knee that average
    // is the samples' mean: the first stage's way down makes up for it.)
    auto* t = atRate[numStages - 1][channel].data();
    auto* xs = adaaIn[channel].data();
    auto* fs = adaaIntegral.data();
    xs[0] = lastIn[channel];
    fs[0] = lastIntegral[channel];
    std::memcpy (xs + 1, t, sizeof (float) * (size_t) len);
    for (int i = 0; i < len; i += 4)
        simd::store (fs + 1 + i, clipIntegral (simd::load (xs + 1 + i)));
    for (int i = 0; i < len; i += 4)
    {
        using namespace simd;
        const auto now = load (xs + 1 + i), before = load (xs + i);
        const auto mid = set1 (0.5f) * (now + before);
        const auto knee = set1 (output::kClipKnee);
        const auto over = greaterThan (max (abs (now), abs (before)), knee);
        const auto lanesOver = laneMask (over);
        if (lanesOver == 0)
        {
            store (t + i, mid);
            continue;
        }
        // a pair below the knee takes its mean whatever its neighbours: which samples share a
        // group of four depends on where the run began, and the output must not
        const auto d = now - before;
        const auto near = lessThan (abs (d), set1 (kAdaaNear));
        const auto average = (load (fs + 1 + i) - load (fs + i)) / select (near, set1 (1.0f), d);
        const auto clipped = anyLane (near) ? select (near, softClip4 (mid), average) : average;
        store (t + i, lanesOver == 0xf ? clipped : select (over, clipped, mid));
    }
    lastIn[channel] = xs[len];
    lastIntegral[channel] = fs[len];

    // the delay that makes the whole a number of base samples
    if (pad > 0)
    {
        auto* line = padLine[channel].data();
        std::memcpy (line + pad, t, sizeof (float) * (size_t) len);
        std::memcpy (t, line, sizeof (float) * (size_t) len);
        std::memmove (line, line + len, sizeof (float) * (size_t) pad);
    }

    // down, from the top; each rate's run was read on the way up and takes the result
    for (int s = numStages - 1; s >= 0; --s)
    {
        len /= 2;
        downsample (stage[s], channel, atRate[s][channel].data(), len, s == 0 ? x : atRate[s - 1][channel].data());
    }
}
} // namespace pelmdsp
