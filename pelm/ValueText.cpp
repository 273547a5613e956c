#include "pelm/ValueText.h"

namespace pelm
{
std::optional<double> parseValueText (const juce::String& text, const juce::String& unit)
{
    // spaces carry nothing ("- 6 dB" and "-6dB" alike); a typographic minus is a minus
    const auto s =
        text.replace (juce::String::charToString ((juce::juce_wchar) 0x2212), "-").removeCharacters (" \t").toLowerCase();
    const auto u = unit.removeCharacters (" \t").toLowerCase();

    int i = 0;
    const auto n = s.length();
    auto sign = 1.0;

    if (i < n && (s[i] == '+' || s[i] == '-'))
        sign = s[i++] == '-' ? -1.0 : 1.0;

    const auto numberStart = i;
    int digits = 0;
    bool point = false;

    for (; i < n; ++i)
    {
        if (juce::CharacterFunctions::isDigit (s[i]))
            ++digits;
        else if ((s[i] == '.' || s[i] == ',') && ! point)
            point = true;
        else
            break;
    }

    if (digits == 0)
        return std::nullopt;

    // a decimal comma reads as a point
    auto value = s.substring (numberStart, i).replaceCharacter (',', '.').getDoubleValue();
    auto rest = s.substring (i);

    // "k" is a multiplier unless the unit itself starts with one
    if (rest.startsWithChar ('k') && ! (u.startsWithChar ('k') && rest.startsWith (u)))
    {
        value *= 1000.0;
        rest = rest.substring (1);
    }

    if (rest.isNotEmpty() && rest != u)
        return std::nullopt;

    return sign * value;
}
} // namespace pelm
