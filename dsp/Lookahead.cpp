/*
 * Runs audio a whole number of samples late and hides each change of that delay behind a short
 * fade. take() notes what is asked for and starts the fade, beginRun() swaps it in once the weight
 * has come to rest, and the delay and fade calls then work with what it decided. beginRun()
 * therefore comes first in a run, and the length it returns is the n for the calls after it.
 */
#include "dsp/Lookahead.h"

#include "dsp/Exact.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace pelmdsp
{
int Lookahead::samplesFor (double rate, float milliseconds) noexcept
{
    // Rounds to the nearest sample, halves away from zero, and not below 0: 5 ms at 44100 Hz is
    // 220.5, so 221 samples.
    return std::max (0, (int) std::lround (milliseconds * rate / 1000.0));
}

int Lookahead::longestFor (double rate) noexcept
{
    return std::max (samplesFor (rate, kMaxMs), glideLength (kFadeSeconds, rate));
}

void Lookahead::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    fadeLength = glideLength (kFadeSeconds, newSampleRate);
    // NaN compares unequal to every number, so the next take() works out wanted for the new rate
    // even when the milliseconds are unchanged.
    delayMs = std::numeric_limits<float>::quiet_NaN();

    const auto longest = longestFor (newSampleRate);
    for (auto& line : input)
        line.prepare (longest);
    for (auto& band : bands)
        for (auto& line : band)
            line.prepare (longest);
}

void Lookahead::reset() noexcept
{
    for (auto& line : input)
        line.clear();
    clearBands();
}

void Lookahead::take (float milliseconds, int oversampling, bool primed, int ceilingSamples) noexcept
{
    if (! exactlyEqual (milliseconds, delayMs))
    {
        delayMs = milliseconds;
        wanted = samplesFor (sampleRate, milliseconds);
    }
    wantedStages = oversampling;
    wantedCeiling = ceilingSamples;

    if (! primed)
    {
        delay = wanted;
        stages = wantedStages;
        ceilingDelay = wantedCeiling;
        weight.jump (1.0f);
        return;
    }

    // a new delay: out first (it is taken where the fade reaches silence, see beginRun); the
    // delay running asked for again on the way out: back in
    weight.moveTo (settled() ? 1.0f : 0.0f, fadeLength);
}

int Lookahead::beginRun (int n) noexcept
{
    // Unsettled with the weight at rest means the fade out has ended: the output is silent, so the
    // jump in the delay goes unheard.
    if (! settled() && ! weight.moving())
    {
        delay = wanted;
        stages = wantedStages;
        ceilingDelay = wantedCeiling;
        weight.moveTo (1.0f, fadeLength);
    }
    else if (! settled())
    {
        // With 100 samples of fade left and n 256 the run is 100 long, and the next call makes the
        // swap.
        n = std::min (n, weight.remaining());
    }

    return n;
}

void Lookahead::delayInput (float* const* io, int numChannels, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        input[c].process (io[c], n, delay);
}

void Lookahead::delayBands (float (&band)[kNumBands][2][kMaxRun], int numChannels, int n) noexcept
{
    for (int b = 0; b < 3; ++b)
        for (int c = 0; c < numChannels; ++c)
            bands[b][c].process (band[b][c], n, delay);
}

void Lookahead::fade (float* const* io, int numChannels, int n, float* peak) noexcept
{
    // A weight resting at 1 changes nothing; one resting at 0 still has to silence the run.
    if (! weight.moving() && exactlyEqual (weight.getTarget(), 1.0f))
        return;

    assert (n <= kMaxRun);
    weight.fill (weights, n, 0.0f, 1.0f);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            io[c][i] *= weights[i];
    for (int i = 0; i < n; ++i)
        peak[i] *= weights[i];
}

void Lookahead::clearBands() noexcept
{
    for (auto& band : bands)
        for (auto& line : band)
            line.clear();
}

void Lookahead::clearChannel (int channel) noexcept
{
    input[channel].clear();
    for (auto& band : bands)
        band[channel].clear();
}
} // namespace pelmdsp
