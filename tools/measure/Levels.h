#pragma once

// Auto Gain and the ceiling measured from outside, as an engineer checks them: loudness and true
// peak by the field's meter (libebur128), on the demo drum loop and on grooves sequenced from
// Hydrogen's ForzeeStereo kit (hydrogen-drumkits) where it is installed.
//
//   pelm-measure --levels [--loudness]  the figures, as Markdown tables (Auto Gain's alone)
//   pelm-measure --plot-levels FILE   short-term loudness and true peak over time, with and
//                                     without Auto Gain and the ceiling, into a PNG
#include <juce_audio_basics/juce_audio_basics.h>

namespace levels
{
// A one-shot from the kit (its file name), at fs, stereo; empty without the kit.
juce::AudioBuffer<float> kitSample (const char* name, double fs);

// (loudnessOnly: Auto Gain's figures alone, without the ceiling's slower ones)
int report (bool loudnessOnly = false);
bool plot (const char* file);
} // namespace levels
