#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The factory programs: named starting points for common jobs on drums. A program lists only
// the values that differ from the defaults; selecting it sets every parameter of the sound, so
// nothing of the previous sound survives. It leaves alone the switches of the session, marked in
// the parameter table (pelmparams::Def::sound): Bypass, the user's and the host's (a program
// chosen while bypassed must not switch processing back on), the lookahead, whose change the
// host must follow as latency, Delta, Solo and Key Listen, what the user is listening to while
// choosing, the key and its filters (what feeds the detectors is a matter of the session's
// routing), and Clean and the clip's oversampling, which programs made before them know nothing
// of.
namespace programs
{
inline constexpr int kMaxValues = 16;

struct Value
{
    const char* id = nullptr; // unused slots have no id
    float value = 0.0f;       // in the parameter's own units
};

struct Program
{
    const char* name;
    Value values[kMaxValues];
};

// Program 0 is "Default": every parameter at its default.
extern const Program kFactory[];
extern const int kNumFactory;

// The value a program gives a parameter, normalised: its own value, or the parameter's default.
float normalisedValue (const Program& program, const juce::RangedAudioParameter& param);

// Whether a program sets this parameter: whether the parameter table says it is part of the sound.
bool sets (const juce::RangedAudioParameter& param);
// The same by the parameter's id, for readers that have no parameter objects at hand.
bool setsId (const juce::String& id);

// Sets every parameter a program sets to the program's value through the parameter objects,
// each inside its own change gesture, so that hosts record and show the changes.
void apply (const Program& program, juce::AudioProcessorValueTreeState& state);
} // namespace programs
