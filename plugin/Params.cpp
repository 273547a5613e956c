#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelmparams
{
namespace
{
constexpr const char* kOffText = "Off";

// A value as the framework writes it for a parameter stepped in whole units (a filter's hertz) or
// tenths (the ceiling's decibels), except at the end stop that takes the stage out, which reads
// "Off"; "Off" typed in goes to that stop.
juce::AudioParameterFloatAttributes offAtStop (const juce::AudioParameterFloatAttributes& attributes, const Def& def)
{
    const auto stop = def.offAt == OffAt::start ? def.start : def.end;
    const auto half = def.step / 2.0f;
    const auto isOff = [stop, half, atStart = def.offAt == OffAt::start] (float v) {
        return atStart ? v <= stop + half : v >= stop - half;
    };
    const int decimals = def.step < 1.0f ? 1 : 0;

    return attributes
        .withStringFromValueFunction ([isOff, decimals] (float v, int length) {
            const auto text = isOff (v) ? juce::String (kOffText) : juce::String (v, decimals);
            return length > 0 ? text.substring (0, length) : text;
        })
        .withValueFromStringFunction ([stop] (const juce::String& text) {
            return text.trim().equalsIgnoreCase (kOffText) ? stop : text.getFloatValue();
        });
}
} // namespace

float skewOf (const Def& def)
{
    // The framework's own rule for a centre (NormalisableRange::setSkewForCentre), in float as
    // it computes it: saved automation depends on these values to the last bit.
    const auto skewForCentre = [&def] (float centre) {
        return std::log (0.5f) / std::log ((centre - def.start) / (def.end - def.start));
    };

    switch (def.travel)
    {
    case Travel::centred: return skewForCentre (def.centre);
    case Travel::logarithmic: return skewForCentre (std::sqrt (def.start * def.end));
    case Travel::linear: break;
    }

    return 1.0f;
}

std::unique_ptr<juce::RangedAudioParameter> create (const Def& def)
{
    const juce::ParameterID id { def.id, 1 };

    if (def.kind == Kind::choice)
    {
        juce::StringArray choices;
        for (int i = 0; i < def.numChoices; ++i)
            choices.add (def.choices[(size_t) i]);

        return std::make_unique<juce::AudioParameterChoice> (id, def.name, choices, (int) def.def,
                                                             juce::AudioParameterChoiceAttributes().withAutomatable (
                                                                 def.automatable));
    }

    // an "Off" needs whole units or tenths, as its text is written
    jassert (def.offAt == OffAt::none || def.step == 1.0f || def.step == 0.1f);

    auto attributes = juce::AudioParameterFloatAttributes().withLabel (def.label).withAutomatable (def.automatable);
    if (def.offAt != OffAt::none)
        attributes = offAtStop (attributes, def);

    return std::make_unique<juce::AudioParameterFloat> (
        id, def.name, juce::NormalisableRange<float> (def.start, def.end, def.step, skewOf (def)), def.def, attributes);
}
} // namespace pelmparams
