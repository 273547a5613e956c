#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

// The measuring signals pelm-measure and the engine's tests share, mono (played on both
// channels). Framework-free.
namespace signals
{
using Signal = std::vector<float>;
constexpr double kPi = 3.14159265358979323846;

// count hits every period seconds, each length seconds of what hit (a function of the time since
// the onset, called in order) gives; onsets receives where each begins.
template <typename Hit>
Signal train (double fs, int count, double period, double length, std::vector<size_t>& onsets, Hit&& makeHit)
{
    const auto every = (size_t) (period * fs), samples = (size_t) (length * fs);
    Signal x ((size_t) count * every + every, 0.0f);
    for (int k = 0; k < count; ++k)
    {
        const auto start = every / 2 + (size_t) k * every;
        onsets.push_back (start);
        auto hit = makeHit();
        for (size_t i = 0; i < samples; ++i)
            x[start + i] = (float) hit ((double) i / fs);
    }
    return x;
}

// Kicks every 500 ms: a sine gliding from 160 to 50 Hz (most of the way in the first 60 ms),
// 0.5 ms rise, decaying over the 450 ms.
inline Signal kicks (double fs, int count, std::vector<size_t>& onsets)
{
    return train (fs, count, 0.5, 0.45, onsets, [fs] {
        return [fs, phase = 0.0] (double t) mutable {
            phase += 2.0 * kPi * (50.0 + 110.0 * std::exp (-t / 0.02)) / fs;
            return 0.7 * std::min (1.0, t / 0.0005) * std::exp (-t / 0.15) * std::sin (phase);
        };
    });
}

// Kicks every 500 ms that ring on under the next: the glide of kicks(), most of each falling
// away within 50 ms and a twentieth ringing on over a second, 2 s each, summed where they overlap
// (as the long tails of a real kick drum do). Peaks near 0.7.
inline Signal kicksOverTails (double fs, int count, std::vector<size_t>& onsets)
{
    const auto every = (size_t) (0.5 * fs), length = (size_t) (2.0 * fs);
    Signal x ((size_t) count * every + length + every, 0.0f);
    for (int k = 0; k < count; ++k)
    {
        const auto start = every / 2 + (size_t) k * every;
        onsets.push_back (start);
        double phase = 0.0;
        for (size_t i = 0; i < length; ++i)
        {
            const auto t = (double) i / fs;
            phase += 2.0 * kPi * (50.0 + 110.0 * std::exp (-t / 0.02)) / fs;
            const auto decay = 0.95 * std::exp (-t / 0.05) + 0.05 * std::exp (-t / 1.0);
            x[start + i] += (float) (0.6 * std::min (1.0, t / 0.0005) * decay * std::sin (phase));
        }
    }
    return x;
}

// 60 Hz bursts every 600 ms: 1 ms rise, then a decay over 300 ms.
inline Signal bursts (double fs, int count, std::vector<size_t>& onsets)
{
    return train (fs, count, 0.6, 0.3, onsets, [] {
        return [] (double t) {
            return 0.5 * std::min (1.0, t / 0.001) * std::exp (-t / 0.1) * std::sin (2.0 * kPi * 60.0 * t);
        };
    });
}

inline Signal sine (double f, double fs, double seconds, float level)
{
    Signal x ((size_t) (seconds * fs));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = level * (float) std::sin (2.0 * kPi * f * (double) i / fs);
    return x;
}
} // namespace signals
