#pragma once

// The clean detector as written, one sample at a time with the library's logarithm: what the
// engine's groups of four must follow. Kept apart from the product code, so that speed work there
// cannot change it.

#include "dsp/Detector.h"

#include <algorithm>
#include <cmath>

namespace reference
{
struct CleanLane
{
    // the rate's constants
    int segment = 1;
    float release = 0.0f, fall = 1.0f, away = 0.0f, back = 0.0f, sustainSmooth = 0.0f, sustainBack = 0.0f;
    pelmdsp::BandCoefficients c {};
    // the state
    int phase = 0;
    float current = 0.0f, previous = 0.0f, level = 0.0f, ref = 0.0f;
    float env[4] = { 1.0e-9f, 1.0e-9f, 1.0e-9f, 1.0e-9f };
    float gainAttack = 0.0f, gainSustain = 0.0f;

    CleanLane (double fs, float speedFactor, float timeScale)
    {
        const auto onePole = [fs] (double t) { return 1.0f - std::exp (-1.0f / ((float) fs * (float) t)); };
        segment = std::max (1, (int) std::lround (0.0125 * fs));
        release = onePole (0.01);
        fall = std::pow (10.0f, -20.0f / 20.0f / (float) fs);
        away = onePole (0.0005);
        back = onePole (0.005);
        sustainSmooth = onePole (0.01);
        sustainBack = onePole (0.0005);
        c = pelmdsp::BandCoefficients::make ((float) fs, speedFactor, timeScale);
    }

    static float softCap (float x)
    {
        const auto t = std::clamp (x, -1.5f, 1.5f);
        return t - 4.0f / 27.0f * t * t * t;
    }

    // one sample of input magnitude m, amounts a and s (-1..1): the gain in dB
    float step (float m, float a, float s)
    {
        current = std::max (current, m);
        const auto held = std::max (current, previous);
        level = std::max (held, level * (1.0f - release) + held * release);
        ref = std::max (level, ref * fall);
        // never more than 50 dB under the programme's peak, never under -180 dB
        const auto v = std::max ({ level, ref * std::pow (10.0f, -2.5f), 1.0e-9f });
        for (int i = 0; i < 4; ++i)
            env[i] += (env[i] < v ? c.attack[i] : c.release[i]) * (v - env[i]);

        if (++phase == segment)
        {
            previous = current;
            current = 0.0f;
            phase = 0;
        }

        const auto attackMeasure = std::clamp (20.0f * std::log10 (env[0] / env[1]), 0.0f, 24.0f);
        const auto sustainMeasure = std::clamp (20.0f * std::log10 (env[3] / env[2]), 0.0f, 30.0f);
        // shut 60 dB under the programme's peak, open 10 dB above that
        const auto shut = ref * 1.0e-3f, open = ref * std::pow (10.0f, -2.5f);
        const auto gate = level >= open ? 1.0f
                                        : std::clamp ((level - shut) / std::max (open - shut, 1.0e-9f), 0.0f, 1.0f);

        const auto slopeA = a > 0.0f ? 0.6f * a : 1.2f * 1.1f * a;
        const auto cap = slopeA > 0.0f ? 12.0f : 24.0f;
        const auto targetA = gate * cap * softCap (slopeA * attackMeasure / cap);
        const auto slopeS = 2.0f * (s > 0.0f ? 0.5f * s : 0.8f * s);
        const auto targetS = gate * std::clamp (slopeS * sustainMeasure, -24.0f, 12.0f);

        gainAttack += (targetA - gainAttack) * (std::abs (targetA) > std::abs (gainAttack) ? away : back);
        gainSustain += (targetS - gainSustain)
                     * (std::abs (targetS) < std::abs (gainSustain) ? sustainBack : sustainSmooth);
        return gainAttack + gainSustain;
    }
};
} // namespace reference
