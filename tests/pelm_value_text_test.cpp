// Typed values as engineers write them, in a control's unit.

#include <gtest/gtest.h>

#include "pelm/ValueText.h"

// Each text has to come out in the control's own unit. A k multiplies by 1000, with or without a
// unit after it, so "3.5k" in Hz gives 3500 and "2k" with no unit gives 2000. A comma counts as
// the decimal point: "1,5k" is 1500.
TEST (PelmValueText, ReadsNumbersUnitsAndThousands)
{
    struct Case
    {
        const char* text;
        const char* unit;
        double expected;
    };

    // The literal with the three-byte minus is split before "6 dB" because a hex escape takes in
    // every hex digit after it.
    const Case cases[] = {
        { "3k", "Hz", 3000.0 },
        { "3 kHz", "Hz", 3000.0 },
        { "3.5k", "Hz", 3500.0 },
        { "250 Hz", "Hz", 250.0 },
        { "250hz", "Hz", 250.0 },
        { "250", "Hz", 250.0 },
        { " 1,5k ", "Hz", 1500.0 },
        { "-6 dB", "dB", -6.0 },
        { "-6", "dB", -6.0 },
        { "+3.5dB", "dB", 3.5 },
        { "- 6 db", "dB", -6.0 },
        { "\xe2\x88\x92"
          "6 dB",
          "dB", -6.0 },
        { "50 %", "%", 50.0 },
        { "50%", "%", 50.0 },
        { "-100", "%", -100.0 },
        { ".5", "", 0.5 },
        { "12", "", 12.0 },
        { "2k", "", 2000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text) + " in " + c.unit);
        const auto v = pelm::parseValueText (juce::String::fromUTF8 (c.text), c.unit);
        ASSERT_TRUE (v.has_value());
        EXPECT_DOUBLE_EQ (*v, c.expected);
    }
}

// A unit that belongs to another control is refused rather than dropped, and so are a second k and
// an exponent.
TEST (PelmValueText, RefusesWhatIsNotAValueInTheUnit)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "Hz" },    { "   ", "%" },   { "abc", "Hz" },  { "Hz", "Hz" },  { "-", "dB" },
        { "--3", "dB" }, { "3 dB", "Hz" }, { "12 Hz", "%" }, { "3kk", "Hz" }, { "3 k k", "Hz" },
        { "1.2.3", "" }, { "5 %", "" },    { "3x", "dB" },   { "k3", "Hz" },  { "1e3", "Hz" },
    };

    for (const auto& [text, unit] : cases)
    {
        SCOPED_TRACE (juce::String (text) + " in " + unit);
        EXPECT_FALSE (pelm::parseValueText (text, unit).has_value());
    }
}
