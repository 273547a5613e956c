#pragma once

#include "dsp/Crossover.h"
#include "dsp/Glide.h"
#include "dsp/Memo.h"

// The band split of the main input: the crossover network, the glides of its two cutoffs (in log
// frequency, moved on the engine's grid of kGlideRun samples), the band path's and each
// channel's onset from rest, and the run's bands and detector inputs, which it writes.
namespace pelmdsp
{
class BandSplit
{
public:
    // While a cutoff glides it is set anew every kGlideRun samples.
    static constexpr int kGlideRun = 16;
    // The glide of the cutoffs and the fade-in of the band path, or of one channel, from rest.
    static constexpr double kCrossoverSeconds = 0.05, kOnsetSeconds = 0.02;
    // "xhigh" stays at least kCrossoverSpacing times "xlow", and both stay below kMaxCutoffRatio
    // of the sample rate (at low rates "xhigh" could otherwise reach Nyquist) and above
    // kMinCutoffHz, where the filters' coefficients are valid.
    static constexpr float kCrossoverSpacing = 1.5f, kMaxCutoffRatio = 0.45f, kMinCutoffHz = 10.0f;

    // Sets the rate and brings the network to rest. Keeps the cutoffs' glides.
    void prepare (double sampleRate) noexcept;
    // Brings the network to rest; the next cutoffs are applied whatever they are.
    void reset() noexcept;
    // Another network (the key's) that takes every cutoff this one takes.
    void setFollower (crossover::Network* other) noexcept { follower = other; }

    // The cutoffs asked for, clamped to what the rate allows.
    void setTargets (float xLow, float xHigh) noexcept;
    // The band path coming in: from rest, at the targets, its input rising over kOnsetSeconds.
    void start() noexcept;
    // The targets at once (apply: tune the filters to them too), or on their way.
    void jumpToTargets (bool apply) noexcept;
    void moveToTargets() noexcept;
    // Whether the cutoffs applied are not yet the targets; at a grid point (gridPhase 0), the
    // cutoffs the glides reach by the next one.
    bool gliding() const noexcept;
    void glide (int gridPhase) noexcept;
    // Moves the cutoffs' glides on by n samples.
    void advance (int n) noexcept;

    // The run's input, n (<= kMaxRun) samples of one or two channels: weighted while the band path
    // or a channel comes in, non-finite samples read as silence. Split at once, unless the key's
    // network is to split beside it (withPartner: see splitWith()).
    void take (const float* in0, const float* in1, int numChannels, int n, bool withPartner) noexcept;
    // The run's input split beside another network's (the key's), through the kernels' split of
    // two; that network's input goes through highPass first, where given.
    void splitWith (crossover::SplitTwo splitTwo, crossover::Network& other, float* in0, float* in1,
                    float* const otherBands[3][2], float* const otherDetect[3], int n,
                    keyfilter::Section* highPass) noexcept
    {
        float* const bandOut[kNumBands][2] = { { band[0][0], band[0][1] },
                                               { band[1][0], band[1][1] },
                                               { band[2][0], band[2][1] } };
        float* const detectOut[kNumBands] = { detectIn[0], detectIn[1], detectIn[2] };
        splitTwo (network, pending[0], pending[1], pendingStereo, bandOut, detectOut, other, in0, in1, true, otherBands,
                  otherDetect, n, highPass);
        waiting = false;
    }
    // Whether the run's input waits for splitWith().
    bool waitingForPartner() const noexcept { return waiting; }
    // Whether the run's input rises from rest, and by what weights.
    bool onsetRun() const noexcept { return onset; }
    const float* onsetWeights() const noexcept { return onsetWeight; }

    // The channels of a mask (bit c for channel c) from rest, their input rising again.
    void restartChannels (int channelMask) noexcept;
    // A channel whose state a NaN or an infinity has reached starts again from rest.
    void recover() noexcept;
    void snapToZero() noexcept { network.snapToZero(); }

    // The cutoffs last applied (-1: none since prepare or reset).
    float appliedLow() const noexcept { return lastLow; }
    float appliedHigh() const noexcept { return lastHigh; }

    // The run's bands per channel and the detectors' input per band.
    alignas (16) float band[kNumBands][2][kMaxRun] {};
    alignas (16) float detectIn[kNumBands][kMaxRun] {};

private:
    void apply (float fL, float fH) noexcept;

    double sampleRate = 48000.0;
    int crossoverLength = 1, onsetLength = 1;
    crossover::Network network;
    crossover::Network* follower = nullptr;
    float lastLow = -1.0f, lastHigh = -1.0f;
    float lowTarget = 200.0f, highTarget = 3000.0f, lowTargetOctave = 0.0f, highTargetOctave = 0.0f;
    Memo octaveOf[2];
    // the cutoffs as log2 (Hz)
    Glide lowOctave, highOctave;
    // the weight of the input while the band path comes in from rest, and of each channel's
    // while that channel alone starts again from rest
    Glide bandOnset, channelOnset[2];

    // the run's input, waiting to be split beside the key's
    const float* pending[2] {};
    bool pendingStereo = false, waiting = false, onset = false;
    alignas (16) float onsetInput[2][kMaxRun] {};
    alignas (16) float onsetWeight[kMaxRun] {};
    alignas (16) float channelWeight[kMaxRun] {};
};
} // namespace pelmdsp
