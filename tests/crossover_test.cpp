/*
 * Feeds one generated signal to a pair of filters, the project's and JUCE's, and stops at the
 * first output that differs.
 */
#include <gtest/gtest.h>

#include "dsp/Crossover.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>

// Our crossover filter against the framework's Linkwitz-Riley filter, sample by sample: the same
// structure and coefficient formulas must give the same bits for every type, cutoff, rate and
// channel count, through cutoff changes in mid-stream.
TEST (Crossover, MatchesTheFrameworkFilterBitForBit)
{
    using JuceType = juce::dsp::LinkwitzRileyFilterType;
    const std::pair<pelmdsp::crossover::Type, JuceType> types[] = {
        { pelmdsp::crossover::Type::lowpass, JuceType::lowpass },
        { pelmdsp::crossover::Type::highpass, JuceType::highpass },
        { pelmdsp::crossover::Type::allpass, JuceType::allpass },
    };
    // All lie under 11025 Hz, half the lowest rate below, as the filter design needs.
    const float cutoffs[] = { 40.0f, 200.0f, 1000.0f, 3000.0f, 9000.0f };

    for (const auto fs : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& [ours, theirs] : types)
            for (const int channels : { 1, 2 })
            {
                // A fresh pair for each combination, so no state leaks from one rate, type or
                // channel count to the next.
                pelmdsp::crossover::Filter a;
                a.setType (ours);
                a.prepare (fs);
                juce::dsp::LinkwitzRileyFilter<float> b;
                b.setType (theirs);
                b.prepare ({ fs, 512, (juce::uint32) channels });

                uint32_t noise = 1;
                int i = 0;
                // No reset between cutoffs: the state left at 40 Hz runs on into 200 Hz, and i
                // keeps counting so the sine doesn't jump.
                for (const auto fc : cutoffs)
                {
                    a.setCutoffFrequency (fc);
                    b.setCutoffFrequency (fc);

                    for (int k = 0; k < 2000; ++k, ++i)
                        for (int c = 0; c < channels; ++c)
                        {
                            noise = noise * 1664525u + 1013904223u;
                            // The top 24 bits fit a float exactly and scale to -1 up to just under
                            // 1; the first draw, 1015568748, gives about -0.527. Channels share
                            // the sine but draw their own noise.
                            const auto x = (float) (noise >> 8) / 8388608.0f - 1.0f + (float) std::sin (0.01 * i);
                            ASSERT_EQ (a.processSample (c, x), b.processSample (c, x))
                                << fs << " Hz, type " << (int) ours << ", cutoff " << fc << ", channel " << c << ", at "
                                << i;
                        }
                }
            }
}
