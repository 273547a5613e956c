/*
 * Builds the table of function pointers through which a block's passes are called. One set is
 * picked as a whole, so wide and baseline passes are not mixed within a table. Passes that the
 * baseline table does not point to directly go through small forwarding functions, whose
 * signatures have to match the table's pointer types exactly.
 */
#include "dsp/Kernels.h"

#include "dsp/Cpu.h"
#include "dsp/DetectorRun.h"
#include "dsp/DetectorRunWide.h"
#include "dsp/OutputStageWide.h"

namespace pelmdsp
{
namespace
{
void runWholeBaseline (BandState& st, const float* x, float* gainDb, int n, const BandCoefficients& c, float a, float s,
                       const shaper::GateEnvelopes& gate) noexcept
{
    shaper::run (st, x, gainDb, n, c, a, s, gate);
}
// The arrays come by reference, so their full extents are part of the type: a caller hands over
// buffers of kMaxRun samples even when n is smaller.
void shapeBandsBaseline (float* const* out, int numChannels, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                         const float (&gain)[kNumBands][crossover::kMaxRun], const output::Mix& mix, float* peak) noexcept
{
    output::shapeBands (out, numChannels, n, band, gain, mix, peak);
}
void shapeMidSideWholeBaseline (float* const* out, int n, const float* const (&partner)[2], const float* midGain,
                                const float* sideGain, const output::Mix& mix, float* peak) noexcept
{
    output::shapeMidSideWhole (out, n, partner, midGain, sideGain, mix, peak);
}
// midGain and sideGain share one type, so swapping them here would still compile.
void shapeMidSideBandsBaseline (float* const* out, int n, const float (&band)[kNumBands][2][crossover::kMaxRun],
                                const float (&midGain)[kNumBands][crossover::kMaxRun],
                                const float (&sideGain)[kNumBands][crossover::kMaxRun], const output::Mix& mix,
                                float* peak) noexcept
{
    output::shapeMidSideBands (out, n, band, midGain, sideGain, mix, peak);
}
} // namespace

// The entries are matched to the fields of Kernels by position alone. runThree and runTwo have the
// same pointer type, so exchanging them compiles without complaint; a new field needs its entry at
// the same place in both lists.
Kernels Kernels::choose (bool avx2) noexcept
{
#if PELM_AVX2_PATH
    // The processor is asked only when AVX2 is wanted; a request it cannot meet falls through to
    // the baseline.
    if (avx2 && cpu::hasAvx2())
        return { &shaper::wide::run,
                 &shaper::wide::runThree,
                 &shaper::wide::runTwo,
                 &output::wide::gainsFromDb,
                 &output::wide::shapeWhole,
                 &output::wide::shapeBands,
                 &output::wide::shapeMidSideWhole,
                 &output::wide::shapeMidSideBands,
                 &crossover::Network::splitTwoWide,
                 Oversampler::filtersFor (true),
                 &truepeak::peaksWide,
                 &kweighting::weighWide,
                 true };
#else
    (void) avx2;
#endif

    // The closing false reports what was chosen, not what was asked: choose (true) without AVX2
    // also ends here.
    return { &runWholeBaseline,
             &shaper::runThree,
             &shaper::runTwo,
             &shaper::gainsFromDb,
             &output::shapeWhole,
             &shapeBandsBaseline,
             &shapeMidSideWholeBaseline,
             &shapeMidSideBandsBaseline,
             &crossover::Network::splitTwo,
             Oversampler::filtersFor (false),
             &truepeak::peaks,
             &kweighting::weigh,
             false };
}
} // namespace pelmdsp
