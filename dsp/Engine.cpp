#include "dsp/Engine.h"

#include "dsp/Denormals.h"
#include "dsp/Scan.h"

#include <algorithm>
#include <cassert>

namespace pelmdsp
{
static_assert (RunGrid::kSettleGrid <= kMaxRun, "a run ends at a settling point at the latest");

Engine::Engine() : kernels (Kernels::choose (true))
{
    split.setFollower (&key.network());
    handKernels();
    // ready for the default rate, so that a block before any prepare is safe
    prepare (memo.sampleRate, 0);
}

void Engine::handKernels() noexcept
{
    output.useFilters (kernels);
    ceiling.useKernel (kernels.truePeaks);
    autoGain.useKernel (kernels.kWeighting);
}

void Engine::prepare (double newSampleRate, int)
{
    assert (newSampleRate > 0.0);
    memo.sampleRate = newSampleRate;

    amounts.prepare (newSampleRate);
    split.prepare (newSampleRate);
    lookahead.prepare (newSampleRate);
    key.prepare (newSampleRate, Lookahead::longestFor (newSampleRate));
    listening.prepare (newSampleRate);
    feed.prepare (newSampleRate);
    detectors.prepare (newSampleRate);
    stereo.prepare (newSampleRate);
    output.prepare (newSampleRate);
    autoGain.prepare (newSampleRate);
    ceiling.prepare (newSampleRate);

    reset();
}

void Engine::reset() noexcept
{
    detectors.reset();
    stereo.reset();
    output.reset();
    autoGain.reset();
    ceiling.reset();
    split.reset();
    lookahead.reset();
    key.reset();
    grid.reset();
    memo.channels = 0;

    // and the next block takes its settings as they are
    memo.primed = false;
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
        takeSettings (params, keyPresent);
    const auto plan = planBlock (params, keyIn, keyPresent, numChannels);
    rejoinChannels (numChannels, plan);

    BlockResult result;
    result.keyMissing = params.externalKey && ! keyPresent;
    const int total = numChannels > 0 ? numSamples : 0;

    for (int start = 0; start < total;)
        start += processRun (channels, numChannels, start, total - start, plan, params, keyIn, result, sink);

    if (plan.paths.bypassed)
        for (auto& g : result.bandGainDb)
            g = 0.0f;
    result.autoGainDb = plan.autoGain ? autoGain.gainDb() : 0.0f;

    // a channel whose filter state a non-finite value reached starts again from rest
    if (plan.paths.bandPath)
        split.recover();
    if (plan.key.path)
        key.recover();

    return result;
}

int Engine::processRun (float* const* channels, int numChannels, int start, int available, const Plan& plan,
                        const Params& params, const KeyInput& keyIn, BlockResult& result, SlotSink* sink) noexcept
{
    Run r { { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr }, nullptr, numChannels, start, 0 };
    r.in1 = numChannels > 1 ? r.out[1] : r.out[0];
    r.n = beginRun (std::min (available, grid.longestRun()), plan);
    const auto amount = amounts.next (plan.amountsMoving, grid.toGlideStep(), r.n);
    const bool settle = grid.watch (channels, numChannels, keyIn.channels, plan.keyChannels, start, r.n);

    detectors.readInput (r.out[0], r.in1, r.n);
    const bool pairReads = plan.stereo.pair && ! plan.key.path;
    if (pairReads && plan.paths.wholePath)
        stereo.readInput (plan.stereo, r.out[0], r.in1, r.n);
    if (plan.autoGain)
        autoGain.readInput (r.out[0], r.in1, numChannels, r.n);
    if (plan.paths.bandPath)
        split.take (r.out[0], r.in1, numChannels, r.n, plan.key.path);
    if (plan.key.path)
        readKey (r, plan, keyIn);
    if (pairReads && plan.paths.bandPath)
        stereo.readBands (plan.stereo, split.band, r.n);
    detect (plan, amount, r.n);
    delayAudio (r, plan);
    shapeAndClip (r, plan, params);
    endRun (r.n, settle);
    feedDisplay (r.n, plan, result.bandGainDb, sink);

    result.peak = scan::runningMax (output.peaks(), r.n, result.peak);
    return r.n;
}

//==============================================================================
// Settings

bool Engine::settingsSettled (const Params& params, bool keyPresent) const noexcept
{
    // the key's filters and source decide whether its path runs as they move, so they must have
    // been at rest when the settings were taken; a new delay is swapped in by beginRun()
    return memo.skipRepeats && memo.primed && params == memo.taken && keyPresent == memo.keyPresent && memo.atRest
        && lookahead.settled();
}

void Engine::takeSettings (const Params& params, bool keyPresent) noexcept
{
    // after prepare or reset: the settings as they are, no fade from the old ones
    const bool glide = memo.primed;
    const bool shapingChanged = glide && ! params.shapesAs (memo.taken);
    memo.taken = params;
    memo.keyPresent = keyPresent;

    split.setTargets (params.xLow, params.xHigh);
    const bool bandsWereRunning = output.bandPathRunning();
    if (params.bands != output.bandModeTarget())
        switchBandMode (params.bands);
    if (params.bands && ! bandsWereRunning)
    {
        // the split, the key's split beside it and the bands' delay lines all start from rest
        split.start();
        key.network().reset();
        lookahead.clearBands();
    }

    detectors.take (params.clean, glide);
    stereo.take (params.stereo, params.clean, glide);
    output.take (params, glide);
    glide ? split.moveToTargets() : split.jumpToTargets (params.bands);
    amounts.take (params, glide);
    listening.take (params.delta, params.solo, glide);
    key.take (params, keyPresent, glide);
    // Auto Gain and the ceiling act on what the shaping gives, not on the input a bypass gives,
    // delta or the key heard; a ceiling that comes on starts from rest, and its lookahead is a
    // change of latency
    const bool heard = ! params.bypass && ! params.delta && ! params.keyListen;
    autoGain.take (params.autoGain, heard, params.outDb, shapingChanged, glide);
    if (params.ceiling && ! lookahead.ceilingRunning() && ! lookahead.ceilingWanted())
        ceiling.reset();
    ceiling.take (params.ceilingDb, heard, glide);
    lookahead.take (params.lookaheadMs, params.oversampling, glide, ceilingSamples (memo.sampleRate, params.ceiling));
    output.followOversampling (lookahead.oversampling());

    memo.primed = true;
    memo.atRest = key.atRest();
}

void Engine::switchBandMode (bool toBands) noexcept
{
    // A path still fading out keeps its detectors; one that was idle takes over from the other.
    if (! output.bandFading())
    {
        detectors.switchPaths (toBands);
        stereo.switchPaths (toBands);
    }
}

Engine::Plan Engine::planBlock (const Params& params, const KeyInput& keyIn, bool keyPresent, int numChannels) noexcept
{
    Plan plan;
    plan.paths = output.paths (params.bands, params.bypass);
    plan.detect = detectors.plan (params.speed, params.clean);
    plan.stereo = stereo.plan (numChannels, params.speed, params.clean, detectors);
    plan.amountsMoving = amounts.moving();
    plan.autoGain = autoGain.running();
    plan.key = key.flags();
    // the key input counts towards silence where the detectors read it
    plan.keyChannels = plan.key.path && plan.key.external && keyPresent ? keyIn.numChannels : 0;
    return plan;
}

void Engine::rejoinChannels (int numChannels, const Plan& plan) noexcept
{
    // A second channel that comes back after a stretch of mono (a host changing its layout
    // without preparing again) would resume its filters where they stopped, against a signal
    // that has moved on: it starts from rest instead, its input fading in. Without the band path
    // there is nothing to resume: the filters start from rest when it comes in. The lookahead's
    // lines and the clip's did not record it either.
    if (numChannels == 2 && memo.channels == 1)
    {
        lookahead.clearChannel (1);
        output.clearChannel (1);
        autoGain.clearChannel (1);
        ceiling.clearChannel (1);

        if (plan.paths.bandPath)
            split.restartChannels (2);
    }

    if (numChannels > 0)
        memo.channels = numChannels;
}

//==============================================================================
// Runs: the grid on which glides move, then band split, key, detectors, lookahead, output and
// display feed

int Engine::beginRun (int available, const Plan& plan) noexcept
{
    // a change of lookahead or oversampling faded out: the new delay, and back in
    auto n = lookahead.beginRun (available);
    output.followOversampling (lookahead.oversampling());

    // a crossover or the key's filters on their way: new cutoffs at every step of the grid
    if (plan.paths.bandPath && split.gliding())
    {
        split.glide (grid.glideStep());
        n = std::min (n, grid.toGlideStep());
    }
    if (plan.key.path && key.gliding())
    {
        key.glide (grid.glideStep());
        n = std::min (n, grid.toGlideStep());
    }
    // amounts on their way: the value reached by the end of each step
    if (plan.amountsMoving)
        n = std::min (n, grid.toGlideStep());

    return n;
}

void Engine::readKey (const Run& r, const Plan& plan, const KeyInput& keyIn) noexcept
{
    KeyPath::Run k { { r.out[0], r.in1 }, detectors.inputMagnitude(), {},      r.n,
                     plan.paths.bandPath, plan.paths.wholePath,       plan.key };
    if (plan.key.external)
        for (int c = 0; c < 2; ++c)
            k.keyInput[c] = keyIn.channels[std::min (c, keyIn.numChannels - 1)] + r.start;
    key.read (k, split, kernels.splitTwo);
}

void Engine::detect (const Plan& plan, const Amounts::Run& amount, int n) noexcept
{
    // With the key's own path the detectors read what it gives (across its fade, the two inputs
    // crossfaded).
    const bool keyed = plan.key.path;
    Detectors::Inputs in;
    if (plan.paths.wholePath)
        in.whole = keyed ? key.magnitude() : detectors.inputMagnitude();
    if (plan.paths.bandPath)
        for (int b = 0; b < kNumBands; ++b)
            in.band[b] = keyed ? key.bandInput (b) : split.detectIn[b];
    if (plan.stereo.shared)
        detectors.process (kernels, plan.detect, in, detectors.wholeDb (plan.paths.bandPath), amount, n);

    // each channel's own detectors, or the mid's and the side's; a key is one trigger, which both
    // read as the shared detectors do
    if (plan.stereo.pair)
        stereo.detect (kernels, plan.stereo, keyed ? &in : nullptr, plan.paths.wholePath, plan.paths.bandPath, amount,
                       detectors, n);
    else
        stereo.advance (n);
}

void Engine::delayAudio (const Run& r, const Plan& plan) noexcept
{
    // The detectors have read the input as it comes; what the gains shape, and the dry signal,
    // run the lookahead behind them: the input (in place, so that every later pass, bypass
    // included, takes it), the key heard and, in band mode, each band.
    if (! lookahead.running())
        return;

    lookahead.delayInput (r.out, r.numChannels, r.n);
    if (plan.key.path)
        key.delayHeard (r.n, lookahead.samples(), plan.paths.bandPath, plan.paths.wholePath, output.bandWeights());
    if (plan.paths.bandPath)
        lookahead.delayBands (split.band, r.numChannels, r.n);
}

void Engine::shapeAndClip (const Run& r, const Plan& plan, const Params& params) noexcept
{
    const auto& paths = plan.paths;
    if (plan.key.listening)
        key.heard (r.out, r.numChannels, r.n, plan.key, lookahead.running(), paths.bandPath, paths.wholePath,
                   split.band, output.bandWeights());

    // on the way out to oversampling, the clip already comes after the output stage, at the
    // rate, so that the oversampler's history is of what it will clip
    const bool oversampled = lookahead.oversampling() > 0;
    const bool clipLater = oversampled || lookahead.oversamplingWanted() > 0;
    Output::Gains gains;
    auto& first = plan.stereo.pair ? stereo.channel (0) : detectors;
    gains.wholeDb = first.wholeDb (paths.bandPath);
    for (int b = 0; b < kNumBands; ++b)
        gains.bandDb[b] = first.bandDb (b);
    gains.band = paths.bandPath ? &split.band : nullptr;
    if (plan.stereo.pair)
    {
        auto& second = stereo.channel (1);
        gains.wholeDb1 = second.wholeDb (paths.bandPath);
        for (int b = 0; b < kNumBands; ++b)
            gains.bandDb1[b] = second.bandDb (b);
        gains.midSide = plan.stereo.midSide;
    }
    const auto bypass = output.shape (kernels, r.out, r.numChannels, r.n, paths, gains, listening, params.clip,
                                      clipLater);

    if (plan.key.listening)
        key.mixHeard (r.out, r.numChannels, r.n, bypass == Output::Bypass::full,
                      bypass == Output::Bypass::gliding ? output.bypassWeights() : nullptr, output.peaks());
    if (clipLater)
        output.clipAfter (r.out, r.numChannels, r.n, bypass, params.clip,
                          listening.listening (paths.bandPath) ? listening.delta : nullptr,
                          plan.key.listening ? key.heardWeights() : nullptr, oversampled);
    else
        output.record (r.out, r.numChannels, r.n);

    // Auto Gain after the clip, then the ceiling last (listening only on its way in)
    if (plan.autoGain)
        autoGain.process (r.out, r.numChannels, r.n, lookahead.ceilingRunning() ? nullptr : output.peaks());
    if (lookahead.ceilingRunning() || lookahead.ceilingWanted())
        ceiling.process (r.out, r.numChannels, r.n, lookahead.ceilingRunning(), output.peaks());
    lookahead.fade (r.out, r.numChannels, r.n, output.peaks());
}

void Engine::endRun (int n, bool settle) noexcept
{
    split.advance (n);
    key.advance (n);
    grid.advance (n);
    if (settle)
    {
        split.snapToZero();
        key.snapToZero();
    }
}

void Engine::feedDisplay (int n, const Plan& plan, float* blockGain, SlotSink* sink) noexcept
{
    // the band meters show the mode set; while bypassed, and for the bands that band mode adds,
    // the gains count as 0 dB, which leaves the band meter and the slot's maximum (never below
    // 0) and minimum (never above 0) as they are
    const auto& paths = plan.paths;
    auto& d = plan.stereo.pair ? stereo.channel (0) : detectors;
    const float* const gainDb[kNumBands] = { paths.bandMode ? d.bandDb (0) : d.wholeDb (paths.bandPath), d.bandDb (1),
                                             d.bandDb (2) };
    const int gainBands = paths.bypassed ? 0 : (paths.bandMode ? kNumBands : 1);
    // the second channel's, or the side's, where the channels have gains of their own
    const float* second[kNumBands] {};
    if (plan.stereo.pair)
    {
        auto& s = stereo.channel (1);
        second[0] = paths.bandMode ? s.bandDb (0) : s.wholeDb (paths.bandPath);
        second[1] = s.bandDb (1);
        second[2] = s.bandDb (2);
    }
    feed.feed (n, detectors.inputMagnitude(), output.peaks(), gainDb, gainBands, blockGain, sink,
               plan.stereo.pair ? second : nullptr, plan.stereo.midSide ? 2 : 1);
}
} // namespace pelmdsp
