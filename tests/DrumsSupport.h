#pragma once

// The drum-like audio the snapshot programs play through the product before painting its window,
// so that the display has onsets, tails and silence to show.

#include "plugin/Processor.h"

#include <cmath>

namespace edtest
{
// Kick-and-hat pattern: short decaying bursts every 250 ms, so the display has onsets, tails
// and silence to show.
inline void processDrums (TransientProcessor& p, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (7);
    int n = 0;

    for (int done = 0; done < (int) (seconds * rate); done += block)
    {
        for (int i = 0; i < block; ++i, ++n)
        {
            const auto t = (double) (n % 12000) / rate;
            const auto kick = (n / 12000) % 2 == 0;
            const auto env = std::exp (-t * (kick ? 14.0 : 40.0));
            const auto tone = kick ? std::sin (2.0 * juce::MathConstants<double>::pi
                                               * (55.0 + 90.0 * std::exp (-t * 30.0)) * t)
                                   : (random.nextFloat() * 2.0 - 1.0);
            const auto s = (float) (0.8 * env * tone);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }

        p.processBlock (buffer, midi);
    }
}
} // namespace edtest
