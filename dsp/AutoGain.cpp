#include "dsp/AutoGain.h"

#include "dsp/Exact.h"
#include "dsp/Scan.h"
#include "dsp/Simd.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace pelmdsp
{
namespace
{
float finiteOrZero (float v) noexcept
{
    return std::abs (v) <= std::numeric_limits<float>::max() ? v : 0.0f;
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
        shelf = { (float) ((vh + vb * k / q + k * k) / a0), (float) (2.0 * (k * k - vh) / a0),
                  (float) ((vh - vb * k / q + k * k) / a0), (float) (2.0 * (k * k - 1.0) / a0),
                  (float) ((1.0 - k / q + k * k) / a0) };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (M_PI * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0f, -2.0f, 1.0f, (float) (2.0 * (k * k - 1.0) / a0), (float) ((1.0 - k / q + k * k) / a0) };
    }

    hopLength = glideLength (kHopSeconds, rate);
    follow = 1.0 - std::exp (-kHopSeconds / kFollowSeconds);
    returnLength = glideLength (kReturnSeconds, rate);
    engageLength = glideLength (kEngageSeconds, rate);
    reset();
}

void AutoGain::reset() noexcept
{
    for (int s = 0; s < 2; ++s)
        for (int l = 0; l < 4; ++l)
            x1[s][l] = x2[s][l] = y1[s][l] = y2[s][l] = 0.0f;
    hopPos = 0;
    std::fill (std::begin (partial), std::end (partial), 0.0f);
    ringAt = ringCount = 0;
    currentDb = 0.0f;
    rampFrom = rampGoal = 1.0f;
    rampLength = rampPos = 0;
}

void AutoGain::clearChannel (int channel) noexcept
{
    for (int s = 0; s < 2; ++s)
        for (int l : { channel, channel + 2 })
            x1[s][l] = x2[s][l] = y1[s][l] = y2[s][l] = 0.0f;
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
        std::fill (std::begin (partial), std::end (partial), 0.0f);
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
    // four lanes: the input's two channels and the output's, through both stages (each as
    // direct form I, so that the only recursion is the outputs')
    const auto s0 = shelf, s1 = highPass;
    const F4 sb0 = set1 (s0.b0), sb1 = set1 (s0.b1), sb2 = set1 (s0.b2), sa1 = set1 (s0.a1), sa2 = set1 (s0.a2);
    const F4 ha1 = set1 (s1.a1), ha2 = set1 (s1.a2), two = set1 (2.0f);
    F4 px1 = load (x1[0]), px2 = load (x2[0]), py1 = load (y1[0]), py2 = load (y2[0]);
    F4 qy1 = load (y1[1]), qy2 = load (y2[1]);
    // the hop's sums run on from run to run, so that where a run ends does not change them
    F4 sum = load (partial);
    const float* out1 = numChannels > 1 ? io[1] : nullptr;

    // the four lanes side by side, four samples at a time (a bad sample read as silence)
    alignas (16) float lanes[kMaxRun + 4][4];
    {
        const F4 largest = set1 (std::numeric_limits<float>::max()), zero = set1 (0.0f);
        // (a NaN's minimum with the largest float is the largest float, which is not its magnitude)
        const auto finite = [&] (F4 v) { return select (equal (abs (v), min (abs (v), largest)), v, zero); };
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            auto a = finite (load (input[0] + from + i)), b = finite (load (input[1] + from + i));
            auto c = finite (load (io[0] + from + i));
            auto d = out1 != nullptr ? finite (load (out1 + from + i)) : zero;
            transpose (a, b, c, d);
            store (lanes[i], a);
            store (lanes[i + 1], b);
            store (lanes[i + 2], c);
            store (lanes[i + 3], d);
        }
        for (; i < n; ++i)
        {
            lanes[i][0] = finiteOrZero (input[0][from + i]);
            lanes[i][1] = finiteOrZero (input[1][from + i]);
            lanes[i][2] = finiteOrZero (io[0][from + i]);
            lanes[i][3] = out1 != nullptr ? finiteOrZero (out1[from + i]) : 0.0f;
        }
    }

    for (int i = 0; i < n; ++i)
    {
        const auto x = load (lanes[i]);
        const auto y = ((sb0 * x + sb1 * px1) + sb2 * px2 - sa2 * py2) - sa1 * py1;
        // the high-pass reads the shelf's outputs; its numerator is 1, -2, 1
        const auto z = ((y - two * py1) + py2 - ha2 * qy2) - ha1 * qy1;
        px2 = px1;
        px1 = x;
        py2 = py1;
        py1 = y;
        qy2 = qy1;
        qy1 = z;
        sum = sum + z * z;
    }
    store (x1[0], px1);
    store (x2[0], px2);
    store (y1[0], py1);
    store (y2[0], py2);
    store (y1[1], qy1);
    store (y2[1], qy2);

    store (partial, sum);
}

void AutoGain::closeHop() noexcept
{
    const auto in = (double) partial[0] + (double) partial[1];
    const auto out = ((double) partial[2] + (double) partial[3]) / ((double) trim * (double) trim);
    hopPos = 0;
    std::fill (std::begin (partial), std::end (partial), 0.0f);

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

    const float* g = gains;
    if (engagement.moving() || ! exactlyEqual (engagement.getTarget(), 1.0f))
    {
        engagement.fill (weights, n, 0.0f, 1.0f);
        for (int i = 0; i < n; ++i)
            weights[i] = towards (1.0f, gains[i], weights[i]);
        g = weights;
    }

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            io[c][i] *= g[i];
    if (peak != nullptr)
        scan::peaks (io[0], numChannels > 1 ? io[1] : io[0], numChannels, n, peak);
}
} // namespace pelmdsp
