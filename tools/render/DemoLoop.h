#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// The built-in demo: a short stereo drum loop (kick, snare, hats) synthesised in code.
namespace demo
{
juce::AudioBuffer<float> makeDrumLoop (double sampleRate, int bars = 4);
}
