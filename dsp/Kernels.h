#pragma once

#include "dsp/Crossover.h"
#include "dsp/Detector.h"
#include "dsp/KWeighting.h"
#include "dsp/MidSideStage.h"
#include "dsp/OutputStage.h"
#include "dsp/Oversampler.h"
#include "dsp/TruePeak.h"

// The vectorised passes of a block, chosen once: the baseline (SSE2, NEON or scalar) or, where
// the processor has it, AVX2. Both give the same bits; the engine holds one table and its passes
// call through it, so that no pass decides for itself.
namespace pelmdsp
{
struct Kernels
{
    // the whole signal's detector, and the three bands'
    void (*runWhole) (BandState&, const float*, float*, int, const BandCoefficients&, float, float,
                      const shaper::GateEnvelopes&) noexcept;
    void (*runThree) (BandState*, const float* const*, float* const*, int, const BandCoefficients*, const float*,
                      const float*, const shaper::GateEnvelopes&) noexcept;
    // two whole-signal detectors side by side (the two channels' own)
    void (*runTwo) (BandState*, const float* const*, float* const*, int, const BandCoefficients*, const float*,
                    const float*, const shaper::GateEnvelopes&) noexcept;
    // decibels to gains, and the output stage at rest
    void (*gainsFromDb) (const float*, float*, int) noexcept;
    void (*shapeWhole) (float* const*, int, int, const float*, const output::Mix&, float*) noexcept;
    void (*shapeBands) (float* const*, int, int, const float (&)[kNumBands][2][crossover::kMaxRun],
                        const float (&)[kNumBands][crossover::kMaxRun], const output::Mix&, float*) noexcept;
    // the output stage at rest in mid/side (MidSideStage.h)
    void (*shapeMidSideWhole) (float* const*, int, const float* const (&)[2], const float*, const float*,
                               const output::Mix&, float*) noexcept;
    void (*shapeMidSideBands) (float* const*, int, const float (&)[kNumBands][2][crossover::kMaxRun],
                               const float (&)[kNumBands][crossover::kMaxRun],
                               const float (&)[kNumBands][crossover::kMaxRun], const output::Mix&, float*) noexcept;
    // the main input's and the key's band splits together
    crossover::SplitTwo splitTwo;
    // the oversampled clip's filters
    Oversampler::Filters oversampling;
    // the ceiling's detector, and Auto Gain's K-weighting
    truepeak::Peaks truePeaks;
    kweighting::Weigh kWeighting;
    bool avx2;

    // The AVX2 passes where asked for and the processor has them, the baseline otherwise.
    static Kernels choose (bool avx2) noexcept;
};
} // namespace pelmdsp
