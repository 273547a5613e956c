#include "dsp/AutoGain.h"

#include "dsp/Engaged.h"
#include "dsp/Exact.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace pelmdsp
{
namespace
{
// a sample whose square is finite, silence otherwise
float usable (float v) noexcept
{
    return exactlyEqual ((v * v) * 0.0f, 0.0f) ? v : 0.0f;
}

// BS.1770's mean square at the gate: -0.691 + 10 log10 (z) = -70
const double kGateSquare = std::pow (10.0, ((double) AutoGain::kGateLufs + 0.691) / 10.0);
} // namespace

void AutoGain::prepare (double rate) noexcept
{
    // BS.1770's two stages at any rate, from their analogue prototypes: the high shelf of the
    // head, then the high-pass (RLB)
    {
        const double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (M_PI * f0 / rate);
        const double vh = std::pow (10.0, g / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf = kweighting::stageOf ((vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                                     (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
                                     (1.0 - k / q + k * k) / a0);
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (M_PI * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = kweighting::highPassOf (2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0);
    }

    hopLength = glideLength (kHopSeconds, rate);
    follow = 1.0 - std::exp (-kHopSeconds / kFollowSeconds);
    returnLength = glideLength (kReturnSeconds, rate);
    engageLength = glideLength (kEngageSeconds, rate);
    reset();
}

void AutoGain::reset() noexcept
{
    weighting = {};
    hopPos = 0;
    ringAt = ringCount = 0;
    currentDb = 0.0f;
    rampFrom = rampGoal = 1.0f;
    rampLength = rampPos = 0;
}

void AutoGain::clearChannel (int channel) noexcept
{
    for (const int l : { channel, channel + 2 })
        for (int k = 0; k < 4; ++k)
            weighting.x[k][l] = weighting.y[k][l] = weighting.z[k][l] = 0.0f;
}

void AutoGain::take (bool nowOn, bool engaged, float outDb, bool shapingChanged, bool glide) noexcept
{
    if (shapingChanged)
        ringAt = ringCount = 0;
    trim = std::pow (10.0f, outDb / 20.0f);
    if (! glide)
    {
        engagement.jump (onOff (engaged));
        if (! nowOn)
            reset();
        on = nowOn;
        return;
    }

    engagement.moveTo (onOff (engaged), engageLength);
    if (on && ! nowOn)
    {
        // back to 0 dB, smoothly; measures start anew when it comes back on
        currentDb = 0.0f;
        rampTo (1.0f, returnLength);
        hopPos = 0;
        for (auto& row : weighting.sums)
            std::fill (std::begin (row), std::end (row), 0.0f);
        ringAt = ringCount = 0;
    }
    on = nowOn;
}

float AutoGain::gainNow() const noexcept
{
    if (rampPos >= rampLength)
        return rampGoal;
    return rampFrom + (rampGoal - rampFrom) * ((float) rampPos / (float) rampLength);
}

void AutoGain::rampTo (float gain, int length) noexcept
{
    rampFrom = gainNow();
    rampGoal = gain;
    rampLength = length;
    rampPos = 0;
}

void AutoGain::readInput (const float* in0, const float* in1, int numChannels, int n) noexcept
{
    if (! measuring())
        return;

    // as it comes: measure() reads a bad sample as silence
    std::copy (in0, in0 + n, input[0]);
    if (numChannels > 1)
        std::copy (in1, in1 + n, input[1]);
    else
        std::fill (input[1], input[1] + n, 0.0f);
}

void AutoGain::measure (const float* const* io, int numChannels, int from, int n) noexcept
{
    using namespace simd;
    // the four lanes side by side after the last four samples, four samples at a time (a bad
    // sample read as silence)
    alignas (16) float lanes[kMaxRun + 4][4];
    std::copy (&weighting.x[0][0], &weighting.x[0][0] + 16, &lanes[0][0]);
    const float* out1 = numChannels > 1 ? io[1] : nullptr;
    const float* streams[4] = { input[0] + from, input[1] + from, io[0] + from, out1 != nullptr ? out1 + from : nullptr };
    const F4 zero = set1 (0.0f);
    // A sample is bad where its square is not finite (a NaN, an infinity, or a magnitude past
    // 1.8e19 that would take the weighting's sums past the largest float): its square times zero
    // is a NaN, and is zero otherwise.
    const auto lay = [&] (auto&& clean) {
        // (returns, lane by lane, a NaN where a sample was bad)
        F4 bad = zero;
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            auto a = load (streams[0] + i), b = load (streams[1] + i), c = load (streams[2] + i);
            auto d = streams[3] != nullptr ? load (streams[3] + i) : zero;
            bad = ((bad + (a * a) * zero) + ((b * b) * zero + (c * c) * zero)) + (d * d) * zero;
            a = clean (a);
            b = clean (b);
            c = clean (c);
            d = clean (d);
            transpose (a, b, c, d);
            store (lanes[4 + i], a);
            store (lanes[4 + i + 1], b);
            store (lanes[4 + i + 2], c);
            store (lanes[4 + i + 3], d);
        }
        for (; i < n; ++i)
            for (int l = 0; l < 4; ++l)
                lanes[4 + i][l] = streams[l] != nullptr ? usable (streams[l][i]) : 0.0f;
        return bad;
    };
    // as they come, and again with a bad sample read as silence if there was one
    const auto bad = lay ([] (F4 v) { return v; });
    if (laneMask (equal (bad, bad)) != 0xf)
        lay ([&] (F4 v) { return select (equal ((v * v) * zero, zero), v, zero); });

    // the hop's sums run on from run to run, so that where a run ends does not change them
    weigh (lanes + 4, n, hopPos % 2 == 1, shelf, highPass, weighting);
}

void AutoGain::closeHop() noexcept
{
    const auto& sums = weighting.sums;
    const auto in = ((double) sums[0][0] + (double) sums[1][0]) + ((double) sums[0][1] + (double) sums[1][1]);
    const auto out = (((double) sums[0][2] + (double) sums[1][2]) + ((double) sums[0][3] + (double) sums[1][3]))
                   / ((double) trim * (double) trim);
    hopPos = 0;
    for (auto& row : weighting.sums)
        std::fill (std::begin (row), std::end (row), 0.0f);

    // a silent hop counts for nothing: the gain holds
    if (! (in >= kGateSquare * (double) hopLength))
        return;

    ringIn[ringAt] = in;
    ringOut[ringAt] = out;
    ringAt = (ringAt + 1) % kHops;
    ringCount = std::min (kHops, ringCount + 1);

    double windowIn = 0.0, windowOut = 0.0;
    for (int k = 0; k < ringCount; ++k)
    {
        windowIn += ringIn[k];
        windowOut += ringOut[k];
    }
    if (! (windowOut > 0.0) || ! std::isfinite (windowIn) || ! std::isfinite (windowOut))
        return;

    const auto target = std::min ((double) kMaxDb, std::max ((double) -kMaxDb, 10.0 * std::log10 (windowIn / windowOut)));
    currentDb = (float) ((double) currentDb + (target - (double) currentDb) * follow);
    rampTo (std::pow (10.0f, currentDb / 20.0f), hopLength);
}

void AutoGain::process (float* const* io, int numChannels, int n, float* peak) noexcept
{
    assert (n <= kMaxRun);
    const bool measures = measuring();

    // the gains, hop by hop: measured up to the hop's end, then the next ramp
    for (int i = 0; i < n;)
    {
        const auto m = measures ? std::min (n - i, hopLength - hopPos) : n - i;
        if (measures)
            measure (io, numChannels, i, m);
        // the ramp, as gainNow() reads it at each of the next m samples (positions as floats are
        // whole numbers, exact)
        const auto base = rampPos, length = rampLength;
        const auto from = rampFrom, span = rampGoal - rampFrom;
        int k = 0;
        {
            using namespace simd;
            const auto steps = set (1.0f, 2.0f, 3.0f, 4.0f), end = set1 ((float) length);
            const auto goal = set1 (rampGoal), start = set1 (from), width = set1 (span);
            for (; k + 4 <= m; k += 4)
            {
                const auto pos = min (set1 ((float) (base + k)) + steps, end);
                store (gains + i + k, select (lessThan (pos, end), start + width * (pos / end), goal));
            }
        }
        for (; k < m; ++k)
        {
            const auto pos = std::min (base + k + 1, length);
            gains[i + k] = pos >= length ? rampGoal : from + span * ((float) pos / (float) length);
        }
        rampPos = std::min (base + m, length);
        i += m;
        if (measures && (hopPos += m) == hopLength)
            closeHop();
    }

    applyEngaged (engagement, gains, weights, io, numChannels, n, peak);
}
} // namespace pelmdsp
