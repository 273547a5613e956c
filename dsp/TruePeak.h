#pragma once

// The ceiling's detector: the largest magnitude at each sample and at the three points a quarter,
// a half and three quarters of a sample after it (TruePeakTaps.h), for the baseline and for
// processors with AVX2 (see Cpu.h), whose lanes do the same arithmetic: both give the same bits.
namespace pelmdsp::truepeak
{
// x[i] for i in [-(kTaps - 1), n): need[i] becomes the larger of itself and the magnitudes of
// the sample kPointBack places back and the three points after it.
using Peaks = void (*) (const float* x, int n, float* need) noexcept;

void peaks (const float* x, int n, float* need) noexcept;
void peaksWide (const float* x, int n, float* need) noexcept;

// The most a point can exceed the largest magnitude of the samples it is read from (with room
// for rounding): where those stay below a level over this, no point reaches it.
float tapsBound() noexcept;

// A channel's run into its history, for the kernel: h holds the kTaps - 1 samples before the
// run and takes the run's n samples after them (at most kMaxRun; a sample that is not finite as
// silence). top[b + 2] becomes the largest magnitude of the run's stretch b (kStretch samples),
// top[0] and top[1] those of the history's earlier and later part: the points of stretch b read
// no sample larger than the largest of top[b .. b + 2]. The caller keeps the last kTaps - 1
// samples as the next run's history.
constexpr int kStretch = 16;
void takeRun (float* h, const float* x, int n, float* top) noexcept;

// The true peak of a stream block by block, as a meter reads it (BS.1770-4's 4x points), for one
// or two channels; a bad sample reads as silence. Allocation-free.
class Meter
{
public:
    void reset() noexcept;
    // The largest magnitude of the block's samples and the points between them, and apart from
    // it that of the points that lie in the block before (the kernel gives them kPointBack
    // samples late), so that a meter can count them as it would have there.
    struct Reading
    {
        float now = 0.0f, late = 0.0f;
    };
    Reading process (const float* const* channels, int numChannels, int n, Peaks kernel) noexcept;

private:
    static constexpr int kRun = 256;
    alignas (32) float history[2][kRun + 32] {};
    alignas (32) float need[kRun] {};
};
} // namespace pelmdsp::truepeak
