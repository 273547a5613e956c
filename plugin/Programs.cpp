#include "plugin/Programs.h"

#include "plugin/Params.h"

namespace programs
{
namespace id = pelmids;

// Tuned on a drum loop peaking at -6 dBFS; the output trims take back most of the level a
// program adds or removes, so that switching compares shapes rather than loudness.
const Program kFactory[] = {
    { "Default", {} },
    { "Punchier drums", { { id::kAttack, 40.0f }, { id::kSustain, -20.0f }, { id::kOut, -3.0f } } },
    { "Tighter room", { { id::kSustain, -70.0f }, { id::kSpeed, 60.0f }, { id::kOut, 1.5f } } },
    // the crack of a snare sits above the kick and below the hats' fizz
    { "Snappier snare",
      { { id::kBands, 1.0f },
        { id::kXHigh, 5000.0f },
        { id::kMidAttack, 70.0f },
        { id::kMidSustain, -15.0f },
        { id::kHighAttack, 40.0f },
        { id::kOut, -2.0f } } },
    { "Softer attack", { { id::kAttack, -50.0f }, { id::kSpeed, 40.0f }, { id::kOut, 3.0f } } },
    { "Longer tails", { { id::kSustain, 50.0f }, { id::kAttack, -15.0f }, { id::kSpeed, 40.0f }, { id::kOut, -1.0f } } },
    { "Multiband punch",
      { { id::kBands, 1.0f },
        { id::kXLow, 150.0f },
        { id::kLowAttack, 60.0f },
        { id::kLowSustain, -30.0f },
        { id::kMidAttack, 30.0f },
        { id::kHighAttack, -10.0f },
        { id::kHighSustain, 10.0f },
        { id::kOut, -3.0f } } },
    // half the dry signal keeps the body while the shaped half adds the hit
    { "Parallel punch", { { id::kAttack, 80.0f }, { id::kSustain, -40.0f }, { id::kMix, 50.0f }, { id::kOut, -3.0f } } },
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
    // detectors is a matter of the session's routing), and the clean detector and the clip's
    // oversampling, Auto Gain and the ceiling, which programs made before them know nothing of
    const auto& id = param.getParameterID();
    for (const auto* kept : { pelmids::kBypass, pelmids::kLookahead, pelmids::kDelta, pelmids::kSolo, pelmids::kKey,
                              pelmids::kKeyHp, pelmids::kKeyLp, pelmids::kKeyListen, pelmids::kClean,
                              pelmids::kOversampling, pelmids::kAutoGain, pelmids::kCeiling })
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
