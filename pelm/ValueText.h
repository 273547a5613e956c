#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace pelm
{
// A value typed by a user in a control's unit, as engineers write it: "3k", "3 kHz", "-6 dB",
// "250 Hz", "50 %", "+3". A number alone is in the control's unit and a "k" after it multiplies by
// a thousand; another unit, or anything else after the number, gives nothing, so that a mistyped
// value leaves the control as it was instead of sending it to zero.
std::optional<double> parseValueText (const juce::String& text, const juce::String& unit);
} // namespace pelm
