#include "plugin/Params.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelmparams
{
float skewOf (const Def& def)
{
    // The framework's own rule for a centre (NormalisableRange::setSkewForCentre), in float as
    // it computes it: saved automation depends on these values to the last bit.
    const auto skewForCentre = [&def] (float centre) {
        return std::log (0.5f) / std::log ((centre - def.start) / (def.end - def.start));
    };

    switch (def.travel)
    {
        case Travel::centred:
            return skewForCentre (def.centre);
        case Travel::logarithmic:
            return skewForCentre (std::sqrt (def.start * def.end));
        case Travel::linear:
            break;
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

        return std::make_unique<juce::AudioParameterChoice> (
            id, def.name, choices, (int) def.def, juce::AudioParameterChoiceAttributes().withAutomatable (def.automatable));
    }

    const auto attributes = juce::AudioParameterFloatAttributes().withLabel (def.label).withAutomatable (def.automatable);

    return std::make_unique<juce::AudioParameterFloat> (
        id, def.name, juce::NormalisableRange<float> (def.start, def.end, def.step, skewOf (def)), def.def, attributes);
}
} // namespace pelmparams
