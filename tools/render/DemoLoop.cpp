/*
 * Synthesises a stereo drum loop by adding kick, snare and hat hits to a cleared buffer and
 * scaling the sum to a fixed peak. makeDrumLoop places the hits on a 120 BPM grid, and the add
 * functions mix onto what is already there, stopping at the end of the buffer. Snares and hats
 * draw from one Noise object, so changing the order or length of the hits changes the noise in
 * later ones.
 */
#include "tools/render/DemoLoop.h"

#include <cmath>
#include <cstdint>

namespace demo
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Deterministic noise, so that every render of the demo is the same.
struct Noise
{
    uint32_t state = 0x1234567u;
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        // Drops the low eight bits, which repeat soonest in a generator of this kind. The
        // remaining 0..16777215 maps to -1 up to just below 1.
        return (float) ((state >> 8) & 0xffffff) / 8388608.0f - 1.0f;
    }
};

void addKick (juce::AudioBuffer<float>& b, int start, double fs)
{
    double phase = 0.0;
    for (int i = 0; start + i < b.getNumSamples() && i < (int) (0.5 * fs); ++i)
    {
        const auto t = (double) i / fs;
        const auto freq = 48.0 + 110.0 * std::exp (-t * 30.0);
        // The pitch falls from 158 Hz towards 48 Hz, so the phase is summed sample by sample;
        // multiplying the current frequency by t would give a different sweep.
        phase += 2.0 * kPi * freq / fs;
        const auto click = std::exp (-t * 900.0) * 0.5;
        const auto v = (float) ((std::sin (phase) * std::exp (-t * 7.0) + click) * 0.85);
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.addSample (c, start + i, v);
    }
}

void addSnare (juce::AudioBuffer<float>& b, int start, double fs, Noise& noise)
{
    for (int i = 0; start + i < b.getNumSamples() && i < (int) (0.35 * fs); ++i)
    {
        const auto t = (double) i / fs;
        const auto tone = std::sin (2.0 * kPi * 185.0 * t) * std::exp (-t * 25.0) * 0.45;
        const auto rattle = noise.next() * std::exp (-t * 14.0) * 0.5;
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.addSample (c, start + i, (float) (tone + rattle * (c == 0 ? 1.0 : 0.92)));
    }
}

void addHat (juce::AudioBuffer<float>& b, int start, double fs, Noise& noise, float level, float pan)
{
    float previous = 0.0f;
    for (int i = 0; start + i < b.getNumSamples() && i < (int) (0.08 * fs); ++i)
    {
        const auto t = (double) i / fs;
        const auto n = noise.next();
        const auto bright = n - previous; // a first difference keeps the hiss high
        previous = n;
        const auto v = bright * (float) std::exp (-t * 60.0) * level;
        // A pan of 0.3 scales left by 0.7 and right by 1.3.
        b.addSample (0, start + i, v * (1.0f - pan));
        if (b.getNumChannels() > 1)
            b.addSample (1, start + i, v * (1.0f + pan));
    }
}
} // namespace

juce::AudioBuffer<float> makeDrumLoop (double sampleRate, int bars)
{
    const auto beat = (int) std::round (sampleRate * 0.5); // 120 BPM
    // Four bars at 48 kHz take 16 * 24000 + 24000 = 408000 samples. The hits all end within their
    // bar, so the last half second is silent.
    juce::AudioBuffer<float> b (2, beat * 4 * bars + (int) sampleRate / 2);
    b.clear();
    Noise noise;

    for (int bar = 0; bar < bars; ++bar)
    {
        const auto barStart = bar * 4 * beat;
        addKick (b, barStart, sampleRate);
        addKick (b, barStart + 2 * beat + beat / 2, sampleRate);
        addSnare (b, barStart + beat, sampleRate, noise);
        addSnare (b, barStart + 3 * beat, sampleRate, noise);

        // Multiplying before halving keeps an odd beat length from building up rounding error
        // across the bar.
        for (int eighth = 0; eighth < 8; ++eighth)
            addHat (b, barStart + eighth * beat / 2, sampleRate, noise, eighth % 2 == 0 ? 0.35f : 0.2f, 0.3f);
    }

    // leave headroom: peaks at -6 dBFS, so that the demo shows shaping rather than clipping
    const auto peak = b.getMagnitude (0, b.getNumSamples());
    // With no bars the buffer is silent, and the test avoids dividing by zero.
    if (peak > 0.0f)
        b.applyGain (0.5f / peak);

    return b;
}
} // namespace demo
