#pragma once

#include "dsp/Basics.h"

namespace pelmdsp
{
// Every setting, in parameter units. Changes glide or crossfade from one block to the next, so
// that none clicks; with settings that hold still the output is that of the settings applied as
// they are.
struct Params
{
    bool bypass = false;
    float attack = 0.0f, sustain = 0.0f; // percent, -100..100
    float speed = 50.0f;                 // percent, 0..100
    bool clip = true;
    float mix = 100.0f; // percent
    float outDb = 0.0f;
    bool bands = false;
    float xLow = 200.0f, xHigh = 3000.0f; // Hz
    float bandAttack[kNumBands] {}, bandSustain[kNumBands] {};
    float lookaheadMs = 0.0f; // the detectors run this far ahead of the audio they shape
    bool delta = false;       // the output is what the shaping adds or removes
    int solo = 0;             // band mode: 0 every band, 1 low, 2 mid, 3 high alone
    // What the detectors hear: the main input or the key input, through the key's high- and
    // low-pass (out of the path at or past KeyPath::kHighPassOffHz and kLowPassOffHz); with
    // keyListen the output is that key.
    bool externalKey = false;
    float keyHp = 20.0f, keyLp = 20000.0f; // Hz
    bool keyListen = false;
    // The clean detector (CleanDetector.h) in place of the design's, crossfaded when switched.
    bool clean = false;
    // The soft clip at 2^oversampling times the rate (0: at the rate), behind a latency of its own.
    int oversampling = 0;
    // How the two channels are shaped (Stereo.h): on one detection, each on its own, or as mid
    // and side; and in mid/side the side's share of the amounts, percent, -100..100.
    int stereo = 0;
    float side = 100.0f;
    // Auto Gain (AutoGain.h): the output's loudness follows the input's, the output gain a trim
    // on top.
    bool autoGain = false;
    // The true-peak ceiling (Ceiling.h) in dBTP, last on the output, behind a latency of its own
    // while it is on.
    bool ceiling = false;
    float ceilingDb = 0.0f;

    // Field by field, as the compiler writes it (Params.cpp), so that a new field is compared
    // without anyone listing it.
    bool operator== (const Params& other) const noexcept;
    // Whether these shape as other does: they differ at most in what is listened to (bypass,
    // delta, Key Listen, solo), the output gain (Auto Gain leaves it out), Auto Gain and the
    // ceiling.
    bool shapesAs (const Params& other) const noexcept;
};
} // namespace pelmdsp
