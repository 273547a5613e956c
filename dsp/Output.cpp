/*
 * Turns gains in dB into the shaped output, in place, one run of at most kMaxRun samples at a
 * time. take() sets where the mix, level, band, clip and bypass glides are heading, and paths()
 * says which signal paths are needed. shape() then converts the gains and either builds the run
 * sample by sample, while something glides or is listened to, or hands it to the faster kernels
 * with fixed settings. clipAfter() follows shape() on the same run, because it reads the clip and
 * bypass weights left there. Both leave the output's peaks in peak.
 */
#include "dsp/Output.h"

#include "dsp/Exact.h"
#include "dsp/FastMath.h"
#include "dsp/MidSideStage.h"
#include "dsp/Scan.h"

#include <algorithm>
#include <cmath>

namespace pelmdsp
{
void Output::prepare (double sampleRate)
{
    lengths = { glideLength (kLevelSeconds, sampleRate), glideLength (kBandFadeSeconds, sampleRate),
                glideLength (kClipSeconds, sampleRate), glideLength (kBypassSeconds, sampleRate) };
    clip.prepare();
}

void Output::take (const Params& p, bool glide) noexcept
{
    const auto m = p.mix / 100.0f;
    // At -100 dB and below the gain is exactly 0 rather than a tiny number; -20 dB gives 0.1. The
    // memo spares the power while outDb holds still.
    const auto outGain = gainOf (p.outDb, [] (float db) { return db > -100.0f ? std::pow (10.0f, db / 20.0f) : 0.0f; });

    if (! glide)
    {
        wet.jump (m);
        level.jump (outGain);
        bandWeight.jump (onOff (p.bands));
        clipWeight.jump (onOff (p.clip));
        bypassWeight.jump (onOff (p.bypass));
        return;
    }

    wet.moveTo (m, lengths.level);
    level.moveTo (outGain, lengths.level);
    bandWeight.moveTo (onOff (p.bands), lengths.bandFade);
    clipWeight.moveTo (onOff (p.clip), lengths.clip);
    bypassWeight.moveTo (onOff (p.bypass), lengths.bypass);
}

// At rest one path runs: the bands in band mode, the whole signal otherwise. While the band weight
// moves both run, whichever way it is heading, since the crossfade needs each side.
Output::Paths Output::paths (bool bandMode, bool bypassed) const noexcept
{
    Paths p;
    p.bandMode = bandMode;
    p.bypassed = bypassed;
    p.fading = bandWeight.moving();
    p.bandPath = bandMode || p.fading;
    p.wholePath = ! bandMode || p.fading;
    return p;
}

bool Output::gliding (const Paths& paths) const noexcept
{
    return paths.fading || wet.moving() || level.moving() || clipWeight.moving() || bypassWeight.moving();
}

// Leaves out untouched and only measures it. bypassWeight is missing from the list because this
// runs only once that glide is at rest; the others advance by n so that they keep time while
// unheard.
void Output::bypassFully (float* const* out, int numChannels, int n) noexcept
{
    // the input bit for bit; the detectors kept running, and so do the glides
    for (auto* g : { &wet, &level, &bandWeight, &clipWeight })
        g->advance (n);
    // With one channel out[0] is passed twice, so out[1] is not read.
    scan::peaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, peak);
}

Output::Bypass Output::shape (const Kernels& kernels, float* const* out, int numChannels, int n, const Paths& paths,
                              const Gains& gains, Listening& listening, bool clipOn, bool clipLater) noexcept
{
    const bool glides = gliding (paths);

    // While the bypass weight still moves, the run goes on to the per-sample stage, which
    // crossfades with the input.
    if (paths.bypassed && ! bypassWeight.moving())
    {
        bypassFully (out, numChannels, n);
        return Bypass::full;
    }

    // the whole signal's gains share band 0's buffers unless both paths run
    auto* wholeGain = paths.bandPath ? ownWholeGain : gain[0];
    // With the band path running, gain[0] holds the low band's gains, which is why the whole
    // signal's then go to ownWholeGain instead of overwriting them.
    if (paths.bandPath)
        for (int b = 0; b < kNumBands; ++b)
            kernels.gainsFromDb (gains.bandDb[b], gain[b], n);

    if (paths.wholePath)
        kernels.gainsFromDb (gains.wholeDb, wholeGain, n);

    // the second channel's, or the side's, where the channels do not share one
    const bool paired = gains.paired() && numChannels == 2;
    auto* wholeGain1 = paths.bandPath ? ownWholeGain1 : gain1[0];
    if (paired)
    {
        if (paths.bandPath)
            for (int b = 0; b < kNumBands; ++b)
                kernels.gainsFromDb (gains.bandDb1[b], gain1[b], n);
        if (paths.wholePath)
            kernels.gainsFromDb (gains.wholeDb1, wholeGain1, n);
    }
    // A null entry tells the per-sample stage to skip the whole signal's path. For unpaired
    // channels the second buffer was not filled in this run, and only the paired branches read it.
    const float* const wholeGains[2] = { paths.wholePath ? wholeGain : nullptr, paths.wholePath ? wholeGain1 : nullptr };

    // delta, or a band soloed, or either on its way: the output is built sample by sample
    const bool soloing = listening.soloing (paths.bandPath);
    const bool listeningNow = listening.listening (paths.bandPath);

    const bool midSide = paired && gains.midSide;
    if (listeningNow || glides)
    {
        // All five are filled even if just one moves, since the stage reads each of them at every
        // sample.
        wet.fill (wetRun, n, 0.0f, 1.0f);
        level.fill (levelRun, n, 0.0f, 1.0e6f);
        bandWeight.fill (bandRun, n, 0.0f, 1.0f);
        clipWeight.fill (clipRun, n, 0.0f, 1.0f);
        bypassWeight.fill (bypassRun, n, 0.0f, 1.0f);

        // clipped later, the clip has no part here (clipAfter() reads the weights)
        static constexpr float kNoClip[kMaxRun] {};
        output::Glides g { wetRun, levelRun, bandRun, clipLater ? kNoClip : clipRun, bypassRun };
        // Declared outside the block below because g keeps a pointer to this array until the stage
        // has run.
        const float* const solo[kNumBands] = { listening.solo[0], listening.solo[1], listening.solo[2] };

        if (listeningNow)
        {
            listening.fill (n);
            // A non-null delta is what selects the listening version of the stage, so it is set
            // for a solo alone too.
            g.delta = listening.delta;
            g.solo = soloing ? solo : nullptr;
        }

        if (midSide)
        {
            const float* partner[2] {};
            holdPartners (out, n, partner);
            output::shapeMidSide (out, n, partner, wholeGains, paths.bandPath ? gains.band : nullptr, gain, gain1, g,
                                  peak);
        }
        else if (paired)
            shapeApart (kernels, out, n, paths, gains, wholeGains, &g, {});
        else
            output::shapeGliding (out, numChannels, n, paths.wholePath ? wholeGain : nullptr,
                                  paths.bandPath ? gains.band : nullptr, gain, g, peak);
        return Bypass::gliding;
    }

    // Nothing moves here, so the targets are the current values: a wet share of 0.25 gives a dry
    // one of 0.75.
    const output::Mix mix { wet.getTarget(), 1.0f - wet.getTarget(), level.getTarget(), clipOn && ! clipLater };
    if (midSide)
    {
        // The bands need no partners: their matrix takes 0 for a sample of the other channel that
        // is not finite.
        if (paths.bandMode)
            kernels.shapeMidSideBands (out, n, *gains.band, gain, gain1, mix, peak);
        else
        {
            const float* partner[2] {};
            holdPartners (out, n, partner);
            kernels.shapeMidSideWhole (out, n, partner, wholeGains[0], wholeGains[1], mix, peak);
        }
        return Bypass::none;
    }
    if (paired)
    {
        shapeApart (kernels, out, n, paths, gains, wholeGains, nullptr, mix);
        return Bypass::none;
    }

    if (paths.bandMode)
        kernels.shapeBands (out, numChannels, n, *gains.band, gain, mix, peak);
    else
        kernels.shapeWhole (out, numChannels, n, wholeGain, mix, peak);
    return Bypass::none;
}

// partner is indexed by the channel that takes, partnerRun and held by the channel taken from. A
// partner may point straight into out, so the stage has to read both channels of a sample before
// it stores either.
void Output::holdPartners (float* const* out, int n, const float* (&partner)[2]) noexcept
{
    // what channel 1 - c takes of channel c: the channel itself, unless a sample is not finite
    for (int c = 0; c < 2; ++c)
    {
        const auto* x = out[c];
        auto& to = partner[1 - c];
        if (shaper::allFinite (x, n))
        {
            to = x;
            // Kept for the next run, which may open with a bad sample; an empty run has no last
            // sample and leaves held as it was.
            if (n > 0)
                held[c] = x[n - 1];
            continue;
        }
        auto last = held[c];
        for (int i = 0; i < n; ++i)
        {
            // The difference is 0 for a finite sample and NaN for an infinity or a NaN. So 0.2,
            // NaN, 0.4 is taken as 0.2, 0.2, 0.4.
            if (x[i] - x[i] == 0.0f)
                last = x[i];
            partnerRun[c][i] = last;
        }
        held[c] = last;
        to = partnerRun[c];
    }
}

void Output::shapeApart (const Kernels& kernels, float* const* out, int n, const Paths& paths, const Gains& gains,
                         const float* const (&wholeGains)[2], const output::Glides* g, const output::Mix& mix) noexcept
{
    // Unlinked: each channel through the stage on its own, as it would be alone; the second's
    // bands where the one-channel stage reads the first's.
    const float (*band1)[kNumBands][2][kMaxRun] = nullptr;
    if (paths.bandPath)
    {
        // A one-channel call reads index 0 of each band, so the second channel's samples are
        // copied there.
        for (int b = 0; b < kNumBands; ++b)
            std::copy (gains.band[0][b][1], gains.band[0][b][1] + n, bands1[b][0]);
        band1 = &bands1;
    }

    if (g != nullptr)
    {
        output::shapeGliding (out, 1, n, wholeGains[0], paths.bandPath ? gains.band : nullptr, gain, *g, peak);
        // out + 1 presents the second channel as the only one. Its peaks go to peak1, as the stage
        // would overwrite the first channel's in peak; the loop at the end keeps the larger.
        output::shapeGliding (out + 1, 1, n, wholeGains[1], band1, gain1, *g, peak1);
    }
    else if (paths.bandMode)
    {
        kernels.shapeBands (out, 1, n, *gains.band, gain, mix, peak);
        kernels.shapeBands (out + 1, 1, n, *band1, gain1, mix, peak1);
    }
    else
    {
        kernels.shapeWhole (out, 1, n, wholeGains[0], mix, peak);
        kernels.shapeWhole (out + 1, 1, n, wholeGains[1], mix, peak1);
    }

    for (int i = 0; i < n; ++i)
        peak[i] = std::max (peak[i], peak1[i]);
}

void Output::clipAfter (float* const* out, int numChannels, int n, Bypass bypass, bool clipOn, const float* delta,
                        const float* heard, bool oversampled) noexcept
{
    auto* take = clipTake;
    // Bypass::gliding means shape() filled the weight runs, even if bypass itself is at rest. A
    // clip weight of 1, a bypass weight of 0.25 and a delta weight of 0.5 leave 0.75 * 0.5 = 0.375
    // to clip.
    if (bypass == Bypass::full)
        std::fill (take, take + n, 0.0f);
    else if (bypass == Bypass::gliding)
        for (int i = 0; i < n; ++i)
            take[i] = clipRun[i] * (1.0f - bypassRun[i]) * (delta != nullptr ? 1.0f - delta[i] : 1.0f);
    else
        std::fill (take, take + n, clipOn ? 1.0f : 0.0f);

    if (heard != nullptr)
        for (int i = 0; i < n; ++i)
            take[i] *= 1.0f - heard[i];

    if (oversampled)
        clip.process (out, numChannels, n, take);
    else
    {
        // Recorded before the loop below writes to out, so the clip's lines get the signal
        // unclipped.
        clip.record (out, numChannels, n);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                out[c][i] = towards (out[c][i], output::softClip (out[c][i]), take[i]);
    }
    // The clip has changed the output since shape() measured it, so the peaks are taken again.
    scan::peaks (out[0], numChannels > 1 ? out[1] : out[0], numChannels, n, peak);
}
} // namespace pelmdsp
