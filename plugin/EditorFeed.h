#pragma once

#include "dsp/Engine.h"

#include <atomic>

// What the audio thread publishes for the editor: three seconds of display slots, the bands'
// gain meters, the output meter and whether the key asked for is missing. One writer (the audio
// thread), readers on the message thread. The slots are relaxed atomics so that a reader racing
// the writer is well defined; each value is an independent display quantity, so a slot seen
// half-written is harmless.
struct EditorFeed
{
    static constexpr int kHistSize = 300;
    static constexpr int kNumBands = pelmdsp::kNumBands;

    EditorFeed() noexcept
    {
        for (int i = 0; i < kHistSize; ++i)
        {
            histIn[i].store (0.0f, std::memory_order_relaxed);
            histOut[i].store (0.0f, std::memory_order_relaxed);

            for (int b = 0; b < kNumBands; ++b)
            {
                histGainMax[b][i].store (0.0f, std::memory_order_relaxed);
                histGainMin[b][i].store (0.0f, std::memory_order_relaxed);
                histSecondMax[b][i].store (0.0f, std::memory_order_relaxed);
                histSecondMin[b][i].store (0.0f, std::memory_order_relaxed);
            }
            histPair[i].store (0, std::memory_order_relaxed);
        }

        for (auto& gain : bandGainDb)
            gain.store (0.0f);
    }

    // A completed slot, on the audio thread.
    void push (const pelmdsp::Slot& slot) noexcept
    {
        const auto w = histWrite.load (std::memory_order_relaxed);
        histIn[w].store (slot.in, std::memory_order_relaxed);
        histOut[w].store (slot.out, std::memory_order_relaxed);

        for (int b = 0; b < kNumBands; ++b)
        {
            histGainMax[b][w].store (slot.gainMax[b], std::memory_order_relaxed);
            histGainMin[b][w].store (slot.gainMin[b], std::memory_order_relaxed);
            histSecondMax[b][w].store (slot.secondMax[b], std::memory_order_relaxed);
            histSecondMin[b][w].store (slot.secondMin[b], std::memory_order_relaxed);
        }
        histPair[w].store (slot.pair, std::memory_order_relaxed);

        // publishes the slot: a reader that sees the new index sees the slot's values
        histWrite.store ((w + 1) % kHistSize, std::memory_order_release);
    }

    std::atomic<float> histIn[kHistSize];
    std::atomic<float> histOut[kHistSize];
    std::atomic<float> histGainMax[kNumBands][kHistSize];
    std::atomic<float> histGainMin[kNumBands][kHistSize];
    // Unlinked and in mid/side: the second channel's (the side's) gains, and which the pair is
    // (pelmdsp::Slot::pair)
    std::atomic<float> histSecondMax[kNumBands][kHistSize];
    std::atomic<float> histSecondMin[kNumBands][kHistSize];
    std::atomic<int> histPair[kHistSize];
    std::atomic<int> histWrite { 0 }; // the slot written next, the oldest shown
    std::atomic<float> bandGainDb[kNumBands];
    std::atomic<float> outLevelDb { -100.0f }; // the output's peak, held: true peak (dBTP) while watched
    // the windows open on it: only then does the audio thread work the true peak out (its sample
    // peak otherwise, which costs nothing)
    mutable std::atomic<int> watchers { 0 };
    std::atomic<float> autoGainDb { 0.0f }; // the gain Auto Gain applies (0 while it is off)
    // the key input is asked for and the host gives none (its bus disabled or absent)
    std::atomic<bool> keyMissing { false };

    EditorFeed (const EditorFeed&) = delete;
    EditorFeed& operator= (const EditorFeed&) = delete;
};
