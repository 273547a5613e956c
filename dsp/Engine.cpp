#include "dsp/Engine.h"

#include "dsp/Denormals.h"
#include "dsp/Exact.h"
#include "dsp/Scan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <initializer_list>

namespace pelmdsp
{
namespace
{
// The bands' detectors run slower in the low band and faster in the high one.
constexpr float kBandTimeScale[kNumBands] = { 1.5f, 1.0f, 0.7f };

inline float onOff (bool on) noexcept
{
    return on ? 1.0f : 0.0f;
}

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
} // namespace

Engine::Engine() : gateEnvelopes (shaper::gateEnvelopes()), kernels (Kernels::choose (true))
{
    split.setFollower (&key.network());
    clipStage.useAvx2 (kernels.avx2);
    // ready for the default rate, so that a block before any prepare is safe
    prepare (sampleRate, 0);
}

void Engine::prepare (double newSampleRate, int)
{
    assert (newSampleRate > 0.0);
    sampleRate = newSampleRate;
    lengths = { samples (kLevelSeconds),  samples (kBandFadeSeconds), samples (kClipSeconds),
                samples (kBypassSeconds), samples (kAmountSeconds),   samples (kCleanFadeSeconds) };

    split.prepare (newSampleRate);
    lookahead.prepare (newSampleRate);
    key.prepare (newSampleRate, Lookahead::longestFor (newSampleRate));
    listening.prepare (newSampleRate);
    feed.prepare (newSampleRate);
    cleanDetectors.prepare (newSampleRate);
    clipStage.prepare();
    // the followers' coefficients are made again for the new rate
    coeffRate = 0.0f;

    reset();
}

void Engine::reset() noexcept
{
    whole = {};
    for (auto& st : bands)
        st = {};
    cleanDetectors.reset();
    clipStage.reset();

    split.reset();
    lookahead.reset();
    key.reset();
    gridPhase = 0;
    settlePhase = 0;
    quietSince = true;
    lastChannels = 0;

    // and the next block takes its settings as they are
    primed = false;
}

int Engine::samples (double seconds) const noexcept
{
    return glideLength (seconds, sampleRate);
}

BlockResult Engine::process (float* const* channels, int numChannelsIn, int numSamples, const Params& params,
                             SlotSink* sink, KeyInput keyIn) noexcept
{
    assert (numSamples >= 0 && (numChannelsIn <= 0 || channels != nullptr));
    simd::ScopedFlushDenormals noDenormals;

    const auto numChannels = std::min (numChannelsIn, 2);
    const bool keyPresent = keyIn.channels != nullptr && keyIn.numChannels > 0;
    // a host's blocks mostly repeat the settings: at 32 frames taking them again would cost about
    // as much as a tenth of the audio
    if (! settingsSettled (params, keyPresent))
    {
        takeSettings (params, keyPresent);
        takenAtRest = key.atRest();
    }
    const auto plan = planBlock (params);
    rejoinChannels (numChannels, plan);

    BlockResult result;
    result.keyMissing = params.externalKey && ! keyPresent;
    const int total = numChannels > 0 ? numSamples : 0;
    // the key input counts towards silence where the detectors read it
    const int keyChannels = plan.key.path && plan.key.external && keyPresent ? keyIn.numChannels : 0;

    for (int start = 0; start < total;)
    {
        float amount[kNumAmounts];
        // while the input is silent since the last settling point, a run ends there
        const auto toSettle = kSettleGrid - settlePhase;
        const auto n = beginRun (std::min ({ kRun, total - start, quietSince ? toSettle : kRun }), plan, amount);
        float* out[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        const float* in1 = numChannels > 1 ? out[1] : out[0];
        const bool settleAfter = watchSilence (channels, numChannels, keyIn, keyChannels, start, n, toSettle);

        inputMagnitudes (out[0], in1, n, run.inMag);
        if (plan.bandPath)
            split.take (out[0], in1, numChannels, n, plan.key.path);
        if (plan.key.path)
        {
            KeyPath::Run r { { out[0], in1 }, run.inMag, {}, n, plan.bandPath, plan.wholePath, plan.key };
            if (plan.key.external)
                for (int c = 0; c < 2; ++c)
                    r.keyInput[c] = keyIn.channels[std::min (c, keyIn.numChannels - 1)] + start;
            key.read (r, split, kernels.splitTwo);
        }
        detect (plan, amount, n);
        delayAudio (out, numChannels, n, plan);
        if (plan.key.listening)
            key.heard (out, numChannels, n, plan.key, lookahead.running(), plan.bandPath, plan.wholePath, split.band,
                       bandWeight);
        // on the way out to oversampling, the clip already comes after the output stage, at the
        // rate, so that the oversampler's history is of what it will clip
        const bool oversampled = clipStage.stages() > 0;
        const bool toOversampling = ! oversampled && lookahead.oversamplingWanted() > 0;
        const auto bypass = shapeOutput (out, numChannels, n, plan, params.clip, oversampled || toOversampling);
        if (plan.key.listening)
            key.mixHeard (out, numChannels, n, bypass == Bypass::full,
                          bypass == Bypass::gliding ? run.bypassWeight : nullptr, run.peak);
        if (oversampled || toOversampling)
            clipAfter (out, numChannels, n, plan, bypass, params.clip, oversampled);
        else
            clipStage.record (out, numChannels, n);
        lookahead.fade (out, numChannels, n, run.peak);
        endRun (n);
        feedDisplay (n, plan, result.bandGainDb, sink);
        if (settleAfter)
        {
            split.snapToZero();
            key.snapToZero();
        }

        result.peak = scan::runningMax (run.peak, n, result.peak);
        start += n;
    }

    if (plan.bypassed)
        for (auto& g : result.bandGainDb)
            g = 0.0f;

    if (plan.bandPath)
        split.recover();

    if (plan.key.path)
        key.recover();

    return result;
}

//==============================================================================
// Settings

bool Engine::settingsSettled (const Params& params, bool keyPresent) const noexcept
{
    // Every field of Params is compared below: this binding stops compiling when one is added.
    [[maybe_unused]] const auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18,
                                  f19, f20] = params;

    const auto& t = taken;
    const auto same = [] (float a, float b) { return exactlyEqual (a, b); };
    bool equal = params.bypass == t.bypass && same (params.attack, t.attack) && same (params.sustain, t.sustain)
              && same (params.speed, t.speed) && params.clip == t.clip && same (params.mix, t.mix)
              && same (params.outDb, t.outDb) && params.bands == t.bands && same (params.xLow, t.xLow)
              && same (params.xHigh, t.xHigh) && same (params.lookaheadMs, t.lookaheadMs) && params.delta == t.delta
              && params.solo == t.solo && params.externalKey == t.externalKey && same (params.keyHp, t.keyHp)
              && same (params.keyLp, t.keyLp) && params.keyListen == t.keyListen && params.clean == t.clean
              && params.oversampling == t.oversampling;
    for (int b = 0; b < kNumBands; ++b)
        equal = equal && same (params.bandAttack[b], t.bandAttack[b]) && same (params.bandSustain[b], t.bandSustain[b]);

    // the key's filters and source decide whether its path runs as they move, so they must have
    // been at rest when the settings were taken; a new delay is swapped in by beginRun()
    return skipRepeats && primed && equal && keyPresent == takenKeyPresent && takenAtRest && lookahead.settled();
}

void Engine::takeSettings (const Params& params, bool keyPresent) noexcept
{
    taken = params;
    takenKeyPresent = keyPresent;

    const auto m = params.mix / 100.0f;
    const auto outGain = outGainOf (params.outDb,
                                    [] (float db) { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; });

    split.setTargets (params.xLow, params.xHigh);

    float amountTargets[kNumAmounts] = { params.attack / 100.0f, params.sustain / 100.0f };
    for (int b = 0; b < kNumBands; ++b)
    {
        amountTargets[2 + b] = params.bandAttack[b] / 100.0f;
        amountTargets[2 + kNumBands + b] = params.bandSustain[b] / 100.0f;
    }

    const bool bandsWereRunning = bandWeight.getTarget() > 0.0f || bandWeight.moving();

    if (! exactlyEqual (onOff (params.bands), bandWeight.getTarget()))
        switchBandMode (params.bands);

    if (params.bands && ! bandsWereRunning)
        startBandPath();

    if (primed && ! exactlyEqual (onOff (params.clean), cleanWeight.getTarget()))
        switchClean (params.clean);

    if (! primed)
    {
        // after prepare or reset: the settings as they are, no fade from the old ones
        wet.jump (m);
        level.jump (outGain);
        bandWeight.jump (onOff (params.bands));
        clipWeight.jump (onOff (params.clip));
        bypassWeight.jump (onOff (params.bypass));
        cleanWeight.jump (onOff (params.clean));
        split.jumpToTargets (params.bands);
        for (int k = 0; k < kNumAmounts; ++k)
            amounts[k].jump (amountTargets[k]);
        lookahead.take (params.lookaheadMs, params.oversampling, false);
        clipStage.setStages (params.oversampling);
        listening.take (params.delta, params.solo, false);
        key.take (params, keyPresent, false);
        primed = true;
        return;
    }

    wet.moveTo (m, lengths.level);
    level.moveTo (outGain, lengths.level);
    bandWeight.moveTo (onOff (params.bands), lengths.bandFade);
    clipWeight.moveTo (onOff (params.clip), lengths.clip);
    bypassWeight.moveTo (onOff (params.bypass), lengths.bypass);
    cleanWeight.moveTo (onOff (params.clean), lengths.cleanFade);
    split.moveToTargets();
    for (int k = 0; k < kNumAmounts; ++k)
        amounts[k].moveTo (amountTargets[k], lengths.amount);
    listening.take (params.delta, params.solo, true);
    key.take (params, keyPresent, true);
    lookahead.take (params.lookaheadMs, params.oversampling, true);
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
        for (int b = 0; b < kNumBands; ++b)
            cleanDetectors.takeOver (1 + b, cleanDetectors.level (0));
    }
    else
    {
        // the sum of the bands' levels is at or above the whole signal's
        auto sum = 0.0f;
        for (const auto& st : bands)
            sum += std::max (st.env[0], st.env[1]);
        whole = takingOver (sum, 0.0f);
        auto cleanSum = 0.0f;
        for (int b = 0; b < kNumBands; ++b)
            cleanSum += cleanDetectors.level (1 + b);
        cleanDetectors.takeOver (0, cleanSum);
    }
}

void Engine::switchClean (bool toClean) noexcept
{
    // A detector still fading out keeps its state; one that was idle takes over from the other at
    // the level it hears, so that it starts without a transient of its own.
    if (cleanWeight.moving())
        return;

    if (toClean)
    {
        cleanDetectors.takeOver (0, std::max (whole.env[0], whole.env[1]));
        for (int b = 0; b < kNumBands; ++b)
            cleanDetectors.takeOver (1 + b, std::max (bands[b].env[0], bands[b].env[1]));
    }
    else
    {
        whole = takingOver (cleanDetectors.level (0), 0.0f);
        for (int b = 0; b < kNumBands; ++b)
            bands[b] = takingOver (cleanDetectors.level (1 + b), 0.0f);
    }
}

void Engine::startBandPath() noexcept
{
    // the split, the key's split beside it and the bands' delay lines all start from rest
    split.start();
    key.network().reset();
    lookahead.clearBands();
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
        cleanDetectors.setCoefficients (q, { 1.0f, kBandTimeScale[0], kBandTimeScale[1], kBandTimeScale[2] });
    }

    plan.cleanFading = cleanWeight.moving();
    plan.cleanDetect = params.clean || plan.cleanFading;
    plan.designDetect = ! params.clean || plan.cleanFading;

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

    plan.key = key.flags();
    return plan;
}

void Engine::rejoinChannels (int numChannels, const Plan& plan) noexcept
{
    // A second channel that comes back after a stretch of mono (a host changing its layout
    // without preparing again) would resume its filters where they stopped, against a signal
    // that has moved on: it starts from rest instead, its input fading in. Without the band path
    // there is nothing to resume: the filters start from rest when it comes in. The lookahead's
    // lines did not record it either.
    if (numChannels == 2 && lastChannels == 1)
    {
        lookahead.clearChannel (1);
        clipStage.clearChannel (1);

        if (plan.bandPath)
            split.restartChannels (2);
    }

    if (numChannels > 0)
        lastChannels = numChannels;
}

//==============================================================================
// Runs: the grid on which glides move, then band split, key, detectors, lookahead, output and
// display feed

int Engine::beginRun (int available, const Plan& plan, float (&amount)[kNumAmounts]) noexcept
{
    // a change of lookahead or oversampling faded out: the new delay, and back in
    auto n = lookahead.beginRun (available);
    clipStage.setStages (lookahead.oversampling());

    // a crossover on its way: new cutoffs at every grid point
    if (plan.bandPath && split.gliding())
    {
        split.glide (gridPhase);
        n = std::min (n, kGlideRun - gridPhase);
    }

    // the key's filters on their way: on the same grid
    if (plan.key.path && key.gliding())
    {
        key.glide (gridPhase);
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

bool Engine::watchSilence (const float* const* channels, int numChannels, const KeyInput& keyIn, int keyChannels,
                           int start, int n, int toSettle) noexcept
{
    const auto quiet = [&] (int from, int to) {
        return scan::silent (channels, numChannels, start + from, to - from)
            && scan::silent (keyIn.channels, keyChannels, start + from, to - from);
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

void Engine::detect (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept
{
    if (plan.designDetect)
        detectDesign (plan, amount, n);

    // the crossfade's weights (fill() moves the glide on)
    if (plan.cleanFading)
        cleanWeight.fill (run.cleanWeight, n, 0.0f, 1.0f);
    else
        cleanWeight.advance (n);

    if (! plan.cleanDetect)
    {
        cleanDetectors.advance (n);
        return;
    }

    // the clean detectors read what the design's read; alone, they write the gains in place
    const bool alone = ! plan.cleanFading;
    const float* const x[CleanDetector::kLanes] = {
        plan.wholePath ? (plan.key.path ? key.magnitude() : run.inMag) : nullptr,
        plan.bandPath ? (plan.key.path ? key.bandInput (0) : split.detectIn[0]) : nullptr,
        plan.bandPath ? (plan.key.path ? key.bandInput (1) : split.detectIn[1]) : nullptr,
        plan.bandPath ? (plan.key.path ? key.bandInput (2) : split.detectIn[2]) : nullptr
    };
    float* const target[CleanDetector::kLanes] = { plan.wholePath ? plan.wholeDb : nullptr,
                                                   plan.bandPath ? run.gainDb[0] : nullptr,
                                                   plan.bandPath ? run.gainDb[1] : nullptr,
                                                   plan.bandPath ? run.gainDb[2] : nullptr };
    float* const db[CleanDetector::kLanes] = { alone ? target[0] : run.cleanDb[0], alone ? target[1] : run.cleanDb[1],
                                               alone ? target[2] : run.cleanDb[2], alone ? target[3] : run.cleanDb[3] };
    const float attacks[CleanDetector::kLanes] = { amount[0], amount[2], amount[3], amount[4] };
    const float sustains[CleanDetector::kLanes] = { amount[1], amount[2 + kNumBands], amount[3 + kNumBands],
                                                    amount[4 + kNumBands] };
    cleanDetectors.process (x, db, n, attacks, sustains);

    if (alone)
        return;

    // crossfading: the design's gains towards the clean ones, in decibels
    for (int l = 0; l < CleanDetector::kLanes; ++l)
        if (target[l] != nullptr)
            for (int i = 0; i < n; ++i)
                target[l][i] += run.cleanWeight[i] * (run.cleanDb[l][i] - target[l][i]);
}

void Engine::detectDesign (const Plan& plan, const float (&amount)[kNumAmounts], int n) noexcept
{
    // Detector inputs are always finite (non-finite samples count as 0 there), so every band
    // takes the fast path. With the key's own path they read what it gives (across its fade,
    // the two inputs crossfaded).
    if (plan.bandPath)
    {
        const float* const x[kNumBands] = { plan.key.path ? key.bandInput (0) : split.detectIn[0],
                                            plan.key.path ? key.bandInput (1) : split.detectIn[1],
                                            plan.key.path ? key.bandInput (2) : split.detectIn[2] };
        float* const db[kNumBands] = { run.gainDb[0], run.gainDb[1], run.gainDb[2] };
        kernels.runThree (bands, x, db, n, plan.bandCoeffs, amount + 2, amount + 2 + kNumBands, gateEnvelopes);
    }

    if (plan.wholePath)
        kernels.runWhole (whole, plan.key.path ? key.magnitude() : run.inMag, plan.wholeDb, n, plan.wholeCoeffs,
                          amount[0], amount[1], gateEnvelopes);
}

void Engine::delayAudio (float* const* out, int numChannels, int n, const Plan& plan) noexcept
{
    // The detectors have read the input as it comes; what the gains shape, and the dry signal,
    // run the lookahead behind them: the input (in place, so that every later pass, bypass
    // included, takes it), the key heard and, in band mode, each band.
    if (! lookahead.running())
        return;

    lookahead.delayInput (out, numChannels, n);
    if (plan.key.path)
        key.delayHeard (n, lookahead.samples(), plan.bandPath, plan.wholePath, bandWeight);
    if (plan.bandPath)
        lookahead.delayBands (split.band, numChannels, n);
}

Engine::Bypass Engine::shapeOutput (float* const* out, int numChannels, int n, const Plan& plan, bool clip,
                                    bool oversampled) noexcept
{
    const bool gliding = plan.fading || wet.moving() || level.moving() || clipWeight.moving() || bypassWeight.moving();

    if (plan.bypassed && ! bypassWeight.moving())
    {
        // fully bypassed, whatever else moves: the input bit for bit; the detectors kept
        // running, and so do the glides
        for (auto* g : { &wet, &level, &bandWeight, &clipWeight })
            g->advance (n);
        scan::peaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, run.peak);
        return Bypass::full;
    }

    if (plan.bandPath)
        for (int b = 0; b < kNumBands; ++b)
            kernels.gainsFromDb (run.gainDb[b], run.gain[b], n);

    if (plan.wholePath)
        kernels.gainsFromDb (plan.wholeDb, plan.wholeGain, n);

    // delta, or a band soloed, or either on its way: the output is built sample by sample
    const bool soloing = listening.soloing (plan.bandPath);
    const bool listeningNow = listening.listening (plan.bandPath);

    if (listeningNow || gliding)
    {
        wet.fill (run.wet, n, 0.0f, 1.0f);
        level.fill (run.level, n, 0.0f, 1.0e6f);
        bandWeight.fill (run.bandWeight, n, 0.0f, 1.0f);
        clipWeight.fill (run.clipWeight, n, 0.0f, 1.0f);
        bypassWeight.fill (run.bypassWeight, n, 0.0f, 1.0f);

        // oversampled, the clip comes after (clipOversampled() reads the weights)
        static constexpr float kNoClip[kRun] {};
        output::Glides glides { run.wet, run.level, run.bandWeight, oversampled ? kNoClip : run.clipWeight,
                                run.bypassWeight };
        const float* const solo[kNumBands] = { listening.solo[0], listening.solo[1], listening.solo[2] };

        if (listeningNow)
        {
            listening.fill (n);
            glides.delta = listening.delta;
            glides.solo = soloing ? solo : nullptr;
        }

        output::shapeGliding (out, numChannels, n, plan.wholePath ? plan.wholeGain : nullptr,
                              plan.bandPath ? &split.band : nullptr, run.gain, glides, run.peak);
        return Bypass::gliding;
    }

    const output::Mix mix { wet.getTarget(), 1.0f - wet.getTarget(), level.getTarget(), clip && ! oversampled };

    if (plan.bandMode)
        kernels.shapeBands (out, numChannels, n, split.band, run.gain, mix, run.peak);
    else
        kernels.shapeWhole (out, numChannels, n, plan.wholeGain, mix, run.peak);
    return Bypass::none;
}

void Engine::clipAfter (float* const* out, int numChannels, int n, const Plan& plan, Bypass bypass, bool clip,
                        bool oversampled) noexcept
{
    // what the clip takes of each sample: the clip's weight, less what the dry input of a bypass,
    // delta and the key heard hold (none of them is clipped)
    auto* take = run.clipTake;
    if (bypass == Bypass::full)
        std::fill (take, take + n, 0.0f);
    else if (bypass == Bypass::gliding)
    {
        const bool listeningNow = listening.listening (plan.bandPath);
        for (int i = 0; i < n; ++i)
            take[i] = run.clipWeight[i] * (1.0f - run.bypassWeight[i])
                    * (listeningNow ? 1.0f - listening.delta[i] : 1.0f);
    }
    else
        std::fill (take, take + n, clip ? 1.0f : 0.0f);

    if (plan.key.listening)
    {
        const auto* heard = key.heardWeights();
        for (int i = 0; i < n; ++i)
            take[i] *= 1.0f - heard[i];
    }

    if (oversampled)
        clipStage.process (out, numChannels, n, take);
    else
    {
        clipStage.record (out, numChannels, n);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                out[c][i] += take[i] * (output::softClip (out[c][i]) - out[c][i]);
    }
    scan::peaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, run.peak);
}

void Engine::endRun (int n) noexcept
{
    split.advance (n);
    key.advance (n);
    gridPhase = (gridPhase + n) % kGlideRun;
}

void Engine::feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept
{
    // the band meters show the mode set; while bypassed, and for the bands that band mode adds,
    // the gains count as 0 dB, which leaves the band meter and the slot's maximum (never below
    // 0) and minimum (never above 0) as they are
    const float* const gainDb[kNumBands] = { plan.bandMode ? run.gainDb[0] : plan.wholeDb, run.gainDb[1], run.gainDb[2] };
    const int gainBands = plan.bypassed ? 0 : (plan.bandMode ? kNumBands : 1);
    feed.feed (n, run.inMag, run.peak, gainDb, gainBands, blockGain, sink);
}
} // namespace pelmdsp
