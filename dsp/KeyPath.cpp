#include "dsp/KeyPath.h"

#include "dsp/Params.h"
#include "dsp/Exact.h"
#include "dsp/FastMath.h"
#include "dsp/Scan.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pelmdsp
{
namespace
{} // namespace

void KeyPath::prepare (double newSampleRate, int longestDelay)
{
    sampleRate = newSampleRate;
    fadeLength = glideLength (kFadeSeconds, newSampleRate);
    filterLength = glideLength (kFilterSeconds, newSampleRate);
    for (auto& line : lines)
        line.prepare (longestDelay);
    split.prepare (newSampleRate);
    // the filters' coefficients are for this rate
    hpApplied = lpApplied = -1.0f;
}

void KeyPath::reset() noexcept
{
    highPass.reset();
    lowPass.reset();
    split.reset();
    for (auto& line : lines)
        line.clear();
}

void KeyPath::take (const Params& params, bool keyPresent, bool primed) noexcept
{
    // the filters at this rate: where each is out of the path, and where it is asked to be
    const auto limit = BandSplit::kMaxCutoffRatio * (float) sampleRate;
    const auto log2 = [] (float hz) { return std::log2 (hz); };
    hpOff = octaveOf[0](kHighPassOffHz, log2);
    lpOff = octaveOf[1](std::min (kLowPassOffHz, limit), log2);
    hpHz = std::min (std::max (params.keyHp, kHighPassOffHz), limit);
    lpHz = std::min (std::max (params.keyLp, BandSplit::kMinCutoffHz), std::min (kLowPassOffHz, limit));
    const auto hpTarget = octaveOf[2](hpHz, log2), lpTarget = octaveOf[3](lpHz, log2);
    const bool isExternal = params.externalKey && keyPresent;

    if (! primed)
    {
        externalWeight.jump (onOff (isExternal));
        listenWeight.jump (onOff (params.keyListen));
        hpOctave.jump (hpTarget);
        lpOctave.jump (lpTarget);
        hpIn = ! exactlyEqual (hpTarget, hpOff);
        lpIn = ! exactlyEqual (lpTarget, lpOff);
        pathWeight.jump (onOff (isExternal || hpIn || lpIn));
        if (running())
            start();
        return;
    }

    // The source crossfades, unless the key input is gone (a host that stops giving it leaves
    // nothing to fade from). The path runs while it is the key input, while a filter is in the
    // path or on its way, and while it fades: it comes in from rest, over the main input's
    // split, and goes back to that split when nothing of its own is left.
    if (! keyPresent)
        externalWeight.jump (0.0f);
    externalWeight.moveTo (onOff (isExternal), fadeLength);
    listenWeight.moveTo (onOff (params.keyListen), fadeLength);
    hpOctave.moveTo (hpTarget, filterLength);
    lpOctave.moveTo (lpTarget, filterLength);
    const bool hpWasIn = hpIn, lpWasIn = lpIn;
    hpIn = hpOctave.moving() || ! exactlyEqual (hpTarget, hpOff);
    lpIn = lpOctave.moving() || ! exactlyEqual (lpTarget, lpOff);
    // a filter that comes into the path starts from rest at its end stop, where it barely
    // touches the key
    if (hpIn && ! hpWasIn)
        highPass.reset();
    if (lpIn && ! lpWasIn)
        lowPass.reset();
    const bool own = externalWeight.moving() || isExternal || hpIn || lpIn;
    if (own && ! running())
        start();
    pathWeight.moveTo (onOff (own), fadeLength);
}

KeyPath::Flags KeyPath::flags() const noexcept
{
    return { running(), externalWeight.moving() || externalWeight.getTarget() > 0.0f,
             listenWeight.moving() || listenWeight.getTarget() > 0.0f, pathWeight.moving(), externalWeight.moving() };
}

void KeyPath::start() noexcept
{
    // from rest, at the cutoffs the filters' glides stand at; its input fades in over the main
    // input's split, so the filters' response to a signal already playing is not heard
    reset();
    glideFilters (0);
}

void KeyPath::glide (int gridPhase) noexcept
{
    if (gridPhase == 0)
        glideFilters (BandSplit::kGlideRun);
}

void KeyPath::glideFilters (int k) noexcept
{
    // the cutoffs the glides reach k samples ahead, the targets themselves once there
    const auto hpAhead = hpOctave.ahead (k), lpAhead = lpOctave.ahead (k);
    const auto hp = exactlyEqual (hpAhead, hpOctave.getTarget()) ? hpHz : std::exp2 (hpAhead);
    const auto lp = exactlyEqual (lpAhead, lpOctave.getTarget()) ? lpHz : std::exp2 (lpAhead);

    if (! exactlyEqual (hp, hpApplied))
    {
        highPass.setCutoff (sampleRate, hp);
        hpApplied = hp;
    }
    if (! exactlyEqual (lp, lpApplied))
    {
        lowPass.setCutoff (sampleRate, lp);
        lpApplied = lp;
    }
}

void KeyPath::advance (int n) noexcept
{
    hpOctave.advance (n);
    lpOctave.advance (n);
}

void KeyPath::read (const Run& r, BandSplit& mainSplit, crossover::SplitTwo splitTwo) noexcept
{
    const auto n = r.n;
    assert (n >= 0 && n <= kMaxRun);
    const bool fading = r.key.fading, sourceFade = r.key.sourceFading, fromKey = r.key.external;

    if (fading)
        pathWeight.fill (pathWeights, n, 0.0f, 1.0f);
    if (sourceFade)
        externalWeight.fill (externalWeights, n, 0.0f, 1.0f);

    // The key's two channels: the main input, the key input (a mono key on both), or the one
    // fading into the other; a non-finite sample read as silence, as the main split reads it;
    // then the filters in the path.
    for (int c = 0; c < 2; ++c)
    {
        auto* y = key[c];
        const auto* m = r.in[c];
        const auto* e = fromKey ? r.keyInput[c] : m;

        if (sourceFade)
            for (int i = 0; i < n; ++i)
                y[i] = m[i] + externalWeights[i] * (e[i] - m[i]);
        else
            std::copy (e, e + n, y);

        if (! shaper::allFinite (y, n))
            scan::zeroNonFinite (y, n);
    }

    // The high-pass alone in the path, read only by the bands' split, which runs as the main
    // split's partner: it runs inside their passes (see Network::splitTwoWide).
    const bool highPassInSplit = hpIn && ! lpIn && r.bandPath && ! r.wholePath && ! mainSplit.onsetRun()
                              && mainSplit.waitingForPartner();
    if (hpIn && ! highPassInSplit)
        highPass.processBoth (keyfilter::Pass::high, key[0], key[1], n);
    if (lpIn)
        lowPass.processBoth (keyfilter::Pass::low, key[0], key[1], n);

    // what the whole signal's detector reads: the larger magnitude of the pair, faded in over
    // the main input's
    if (r.wholePath)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            simd::store (keyMag + i,
                         simd::max (simd::abs (simd::load (key[1] + i)), simd::abs (simd::load (key[0] + i))));
        for (; i < n; ++i)
            keyMag[i] = std::max (std::abs (key[0][i]), std::abs (key[1][i]));

        if (fading)
            for (i = 0; i < n; ++i)
                keyMag[i] = r.inMag[i] + pathWeights[i] * (keyMag[i] - r.inMag[i]);
    }

    // the bands' detectors read the key's own split, its input rising with the band path's
    if (r.bandPath)
    {
        float* keyIn[2] = { key[0], key[1] };
        if (mainSplit.onsetRun())
        {
            const auto* w = mainSplit.onsetWeights();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    keyOnset[c][i] = key[c][i] * w[i];
            keyIn[0] = keyOnset[0];
            keyIn[1] = keyOnset[1];
        }

        float* const bandOut[kNumBands][2] = { { keyBand[0][0], keyBand[0][1] },
                                               { keyBand[1][0], keyBand[1][1] },
                                               { keyBand[2][0], keyBand[2][1] } };
        float* const detectOut[kNumBands] = { keyDetect[0], keyDetect[1], keyDetect[2] };

        if (mainSplit.waitingForPartner())
            mainSplit.splitWith (splitTwo, split, keyIn[0], keyIn[1], bandOut, detectOut, n,
                                 highPassInSplit ? &highPass : nullptr);
        else
            split.split (keyIn[0], keyIn[1], n, true, bandOut, detectOut);

        if (fading)
            for (int b = 0; b < kNumBands; ++b)
                for (int i = 0; i < n; ++i)
                    keyDetect[b][i] = mainSplit.detectIn[b][i]
                                    + pathWeights[i] * (keyDetect[b][i] - mainSplit.detectIn[b][i]);
    }
}

void KeyPath::ownHeard (int n, bool bandPath, bool wholePath, const Glide& bandWeight) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        auto* h = heardKey[c];
        const auto* k = key[c];

        if (! bandPath)
        {
            std::copy (k, k + n, h);
            continue;
        }

        for (int i = 0; i < n; ++i)
            h[i] = keyBand[0][c][i] + keyBand[1][c][i] + keyBand[2][c][i];

        if (wholePath)
            for (int i = 0; i < n; ++i)
                h[i] = k[i] + bandWeight.ahead (i + 1) * (h[i] - k[i]);
    }
}

void KeyPath::delayHeard (int n, int delay, bool bandPath, bool wholePath, const Glide& bandWeight) noexcept
{
    // its lines record whenever the path runs, so that Key Listen switched on finds their
    // history in place
    ownHeard (n, bandPath, wholePath, bandWeight);
    for (auto c : { 0, 1 })
        lines[c].process (heardKey[c], n, delay);
}

void KeyPath::heard (const float* const* audio, int numChannels, int n, const Flags& f, bool delayed, bool bandPath,
                     bool wholePath, const float (&bands)[kNumBands][2][kMaxRun], const Glide& bandWeight) noexcept
{
    const bool own = f.path;
    // with the lookahead its own heard signal is already in its lines
    if (own && ! delayed)
        ownHeard (n, bandPath, wholePath, bandWeight);

    if (own && ! f.fading)
        return;

    for (int c = 0; c < numChannels; ++c)
    {
        auto* h = heardKey[c];
        for (int i = 0; i < n; ++i)
        {
            auto m = audio[c][i];
            if (bandPath)
            {
                const auto sum = bands[0][c][i] + bands[1][c][i] + bands[2][c][i];
                m = wholePath ? m + bandWeight.ahead (i + 1) * (sum - m) : sum;
            }
            h[i] = own ? m + pathWeights[i] * (h[i] - m) : m;
        }
    }
}

void KeyPath::mixHeard (float* const* io, int numChannels, int n, bool bypassed, const float* bypassWeights,
                        float* peak) noexcept
{
    const bool fading = listenWeight.moving();
    if (fading)
        listenWeight.fill (listenWeights, n, 0.0f, 1.0f);
    else
        std::fill (listenWeights, listenWeights + n, listenWeight.getTarget());

    if (bypassed)
        return;

    if (bypassWeights == nullptr && ! fading && exactlyEqual (listenWeight.getTarget(), 1.0f))
    {
        // heard alone: the key itself, bit for bit
        for (int c = 0; c < numChannels; ++c)
            std::copy (heardKey[c], heardKey[c] + n, io[c]);
        scan::peaks (io[0], numChannels > 1 ? io[1] : io[0], numChannels, n, peak);
        return;
    }

    if (bypassWeights != nullptr)
        for (int i = 0; i < n; ++i)
            listenWeights[i] *= 1.0f - bypassWeights[i];

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            io[c][i] += listenWeights[i] * (heardKey[c][i] - io[c][i]);

    scan::peaks (io[0], numChannels > 1 ? io[1] : io[0], numChannels, n, peak);
}

void KeyPath::recover() noexcept
{
    // as for the main crossovers: a state overflowed by a finite input far beyond full scale
    // starts again from rest
    for (auto* f : { &highPass, &lowPass })
        if (! f->finite())
            f->reset();
    split.restChannels (split.nonFiniteChannels());
}

void KeyPath::snapToZero() noexcept
{
    split.snapToZero();
    highPass.snapToZero();
    lowPass.snapToZero();
}
} // namespace pelmdsp
