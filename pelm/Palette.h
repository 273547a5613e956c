#pragma once

#include <juce_graphics/juce_graphics.h>

// The five palette colours every editor paints with.
namespace pelm
{
inline const juce::Colour kBg { 0xff10131c };    // window background, darkest tone
inline const juce::Colour kPanel { 0xff181d2a }; // panels, combo box and button bodies, knob track
inline const juce::Colour kCyan { 0xff19f0d8 };  // accent: value arcs, meters, active buttons, outlines
inline const juce::Colour kCream { 0xfff7ecd2 }; // text and pointers
inline const juce::Colour kBlue { 0xff3d8bff };  // secondary accent: power on, bypass notices
} // namespace pelm
