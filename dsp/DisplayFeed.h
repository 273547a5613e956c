#pragma once

#include "dsp/Basics.h"

namespace pelmdsp
{

// One 10 ms slot of the display's history: the input and output peaks and the extremes of
// each band's gain in dB (0 for bands that did not run). Unlinked and in mid/side, the first
// channel's (or the mid's) gains, and the second's (the side's) beside them; pair tells which
// (0: the channels share one gain, 1: left and right, 2: mid and side).
struct Slot
{
    float in = 0.0f, out = 0.0f;
    float gainMax[kNumBands] {}, gainMin[kNumBands] {};
    float secondMax[kNumBands] {}, secondMin[kNumBands] {};
    int pair = 0;
};

// Receives each slot as it completes, on the audio thread.
class SlotSink
{
public:
    virtual ~SlotSink() = default;
    virtual void pushSlot (const Slot&) noexcept = 0;
};

// What the editor's display and meters are fed from: the slots of its history, committed by
// sample count whatever the block boundaries, and each block's band meters. The slot in
// progress survives a change of rate, so that the display continues across it.
class DisplayFeed
{
public:
    static constexpr double kSlotSeconds = 0.01;

    void prepare (double sampleRate) noexcept;

    // Adds a run of n samples: the input's magnitude and the output's peak per sample, and the
    // gains in dB of gainBands bands (0: none counted, as while bypassed). blockGain keeps, per
    // band, the earliest gain of the largest magnitude seen in the block.
    // second: the second channel's gains per band (null while the channels share them), pair
    // what Slot::pair records.
    void feed (int n, const float* inMag, const float* peak, const float* const* gainDb, int gainBands,
               float* blockGain, SlotSink* sink, const float* const* second = nullptr, int pair = 0) noexcept;

private:
    int slotLength = 480;
    Slot acc;
    int count = 0;
};
} // namespace pelmdsp
