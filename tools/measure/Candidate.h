#pragma once

#include "dsp/Detector.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A detector to measure beside the design's (pelm-measure --candidate), for a shaping that leaves
// alone what is not a transient: one sample at a time, whole signal, not for the audio thread.
//
// - The level is the peak held over the longest period it should not see (25 ms: 40 Hz), so that
//   a steady tone gives a steady level instead of one that rides its cycles; its falls are
//   smoothed (a release of 10 ms), so the held peak's steps from one cycle to the next do not
//   reach the gain.
// - The design's four followers and gain law, but in the log domain: followers of a steady level
//   settle on it exactly, so the measures of a steady signal are exactly 0 dB.
// - Level-free: the followers never fall more than 50 dB below the programme's recent peak (which
//   falls 20 dB a second), and the gate shuts 60 dB below it rather than at a fixed level.
// - The caps are soft (tanh), so the gain has no corner where a measure reaches its cap.
// - The attack's gain moves fast away from 0 dB and more slowly back; the sustain's is smoothed
//   over 10 ms, since its measure moves over tens of milliseconds anyway.
struct CandidateDetector
{
    std::map<std::string, float> settings {
        { "hold", 0.025f },      // s: the held peak's window
        { "release", 0.01f },    // s: the held level's fall
        { "floor", 50.0f },      // dB below the programme's peak the followers stay within
        { "gate", 60.0f },       // dB below it the gate shuts (fully open 10 dB above)
        { "away", 0.0005f },     // s: the attack gain's smoothing away from 0 dB
        { "back", 0.005f },      // s: and back towards it
        { "sustain", 0.01f },    // s: the sustain gain's smoothing
        { "cut", 0.9f },         // the attack cut's slope against the design's
        { "sustainScale", 2.0f }, // the sustain's slopes against the design's: its smoothing costs it depth
    };
    float attack = 0.0f, sustain = 0.0f; // -1 .. 1

    void process (std::vector<float>& x, double fs)
    {
        using namespace pelmdsp::shaper;
        using namespace pelmdsp::detector;
        const auto op = [fs] (float t) { return pelmdsp::onePole ((float) fs, t); };
        const float follow[4][2] = { { op (kFastAttackSeconds), op (kAttackReleaseSeconds) },
                                     { op (kSlowAttackSeconds), op (kAttackReleaseSeconds) },
                                     { op (kSustainAttackSeconds), op (kSustainFastReleaseSeconds) },
                                     { op (kSustainAttackSeconds), op (kSustainSlowReleaseSeconds) } };
        const auto window = std::max (1L, (long) std::lround (settings["hold"] * fs));
        const auto release = op (settings["release"]), away = op (settings["away"]), back = op (settings["back"]),
                   sustainSmooth = op (settings["sustain"]);
        const auto refFall = 20.0f / (float) fs;
        const auto floorBelow = settings["floor"], gateBelow = settings["gate"], cut = settings["cut"],
                   sustainScale = settings["sustainScale"];

        std::deque<std::pair<long, float>> held; // a sliding maximum: (index, magnitude), falling
        float level = -200.0f, ref = -200.0f, gainA = 0.0f, gainS = 0.0f;
        float f[4] = { -200.0f, -200.0f, -200.0f, -200.0f };

        for (long n = 0; n < (long) x.size(); ++n)
        {
            auto& v = x[(size_t) n];
            const auto mag = std::abs (v);
            while (! held.empty() && held.back().second <= mag)
                held.pop_back();
            held.emplace_back (n, mag);
            while (held.front().first <= n - window)
                held.pop_front();

            const auto peakDb = std::max (-200.0f, 20.0f * std::log10 (held.front().second + 1.0e-12f));
            level = peakDb > level ? peakDb : level + release * (peakDb - level);
            ref = std::max (level, ref - refFall);

            const auto in = std::max (level, ref - floorBelow);
            for (int i = 0; i < 4; ++i)
                f[i] += follow[i][f[i] < in ? 0 : 1] * (in - f[i]);

            const auto am = kMaxAttackMeasureDb * std::tanh (std::max (0.0f, f[0] - f[1]) / kMaxAttackMeasureDb);
            const auto sm = kMaxSustainMeasureDb * std::tanh (std::max (0.0f, f[3] - f[2]) / kMaxSustainMeasureDb);
            const auto gate = clampf ((level - (ref - gateBelow)) / kGateSpanDb, 0.0f, 1.0f);

            const auto rawA = attackSlope (attack < 0.0f ? attack * cut : attack) * am;
            const auto targetA = gate * (rawA > 0.0f ? kMaxBoostDb * std::tanh (rawA / kMaxBoostDb)
                                                     : -kMaxCutDb * std::tanh (rawA / -kMaxCutDb));
            const auto targetS = gate * sustainGainDb (sustain, sm * sustainScale);
            gainA += (targetA - gainA) * (std::abs (targetA) > std::abs (gainA) ? away : back);
            gainS += (targetS - gainS) * sustainSmooth;
            v *= std::pow (10.0f, (gainA + gainS) / 20.0f);
        }
    }
};
