#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Paints the whole editor a host would receive for the processor (the size wrapper with the
// display and the controls) at the given window scale, as it looks a moment after opening.
namespace render
{
juce::Image paintHostEditor (juce::AudioProcessor& plugin, int percent);
bool writePng (const juce::Image& image, const juce::File& file);
}
