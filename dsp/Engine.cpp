#include "dsp/Engine.h"

#include "dsp/Cpu.h"
#include "dsp/Denormals.h"
#include "dsp/DetectorRun.h"
#include "dsp/DetectorRunWide.h"
#include "dsp/Exact.h"
#include "dsp/OutputStage.h"
#include "dsp/OutputStageWide.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace pelmdsp
{
namespace
{
// The bands' detectors run slower in the low band and faster in the high one.
constexpr float kBandTimeScale[kNumBands] = { 1.5f, 1.0f, 0.7f };

inline float onOff (bool on) noexcept { return on ? 1.0f : 0.0f; }

// A detector that takes over mid-stream from the other path, so that it starts without a
// transient of its own. Its fast and slow followers start together at `level`, at or above the
// signal it will see, and release together (the two share their release) down to it: the attack
// measure stays 0 instead of rising as followers starting from rest would. Its two sustain
// followers start together at rest and rise together (they share their attack): the sustain
// measure stays 0 instead of counting the release from too high a level as a tail.
inline BandState takingOver (float level, float gainDb) noexcept
{
    return { { level, level, 0.0f, 0.0f }, gainDb };
}

//==============================================================================
// Vector passes over one run of samples. Each gives the bits that the same arithmetic done
// sample by sample gives: the same operations in the same order, and max/min with the
// std::max/std::min rule (a NaN sample is dropped, never kept).

// std::max (acc, v) over v[0..n), as a running std::max would.
float runningMax (const float* v, int n, float acc) noexcept
{
    int i = 0;

    if (n >= 8)
    {
        auto lanes = simd::set1 (acc);
        for (; i + 4 <= n; i += 4)
            lanes = simd::max (simd::load (v + i), lanes);

        float l[4];
        simd::store (l, lanes);
        for (auto x : l)
            acc = std::max (acc, x);
    }

    for (; i < n; ++i)
        acc = std::max (acc, v[i]);

    return acc;
}

// The largest and smallest of v[0..n), starting from hi and lo, NaNs dropped.
void extremes (const float* v, int n, float& hi, float& lo) noexcept
{
    int i = 0;

    if (n >= 8)
    {
        auto h = simd::set1 (hi), l = simd::set1 (lo);
        for (; i + 4 <= n; i += 4)
        {
            const auto x = simd::load (v + i);
            h = simd::max (x, h);
            l = simd::min (x, l);
        }

        float lanes[4];
        simd::store (lanes, h);
        for (auto x : lanes)
            hi = std::max (hi, x);
        simd::store (lanes, l);
        for (auto x : lanes)
            lo = std::min (lo, x);
    }

    for (; i < n; ++i)
    {
        hi = std::max (hi, v[i]);
        lo = std::min (lo, v[i]);
    }
}

// The index of the first of v[0..n) whose magnitude is m (which one of them has).
int firstOfMagnitude (const float* v, int n, float m) noexcept
{
    int i = 0;
    const auto target = simd::set1 (m);
    for (; i + 4 <= n; i += 4)
        if (const auto mask = simd::laneMask (simd::equal (simd::abs (simd::load (v + i)), target)))
            return i + (mask & 1 ? 0 : mask & 2 ? 1 : mask & 4 ? 2 : 3);
    for (; i < n; ++i)
        if (exactlyEqual (std::abs (v[i]), m))
            return i;
    return 0;
}

// max (|in0|, |in1|) per sample, a non-finite sample counting as 0: the whole signal's
// detector input.
void inputMagnitudes (const float* in0, const float* in1, int n, float* out) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        simd::store (out + i, simd::max (simd::finiteAbs (simd::load (in1 + i)), simd::finiteAbs (simd::load (in0 + i))));
    for (; i < n; ++i)
        out[i] = std::max (simd::finiteAbs (in0[i]), simd::finiteAbs (in1[i]));
}

// The output peak per sample while bypassed: the untouched input of the channels written.
void bypassPeaks (const float* in0, const float* in1, int numChannels, int n, float* peak) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        auto p = simd::max (simd::abs (simd::load (in0 + i)), simd::set1 (0.0f));
        if (numChannels > 1)
            p = simd::max (simd::abs (simd::load (in1 + i)), p);
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = std::max (0.0f, std::abs (in0[i]));
        if (numChannels > 1)
            p = std::max (p, std::abs (in1[i]));
        peak[i] = p;
    }
}

// Whether n samples of each channel from start on are all exactly zero; with any signal, most
// runs answer at their first sample.
bool silent (const float* const* channels, int numChannels, int start, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = start; i < start + n; ++i)
            if (channels[c][i] != 0.0f)
                return false;
    return true;
}
} // namespace

Engine::Engine() : gateEnvelopes (shaper::gateEnvelopes()), avx2 (cpu::hasAvx2())
{
    // ready for the default rate, so that a block before any prepare is safe
    prepare (sampleRate, 0);
}

void Engine::useAvx2 (bool on) noexcept
{
    avx2 = on && cpu::hasAvx2();
    crossovers.useAvx2 (avx2);
    keyCrossovers.useAvx2 (avx2);
}

int Engine::lookaheadSamples (double rate, float milliseconds) noexcept
{
    return std::max (0, (int) std::lround (milliseconds * rate / 1000.0));
}

void Engine::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    crossovers.prepare (newSampleRate);
    lengths = { samples (kLevelSeconds),    samples (kBandFadeSeconds), samples (kClipSeconds),
                samples (kBypassSeconds),   samples (kCrossoverSeconds), samples (kAmountSeconds),
                samples (kListenSeconds),   samples (kKeyFadeSeconds),  samples (kKeyFilterSeconds),
                samples (kLookaheadFadeSeconds) };
    delayMs = std::numeric_limits<float>::quiet_NaN();

    // a change of lookahead fades out over at least the longest delay, so the lines' history
    // is full by the time the new delay is read
    const auto longest = std::max (lookaheadSamples (newSampleRate, kMaxLookaheadMs), samples (kLookaheadFadeSeconds));
    for (auto& line : inputDelay)
        line.prepare (longest);
    for (auto& band : bandDelay)
        for (auto& line : band)
            line.prepare (longest);
    for (auto& line : keyDelay)
        line.prepare (longest);

    keyCrossovers.prepare (newSampleRate);
    // the key filters' coefficients are for this rate
    hpApplied = lpApplied = -1.0f;

    reset();
}

void Engine::reset() noexcept
{
    whole = {};
    for (auto& st : bands)
        st = {};

    crossovers.reset();
    // the next band-mode block recomputes every crossover coefficient
    lastXLow = -1.0f;
    lastXHigh = -1.0f;
    gridPhase = 0;
    settlePhase = 0;
    quietSince = true;
    lastChannels = 0;
    for (auto& g : channelOnset)
        g.jump (1.0f);

    for (auto& line : inputDelay)
        line.clear();
    for (auto& band : bandDelay)
        for (auto& line : band)
            line.clear();

    keyHighPass.reset();
    keyLowPass.reset();
    keyCrossovers.reset();
    for (auto& line : keyDelay)
        line.clear();

    // and the next block takes its settings as they are
    primed = false;
}

bool Engine::watchSilence (const float* const* channels, int numChannels, const KeyInput& key, int keyChannels,
                           int start, int n, int toSettle) noexcept
{
    const auto quiet = [&] (int from, int to) {
        return silent (channels, numChannels, start + from, to - from)
            && silent (key.channels, keyChannels, start + from, to - from);
    };

    // the run ends at or before the next settling point unless the input has not been silent
    // since the last one; then it may pass one, and watching starts again from there
    if (n < toSettle)
    {
        quietSince = quietSince && quiet (0, n);
        settlePhase += n;
        return false;
    }

    const bool settle = quietSince && quiet (0, toSettle);
    quietSince = quiet (toSettle, n);
    settlePhase = n - toSettle;
    return settle;
}

void Engine::snapFilters() noexcept
{
    crossovers.snapToZero();
    keyCrossovers.snapToZero();
    keyHighPass.snapToZero (crossover::kSnapLevel);
    keyLowPass.snapToZero (crossover::kSnapLevel);
}

int Engine::samples (double seconds) const noexcept
{
    return std::max (1, (int) std::lround (seconds * sampleRate));
}

BlockResult Engine::process (float* const* channels, int numChannelsIn, int numSamples, const Params& params,
                             SlotSink* sink, KeyInput key) noexcept
{
    simd::ScopedFlushDenormals noDenormals;

    const auto numChannels = std::min (numChannelsIn, 2);
    const bool keyPresent = key.channels != nullptr && key.numChannels > 0;
    // a host's blocks mostly repeat the settings: at 32 frames taking them again would cost about
    // as much as a tenth of the audio
    if (! settingsSettled (params, keyPresent))
    {
        takeSettings (params, keyPresent);
        takenAtRest = ! (hpOctave.moving() || lpOctave.moving() || externalWeight.moving());
    }
    const auto plan = planBlock (params);
    rejoinChannels (numChannels, plan);

    BlockResult result;
    result.keyMissing = params.externalKey && ! keyPresent;
    const int total = numChannels > 0 ? numSamples : 0;
    // the key input counts towards silence where the detectors read it
    const int keyChannels = plan.keyPath && plan.external && keyPresent ? key.numChannels : 0;

    for (int start = 0; start < total;)
    {
        float amount[kNumAmounts];
        // while the input is silent since the last settling point, a run ends there
        const auto toSettle = kSettleGrid - settlePhase;
        const auto n = beginRun (std::min ({ kRun, total - start, quietSince ? toSettle : kRun }), plan, amount);
        float* out[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        const float* in1 = numChannels > 1 ? out[1] : out[0];
        const bool settleAfter = watchSilence (channels, numChannels, key, keyChannels, start, n, toSettle);

        inputMagnitudes (out[0], in1, n, run.inMag);
        if (plan.bandPath)
            splitBands (out[0], in1, numChannels, n, plan.keyPath);
        if (plan.keyPath)
            readKey (out[0], in1, key, start, n, plan);
        detect (plan, amount, n);
        delayAudio (out, numChannels, n, plan);
        if (plan.keyListening)
            keyHeard (out, numChannels, n, plan);
        const auto bypass = shapeOutput (out, numChannels, n, plan, params.clip);
        if (plan.keyListening)
            mixKeyHeard (out, numChannels, n, bypass);
        fadeLookahead (out, numChannels, n);
        endRun (n);
        feedDisplay (n, plan, result.bandGainDb, sink);
        if (settleAfter)
            snapFilters();

        result.peak = runningMax (run.peak, n, result.peak);
        start += n;
    }

    if (plan.bypassed)
        for (auto& g : result.bandGainDb)
            g = 0.0f;

    if (plan.bandPath)
        recoverChannels();

    if (plan.keyPath)
    {
        // as for the main crossovers: a state overflowed by a finite input far beyond full
        // scale starts again from rest
        for (auto* f : { &keyHighPass, &keyLowPass })
            if (! f->finite())
                f->reset();
        keyCrossovers.restChannels (keyCrossovers.nonFiniteChannels());
    }

    return result;
}

//==============================================================================
// Settings

bool Engine::settingsSettled (const Params& params, bool keyPresent) const noexcept
{
    // Every field of Params is compared below: this binding stops compiling when one is added.
    [[maybe_unused]] const auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18] = params;

    const auto& t = taken;
    const auto same = [] (float a, float b) { return exactlyEqual (a, b); };
    bool equal = params.bypass == t.bypass && same (params.attack, t.attack) && same (params.sustain, t.sustain)
                 && same (params.speed, t.speed) && params.clip == t.clip && same (params.mix, t.mix)
                 && same (params.outDb, t.outDb) && params.bands == t.bands && same (params.xLow, t.xLow)
                 && same (params.xHigh, t.xHigh) && same (params.lookaheadMs, t.lookaheadMs)
                 && params.delta == t.delta && params.solo == t.solo && params.externalKey == t.externalKey
                 && same (params.keyHp, t.keyHp) && same (params.keyLp, t.keyLp) && params.keyListen == t.keyListen;
    for (int b = 0; b < kNumBands; ++b)
        equal = equal && same (params.bandAttack[b], t.bandAttack[b]) && same (params.bandSustain[b], t.bandSustain[b]);

    // the key's filters and source decide whether its path runs as they move, so they must have
    // been at rest when the settings were taken; a new delay is swapped in by beginRun()
    return skipRepeats && primed && equal && keyPresent == takenKeyPresent && takenAtRest && wantedDelay == delay;
}

void Engine::takeSettings (const Params& params, bool keyPresent) noexcept
{
    taken = params;
    takenKeyPresent = keyPresent;

    const auto m = params.mix / 100.0f;
    const auto outGain = outGainOf (params.outDb, [] (float db) {
        return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f;
    });

    const auto limit = kMaxCutoffRatio * (float) sampleRate;
    lowTarget = std::max (std::min (params.xLow, limit / kCrossoverSpacing), kMinCutoffHz);
    highTarget = std::min (std::max (params.xHigh, kCrossoverSpacing * lowTarget), limit);

    float amountTargets[kNumAmounts] = { params.attack / 100.0f, params.sustain / 100.0f };
    for (int b = 0; b < kNumBands; ++b)
    {
        amountTargets[2 + b] = params.bandAttack[b] / 100.0f;
        amountTargets[2 + kNumBands + b] = params.bandSustain[b] / 100.0f;
    }

    const bool bandsWereRunning = bandWeight.getTarget() > 0.0f || bandWeight.moving();
    if (! exactlyEqual (params.lookaheadMs, delayMs))
    {
        delayMs = params.lookaheadMs;
        wantedDelay = lookaheadSamples (sampleRate, params.lookaheadMs);
    }
    float soloTargets[kNumBands];
    for (int b = 0; b < kNumBands; ++b)
        soloTargets[b] = onOff (params.solo == 0 || params.solo == b + 1);

    // the key's filters at this rate: where each is out of the path, and where it is asked to be
    const auto log2 = [] (float hz) { return std::log2 (hz); };
    hpOff = octaveOf[0] (kKeyHighPassOffHz, log2);
    lpOff = octaveOf[1] (std::min (kKeyLowPassOffHz, limit), log2);
    hpHz = std::min (std::max (params.keyHp, kKeyHighPassOffHz), limit);
    lpHz = std::min (std::max (params.keyLp, kMinCutoffHz), std::min (kKeyLowPassOffHz, limit));
    const auto hpTarget = octaveOf[2] (hpHz, log2), lpTarget = octaveOf[3] (lpHz, log2);
    const auto lowTargetOctave = octaveOf[4] (lowTarget, log2), highTargetOctave = octaveOf[5] (highTarget, log2);
    const bool external = params.externalKey && keyPresent;

    if (! exactlyEqual (onOff (params.bands), bandWeight.getTarget()))
        switchBandMode (params.bands);

    if (params.bands && ! bandsWereRunning)
        startCrossovers();

    if (! primed)
    {
        // after prepare or reset: the settings as they are, no fade from the old ones
        wet.jump (m);
        level.jump (outGain);
        bandWeight.jump (onOff (params.bands));
        clipWeight.jump (onOff (params.clip));
        bypassWeight.jump (onOff (params.bypass));
        bandOnset.jump (1.0f);
        lowOctave.jump (lowTargetOctave);
        highOctave.jump (highTargetOctave);
        for (int k = 0; k < kNumAmounts; ++k)
            amounts[k].jump (amountTargets[k]);
        delay = wantedDelay;
        lookaheadWeight.jump (1.0f);
        deltaWeight.jump (onOff (params.delta));
        for (int b = 0; b < kNumBands; ++b)
            soloWeight[b].jump (soloTargets[b]);
        externalWeight.jump (onOff (external));
        listenWeight.jump (onOff (params.keyListen));
        hpOctave.jump (hpTarget);
        lpOctave.jump (lpTarget);
        hpIn = ! exactlyEqual (hpTarget, hpOff);
        lpIn = ! exactlyEqual (lpTarget, lpOff);
        keyWeight.jump (onOff (external || hpIn || lpIn));
        primed = true;

        if (params.bands)
            applyCrossovers (lowTarget, highTarget);
        if (keyPathRunning())
            startKeyPath();
        return;
    }

    wet.moveTo (m, lengths.level);
    level.moveTo (outGain, lengths.level);
    bandWeight.moveTo (onOff (params.bands), lengths.bandFade);
    clipWeight.moveTo (onOff (params.clip), lengths.clip);
    bypassWeight.moveTo (onOff (params.bypass), lengths.bypass);
    lowOctave.moveTo (lowTargetOctave, lengths.crossover);
    highOctave.moveTo (highTargetOctave, lengths.crossover);
    for (int k = 0; k < kNumAmounts; ++k)
        amounts[k].moveTo (amountTargets[k], lengths.amount);
    deltaWeight.moveTo (onOff (params.delta), lengths.listen);
    for (int b = 0; b < kNumBands; ++b)
        soloWeight[b].moveTo (soloTargets[b], lengths.listen);

    // The key's source crossfades, unless the key input is gone (a host that stops giving it
    // leaves nothing to fade from). Its own path runs while it is the key input, while a filter
    // is in the path or on its way, and while it fades: it comes in from rest, over the main
    // input's split, and goes back to that split when nothing of its own is left.
    if (! keyPresent)
        externalWeight.jump (0.0f);
    externalWeight.moveTo (onOff (external), lengths.keyFade);
    listenWeight.moveTo (onOff (params.keyListen), lengths.keyFade);
    hpOctave.moveTo (hpTarget, lengths.keyFilter);
    lpOctave.moveTo (lpTarget, lengths.keyFilter);
    const bool hpWasIn = hpIn, lpWasIn = lpIn;
    hpIn = hpOctave.moving() || ! exactlyEqual (hpTarget, hpOff);
    lpIn = lpOctave.moving() || ! exactlyEqual (lpTarget, lpOff);
    // a filter that comes into the path starts from rest at its end stop, where it barely
    // touches the key
    if (hpIn && ! hpWasIn)
        keyHighPass.reset();
    if (lpIn && ! lpWasIn)
        keyLowPass.reset();
    const bool ownKey = externalWeight.moving() || external || hpIn || lpIn;
    if (ownKey && ! keyPathRunning())
        startKeyPath();
    keyWeight.moveTo (onOff (ownKey), lengths.keyFade);

    // a new delay: out first (it is taken where the fade reaches silence, see beginRun); the
    // delay running asked for again on the way out: back in
    if (wantedDelay != delay)
        lookaheadWeight.moveTo (0.0f, lengths.lookaheadFade);
    else
        lookaheadWeight.moveTo (1.0f, lengths.lookaheadFade);
}

void Engine::switchBandMode (bool toBands) noexcept
{
    // A path still fading out keeps its detectors; one that was idle takes over from the other.
    if (bandWeight.moving())
        return;

    if (toBands)
    {
        // no band is above the whole signal's level by much
        const auto top = std::max (whole.env[0], whole.env[1]);
        for (auto& st : bands)
            st = takingOver (top, whole.gainDb);
    }
    else
    {
        // the sum of the bands' levels is at or above the whole signal's
        auto sum = 0.0f;
        for (const auto& st : bands)
            sum += std::max (st.env[0], st.env[1]);
        whole = takingOver (sum, 0.0f);
    }
}

Engine::Plan Engine::planBlock (const Params& params) noexcept
{
    Plan plan {};
    plan.bandMode = params.bands;
    plan.bypassed = params.bypass;
    plan.fading = bandWeight.moving();
    plan.bandPath = plan.bandMode || plan.fading;
    plan.wholePath = ! plan.bandMode || plan.fading;

    // the followers' coefficients: thirty exponentials, worked out again only when the speed or
    // the rate moves
    if (! (exactlyEqual (params.speed, coeffSpeed) && exactlyEqual ((float) sampleRate, coeffRate)))
    {
        coeffSpeed = params.speed;
        coeffRate = (float) sampleRate;
        const auto fs = (float) sampleRate;
        const auto q = speedFactorFor (params.speed);
        for (int b = 0; b < kNumBands; ++b)
            bandCoeffs[b] = BandCoefficients::make (fs, q, kBandTimeScale[b]);
        wholeCoeffs = BandCoefficients::make (fs, q, 1.0f);
    }

    if (plan.bandPath)
        for (int b = 0; b < kNumBands; ++b)
            plan.bandCoeffs[b] = bandCoeffs[b];

    if (plan.wholePath)
        plan.wholeCoeffs = wholeCoeffs;

    for (const auto& a : amounts)
        plan.amountsMoving = plan.amountsMoving || a.moving();

    // the whole signal's gains share band 0's buffers unless both paths run
    plan.wholeDb = plan.bandPath ? run.wholeDb : run.gainDb[0];
    plan.wholeGain = plan.bandPath ? run.wholeGain : run.gain[0];

    plan.keyPath = keyPathRunning();
    plan.external = externalWeight.moving() || externalWeight.getTarget() > 0.0f;
    plan.keyListening = listenWeight.moving() || listenWeight.getTarget() > 0.0f;
    plan.keyFading = keyWeight.moving();
    plan.sourceFading = externalWeight.moving();
    return plan;
}

void Engine::rejoinChannels (int numChannels, const Plan& plan) noexcept
{
    // A second channel that comes back after a stretch of mono (a host changing its layout
    // without preparing again) would resume its filters where they stopped, against a signal
    // that has moved on: it starts from rest instead, its input fading in. Without the band path
    // there is nothing to resume: the filters start from rest when it comes in.
    if (numChannels == 2 && lastChannels == 1)
    {
        // the lookahead's lines did not record it either
        inputDelay[1].clear();
        for (auto& band : bandDelay)
            band[1].clear();

        if (plan.bandPath)
            restartChannels (2);
    }

    if (numChannels > 0)
        lastChannels = numChannels;
}

//==============================================================================
// Runs: the grid on which glides move, then band split, detectors, output and display feed

int Engine::beginRun (int available, const Plan& plan, float (&amount)[kNumAmounts]) noexcept
{
    auto n = available;

    // a change of lookahead faded out: the new delay, and back in
    if (wantedDelay != delay && ! lookaheadWeight.moving())
    {
        delay = wantedDelay;
        lookaheadWeight.moveTo (1.0f, lengths.lookaheadFade);
    }
    else if (wantedDelay != delay)
    {
        n = std::min (n, lookaheadWeight.remaining());
    }

    if (plan.bandPath && ! (exactlyEqual (lastXLow, lowTarget) && exactlyEqual (lastXHigh, highTarget)))
    {
        // a crossover on its way: new cutoffs at every grid point
        if (gridPhase == 0)
            glideCrossovers();
        n = std::min (n, kGlideRun - gridPhase);
    }

    // the key's filters on their way: on the same grid
    if (plan.keyPath && (hpOctave.moving() || lpOctave.moving()))
    {
        if (gridPhase == 0)
            glideKeyFilters (kGlideRun);
        n = std::min (n, kGlideRun - gridPhase);
    }

    // amounts on their way: the value reached by the end of each grid step
    if (plan.amountsMoving)
        n = std::min (n, kGlideRun - gridPhase);

    for (int k = 0; k < kNumAmounts; ++k)
    {
        amount[k] = amounts[k].ahead (plan.amountsMoving ? kGlideRun - gridPhase : 0);
        amounts[k].advance (n);
    }

    return n;
}

void Engine::splitBands (const float* in0, const float* in1, int numChannels, int n, bool withKey) noexcept
{
    float* const bandOut[kNumBands][2] = { { run.band[0][0], run.band[0][1] },
                                           { run.band[1][0], run.band[1][1] },
                                           { run.band[2][0], run.band[2][1] } };
    float* const detectIn[kNumBands] = { run.detect[0], run.detect[1], run.detect[2] };
    const float* split[2] = { in0, numChannels > 1 ? in1 : in0 };
    const bool onset = bandOnset.moving() || channelOnset[0].moving() || channelOnset[1].moving();

    onsetRun = onset;
    if (onset)
        bandOnset.fill (run.onsetWeight, n, 0.0f, 1.0f);

    for (int c = 0; c < numChannels; ++c)
    {
        const auto* x = split[c];
        const bool finite = shaper::allFinite (x, n);

        if (! onset && finite)
            continue;

        // the band path, or this channel of it, coming in from rest
        auto* y = run.onset[c];
        if (onset && channelOnset[c].moving())
        {
            channelOnset[c].fill (run.channelWeight, n, 0.0f, 1.0f);
            for (int i = 0; i < n; ++i)
                y[i] = x[i] * (run.onsetWeight[i] * run.channelWeight[i]);
        }
        else if (onset)
        {
            for (int i = 0; i < n; ++i)
                y[i] = x[i] * run.onsetWeight[i];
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
            for (int i = 0; i < n; ++i)
                y[i] = std::isfinite (y[i]) ? y[i] : 0.0f;

        split[c] = y;
    }

    if (numChannels < 2)
        split[1] = split[0];

    // with the key's own split to run as well, the two run together (see readKey)
    pendingSplit = { split[0], split[1], numChannels > 1, withKey };
    if (! withKey)
        crossovers.split (split[0], split[1], n, numChannels > 1, bandOut, detectIn);
}

void Engine::readKey (const float* in0, const float* in1, const KeyInput& key, int start, int n, const Plan& plan) noexcept
{
    if (plan.keyFading)
        keyWeight.fill (run.keyWeight, n, 0.0f, 1.0f);
    if (plan.sourceFading)
        externalWeight.fill (run.externalWeight, n, 0.0f, 1.0f);

    // The key's two channels: the main input, the key input (a mono key on both), or the one
    // fading into the other; a non-finite sample read as silence, as the main split reads it;
    // then the filters in the path.
    const float* const mainIn[2] = { in0, in1 };
    for (int c = 0; c < 2; ++c)
    {
        auto* y = run.key[c];
        const auto* m = mainIn[c];
        const auto* e = plan.external ? key.channels[std::min (c, key.numChannels - 1)] + start : m;

        if (plan.sourceFading)
            for (int i = 0; i < n; ++i)
                y[i] = m[i] + run.externalWeight[i] * (e[i] - m[i]);
        else
            std::copy (e, e + n, y);

        if (! shaper::allFinite (y, n))
            for (int i = 0; i < n; ++i)
                y[i] = std::isfinite (y[i]) ? y[i] : 0.0f;
    }

    // The high-pass alone in the key's path, read only by the bands' split, which runs as the
    // main split's partner: it runs inside their passes (see splitTwo).
    const bool highPassInSplit = hpIn && ! lpIn && plan.bandPath && ! plan.wholePath && ! onsetRun && pendingSplit.waiting;
    if (hpIn && ! highPassInSplit)
        keyHighPass.processBoth (keyfilter::Pass::high, run.key[0], run.key[1], n);
    if (lpIn)
        keyLowPass.processBoth (keyfilter::Pass::low, run.key[0], run.key[1], n);

    // what the whole signal's detector reads: the larger magnitude of the pair, faded in over
    // the main input's
    if (plan.wholePath)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            simd::store (run.keyMag + i, simd::max (simd::abs (simd::load (run.key[1] + i)), simd::abs (simd::load (run.key[0] + i))));
        for (; i < n; ++i)
            run.keyMag[i] = std::max (std::abs (run.key[0][i]), std::abs (run.key[1][i]));

        if (plan.keyFading)
            for (i = 0; i < n; ++i)
                run.keyMag[i] = run.inMag[i] + run.keyWeight[i] * (run.keyMag[i] - run.inMag[i]);
    }

    // the bands' detectors read the key's own split, its input rising with the band path's
    if (plan.bandPath)
    {
        float* keyIn[2] = { run.key[0], run.key[1] };
        if (onsetRun)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    run.keyOnset[c][i] = run.key[c][i] * run.onsetWeight[i];
            keyIn[0] = run.keyOnset[0];
            keyIn[1] = run.keyOnset[1];
        }

        float* const bandOut[kNumBands][2] = { { run.keyBand[0][0], run.keyBand[0][1] },
                                               { run.keyBand[1][0], run.keyBand[1][1] },
                                               { run.keyBand[2][0], run.keyBand[2][1] } };
        float* const detectOut[kNumBands] = { run.keyDetect[0], run.keyDetect[1], run.keyDetect[2] };

        if (pendingSplit.waiting)
        {
            float* const mainBands[kNumBands][2] = { { run.band[0][0], run.band[0][1] },
                                                     { run.band[1][0], run.band[1][1] },
                                                     { run.band[2][0], run.band[2][1] } };
            float* const mainDetect[kNumBands] = { run.detect[0], run.detect[1], run.detect[2] };
            crossover::Network::splitTwo (crossovers, pendingSplit.in[0], pendingSplit.in[1], pendingSplit.stereo, mainBands,
                                          mainDetect, keyCrossovers, keyIn[0], keyIn[1], true, bandOut, detectOut, n,
                                          highPassInSplit ? &keyHighPass : nullptr);
            pendingSplit.waiting = false;
        }
        else
        {
            keyCrossovers.split (keyIn[0], keyIn[1], n, true, bandOut, detectOut);
        }

        if (plan.keyFading)
            for (int b = 0; b < kNumBands; ++b)
                for (int i = 0; i < n; ++i)
                    run.detect[b][i] += run.keyWeight[i] * (run.keyDetect[b][i] - run.detect[b][i]);
    }
}

void Engine::detect (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept
{
    // Detector inputs are always finite (non-finite samples count as 0 there), so every band
    // takes the fast path.
    if (plan.bandPath)
    {
        const bool ownSplit = plan.keyPath && ! plan.keyFading;
        const float* const x[kNumBands] = { ownSplit ? run.keyDetect[0] : run.detect[0],
                                            ownSplit ? run.keyDetect[1] : run.detect[1],
                                            ownSplit ? run.keyDetect[2] : run.detect[2] };
        float* const db[kNumBands] = { run.gainDb[0], run.gainDb[1], run.gainDb[2] };
        if (avx2)
            shaper::wide::runThree (bands, x, db, n, plan.bandCoeffs, amount + 2, amount + 2 + kNumBands, gateEnvelopes);
        else
            shaper::runThree (bands, x, db, n, plan.bandCoeffs, amount + 2, amount + 2 + kNumBands, gateEnvelopes);
    }

    if (plan.wholePath)
    {
        const auto* x = plan.keyPath ? run.keyMag : run.inMag;
        if (avx2)
            shaper::wide::run (whole, x, plan.wholeDb, n, plan.wholeCoeffs, amount[0], amount[1], gateEnvelopes);
        else
            shaper::run (whole, x, plan.wholeDb, n, plan.wholeCoeffs, amount[0], amount[1], gateEnvelopes);
    }
}

void Engine::delayAudio (float* const* out, int numChannels, int n, const Plan& plan) noexcept
{
    // The detectors have read the input as it comes; what the gains shape, and the dry signal,
    // run the lookahead behind them: the input (in place, so that every later pass, bypass
    // included, takes it) and, in band mode, each band. While a change fades out the lines keep
    // recording at the old delay.
    if (delay == 0 && wantedDelay == 0)
        return;

    for (int c = 0; c < numChannels; ++c)
        inputDelay[c].process (out[c], n, delay);

    // the key heard runs as late as the audio; its lines record whenever the key's path runs,
    // so that Key Listen switched on finds their history in place
    if (plan.keyPath)
    {
        ownKeyHeard (n, plan);
        for (auto c : { 0, 1 })
            keyDelay[c].process (run.heard[c], n, delay);
    }

    if (plan.bandPath)
        for (int b = 0; b < kNumBands; ++b)
            for (int c = 0; c < numChannels; ++c)
                bandDelay[b][c].process (run.band[b][c], n, delay);
}

void Engine::fadeLookahead (float* const* out, int numChannels, int n) noexcept
{
    if (! lookaheadWeight.moving() && exactlyEqual (lookaheadWeight.getTarget(), 1.0f))
        return;

    lookaheadWeight.fill (run.lookahead, n, 0.0f, 1.0f);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            out[c][i] *= run.lookahead[i];
    for (int i = 0; i < n; ++i)
        run.peak[i] *= run.lookahead[i];
}

void Engine::gainsFromDb (const float* db, float* gain, int n) const noexcept
{
    if (avx2)
        output::wide::gainsFromDb (db, gain, n);
    else
        shaper::gainsFromDb (db, gain, n);
}

Engine::Bypass Engine::shapeOutput (float* const* out, int numChannels, int n, const Plan& plan, bool clip) noexcept
{
    const bool gliding = plan.fading || wet.moving() || level.moving() || clipWeight.moving() || bypassWeight.moving();

    if (plan.bypassed && ! bypassWeight.moving())
    {
        // fully bypassed, whatever else moves: the input bit for bit; the detectors kept
        // running, and so do the glides
        for (auto* g : { &wet, &level, &bandWeight, &clipWeight })
            g->advance (n);
        bypassPeaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, run.peak);
        return Bypass::full;
    }

    if (plan.bandPath)
        for (int b = 0; b < kNumBands; ++b)
            gainsFromDb (run.gainDb[b], run.gain[b], n);

    if (plan.wholePath)
        gainsFromDb (plan.wholeDb, plan.wholeGain, n);

    // delta, or a band soloed, or either on its way: the output is built sample by sample
    bool soloing = false;
    for (const auto& w : soloWeight)
        soloing = soloing || w.moving() || ! exactlyEqual (w.getTarget(), 1.0f);
    soloing = soloing && plan.bandPath;
    const bool listening = soloing || deltaWeight.moving() || deltaWeight.getTarget() > 0.0f;

    if (listening || gliding)
    {
        wet.fill (run.wet, n, 0.0f, 1.0f);
        level.fill (run.level, n, 0.0f, 1.0e6f);
        bandWeight.fill (run.bandWeight, n, 0.0f, 1.0f);
        clipWeight.fill (run.clipWeight, n, 0.0f, 1.0f);
        bypassWeight.fill (run.bypassWeight, n, 0.0f, 1.0f);

        output::Glides glides { run.wet, run.level, run.bandWeight, run.clipWeight, run.bypassWeight };
        const float* const solo[kNumBands] = { run.solo[0], run.solo[1], run.solo[2] };

        if (listening)
        {
            deltaWeight.fill (run.delta, n, 0.0f, 1.0f);
            for (int b = 0; b < kNumBands; ++b)
                soloWeight[b].fill (run.solo[b], n, 0.0f, 1.0f);
            glides.delta = run.delta;
            glides.solo = soloing ? solo : nullptr;
        }

        output::shapeGliding (out, numChannels, n, plan.wholePath ? plan.wholeGain : nullptr,
                              plan.bandPath ? &run.band : nullptr, run.gain, glides, run.peak);
        return Bypass::gliding;
    }

    const output::Mix mix { wet.getTarget(), 1.0f - wet.getTarget(), level.getTarget(), clip };

    if (plan.bandMode)
        avx2 ? output::wide::shapeBands (out, numChannels, n, run.band, run.gain, mix, run.peak)
             : output::shapeBands (out, numChannels, n, run.band, run.gain, mix, run.peak);
    else
        avx2 ? output::wide::shapeWhole (out, numChannels, n, plan.wholeGain, mix, run.peak)
             : output::shapeWhole (out, numChannels, n, plan.wholeGain, mix, run.peak);
    return Bypass::none;
}

void Engine::ownKeyHeard (int n, const Plan& plan) noexcept
{
    // the key as the detectors hear it: in band mode the sum of its bands, across a change of
    // mode the two crossfaded as the audio paths are
    for (int c = 0; c < 2; ++c)
    {
        auto* h = run.heard[c];
        const auto* k = run.key[c];

        if (! plan.bandPath)
        {
            std::copy (k, k + n, h);
            continue;
        }

        for (int i = 0; i < n; ++i)
            h[i] = run.keyBand[0][c][i] + run.keyBand[1][c][i] + run.keyBand[2][c][i];

        if (plan.wholePath)
            for (int i = 0; i < n; ++i)
                h[i] = k[i] + bandWeight.ahead (i + 1) * (h[i] - k[i]);
    }
}

void Engine::keyHeard (const float* const* out, int numChannels, int n, const Plan& plan) noexcept
{
    // with the lookahead the key's own heard signal is already in its lines
    if (plan.keyPath && delay == 0 && wantedDelay == 0)
        ownKeyHeard (n, plan);

    if (plan.keyPath && ! plan.keyFading)
        return;

    // the main input heard (as late as the audio already), alone or while the key's own path
    // fades in or out
    for (int c = 0; c < numChannels; ++c)
    {
        auto* h = run.heard[c];
        for (int i = 0; i < n; ++i)
        {
            auto m = out[c][i];
            if (plan.bandPath)
            {
                const auto sum = run.band[0][c][i] + run.band[1][c][i] + run.band[2][c][i];
                m = plan.wholePath ? m + bandWeight.ahead (i + 1) * (sum - m) : sum;
            }
            h[i] = plan.keyPath ? m + run.keyWeight[i] * (h[i] - m) : m;
        }
    }
}

void Engine::mixKeyHeard (float* const* out, int numChannels, int n, Bypass bypass) noexcept
{
    // Key Listen: the output is the key heard, in place of the shaped signal; a bypass still
    // passes the input
    const bool fading = listenWeight.moving();
    if (fading)
        listenWeight.fill (run.listenWeight, n, 0.0f, 1.0f);
    else
        std::fill (run.listenWeight, run.listenWeight + n, listenWeight.getTarget());

    if (bypass == Bypass::full)
        return;

    if (bypass == Bypass::none && ! fading && exactlyEqual (listenWeight.getTarget(), 1.0f))
    {
        // heard alone: the key itself, bit for bit
        for (int c = 0; c < numChannels; ++c)
            std::copy (run.heard[c], run.heard[c] + n, out[c]);
        bypassPeaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, run.peak);
        return;
    }

    if (bypass == Bypass::gliding)
        for (int i = 0; i < n; ++i)
            run.listenWeight[i] *= 1.0f - run.bypassWeight[i];

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            out[c][i] += run.listenWeight[i] * (run.heard[c][i] - out[c][i]);

    bypassPeaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, run.peak);
}

void Engine::endRun (int n) noexcept
{
    lowOctave.advance (n);
    highOctave.advance (n);
    hpOctave.advance (n);
    lpOctave.advance (n);
    gridPhase = (gridPhase + n) % kGlideRun;
}

void Engine::feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept
{
    // the band meters show the mode set; while bypassed, and for the bands that band mode adds,
    // the gains count as 0 dB, which leaves the band meter and the slot's maximum (never below
    // 0) and minimum (never above 0) as they are
    const float* const gainDb[kNumBands] = { plan.bandMode ? run.gainDb[0] : plan.wholeDb, run.gainDb[1], run.gainDb[2] };
    const int gainBands = plan.bypassed ? 0 : (plan.bandMode ? kNumBands : 1);
    const int slotLength = std::max (1, (int) (sampleRate * kSlotSeconds));
    float top[kNumBands] {}; // the run's largest gain magnitude per band

    for (int pos = 0; pos < n;)
    {
        // slots are committed by sample count, whatever the block boundaries
        const auto take = std::min (n - pos, std::max (1, slotLength - accCount));

        acc.in = runningMax (run.inMag + pos, take, acc.in);
        acc.out = runningMax (run.peak + pos, take, acc.out);

        for (int b = 0; b < gainBands; ++b)
        {
            float hi = 0.0f, lo = 0.0f;
            extremes (gainDb[b] + pos, take, hi, lo);
            acc.gainMax[b] = std::max (acc.gainMax[b], hi);
            acc.gainMin[b] = std::min (acc.gainMin[b], lo);
            top[b] = std::max (top[b], std::max (hi, -lo));
        }

        pos += take;
        accCount += take;

        if (accCount >= slotLength)
        {
            if (sink != nullptr)
                sink->pushSlot (acc);

            acc = {};
            accCount = 0;
        }
    }

    // the band meter keeps the earliest gain of the largest magnitude, as a sample-by-sample
    // "replace when strictly larger" scan does
    for (int b = 0; b < gainBands; ++b)
        if (top[b] > std::abs (blockGain[b]))
            blockGain[b] = gainDb[b][firstOfMagnitude (gainDb[b], n, top[b])];
}

//==============================================================================
// Crossovers and channels

void Engine::startCrossovers() noexcept
{
    // The filters have been idle: they start from rest at the cutoffs set, and their input rises
    // smoothly over the band path's fade-in. A step onto a playing signal would ring through the
    // bands (the high band most), and its decay would read to the band detectors as a tail.
    crossovers.reset();
    keyCrossovers.reset();
    for (auto& band : bandDelay)
        for (auto& line : band)
            line.clear();
    for (auto& g : channelOnset)
        g.jump (1.0f);
    bandOnset.jump (0.0f);
    bandOnset.moveTo (1.0f, lengths.bandFade);
    lowOctave.jump (std::log2 (lowTarget));
    highOctave.jump (std::log2 (highTarget));
    applyCrossovers (lowTarget, highTarget);
}

void Engine::glideCrossovers() noexcept
{
    // at a grid point: the cutoffs the glide reaches by the next one, the targets themselves
    // once it gets there
    const auto low = lowOctave.ahead (kGlideRun), high = highOctave.ahead (kGlideRun);
    applyCrossovers (exactlyEqual (low, lowOctave.getTarget()) ? lowTarget : std::exp2 (low),
                     exactlyEqual (high, highOctave.getTarget()) ? highTarget : std::exp2 (high));
}

void Engine::applyCrossovers (float fL, float fH) noexcept
{
    // whatever a glide's rounding gives, the filters only ever see cutoffs they are valid at
    const auto limit = kMaxCutoffRatio * (float) sampleRate;
    fL = std::min (std::max (fL, kMinCutoffHz), limit);
    fH = std::min (std::max (fH, kMinCutoffHz), limit);

    if (! (exactlyEqual (fL, lastXLow) && exactlyEqual (fH, lastXHigh)))
    {
        crossovers.setCutoffs (fL, fH);
        keyCrossovers.setCutoffs (fL, fH);
        lastXLow = fL;
        lastXHigh = fH;
    }
}

void Engine::startKeyPath() noexcept
{
    // from rest, at the cutoffs the filters' glides stand at; its input fades in over the main
    // input's split, so the filters' response to a signal already playing is not heard
    keyHighPass.reset();
    keyLowPass.reset();
    keyCrossovers.reset();
    for (auto& line : keyDelay)
        line.clear();
    glideKeyFilters (0);
}

void Engine::glideKeyFilters (int k) noexcept
{
    // the cutoffs the glides reach k samples ahead, the targets themselves once there
    const auto hpAhead = hpOctave.ahead (k), lpAhead = lpOctave.ahead (k);
    const auto hp = exactlyEqual (hpAhead, hpOctave.getTarget()) ? hpHz : std::exp2 (hpAhead);
    const auto lp = exactlyEqual (lpAhead, lpOctave.getTarget()) ? lpHz : std::exp2 (lpAhead);

    if (! exactlyEqual (hp, hpApplied))
    {
        keyHighPass.setCutoff (sampleRate, hp);
        hpApplied = hp;
    }
    if (! exactlyEqual (lp, lpApplied))
    {
        keyLowPass.setCutoff (sampleRate, lp);
        lpApplied = lp;
    }
}

void Engine::restartChannels (int channelMask) noexcept
{
    // the channels start again from rest, their input rising as the band path's does when it
    // comes in, so that the filters' response to a signal already playing does not ring
    crossovers.restChannels (channelMask);
    for (int c = 0; c < 2; ++c)
    {
        if ((channelMask >> c) & 1)
        {
            channelOnset[c].jump (0.0f);
            channelOnset[c].moveTo (1.0f, lengths.bandFade);
        }
    }
}

void Engine::recoverChannels() noexcept
{
    // A finite input far beyond full scale can still overflow the filters, and a NaN or an
    // infinity in their state would stay there for good: the channel it reached starts again
    // from the next block, the other goes on untouched.
    if (const auto bad = crossovers.nonFiniteChannels())
        restartChannels (bad);
}
} // namespace pelmdsp
