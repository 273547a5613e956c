#include "dsp/Stereo.h"

#include <algorithm>

namespace pelmdsp
{
namespace
{
// a sample, or 0 where it is not finite: what one channel may take of the other
inline float finiteOrZero (float x) noexcept
{
    return x - x == 0.0f ? x : 0.0f;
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
    sharedRan = true;
}

void Stereo::take (int mode, bool clean, bool glide) noexcept
{
    for (auto& d : pair)
        d.take (clean, glide);

    target = std::clamp (mode, (int) linked, (int) midSide);
    if (! glide)
    {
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
    if (target != linked && target != current && ! weight.moving() && weight.getTarget() <= 0.0f)
    {
        // the pair comes in again, for the other mode
        current = target;
        pairRan = false;
        aim();
    }

    Flags f;
    const bool on = weight.moving() || weight.getTarget() > 0.0f;
    f.pair = numChannels == 2 && on;
    f.shared = ! f.pair || weight.moving() || weight.getTarget() < 1.0f;
    f.fading = f.pair && weight.moving();
    f.midSide = current == midSide;

    // detectors that sat out the last block take over from those that ran: they heard the same
    // signal, or more of it
    if (f.pair && ! pairRan)
        for (auto& d : pair)
            d.takeOverFrom (shared);
    if (f.shared && ! sharedRan)
        shared.takeOverFrom (pair[0].loudest() >= pair[1].loudest() ? pair[0] : pair[1]);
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

    for (int i = 0; i < n; ++i)
    {
        const auto l = finiteOrZero (in0[i]), r = finiteOrZero (in1[i]);
        mid[i] = 0.5f * (l + r);
        side[i] = 0.5f * (l - r);
    }
    pair[0].readInput (mid, mid, n);
    pair[1].readInput (side, side, n);
}

void Stereo::readBands (const Flags& flags, const float (&band)[kNumBands][2][kMaxRun], int n) noexcept
{
    for (int b = 0; b < kNumBands; ++b)
    {
        const auto* l = band[b][0];
        const auto* r = band[b][1];
        if (flags.midSide)
            for (int i = 0; i < n; ++i)
            {
                const auto fl = finiteOrZero (l[i]), fr = finiteOrZero (r[i]);
                bandIn[0][b][i] = std::abs (0.5f * (fl + fr));
                bandIn[1][b][i] = std::abs (0.5f * (fl - fr));
            }
        else
            for (int i = 0; i < n; ++i)
            {
                bandIn[0][b][i] = simd::finiteAbs (l[i]);
                bandIn[1][b][i] = simd::finiteAbs (r[i]);
            }
    }
}

void Stereo::detect (const Kernels& kernels, const Flags& flags, const Detectors::Inputs* key, bool wholePath,
                     bool bandPath, const Amounts::Run& amount, Detectors& shared, int n) noexcept
{
    for (int c = 0; c < 2; ++c)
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
        const auto a = c == 1 && flags.midSide ? amount.scaled (amount.side) : amount;
        pair[c].process (kernels, flags.detect[c], in, pair[c].wholeDb (bandPath), a, n);
    }

    if (! flags.fading)
    {
        weight.advance (n);
        return;
    }

    // the modes crossfade: the shared detection's gains towards each channel's own
    weight.fill (weights, n, 0.0f, 1.0f);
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
