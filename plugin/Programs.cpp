#include "plugin/Programs.h"

namespace programs
{
const Program kFactory[] = {
    { "Default", {} },
    { "Punchier drums", { { "attack", 45.0f }, { "sustain", -10.0f } } },
    { "Tighter room", { { "sustain", -60.0f }, { "speed", 65.0f } } },
    { "Snappier snare", { { "attack", 70.0f }, { "speed", 80.0f }, { "out", -2.0f } } },
    { "Softer attack", { { "attack", -50.0f }, { "speed", 35.0f }, { "out", 1.5f } } },
    { "Longer tails", { { "sustain", 55.0f }, { "speed", 30.0f }, { "out", -2.0f } } },
    { "Multiband punch", { { "bands", 1.0f }, { "lattack", 60.0f }, { "lsustain", -25.0f }, { "mattack", 35.0f },
                           { "msustain", -10.0f }, { "hattack", 10.0f }, { "hsustain", 15.0f } } },
};

const int kNumFactory = (int) std::size (kFactory);

float normalisedValue (const Program& program, const juce::RangedAudioParameter& param)
{
    for (const auto& v : program.values)
        if (v.id != nullptr && param.getParameterID() == v.id)
            return param.convertTo0to1 (v.value);

    return param.getDefaultValue();
}

void apply (const Program& program, juce::AudioProcessorValueTreeState& state)
{
    for (auto* p : state.processor.getParameters())
    {
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (normalisedValue (program, *param));
            param->endChangeGesture();
        }
    }
}
} // namespace programs
