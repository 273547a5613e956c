/*
 * Decides block by block whether the shared detectors, the pair or both run, and blends their
 * gains while a mode change is under way. take() records the wanted mode, plan() turns it into the
 * block's Flags, readInput() or readBands() prepares the pair's signals by those flags, and
 * detect() computes the gains. The weight links them: 0 means the shared detection alone, 1 the
 * pair alone. target is the mode asked for and current the paired mode the pair is reading, so the
 * two differ while a change waits.
 */
#include "dsp/Stereo.h"

#include "dsp/MidSideStage.h"

#include <algorithm>

namespace pelmdsp
{
namespace
{
// the mid and the side of two channels, a sample that is not finite counting as 0
void toMidSide (const float* l, const float* r, float* mid, float* side, int n) noexcept
{
    using output::detail::finiteOrZero;
    int i = 0;
    // Whole groups of four go first and the scalar loop finishes the rest, so nothing is written
    // past n. With l = 1 and r = 0.5, mid is 0.75 and side 0.25.
    for (; i + 4 <= n; i += 4)
    {
        const auto fl = finiteOrZero (simd::load (l + i)), fr = finiteOrZero (simd::load (r + i));
        simd::store (mid + i, simd::set1 (0.5f) * (fl + fr));
        simd::store (side + i, simd::set1 (0.5f) * (fl - fr));
    }
    for (; i < n; ++i)
    {
        const auto fl = finiteOrZero (l[i]), fr = finiteOrZero (r[i]);
        mid[i] = 0.5f * (fl + fr);
        side[i] = 0.5f * (fl - fr);
    }
}
} // namespace

void Stereo::prepare (double sampleRate) noexcept
{
    fadeLength = glideLength (kFadeSeconds, sampleRate);
    for (auto& d : pair)
        d.prepare (sampleRate);
    reset();
}

void Stereo::reset() noexcept
{
    for (auto& d : pair)
        d.reset();
    pairRan = false;
    // Marking the shared detectors as the ones that ran makes the pair take over from them when it
    // first comes in.
    sharedRan = true;
}

void Stereo::take (int mode, bool clean, bool glide) noexcept
{
    for (auto& d : pair)
        d.take (clean, glide);

    // A mode outside the enum is brought to the nearest valid one.
    target = std::clamp (mode, (int) linked, (int) midSide);
    if (! glide)
    {
        // current holds only paired modes. When linked is asked for it keeps the last one, which
        // the pair goes on reading while it fades out.
        if (target != linked)
            current = target;
        weight.jump (onOff (target != linked));
        return;
    }
    aim();
}

void Stereo::aim() noexcept
{
    // from one paired mode to the other through the shared detection (plan() goes on from there)
    weight.moveTo (onOff (target != linked && target == current), fadeLength);
}

void Stereo::switchPaths (bool toBands) noexcept
{
    for (auto& d : pair)
        d.switchPaths (toBands);
}

Stereo::Flags Stereo::plan (int numChannels, float speed, bool clean, Detectors& shared) noexcept
{
    // True once the fade to the shared detection has finished. From unlinked to midSide, take()
    // leaves current at 1 and sends the weight to 0; on arrival this sets current to 2 and aim()
    // raises the weight again.
    if (target != linked && target != current && ! weight.moving() && weight.getTarget() <= 0.0f)
    {
        // the pair comes in again, for the other mode
        current = target;
        // The pair's state belongs to the other mode's signals, so this forces a take-over from
        // the shared detectors below.
        pairRan = false;
        aim();
    }

    Flags f;
    const bool on = weight.moving() || weight.getTarget() > 0.0f;
    f.pair = numChannels == 2 && on;
    // The shared detectors also run whenever the pair does not, so a block that is not two-channel
    // is covered in a paired mode too.
    f.shared = ! f.pair || weight.moving() || weight.getTarget() < 1.0f;
    f.fading = f.pair && weight.moving();
    f.midSide = current == midSide;

    // detectors that sat out the last block take over from those that ran: they heard the same
    // signal, or more of it
    if (f.pair && ! pairRan)
        for (auto& d : pair)
            d.takeOverFrom (shared);
    // Only one of the pair can hand its state over, so the louder is chosen, and channel 0 on a
    // tie.
    if (f.shared && ! sharedRan)
        shared.takeOverFrom (pair[0].loudest() >= pair[1].loudest() ? pair[0] : pair[1]);
    // Updated after the take-overs, which need to know what ran in the previous block.
    pairRan = f.pair;
    sharedRan = f.shared;

    if (f.pair)
        for (int c = 0; c < 2; ++c)
            f.detect[c] = pair[c].plan (speed, clean);
    return f;
}

void Stereo::readInput (const Flags& flags, const float* in0, const float* in1, int n) noexcept
{
    if (! flags.midSide)
    {
        pair[0].readInput (in0, in0, n);
        pair[1].readInput (in1, in1, n);
        return;
    }

    // mid and side hold kMaxRun samples, so n must not exceed that.
    toMidSide (in0, in1, mid, side, n);
    pair[0].readInput (mid, mid, n);
    pair[1].readInput (side, side, n);
}

void Stereo::readBands (const Flags& flags, const float (&band)[kNumBands][2][kMaxRun], int n) noexcept
{
    using output::detail::finiteOrZero;
    // runs are whole groups of four but the last, which the band arrays' length covers
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto* l = band[b][0];
        const auto* r = band[b][1];
        for (int i = 0; i < n; i += 4)
        {
            const auto x0 = simd::load (l + i), x1 = simd::load (r + i);
            if (flags.midSide)
            {
                // Bad samples become 0 before the sum, or they would spoil both results: with l a
                // NaN and r = 0.8, mid and side both have magnitude 0.4.
                const auto fl = finiteOrZero (x0), fr = finiteOrZero (x1);
                simd::store (bandIn[0][b] + i, simd::abs (simd::set1 (0.5f) * (fl + fr)));
                simd::store (bandIn[1][b] + i, simd::abs (simd::set1 (0.5f) * (fl - fr)));
            }
            else
            {
                simd::store (bandIn[0][b] + i, simd::finiteAbs (x0));
                simd::store (bandIn[1][b] + i, simd::finiteAbs (x1));
            }
        }
    }
}

void Stereo::detect (const Kernels& kernels, const Flags& flags, const Detectors::Inputs* key, bool wholePath,
                     bool bandPath, const Amounts::Run& amount, Detectors& shared, int n) noexcept
{
    const auto sideAmount = flags.midSide ? amount.scaled (amount.side) : amount;
    // bands off and the design's detectors alone: both channels' in one pass
    const bool beside = ! bandPath && Detectors::besideAllowed (flags.detect[0])
                     && Detectors::besideAllowed (flags.detect[1]);
    if (beside)
        pair[0].processBeside (pair[1], kernels, key != nullptr ? key->whole : pair[0].inputMagnitude(),
                               key != nullptr ? key->whole : pair[1].inputMagnitude(), amount, sideAmount, n);

    // Skipped entirely when processBeside() has already handled both channels.
    for (int c = 0; c < 2 && ! beside; ++c)
    {
        Detectors::Inputs in;
        if (key != nullptr)
            in = *key;
        else
        {
            if (wholePath)
                in.whole = pair[c].inputMagnitude();
            if (bandPath)
                for (int b = 0; b < kNumBands; ++b)
                    in.band[b] = bandIn[c][b];
        }
        // Channel 1 is the side only in midSide; otherwise sideAmount equals amount and both
        // channels are treated alike.
        pair[c].process (kernels, flags.detect[c], in, pair[c].wholeDb (bandPath), c == 1 ? sideAmount : amount, n);
    }

    if (! flags.fading)
    {
        weight.advance (n);
        return;
    }

    // the modes crossfade: the shared detection's gains towards each channel's own
    weight.fill (weights, n, 0.0f, 1.0f);
    // Overwrites the pair's gains in place. The shared gains are only read here, so in a fading
    // block the shared detectors must have run before detect() is called.
    const auto fade = [this, n] (const float* from, float* to) {
        for (int i = 0; i < n; ++i)
            to[i] = towards (from[i], to[i], weights[i]);
    };
    for (auto& d : pair)
    {
        if (wholePath)
            fade (shared.wholeDb (bandPath), d.wholeDb (bandPath));
        if (bandPath)
            for (int b = 0; b < kNumBands; ++b)
                fade (shared.bandDb (b), d.bandDb (b));
    }
}
} // namespace pelmdsp
