#pragma once

#include "dsp/MidSideStage.h"
#include "dsp/OutputStage.h"

// The output stage and the gains it applies, eight samples at a time, for processors with AVX2
// (see Cpu.h): every lane's arithmetic is that of OutputStage.h and FastMath.h, so both paths
// give the same bits. Only to be called where cpu::hasAvx2().
namespace pelmdsp::output::wide
{
// shaper::gainsFromDb() over n gains (the arrays hold n rounded up to a multiple of four).
void gainsFromDb (const float* db, float* gain, int n) noexcept;

// shapeWhole() and shapeBands().
void shapeWhole (float* const* out, int numChannels, int n, const float* gain, const Mix& mix, float* peak) noexcept;
void shapeBands (float* const* out, int numChannels, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                 const float (&gain)[kNumBands][crossover::kMaxRun], const Mix& mix, float* peak) noexcept;

// shapeMidSideWhole() and shapeMidSideBands() (MidSideStage.h).
void shapeMidSideWhole (float* const* out, int n, const float* const (&partner)[2], const float* midGain,
                        const float* sideGain, const Mix& mix, float* peak) noexcept;
void shapeMidSideBands (float* const* out, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                        const float (&midGain)[kNumBands][crossover::kMaxRun],
                        const float (&sideGain)[kNumBands][crossover::kMaxRun], const Mix& mix, float* peak) noexcept;
} // namespace pelmdsp::output::wide
