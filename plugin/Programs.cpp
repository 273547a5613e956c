#include "plugin/Programs.h"

#include "plugin/Params.h"

namespace programs
{
// Tuned on a drum loop peaking at -6 dBFS; the output trims take back most of the level a
// program adds or removes, so that switching compares shapes rather than loudness.
const Program kFactory[] = {
    { "Default", {} },
    { "Punchier drums", { { "attack", 40.0f }, { "sustain", -20.0f }, { "out", -3.0f } } },
    { "Tighter room", { { "sustain", -70.0f }, { "speed", 60.0f }, { "out", 1.5f } } },
    // the crack of a snare sits above the kick and below the hats' fizz
    { "Snappier snare", { { "bands", 1.0f }, { "xhigh", 5000.0f }, { "mattack", 70.0f }, { "msustain", -15.0f },
                          { "hattack", 40.0f }, { "out", -2.0f } } },
    { "Softer attack", { { "attack", -50.0f }, { "speed", 40.0f }, { "out", 3.0f } } },
    { "Longer tails", { { "sustain", 50.0f }, { "attack", -15.0f }, { "speed", 40.0f }, { "out", -1.0f } } },
    { "Multiband punch", { { "bands", 1.0f }, { "xlow", 150.0f }, { "lattack", 60.0f }, { "lsustain", -30.0f },
                           { "mattack", 30.0f }, { "hattack", -10.0f }, { "hsustain", 10.0f }, { "out", -3.0f } } },
    // half the dry signal keeps the body while the shaped half adds the hit
    { "Parallel punch", { { "attack", 80.0f }, { "sustain", -40.0f }, { "mix", 50.0f }, { "out", -3.0f } } },
};

const int kNumFactory = (int) std::size (kFactory);

float normalisedValue (const Program& program, const juce::RangedAudioParameter& param)
{
    for (const auto& v : program.values)
        if (v.id != nullptr && param.getParameterID() == v.id)
            return param.convertTo0to1 (v.value);

    return param.getDefaultValue();
}

bool sets (const juce::RangedAudioParameter& param)
{
    // the switches of the session rather than of the sound: bypass, the lookahead (a change of
    // latency for the host to follow), what the user is listening to, and the key (what feeds the
    // detectors is a matter of the session's routing)
    const auto& id = param.getParameterID();
    for (const auto* kept : { pelmids::kBypass, pelmids::kLookahead, pelmids::kDelta, pelmids::kSolo, pelmids::kKey,
                              pelmids::kKeyHp, pelmids::kKeyLp, pelmids::kKeyListen })
        if (id == kept)
            return false;
    return true;
}

void apply (const Program& program, juce::AudioProcessorValueTreeState& state)
{
    for (auto* p : state.processor.getParameters())
    {
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p); param != nullptr && sets (*param))
        {
            param->beginChangeGesture();
            param->setValueNotifyingHost (normalisedValue (program, *param));
            param->endChangeGesture();
        }
    }
}
} // namespace programs
