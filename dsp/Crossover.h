#pragma once

#include "dsp/Basics.h"
#include "dsp/KeyFilter.h"
#include "dsp/Simd.h"

// Fourth-order Linkwitz-Riley filters (two cascaded state-variable sections with Butterworth
// damping) for the band split. The structure and the coefficient formulas are those of the
// usual topology-preserving form, so that a per-sample implementation elsewhere with the same
// arithmetic gives the same bits.
namespace pelmdsp::crossover
{
enum class Type
{
    lowpass,
    highpass,
    allpass
};

// The coefficients of one cutoff: g = tan (pi fc / fs) and h = 1 / (1 + R2 g + g^2), rounded to
// float as a single-precision filter keeps them (the tangent and the division in double).
struct Coefficients
{
    float g, r2, h;

    static Coefficients make (double sampleRate, float cutoff) noexcept;
};

// One filter of up to two channels, one sample at a time: the reference form of the network
// below, and what tests compare with.
class Filter
{
public:
    static constexpr int kMaxChannels = 2;

    Filter() noexcept { update(); }

    void setType (Type newType) noexcept { type = newType; }
    Type getType() const noexcept { return type; }

    // Sets the rate, keeps the cutoff and clears the state.
    void prepare (double newSampleRate) noexcept;
    void setCutoffFrequency (float newCutoff) noexcept;
    float getCutoffFrequency() const noexcept { return cutoff; }
    void reset() noexcept;
    void resetChannel (int channel) noexcept;

    float processSample (int channel, float x) noexcept;
    // as Network::snapToZero()
    void snapToZero() noexcept;

private:
    void update() noexcept { k = Coefficients::make (sampleRate, cutoff); }

    Type type = Type::lowpass;
    double sampleRate = 44100.0;
    float cutoff = 2000.0f;
    Coefficients k {};
    float s1[kMaxChannels] {}, s2[kMaxChannels] {}, s3[kMaxChannels] {}, s4[kMaxChannels] {};
};

using keyfilter::kSnapLevel;
using keyfilter::snapToZero;

using pelmdsp::kMaxRun;

// The band split of one or two channels: low = AP_high (LP_low (x)), mid = LP_high (HP_low (x)),
// high = HP_high (HP_low (x)), where the all-pass on the low band turns its phase like the
// high split turns the others', so that the three bands sum to an all-pass of the input.
//
// The five filters' channels live in four-lane vectors, so that a sample is four vector
// recursions that overlap rather than ten scalar filters of two sections each.
class Network
{
public:
    Network() noexcept;

    // Sets the rate, keeps the cutoffs and clears the state.
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    void setCutoffs (float low, float high) noexcept;
    float getLowCutoff() const noexcept { return lowCutoff; }
    float getHighCutoff() const noexcept { return highCutoff; }

    // Splits n (<= kMaxRun) samples into bands[0] (low), bands[1] (mid) and bands[2] (high), per
    // channel, as the per-sample filters would. With one channel only channel 0's state moves and
    // every band's channel 1 repeats channel 0. Every bands[b][c] holds n rounded up to a
    // multiple of four floats. detect[b] receives max (|channel 0|, |channel 1|) of band b, the
    // detectors' input, as many floats; a non-finite sample counts as 0 there.
    void split (const float* in0, const float* in1, int n, bool stereo, float* const bands[3][2],
                float* const detect[3]) noexcept;

    // Two networks' split() at once: one after the other. With bHighPass, b's input (two
    // channels, two arrays) first goes through that high-pass, in place, as its processBoth()
    // would filter it.
    static void splitTwo (Network& a, const float* a0, const float* a1, bool aStereo, float* const aBands[3][2],
                          float* const aDetect[3], Network& b, float* b0, float* b1, bool bStereo,
                          float* const bBands[3][2], float* const bDetect[3], int n,
                          keyfilter::Section* bHighPass = nullptr) noexcept;
    // splitTwo() on the AVX2 path, built for x86-64 only and called only where cpu::hasAvx2():
    // where both have the same cutoffs and rate, one network's sections fill the lower half of
    // each register and the other's the upper, so that the two cost about what one does, and the
    // high-pass runs inside the split's passes, its recursion alongside theirs; the same bits as
    // splitTwo().
    static void splitTwoWide (Network& a, const float* a0, const float* a1, bool aStereo, float* const aBands[3][2],
                              float* const aDetect[3], Network& b, float* b0, float* b1, bool bStereo,
                              float* const bBands[3][2], float* const bDetect[3], int n,
                              keyfilter::Section* bHighPass = nullptr) noexcept;

    // Sets every value of the state within kSnapLevel of zero (or not a number) to zero, as the
    // framework's filters' snapToZero() does. Fed silence, the recursions do not reach zero:
    // they end in a cycle among the smallest normal numbers, and the bands with them.
    void snapToZero() noexcept;

    // The channels whose state a NaN or an infinity has reached: bit c for channel c.
    int nonFiniteChannels() const noexcept;

    // Brings the channels of a mask (bit c for channel c) to rest, leaving the other as it is.
    void restChannels (int channelMask) noexcept;

private:
    struct Section
    {
        simd::F4 s1, s2, s3, s4;
    };

    double sampleRate = 44100.0;
    float lowCutoff = 200.0f, highCutoff = 3000.0f;
    Coefficients low {}, high {};
    // the low split: first section (lanes 0, 1; 2 and 3 repeat them) in s1, s2, the second
    // sections of the lowpass (lanes 0, 1) and the highpass (lanes 2, 3) in s3, s4; the high
    // split: first sections of the all-pass (lanes 0, 1) and of both filters (lanes 2, 3) in
    // s1, s2, the second sections of the lowpass and the highpass in s3, s4
    Section lowSplit {}, highSplit {};

    alignas (16) float upper[kMaxRun][4] {};
    alignas (16) float lower[kMaxRun][4] {};

    static Section shadowed (Section sec, bool stereo) noexcept;
    // writes the run's state back and the bands out of upper and lower
    void finishSplit (const Section& lo, const Section& hi, int n, bool stereo, float* const bands[3][2],
                      float* const detect[3]) noexcept;
    static void pipelineTwoAvx2 (Network& a, Section& aLo, Section& aHi, const float* a0, const float* a1, Network& b,
                                 Section& bLo, Section& bHi, float* b0, float* b1, int n,
                                 keyfilter::Section* bHighPass) noexcept;
};

// Network::splitTwo() or Network::splitTwoWide().
using SplitTwo = decltype (&Network::splitTwo);
} // namespace pelmdsp::crossover
