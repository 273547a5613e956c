#pragma once

#include <juce_dsp/juce_dsp.h>

// The band split's five Linkwitz-Riley filters run a whole run of samples at a time, four
// filter channels per vector, instead of five out-of-line calls per channel and sample.
namespace crossover
{
using Filter = juce::dsp::LinkwitzRileyFilter<float>;

struct Network
{
    Filter& lowLP;
    Filter& lowHP;
    Filter& highLP;
    Filter& highHP;
    Filter& highAP;
};

// Scratch for split(), for up to kMaxRun samples.
constexpr int kMaxRun = 256;
struct Scratch
{
    alignas (16) float upper[kMaxRun][4];
    alignas (16) float lower[kMaxRun][4];
};

// Splits n (<= kMaxRun) samples of one or two channels into bands[0] (low), bands[1] (mid) and
// bands[2] (high), channel by channel, with exactly the results and filter state that calling
// the filters' processSample sample by sample in the documented order gives. With one channel
// only channel 0's state moves and the band's channel 1 repeats channel 0. Every bands[b][c]
// holds n rounded up to a multiple of four floats.
void split (Network filters, const float* in0, const float* in1, int n, bool stereo,
            float* const bands[3][2], Scratch& scratch) noexcept;
} // namespace crossover
