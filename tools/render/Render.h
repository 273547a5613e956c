#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

// Offline rendering through the real processor, shared by the command-line tool and the tests.
namespace render
{
struct Stats
{
    float peakDb = -100.0f, rmsDb = -100.0f;
    float crestDb() const { return peakDb - rmsDb; }
};

Stats measure (const juce::AudioBuffer<float>& buffer);

// Sets a parameter from text in its own units ("40", "-3.5", "On", "1"). Returns an error
// message, or an empty string on success.
juce::String setParameterFromText (juce::AudioProcessor& processor, const juce::String& id, const juce::String& text);

// Processes the whole buffer in place in blocks of blockSize; progress gets the fraction done.
void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, double sampleRate, int blockSize,
              const std::function<void (double)>& progress = {});
} // namespace render
