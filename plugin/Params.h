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
inline constexpr const char* kAutoGain = "autogain";
inline constexpr const char* kCeiling = "ceiling";

inline constexpr const char* kBandAttack[3] = { kLowAttack, kMidAttack, kHighAttack };
inline constexpr const char* kBandSustain[3] = { kLowSustain, kMidSustain, kHighSustain };

// The lookahead's choices in milliseconds, in the order of its parameter's choices.
inline constexpr float kLookaheadMs[] = { 0.0f, 0.5f, 1.0f, 2.0f, 5.0f };
} // namespace pelmids

inline constexpr const char* kBandId[3] = { "l", "m", "h" };
inline constexpr const char* kBandName[3] = { "Low", "Mid", "High" };
inline constexpr unsigned int kBandCol[3] = { 0xff6fb8ffu, 0xffffd166u, 0xffff6fb5u };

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

// The lookahead for its choice's raw value.
inline float lookaheadMs (float raw) noexcept
{
    constexpr int last = (int) std::size (pelmids::kLookaheadMs) - 1;
    const auto index = (int) std::lround (raw);
    return pelmids::kLookaheadMs[index < 0 ? 0 : (index > last ? last : index)];
}

using P = pelmdsp::Params;

// clang-format off: one parameter, one row
inline constexpr Def kTable[] = {
    choice (pelmids::kBypass, "Bypass", { "Active", "Bypass" }, 0, [] (P& p, float v) { p.bypass = v > 0.5f; }),
    real (pelmids::kAttack, "Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.attack = v; }),
    real (pelmids::kSustain, "Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%", [] (P& p, float v) { p.sustain = v; }),
    real (pelmids::kSpeed, "Speed", 0.0f, 100.0f, 1.0f, 50.0f, "%", [] (P& p, float v) { p.speed = v; }),
    choice (pelmids::kClip, "Clip", { "Off", "On" }, 1, [] (P& p, float v) { p.clip = v > 0.5f; }),
    real (pelmids::kMix, "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%", [] (P& p, float v) { p.mix = v; }),
    real (pelmids::kOut, "Output", -24.0f, 12.0f, 0.1f, 0.0f, "dB", [] (P& p, float v) { p.outDb = v; }),
    choice (pelmids::kBands, "Bands", { "Off", "On" }, 0, [] (P& p, float v) { p.bands = v > 0.5f; }),
    // the middle of each crossover's travel at 200 Hz and 3500 Hz
    centred (real (pelmids::kXLow, "Low / Mid", 40.0f, 1000.0f, 1.0f, 200.0f, "Hz", [] (P& p, float v) { p.xLow = v; }),
             200.0f),
    centred (real (pelmids::kXHigh, "Mid / High", 1000.0f, 12000.0f, 1.0f, 3000.0f, "Hz",
                   [] (P& p, float v) { p.xHigh = v; }),
             3500.0f),
    real (pelmids::kLowAttack, "Low Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%",
          [] (P& p, float v) { p.bandAttack[0] = v; }),
    real (pelmids::kLowSustain, "Low Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%",
          [] (P& p, float v) { p.bandSustain[0] = v; }),
    real (pelmids::kMidAttack, "Mid Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%",
          [] (P& p, float v) { p.bandAttack[1] = v; }),
    real (pelmids::kMidSustain, "Mid Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%",
          [] (P& p, float v) { p.bandSustain[1] = v; }),
    real (pelmids::kHighAttack, "High Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%",
          [] (P& p, float v) { p.bandAttack[2] = v; }),
    real (pelmids::kHighSustain, "High Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%",
          [] (P& p, float v) { p.bandSustain[2] = v; }),

    // Appended, so that states saved before them load with them at their defaults. The lookahead
    // changes the latency the host compensates, which hosts cannot follow within a lane.
    notAutomatable (choice (pelmids::kLookahead, "Lookahead", { "Off", "0.5 ms", "1 ms", "2 ms", "5 ms" }, 0,
                            [] (P& p, float v) { p.lookaheadMs = lookaheadMs (v); })),
    choice (pelmids::kDelta, "Delta", { "Off", "On" }, 0, [] (P& p, float v) { p.delta = v > 0.5f; }),
    choice (pelmids::kSolo, "Solo", { "Off", "Low", "Mid", "High" }, 0,
            [] (P& p, float v) { p.solo = std::min (3, std::max (0, (int) std::lround (v))); }),

    choice (pelmids::kKey, "Key", { "Internal", "External" }, 0, [] (P& p, float v) { p.externalKey = v > 0.5f; }),
    // at their end stops the filters are out of the path
    offAt (logarithmic (real (pelmids::kKeyHp, "Key HP", 20.0f, 2000.0f, 1.0f, 20.0f, "Hz",
                              [] (P& p, float v) { p.keyHp = v; })),
           OffAt::start),
    offAt (logarithmic (real (pelmids::kKeyLp, "Key LP", 1000.0f, 20000.0f, 1.0f, 20000.0f, "Hz",
                              [] (P& p, float v) { p.keyLp = v; })),
           OffAt::end),
    choice (pelmids::kKeyListen, "Key Listen", { "Off", "On" }, 0, [] (P& p, float v) { p.keyListen = v > 0.5f; }),

    choice (pelmids::kClean, "Clean", { "Off", "On" }, 0, [] (P& p, float v) { p.clean = v > 0.5f; }),
    // the clip's oversampling changes the latency, as the lookahead does
    notAutomatable (choice (pelmids::kOversampling, "Oversampling", { "Off", "2x", "4x", "8x" }, 0,
                            [] (P& p, float v) { p.oversampling = std::min (3, std::max (0, (int) std::lround (v))); })),

    choice (pelmids::kAutoGain, "Auto Gain", { "Off", "On" }, 0, [] (P& p, float v) { p.autoGain = v > 0.5f; }),
    // Off above 0 dBTP, at the end stop: switching it on or off changes the latency (its value glides)
    offAt (real (pelmids::kCeiling, "Ceiling", -12.0f, 0.1f, 0.1f, 0.1f, "dBTP",
                 [] (P& p, float v) {
                     p.ceiling = v < 0.05f;
                     p.ceilingDb = std::min (v, 0.0f);
                 }),
           OffAt::end),
};
// clang-format on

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
