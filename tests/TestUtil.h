#pragma once

#include "plugin/Processor.h"
#include "plugin/StateXml.h"

#include <functional>
#include <string>

// Small helpers shared by the processor tests.
namespace testutil
{
inline void setParam (juce::AudioProcessor& p, TransientProcessor& tp, const juce::String& id, float value)
{
    juce::ignoreUnused (p);
    auto* param = tp.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline void set (TransientProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Fills a buffer of the given size with a deterministic signal from f(channel, index).
inline juce::AudioBuffer<float> makeBuffer (int channels, int samples, const std::function<float (int, int)>& f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, f (c, i));
    return b;
}

// Runs a whole buffer through the processor in blocks of the given sizes (cycled).
inline void processInBlocks (TransientProcessor& p, juce::AudioBuffer<float>& buffer, const std::vector<int>& sizes)
{
    juce::MidiBuffer midi;
    int pos = 0, k = 0;

    while (pos < buffer.getNumSamples())
    {
        const auto n = std::min (sizes[(size_t) k++ % sizes.size()], buffer.getNumSamples() - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos, n);
        p.processBlock (view, midi);
        pos += n;
    }
}

// A decaying noise burst every `period` samples: enough of a drum hit for the detectors.
inline float drumHit (int i, int period, float level = 0.9f)
{
    const auto t = i % period;
    const auto env = std::exp (-(float) t / 2400.0f);
    const auto noise = std::sin ((float) i * 0.731f) * std::sin ((float) i * 0.1379f + 1.3f);
    return level * env * noise;
}

// A saved-state block around the given document text: magic, length, the text and its zero. A
// test of malformed blocks may misstate the length or the magic.
inline juce::MemoryBlock stateBlock (const std::string& text, int lengthAdjust = 0, juce::uint32 magic = statexml::kMagic)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) text.size() + lengthAdjust);
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

inline std::string repeat (const std::string& s, int times)
{
    std::string result;
    result.reserve (s.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        result += s;
    return result;
}
} // namespace testutil
