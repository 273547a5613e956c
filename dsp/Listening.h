#pragma once

#include "dsp/Crossover.h"
#include "dsp/Glide.h"

// What is listened to: delta (the output becomes what the shaping adds or removes) and the solo
// of one band, each crossfaded when switched. It owns their weights and writes the run's.
namespace pelmdsp
{
class Listening
{
public:
    static constexpr double kFadeSeconds = 0.02;

    void prepare (double sampleRate) noexcept { fadeLength = glideLength (kFadeSeconds, sampleRate); }

    // delta on or off; solo 0 for every band, b + 1 for band b alone. Not primed: at once.
    void take (bool deltaOn, int soloBand, bool primed) noexcept
    {
        for (int b = 0; b < kNumBands; ++b)
        {
            const auto target = onOff (soloBand == 0 || soloBand == b + 1);
            primed ? soloWeight[b].moveTo (target, fadeLength) : soloWeight[b].jump (target);
        }

        primed ? deltaWeight.moveTo (onOff (deltaOn), fadeLength) : deltaWeight.jump (onOff (deltaOn));
    }

    // Whether a band is soloed or on its way (band path only), and whether the output is built
    // for listening: soloing, or delta on or on its way.
    bool soloing (bool bandPath) const noexcept
    {
        bool any = false;
        for (const auto& w : soloWeight)
            any = any || w.moving() || ! exactlyEqual (w.getTarget(), 1.0f);
        return any && bandPath;
    }

    bool listening (bool bandPath) const noexcept
    {
        return soloing (bandPath) || deltaWeight.moving() || deltaWeight.getTarget() > 0.0f;
    }

    // The run's weights.
    void fill (int n) noexcept
    {
        deltaWeight.fill (delta, n, 0.0f, 1.0f);
        for (int b = 0; b < kNumBands; ++b)
            soloWeight[b].fill (solo[b], n, 0.0f, 1.0f);
    }

    alignas (16) float delta[kMaxRun] {};
    alignas (16) float solo[kNumBands][kMaxRun] {};

private:
    int fadeLength = 1;
    Glide deltaWeight, soloWeight[kNumBands];
};
} // namespace pelmdsp
