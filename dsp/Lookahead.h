#pragma once

#include "dsp/Crossover.h"
#include "dsp/Delay.h"
#include "dsp/Glide.h"

#include <limits>

// The lookahead: the detectors read the input as it comes while what the gains shape (the input,
// in band mode each band) and the dry signal run a delay behind them. It owns the delay lines,
// the delay the audio runs at and the one asked for, and the fade out and back in around a
// change of it (a change of delay cannot be seamless); the lines keep recording while a change
// fades out, so that the new delay starts with its history in place.
namespace pelmdsp
{
class Lookahead
{
public:
    static constexpr float kMaxMs = 5.0f;
    static constexpr double kFadeSeconds = 0.005;

    // The delay in samples at a rate: what the host is told as latency.
    static int samplesFor (double sampleRate, float milliseconds) noexcept;
    // The longest history a line needs at a rate: a change fades out over at least the longest
    // delay, so the lines' history is full by the time the new delay is read.
    static int longestFor (double sampleRate) noexcept;

    // Sizes the lines for the rate and clears them: allocates. The next take() works the delay
    // out again.
    void prepare (double sampleRate);
    void reset() noexcept;

    // The delay asked for, the clip's oversampling and the ceiling's lookahead (0: the ceiling
    // off), each of which brings a latency of its own: at once (not primed: nothing has played
    // since prepare or reset), or through a fade out, the new delay, oversampling and ceiling,
    // and back in.
    void take (float milliseconds, int oversampling, bool primed, int ceilingSamples = 0) noexcept;
    // Whether the delay, oversampling and ceiling asked for are the ones running.
    bool settled() const noexcept { return wanted == delay && wantedStages == stages && wantedCeiling == ceilingDelay; }
    // At the start of a run of up to n samples: a change that has faded out takes its new delay
    // and fades back in; a run ends where a fade out does. Returns the run's length.
    int beginRun (int n) noexcept;
    // Whether any delay runs or is on its way.
    bool running() const noexcept { return delay != 0 || wanted != 0; }
    // The delay the audio runs at now, and the oversampling.
    int samples() const noexcept { return delay; }
    int oversampling() const noexcept { return stages; }
    int oversamplingWanted() const noexcept { return wantedStages; }
    // Whether the ceiling runs, and whether it is on its way in or out.
    bool ceilingRunning() const noexcept { return ceilingDelay != 0; }
    bool ceilingWanted() const noexcept { return wantedCeiling != 0; }

    // The run's input, in place, and the run's bands, behind by the delay.
    void delayInput (float* const* io, int numChannels, int n) noexcept;
    void delayBands (float (&band)[kNumBands][2][kMaxRun], int numChannels, int n) noexcept;
    // The output (and its peaks) through the fade around a change.
    void fade (float* const* io, int numChannels, int n, float* peak) noexcept;

    // The bands' history gone (the band path starts from rest), or one channel's (it comes back
    // after a stretch of mono, which the lines did not record).
    void clearBands() noexcept;
    void clearChannel (int channel) noexcept;

private:
    double sampleRate = 48000.0;
    int fadeLength = 1;
    float delayMs = std::numeric_limits<float>::quiet_NaN();
    int delay = 0, wanted = 0, stages = 0, wantedStages = 0, ceilingDelay = 0, wantedCeiling = 0;
    Glide weight;
    DelayLine input[2], bands[3][2];
    alignas (16) float weights[kMaxRun] {};
};
} // namespace pelmdsp
