#include "dsp/Ceiling.h"

#include "dsp/Exact.h"
#include "dsp/Scan.h"
#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace pelmdsp
{
namespace
{
constexpr int kTaps = truepeak::kTaps;
constexpr int kKept = kTaps - 1;
// the latency besides the ramp: the reach either side, and the detector's interpolation, whose
// points lie between kPointBack and kPointBack - 1 samples back
constexpr int kBehind = Ceiling::kReach + truepeak::kPointBack - 1;
// the lookahead stays within 2 ms
constexpr double kLongestSeconds = 0.0019;

int rampFor (double rate) noexcept
{
    return std::max (1, (int) std::floor (kLongestSeconds * rate) - kBehind);
}

float finiteOrZero (float v) noexcept
{
    return std::abs (v) <= std::numeric_limits<float>::max() ? v : 0.0f;
}
} // namespace

int Ceiling::latencyFor (double rate) noexcept
{
    return rampFor (rate) + kBehind;
}

void Ceiling::prepare (double rate)
{
    ramp = rampFor (rate);
    perRamp = 1.0 / (double) ramp;
    delay = ramp + kBehind;
    // the gain holds over the ramp, the reach either side and the hold after
    window = ramp + 2 * kReach + glideLength (kHoldSeconds, rate);
    returnStep = (float) (1.0 - std::exp (-1.0 / (kReturnSeconds * rate)));
    glideSamples = glideLength (kGlideSeconds, rate);
    engageSamples = glideLength (kEngageSeconds, rate);

    for (auto& l : line)
        l.prepare (delay);

    int size = 1;
    while (size < window + 1)
        size <<= 1;
    minValue.assign ((size_t) size, 1.0f);
    minAt.assign ((size_t) size, 0);
    minMask = size - 1;
    rampRing.assign ((size_t) ramp, 0.0f);

    threshold.jump (1.0f);
    engagement.jump (1.0f);
    reset();
}

void Ceiling::reset() noexcept
{
    for (auto& l : line)
        l.clear();
    for (auto& h : history)
        std::fill (std::begin (h), std::end (h), 0.0f);

    front = back = 0;
    position = 0;
    held = last = 1.0f;
    std::fill (rampRing.begin(), rampRing.end(), 0.0f);
    rampAt = rampCount = 0;
    rampSum = 0.0;
}

void Ceiling::clearChannel (int channel) noexcept
{
    line[channel].clear();
    std::fill (std::begin (history[channel]), std::end (history[channel]), 0.0f);
}

void Ceiling::take (float ceilingDb, bool engaged, bool glide) noexcept
{
    const auto db = std::min (kMaxDb, std::max (kMinDb, ceilingDb)) - kMarginDb;
    const auto linear = std::pow (10.0f, db / 20.0f);
    if (! glide)
    {
        threshold.jump (linear);
        engagement.jump (onOff (engaged));
        return;
    }

    threshold.moveTo (linear, glideSamples);
    engagement.moveTo (onOff (engaged), engageSamples);
}

void Ceiling::detect (const float* const* in, int numChannels, int n) noexcept
{
    // the largest magnitude at the sample and at the three points after it, over the channels
    std::fill (need, need + n, 0.0f);
    for (int c = 0; c < numChannels; ++c)
    {
        auto* h = history[c];
        for (int i = 0; i < n; ++i)
            h[kKept + i] = finiteOrZero (in[c][i]);

        for (int j = 0; j < 3; ++j)
        {
            alignas (16) float acc[kMaxRun];
            const auto* taps = truepeak::kPhase[j];
            for (int i = 0; i < n; ++i)
                acc[i] = taps[0] * h[kKept + i];
            for (int t = 1; t < kTaps; ++t)
            {
                const auto k = taps[t];
                const auto* x = h + kKept - t;
                for (int i = 0; i < n; ++i)
                    acc[i] = acc[i] + k * x[i];
            }
            for (int i = 0; i < n; ++i)
                need[i] = std::max (need[i], std::abs (acc[i]));
        }
        const auto* point = h + kKept - truepeak::kPointBack;
        for (int i = 0; i < n; ++i)
            need[i] = std::max (need[i], std::abs (point[i]));

        std::copy (h + n, h + n + kKept, h);
    }
}

void Ceiling::gains (int n) noexcept
{
    threshold.fill (thresholds, n, 0.0f, 1.0f);

    // at rest and nothing over: the gain stays 1, and only the positions move on
    bool over = false;
    for (int i = 0; i < n; ++i)
        over = over || need[i] > thresholds[i];
    if (! over && back - front == 1 && exactlyEqual (minValue[(size_t) (front & minMask)], 1.0f)
        && exactlyEqual (held, 1.0f) && rampCount == 0)
    {
        position += n;
        minAt[(size_t) (front & minMask)] = position;
        rampAt = (rampAt + n) % ramp;
        std::fill (level, level + n, 1.0f);
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto r = need[i] > thresholds[i] ? thresholds[i] / need[i] : 1.0f;

        // the running minimum over the window
        ++position;
        while (back != front && minValue[(size_t) ((back - 1) & minMask)] >= r)
            --back;
        minValue[(size_t) (back & minMask)] = r;
        minAt[(size_t) (back & minMask)] = position;
        ++back;
        while (minAt[(size_t) (front & minMask)] <= position - window)
            ++front;
        const auto lowest = minValue[(size_t) (front & minMask)];

        // after the hold, back towards 1 (and 1 itself once within rounding of it)
        auto next = held + (1.0f - held) * returnStep;
        if (next > 1.0f - 1.0e-6f)
            next = 1.0f;
        held = std::min (lowest, next);

        // the ramp: the average over its length
        const auto cut = 1.0f - held;
        const auto old = rampRing[(size_t) rampAt];
        rampSum += (double) cut - (double) old;
        rampCount += (cut > 0.0f ? 1 : 0) - (old > 0.0f ? 1 : 0);
        rampRing[(size_t) rampAt] = cut;
        rampAt = rampAt + 1 == ramp ? 0 : rampAt + 1;
        if (rampCount == 0)
            rampSum = 0.0;
        level[i] = 1.0f - (float) (rampSum * perRamp);
    }

    // positions stay far from overflow: rebase now and then
    if (position > (1LL << 40))
    {
        for (int k = front; k != back; ++k)
            minAt[(size_t) (k & minMask)] -= position;
        position = 0;
    }
}

void Ceiling::process (float* const* io, int numChannels, int n, bool apply, float* peak) noexcept
{
    assert (n <= kMaxRun && numChannels <= 2);
    detect (io, numChannels, n);
    gains (n);
    last = level[n - 1];

    if (! apply)
    {
        for (int c = 0; c < numChannels; ++c)
            line[c].process (io[c], n, 0);
        engagement.advance (n);
        return;
    }

    for (int c = 0; c < numChannels; ++c)
        line[c].process (io[c], n, delay);

    const float* g = level;
    if (engagement.moving() || ! exactlyEqual (engagement.getTarget(), 1.0f))
    {
        engagement.fill (weights, n, 0.0f, 1.0f);
        for (int i = 0; i < n; ++i)
            applied[i] = towards (1.0f, level[i], weights[i]);
        g = applied;
    }

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            io[c][i] *= g[i];
    scan::peaks (io[0], numChannels > 1 ? io[1] : io[0], numChannels, n, peak);
}
} // namespace pelmdsp
