#pragma once

// The reference engine with the framework's own Linkwitz-Riley filters, on the framework's
// buffers: what the plug-in must match.

#include "dsp/Crossover.h"
#include "tests/dsp/Reference.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace reference
{
// The framework's filter behind the interface the reference engine expects.
class FrameworkFilter
{
public:
    void setType (crossover::Type type)
    {
        using T = juce::dsp::LinkwitzRileyFilterType;
        filter.setType (type == crossover::Type::lowpass ? T::lowpass : type == crossover::Type::highpass ? T::highpass : T::allpass);
    }

    void prepare (double sampleRate) { filter.prepare ({ sampleRate, 512, 2 }); }
    void setCutoffFrequency (float f) { filter.setCutoffFrequency (f); }
    float processSample (int channel, float x) { return filter.processSample (channel, x); }

    juce::dsp::LinkwitzRileyFilter<float> filter;
};

class FrameworkEngine : public Engine<FrameworkFilter>
{
public:
    using Engine<FrameworkFilter>::Engine;

    void process (juce::AudioBuffer<float>& buffer, const Settings& s, std::vector<float> (*gains)[3] = nullptr,
                  const float* const* cutoffs = nullptr)
    {
        Engine<FrameworkFilter>::process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), s, gains, cutoffs);
    }
};
} // namespace reference
