#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Paints the whole editor a host would receive for the processor (the size wrapper with the
// display and the controls) at the given window scale, as it looks a moment after opening. A
// host scale factor other than 1 is given to the editor as a host would, and the picture has the
// size the host's window then takes.
namespace render
{
juce::Image paintHostEditor (juce::AudioProcessor& plugin, int percent, float hostScale = 1.0f);
bool writePng (const juce::Image& image, const juce::File& file);
} // namespace render
