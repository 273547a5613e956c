#pragma once

// Drum-like test material without the framework: kicks, snares and hats on a steady beat, then
// silence, hiss below the level gate and the beat again, stereo, normalised to a 0 dBFS peak.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace material
{
struct Stereo
{
    std::vector<float> ch[2];
    int size() const noexcept { return (int) ch[0].size(); }
    float* const* pointers() noexcept
    {
        ptr[0] = ch[0].data();
        ptr[1] = ch[1].data();
        return ptr;
    }
    float* ptr[2] {};
};

// Deterministic noise in [-1, 1), the same on every platform.
struct Noise
{
    uint32_t state = 0x2545f491u;
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((state >> 8) & 0xffffff) / 8388608.0f - 1.0f;
    }
};

inline Stereo drums (double fs, double beatSeconds = 1.0)
{
    constexpr double kPi = 3.14159265358979323846;
    const auto beat = (int) (beatSeconds * fs);
    const auto gap = (int) (1.5 * fs), hiss = (int) (0.5 * fs);
    const auto n = 2 * beat + gap + hiss;

    Stereo s;
    s.ch[0].assign ((size_t) n, 0.0f);
    s.ch[1].assign ((size_t) n, 0.0f);
    Noise noise;

    const auto add = [&] (int c, int i, double v) {
        if (i < n)
            s.ch[c][(size_t) i] += (float) v;
    };

    for (const auto offset : { 0, beat + gap + hiss })
    {
        const auto step = (int) (0.125 * fs); // eighth notes at 120 bpm
        for (int k = 0; k * step < beat; ++k)
        {
            const auto start = offset + k * step;
            double phase = 0.0;

            if (k % 4 == 0) // kick
                for (int i = 0; i < (int) (0.3 * fs); ++i)
                {
                    const auto t = i / fs;
                    phase += 2.0 * kPi * (50.0 + 100.0 * std::exp (-t * 30.0)) / fs;
                    const auto v = std::sin (phase) * std::exp (-t * 8.0) + 0.5 * std::exp (-t * 900.0);
                    add (0, start + i, 0.8 * v);
                    add (1, start + i, 0.8 * v);
                }

            if (k % 4 == 2) // snare
                for (int i = 0; i < (int) (0.25 * fs); ++i)
                {
                    const auto t = i / fs;
                    const auto tone = std::sin (2.0 * kPi * 190.0 * t) * std::exp (-t * 25.0) * 0.4;
                    const auto rattle = noise.next() * std::exp (-t * 14.0) * 0.5;
                    add (0, start + i, tone + rattle);
                    add (1, start + i, tone + 0.9 * rattle);
                }

            float previous = 0.0f; // hat: a first difference of noise keeps it high
            for (int i = 0; i < (int) (0.06 * fs); ++i)
            {
                const auto x = noise.next();
                const auto v = (x - previous) * std::exp (-(double) i / fs * 60.0) * 0.2;
                previous = x;
                add (0, start + i, 0.7 * v);
                add (1, start + i, v);
            }
        }
    }

    for (int i = 0; i < hiss; ++i)
        for (int c = 0; c < 2; ++c)
            s.ch[c][(size_t) (beat + gap + i)] = 1.0e-4f * noise.next();

    float peak = 0.0f;
    for (auto& c : s.ch)
        for (auto v : c)
            peak = std::max (peak, std::abs (v));
    for (auto& c : s.ch)
        for (auto& v : c)
            v /= peak;

    return s;
}

// max (|left|, |right|) per sample: the single-band detector's input.
inline std::vector<float> detectorInput (const Stereo& s)
{
    std::vector<float> x (s.ch[0].size());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::max (std::abs (s.ch[0][i]), std::abs (s.ch[1][i]));
    return x;
}
} // namespace material
