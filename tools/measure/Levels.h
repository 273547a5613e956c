#pragma once

// Auto Gain and the ceiling measured from outside, as an engineer checks them: loudness and true
// peak by the field's meter (libebur128), on the demo drum loop and on grooves sequenced from
// Hydrogen's ForzeeStereo kit (hydrogen-drumkits) where it is installed.
//
//   pelm-measure --levels [--loudness]  the figures, as Markdown tables (Auto Gain's alone)
//   pelm-measure --plot-levels FILE   short-term loudness and true peak over time, with and
//                                     without Auto Gain and the ceiling, into a PNG
namespace levels
{
// (loudnessOnly: Auto Gain's figures alone, without the ceiling's slower ones)
int report (bool loudnessOnly = false);
bool plot (const char* file);
} // namespace levels
