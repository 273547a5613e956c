#pragma once

// The reference engine with the framework's own Linkwitz-Riley filters, on the framework's
// buffers: what the plug-in must match.

#include "dsp/Crossover.h"
#include "tests/dsp/Reference.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace reference
{
// The framework's filter behind the interface the reference engine expects: one per channel,
// since the framework's resets every channel at once.
class FrameworkFilter
{
public:
    void setType (pelmdsp::crossover::Type type)
    {
        using T = juce::dsp::LinkwitzRileyFilterType;
        for (auto& f : filters)
            f.setType (type == pelmdsp::crossover::Type::lowpass    ? T::lowpass
                       : type == pelmdsp::crossover::Type::highpass ? T::highpass
                                                                    : T::allpass);
    }

    void prepare (double sampleRate)
    {
        for (auto& f : filters)
            f.prepare ({ sampleRate, 512, 1 });
    }

    void setCutoffFrequency (float freq)
    {
        for (auto& f : filters)
            f.setCutoffFrequency (freq);
    }

    float processSample (int channel, float x) { return filters[channel].processSample (0, x); }
    void resetChannel (int channel) { filters[channel].reset(); }
    void snapToZero()
    {
        for (auto& f : filters)
            f.snapToZero();
    }

    juce::dsp::LinkwitzRileyFilter<float> filters[2];
};

class FrameworkEngine : public Engine<FrameworkFilter>
{
public:
    using Engine<FrameworkFilter>::Engine;

    void process (juce::AudioBuffer<float>& buffer, const Settings& s, std::vector<float> (*gains)[3] = nullptr,
                  const float* const* cutoffs = nullptr)
    {
        Engine<FrameworkFilter>::process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                          buffer.getNumSamples(), s, gains, cutoffs);
    }
};
} // namespace reference
