#pragma once

#include "dsp/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <memory>

namespace juce
{
class RangedAudioParameter;
}

// Parameter identifiers and the per-band tables shared by the engine and the editor.
namespace pelmids
{
inline constexpr const char* kBypass = "bypass";
inline constexpr const char* kAttack = "attack";
inline constexpr const char* kSustain = "sustain";
inline constexpr const char* kSpeed = "speed";
inline constexpr const char* kClip = "clip";
inline constexpr const char* kMix = "mix";
inline constexpr const char* kOut = "out";
inline constexpr const char* kBands = "bands";
inline constexpr const char* kXLow = "xlow";
inline constexpr const char* kXHigh = "xhigh";
inline constexpr const char* kLowAttack = "lattack";
inline constexpr const char* kLowSustain = "lsustain";
inline constexpr const char* kMidAttack = "mattack";
inline constexpr const char* kMidSustain = "msustain";
inline constexpr const char* kHighAttack = "hattack";
inline constexpr const char* kHighSustain = "hsustain";
inline constexpr const char* kLookahead = "lookahead";
inline constexpr const char* kDelta = "delta";
inline constexpr const char* kSolo = "solo";
inline constexpr const char* kKey = "key";
inline constexpr const char* kKeyHp = "keyhp";
inline constexpr const char* kKeyLp = "keylp";
inline constexpr const char* kKeyListen = "keylisten";
inline constexpr const char* kClean = "clean";
inline constexpr const char* kOversampling = "oversampling";
inline constexpr const char* kStereo = "stereo";
inline constexpr const char* kSide = "side";
inline constexpr const char* kAutoGain = "autogain";
inline constexpr const char* kCeiling = "ceiling";

inline constexpr const char* kBandAttack[pelmdsp::kNumBands] = { kLowAttack, kMidAttack, kHighAttack };
inline constexpr const char* kBandSustain[pelmdsp::kNumBands] = { kLowSustain, kMidSustain, kHighSustain };

// The lookahead's choices in milliseconds, in the order of its parameter's choices.
inline constexpr float kLookaheadMs[] = { 0.0f, 0.5f, 1.0f, 2.0f, 5.0f };
} // namespace pelmids

inline constexpr const char* kBandId[pelmdsp::kNumBands] = { "l", "m", "h" };
inline constexpr const char* kBandName[pelmdsp::kNumBands] = { "Low", "Mid", "High" };
inline constexpr unsigned int kBandCol[pelmdsp::kNumBands] = { 0xff6fb8ffu, 0xffffd166u, 0xffff6fb5u };

// Every parameter, declared once: the parameter layout, the raw values the audio thread reads and
// the engine's settings are all made from this table. Saved states and hosts know the
// parameters by their ids and order, and by their ranges and defaults: new ones go at the end.
namespace pelmparams
{
enum class Kind
{
    real,
    choice
};

// How a real parameter's value follows its travel.
enum class Travel
{
    linear,
    centred,    // the value at the middle of the travel is the entry's centre
    logarithmic // the middle of the travel is the geometric middle of the range
};

// Where a filter's frequency reads "Off": the end stop at which the engine takes it out of the path.
enum class OffAt
{
    none,
    start,
    end
};

inline constexpr int kMaxChoices = 5;

// Writes a raw value into the engine's settings.
using Feed = void (*) (pelmdsp::Params&, float raw);

struct Def
{
    const char* id = nullptr;
    const char* name = nullptr;
    Kind kind = Kind::real;
    float start = 0.0f, end = 1.0f, step = 1.0f;
    Travel travel = Travel::linear;
    float centre = 0.0f; // with Travel::centred
    float def = 0.0f;    // in the parameter's own units; for a choice, its index
    const char* label = "";
    std::array<const char*, kMaxChoices> choices {};
    int numChoices = 0;
    bool automatable = true;
    OffAt offAt = OffAt::none;
    Feed feed = nullptr;
    // Part of the sound: programs and presets set it. The switches of the session rather than of
    // the sound (what is bypassed, heard or routed, a change of latency for the host to follow)
    // and what programs made before it knew nothing of are left as they are. Every row says
    // which (sound() or session()): the table does not compile while one has not.
    bool sound = false;
    bool policyChosen = false;
};

constexpr Def real (const char* id, const char* name, float start, float end, float step, float def, const char* label,
                    Feed feed)
{
    Def d;
    d.id = id;
    d.name = name;
    d.start = start;
    d.end = end;
    d.step = step;
    d.def = def;
    d.label = label;
    d.feed = feed;
    return d;
}

constexpr Def centred (Def d, float centre)
{
    d.travel = Travel::centred;
    d.centre = centre;
    return d;
}

constexpr Def logarithmic (Def d)
{
    d.travel = Travel::logarithmic;
    return d;
}

constexpr Def offAt (Def d, OffAt where)
{
    d.offAt = where;
    return d;
}

constexpr Def choice (const char* id, const char* name, std::initializer_list<const char*> choices, int def, Feed feed)
{
    Def d;
    d.id = id;
    d.name = name;
    d.kind = Kind::choice;
    d.def = (float) def;
    d.feed = feed;

    for (auto* c : choices)
        d.choices[(size_t) d.numChoices++] = c;

    d.start = 0.0f;
    d.end = (float) (d.numChoices - 1);
    return d;
}

constexpr Def notAutomatable (Def d)
{
    d.automatable = false;
    return d;
}

constexpr Def sound (Def d)
{
    d.sound = true;
    d.policyChosen = true;
    return d;
}

constexpr Def session (Def d)
{
    d.sound = false;
    d.policyChosen = true;
    return d;
}

// The lookahead for its choice's raw value.
inline float lookaheadMs (float raw) noexcept
{
    constexpr int last = (int) std::size (pelmids::kLookaheadMs) - 1;
    const auto index = (int) std::lround (raw);
    return pelmids::kLookaheadMs[index < 0 ? 0 : (index > last ? last : index)];
}

using P = pelmdsp::Params;

// One parameter, one row, each row saying whether it is part of the sound (sound (...): programs
// and presets set it) or a switch of the session (session (...): they leave it alone).
// clang-format off
inline constexpr Def kTable[] = {
    session (choice (pelmids::kBypass, "Bypass", { "Active", "Bypass" }, 0, [] (P& p, float v) { p.bypass = v > 0.5f; })),
    sound (real (pelmids::kAttack, "Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.attack = v; })),
    sound (real (pelmids::kSustain, "Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.sustain = v; })),
    sound (real (pelmids::kSpeed, "Speed", 0.0f, 100.0f, 1.0f, 50.0f, "%", [] (P& p, float v) { p.speed = v; })),
    sound (choice (pelmids::kClip, "Clip", { "Off", "On" }, 1, [] (P& p, float v) { p.clip = v > 0.5f; })),
    sound (real (pelmids::kMix, "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%", [] (P& p, float v) { p.mix = v; })),
    sound (real (pelmids::kOut, "Output", -24.0f, 12.0f, 0.1f, 0.0f, "dB", [] (P& p, float v) { p.outDb = v; })),
    sound (choice (pelmids::kBands, "Bands", { "Off", "On" }, 0, [] (P& p, float v) { p.bands = v > 0.5f; })),
    // the middle of each crossover's travel at 200 Hz and 3500 Hz
    sound (centred (real (pelmids::kXLow, "Low / Mid", 40.0f, 1000.0f, 1.0f, 200.0f, "Hz", [] (P& p, float v) { p.xLow = v; }), 200.0f)),
    sound (centred (real (pelmids::kXHigh, "Mid / High", 1000.0f, 12000.0f, 1.0f, 3000.0f, "Hz", [] (P& p, float v) { p.xHigh = v; }), 3500.0f)),
    sound (real (pelmids::kLowAttack, "Low Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.bandAttack[0] = v; })),
    sound (real (pelmids::kLowSustain, "Low Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.bandSustain[0] = v; })),
    sound (real (pelmids::kMidAttack, "Mid Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.bandAttack[1] = v; })),
    sound (real (pelmids::kMidSustain, "Mid Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.bandSustain[1] = v; })),
    sound (real (pelmids::kHighAttack, "High Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.bandAttack[2] = v; })),
    sound (real (pelmids::kHighSustain, "High Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.bandSustain[2] = v; })),

    // Appended, so that states saved before them load with them at their defaults. The lookahead
    // changes the latency the host compensates, which hosts cannot follow within a lane.
    session (notAutomatable (choice (pelmids::kLookahead, "Lookahead", { "Off", "0.5 ms", "1 ms", "2 ms", "5 ms" }, 0, [] (P& p, float v) { p.lookaheadMs = lookaheadMs (v); }))),
    session (choice (pelmids::kDelta, "Delta", { "Off", "On" }, 0, [] (P& p, float v) { p.delta = v > 0.5f; })),
    session (choice (pelmids::kSolo, "Solo", { "Off", "Low", "Mid", "High" }, 0, [] (P& p, float v) { p.solo = std::min (3, std::max (0, (int) std::lround (v))); })),

    session (choice (pelmids::kKey, "Key", { "Internal", "External" }, 0, [] (P& p, float v) { p.externalKey = v > 0.5f; })),
    // at their end stops the filters are out of the path
    session (offAt (logarithmic (real (pelmids::kKeyHp, "Key HP", 20.0f, 2000.0f, 1.0f, 20.0f, "Hz", [] (P& p, float v) { p.keyHp = v; })), OffAt::start)),
    session (offAt (logarithmic (real (pelmids::kKeyLp, "Key LP", 1000.0f, 20000.0f, 1.0f, 20000.0f, "Hz", [] (P& p, float v) { p.keyLp = v; })), OffAt::end)),
    session (choice (pelmids::kKeyListen, "Key Listen", { "Off", "On" }, 0, [] (P& p, float v) { p.keyListen = v > 0.5f; })),

    session (choice (pelmids::kClean, "Clean", { "Off", "On" }, 0, [] (P& p, float v) { p.clean = v > 0.5f; })),
    // the clip's oversampling changes the latency, as the lookahead does
    session (notAutomatable (choice (pelmids::kOversampling, "Oversampling", { "Off", "2x", "4x", "8x" }, 0, [] (P& p, float v) { p.oversampling = std::min (3, std::max (0, (int) std::lround (v))); }))),

    // how the two channels are shaped, and in mid/side how much of the amounts the side takes
    session (choice (pelmids::kStereo, "Stereo", { "Linked", "Unlinked", "Mid/Side" }, 0, [] (P& p, float v) { p.stereo = std::min (2, std::max (0, (int) std::lround (v))); })),
    session (real (pelmids::kSide, "Side", -100.0f, 100.0f, 1.0f, 100.0f, "%", [] (P& p, float v) { p.side = v; })),

    // the output's loudness following the input's, and a true-peak ceiling, Off above 0 dBTP at
    // the end stop: switching it on or off changes the latency (its value glides)
    session (choice (pelmids::kAutoGain, "Auto Gain", { "Off", "On" }, 0, [] (P& p, float v) { p.autoGain = v > 0.5f; })),
    session (offAt (real (pelmids::kCeiling, "Ceiling", -12.0f, 0.1f, 0.1f, 0.1f, "dBTP", [] (P& p, float v) { p.ceiling = v < 0.05f; p.ceilingDb = std::min (v, 0.0f); }), OffAt::end)),
};
// clang-format on

constexpr bool everyRowChoosesItsPolicy() noexcept
{
    for (const auto& d : kTable)
        if (! d.policyChosen)
            return false;
    return true;
}
static_assert (everyRowChoosesItsPolicy(), "a row of kTable says neither sound (...) nor session (...)");

inline constexpr int kCount = (int) std::size (kTable);

constexpr bool sameId (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }

    return *a == *b;
}

// The table's index of an id, -1 if there is none.
constexpr int indexOf (const char* id)
{
    for (int i = 0; i < kCount; ++i)
        if (sameId (kTable[i].id, id))
            return i;

    return -1;
}

// The skew that puts a real parameter's centre at the middle of its travel (1: linear).
float skewOf (const Def&);

// The framework's parameter for an entry.
std::unique_ptr<juce::RangedAudioParameter> create (const Def&);
} // namespace pelmparams
