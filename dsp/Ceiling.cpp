#include "dsp/Ceiling.h"

#include "dsp/Engaged.h"
#include "dsp/Exact.h"
#include "dsp/Simd.h"
#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pelmdsp
{
namespace
{
constexpr int kTaps = truepeak::kTaps;
constexpr int kKept = kTaps - 1;
// The samples of a group run from the gain of the group before last to the last group's, so
// that both are known: a peak's group and the ramp's length in groups set the lookahead, with
// the reach either side and the detector's interpolation, whose points lie between kPointBack
// and kPointBack - 1 samples back.
constexpr int kBehind = Ceiling::kReach + truepeak::kPointBack;
// the lookahead stays within 2 ms
constexpr double kLongestSeconds = 0.0019;
// a group is two four-lane steps
static_assert (Ceiling::kGroup == 8);
alignas (16) constexpr float kStep[Ceiling::kGroup] = { 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f };

int rampFor (double rate) noexcept
{
    return std::max (1, ((int) std::floor (kLongestSeconds * rate) - kBehind) / Ceiling::kGroup - 1);
}
} // namespace

int Ceiling::latencyFor (double rate) noexcept
{
    return kGroup * (rampFor (rate) + 1) + kBehind;
}

void Ceiling::prepare (double rate)
{
    ramp = rampFor (rate);
    perRamp = 1.0 / (double) ramp;
    delay = latencyFor (rate);
    // in groups: the gain holds over the ramp, the reach either side, the two groups the samples
    // run between, and the hold after
    const auto holdGroups = (int) std::ceil (kHoldSeconds * rate / kGroup);
    window = ramp + 3 + (2 * kReach + kGroup - 1) / kGroup + holdGroups;
    returnStep = (float) (1.0 - std::exp (-(double) kGroup / (kReturnSeconds * rate)));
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

    groupLowest = before = latest = 1.0f;
    groupFill = 0;
    // one entry: 1 from the start
    front = 0;
    back = 1;
    minValue[0] = 1.0f;
    minAt[0] = 0;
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

void Ceiling::detect (const float* const* in, int numChannels, int n, bool steady) noexcept
{
    // the largest magnitude at the sample and at the three points after it, over the channels;
    // where the samples a stretch's points are read from stay far enough below the threshold
    // that none can pass it, their gain is 1 whatever they read, and they are not read
    constexpr int stretch = truepeak::kStretch;
    float lowest = thresholds[0];
    if (! steady)
        for (int i = 1; i < n; ++i)
            lowest = std::min (lowest, thresholds[i]);
    const auto floor = lowest / truepeak::tapsBound();

    std::fill (need, need + n, 0.0f);
    for (int c = 0; c < numChannels; ++c)
    {
        auto* h = history[c];
        float top[kMaxRun / stretch + 3];
        truepeak::takeRun (h, in[c], n, top);
        for (int s = 0; s < n; s += stretch)
        {
            const auto b = s / stretch + 2;
            if (std::max (std::max (top[b - 2], top[b - 1]), top[b]) >= floor)
                peaks (h + kKept + s, std::min (stretch, n - s), need + s);
        }
        std::copy (h + n, h + n + kKept, h);
    }
}

bool Ceiling::atRest() const noexcept
{
    return back - front == 1 && exactlyEqual (minValue[(size_t) (front & minMask)], 1.0f) && exactlyEqual (held, 1.0f)
        && rampCount == 0 && exactlyEqual (groupLowest, 1.0f) && exactlyEqual (before, 1.0f)
        && exactlyEqual (latest, 1.0f);
}

float Ceiling::groupDone (float lowest) noexcept
{
    // the running minimum over the window
    ++position;
    while (back != front && minValue[(size_t) ((back - 1) & minMask)] >= lowest)
        --back;
    minValue[(size_t) (back & minMask)] = lowest;
    minAt[(size_t) (back & minMask)] = position;
    ++back;
    while (minAt[(size_t) (front & minMask)] <= position - window)
        ++front;
    const auto least = minValue[(size_t) (front & minMask)];

    // after the hold, back towards 1 (and 1 itself once within rounding of it)
    auto next = held + (1.0f - held) * returnStep;
    if (next > 1.0f - 1.0e-6f)
        next = 1.0f;
    held = std::min (least, next);

    // the ramp: the average over its length
    const auto cut = 1.0f - held;
    const auto old = rampRing[(size_t) rampAt];
    rampSum += (double) cut - (double) old;
    rampCount += (cut > 0.0f ? 1 : 0) - (old > 0.0f ? 1 : 0);
    rampRing[(size_t) rampAt] = cut;
    rampAt = rampAt + 1 == ramp ? 0 : rampAt + 1;
    if (rampCount == 0)
        rampSum = 0.0;
    return 1.0f - (float) (rampSum * perRamp);
}

void Ceiling::gains (int n, bool steady) noexcept
{
    using namespace simd;
    // A sample past its threshold takes threshold / need, and a group the lowest of its samples'
    // gains: while the threshold stays put, the threshold over the group's largest need (the
    // same bits, division rounding monotonically), one division a group.
    const auto top = thresholds[0];
    const auto gainAt = [this] (int k) { return need[k] > thresholds[k] ? thresholds[k] / need[k] : 1.0f; };

    // at rest and nothing over: the gain stays 1, and only the positions move on
    F4 excess = set1 (0.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        excess = max (excess, load (need + i) - load (thresholds + i));
    alignas (16) float lanes[4];
    store (lanes, excess);
    bool over = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3])) > 0.0f;
    for (; i < n; ++i)
        over = over || need[i] > thresholds[i];
    if (! over && atRest())
    {
        const auto groups = (groupFill + n) / kGroup;
        position += groups;
        minAt[(size_t) (front & minMask)] = position;
        rampAt = (int) (((long long) rampAt + groups) % ramp);
        groupFill = (groupFill + n) % kGroup;
        std::fill (level, level + n, 1.0f);
        return;
    }

    // one sample into a group that the run begins or ends part-way through
    const auto oneSample = [&] (int k) {
        groupLowest = std::min (groupLowest, gainAt (k));
        level[k] = towards (before, latest, kStep[groupFill]);
        if (++groupFill == kGroup)
        {
            before = latest;
            latest = groupDone (groupLowest);
            groupLowest = 1.0f;
            groupFill = 0;
        }
    };
    i = 0;
    for (; i < n && groupFill != 0; ++i)
        oneSample (i);
    // whole groups at once: the same steps as one sample at a time
    const auto steps = load (kStep), stepsLater = load (kStep + 4);
    for (; i + kGroup <= n; i += kGroup)
    {
        float lowest = 1.0f;
        if (steady)
        {
            alignas (16) float group[4];
            store (group, max (load (need + i), load (need + i + 4)));
            const auto most = std::max (std::max (group[0], group[1]), std::max (group[2], group[3]));
            lowest = most > top ? top / most : 1.0f;
        }
        else
        {
            for (int k = 0; k < kGroup; ++k)
                lowest = std::min (lowest, gainAt (i + k));
        }
        lowest = std::min (groupLowest, lowest);
        // towards (before, latest, step) lane by lane
        const auto from = set1 (before), span = set1 (latest - before);
        store (level + i, from + steps * span);
        store (level + i + 4, from + stepsLater * span);
        before = latest;
        latest = groupDone (lowest);
    }
    for (; i < n; ++i)
        oneSample (i);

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
    // (whether the threshold stays put over the run, asked before the glide moves on)
    const bool steady = ! threshold.moving();
    if (steady)
        std::fill (thresholds, thresholds + n, threshold.getTarget());
    else
        threshold.fill (thresholds, n, 0.0f, 1.0f);
    detect (io, numChannels, n, steady);
    gains (n, steady);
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

    applyEngaged (engagement, level, weights, io, numChannels, n, peak);
}
} // namespace pelmdsp
