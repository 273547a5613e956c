#pragma once

// Auto Gain and the ceiling measured from outside, as an engineer checks them: loudness and true
// peak by the field's meter (libebur128), on the demo drum loop and on grooves sequenced from
// Hydrogen's acoustic kit (hydrogen-drumkits) where it is installed.
//
//   pelm-measure --levels             the figures, as Markdown tables
//   pelm-measure --plot-levels FILE   short-term loudness and true peak over time, with and
//                                     without Auto Gain and the ceiling, into a PNG
namespace levels
{
int report();
bool plot (const char* file);
} // namespace levels
