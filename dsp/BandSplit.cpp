#include "dsp/BandSplit.h"

#include "dsp/Exact.h"
#include "dsp/FastMath.h"
#include "dsp/Scan.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pelmdsp
{
void BandSplit::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    crossoverLength = glideLength (kCrossoverSeconds, newSampleRate);
    onsetLength = glideLength (kOnsetSeconds, newSampleRate);
    network.prepare (newSampleRate);
    reset();
}

void BandSplit::reset() noexcept
{
    network.reset();
    // the next band-mode block works out every coefficient again
    lastLow = lastHigh = -1.0f;
    for (auto& g : channelOnset)
        g.jump (1.0f);
}

void BandSplit::setTargets (float xLow, float xHigh) noexcept
{
    const auto limit = kMaxCutoffRatio * (float) sampleRate;
    lowTarget = std::max (std::min (xLow, limit / kCrossoverSpacing), kMinCutoffHz);
    highTarget = std::min (std::max (xHigh, kCrossoverSpacing * lowTarget), limit);
    const auto log2 = [] (float hz) { return std::log2 (hz); };
    lowTargetOctave = octaveOf[0](lowTarget, log2);
    highTargetOctave = octaveOf[1](highTarget, log2);
}

void BandSplit::start() noexcept
{
    // The filters have been idle: they start from rest at the cutoffs set, and their input rises
    // smoothly over the band path's fade-in. A step onto a playing signal would ring through the
    // bands (the high band most), and its decay would read to the band detectors as a tail.
    network.reset();
    for (auto& g : channelOnset)
        g.jump (1.0f);
    bandOnset.jump (0.0f);
    bandOnset.moveTo (1.0f, onsetLength);
    lowOctave.jump (std::log2 (lowTarget));
    highOctave.jump (std::log2 (highTarget));
    apply (lowTarget, highTarget);
}

void BandSplit::jumpToTargets (bool applyNow) noexcept
{
    bandOnset.jump (1.0f);
    lowOctave.jump (lowTargetOctave);
    highOctave.jump (highTargetOctave);
    if (applyNow)
        apply (lowTarget, highTarget);
}

void BandSplit::moveToTargets() noexcept
{
    lowOctave.moveTo (lowTargetOctave, crossoverLength);
    highOctave.moveTo (highTargetOctave, crossoverLength);
}

bool BandSplit::gliding() const noexcept
{
    return ! (exactlyEqual (lastLow, lowTarget) && exactlyEqual (lastHigh, highTarget));
}

void BandSplit::glide (int gridPhase) noexcept
{
    if (gridPhase != 0)
        return;

    // at a grid point: the cutoffs the glide reaches by the next one, the targets themselves
    // once it gets there
    const auto low = lowOctave.ahead (kGlideRun), high = highOctave.ahead (kGlideRun);
    apply (exactlyEqual (low, lowOctave.getTarget()) ? lowTarget : std::exp2 (low),
           exactlyEqual (high, highOctave.getTarget()) ? highTarget : std::exp2 (high));
}

void BandSplit::advance (int n) noexcept
{
    lowOctave.advance (n);
    highOctave.advance (n);
}

void BandSplit::apply (float fL, float fH) noexcept
{
    // whatever a glide's rounding gives, the filters only ever see cutoffs they are valid at
    const auto limit = kMaxCutoffRatio * (float) sampleRate;
    fL = std::min (std::max (fL, kMinCutoffHz), limit);
    fH = std::min (std::max (fH, kMinCutoffHz), limit);

    if (! (exactlyEqual (fL, lastLow) && exactlyEqual (fH, lastHigh)))
    {
        network.setCutoffs (fL, fH);
        if (follower != nullptr)
            follower->setCutoffs (fL, fH);
        lastLow = fL;
        lastHigh = fH;
    }
}

void BandSplit::take (const float* in0, const float* in1, int numChannels, int n, bool withPartner) noexcept
{
    assert (n >= 0 && n <= kMaxRun && numChannels >= 1 && numChannels <= 2);
    const float* split[2] = { in0, numChannels > 1 ? in1 : in0 };
    onset = bandOnset.moving() || channelOnset[0].moving() || channelOnset[1].moving();

    if (onset)
        bandOnset.fill (onsetWeight, n, 0.0f, 1.0f);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* x = split[c];
        const bool finite = shaper::allFinite (x, n);

        if (! onset && finite)
            continue;

        // the band path, or this channel of it, coming in from rest
        auto* y = onsetInput[c];
        if (onset && channelOnset[c].moving())
        {
            channelOnset[c].fill (channelWeight, n, 0.0f, 1.0f);
            for (int i = 0; i < n; ++i)
                y[i] = x[i] * (onsetWeight[i] * channelWeight[i]);
        }
        else if (onset)
        {
            for (int i = 0; i < n; ++i)
                y[i] = x[i] * onsetWeight[i];
        }
        else
        {
            std::copy (x, x + n, y);
        }

        // A NaN or an infinity would stay in the filters' state and take the channel's bands
        // with it: the filters read silence for that sample instead, so that a bad sample costs
        // its own channel a short dropout and the detectors, which both channels share, see
        // nothing of it.
        if (! finite)
            scan::zeroNonFinite (y, n);

        split[c] = y;
    }

    if (numChannels < 2)
        split[1] = split[0];

    pending[0] = split[0];
    pending[1] = split[1];
    pendingStereo = numChannels > 1;
    waiting = withPartner;

    if (! withPartner)
    {
        float* const bandOut[kNumBands][2] = { { band[0][0], band[0][1] },
                                               { band[1][0], band[1][1] },
                                               { band[2][0], band[2][1] } };
        float* const detectOut[kNumBands] = { detectIn[0], detectIn[1], detectIn[2] };
        network.split (split[0], split[1], n, pendingStereo, bandOut, detectOut);
    }
}

void BandSplit::restartChannels (int channelMask) noexcept
{
    // the channels start again from rest, their input rising as the band path's does when it
    // comes in, so that the filters' response to a signal already playing does not ring
    network.restChannels (channelMask);
    for (int c = 0; c < 2; ++c)
    {
        if ((channelMask >> c) & 1)
        {
            channelOnset[c].jump (0.0f);
            channelOnset[c].moveTo (1.0f, onsetLength);
        }
    }
}

void BandSplit::recover() noexcept
{
    // A finite input far beyond full scale can still overflow the filters, and a NaN or an
    // infinity in their state would stay there for good: the channel it reached starts again
    // from the next block, the other goes on untouched.
    if (const auto bad = network.nonFiniteChannels())
        restartChannels (bad);
}
} // namespace pelmdsp
