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
} // namespace pelmdsp::truepeak
