#pragma once

#include <vector>

namespace pelmdsp
{
// The soft clip run at 2, 4 or 8 times the rate, so that the harmonics it adds above half the
// rate are filtered out instead of folding back into the audio as tones that belong to nothing
// played; at the top rate it takes antiderivative anti-aliasing, which weakens what still folds
// (the harmonics above the top rate's half) by 30 dB and more. Each doubling is a linear-phase FIR (OversamplerTaps.h): half-bands, but for the last
// step down to the rate, whose stopband must begin at half the rate. The signal is delayed by a
// whole number of samples (latency()) and is flat to 0.41 of the rate. Vectorised across time:
// four outputs of a stage at once.
//
// prepare() sizes everything for every factor (the only place that allocates); setStages()
// switches without allocating; clip() works in place on one channel's run of at most the size
// prepared for.
class Oversampler
{
public:
    static constexpr int kMaxStages = 3;
    static constexpr int kChannels = 2;

    // stages: 0 (none: clip() only delays by nothing and clips at the rate), 1, 2 or 3 for 2x,
    // 4x and 8x.
    void prepare (int numStages, int maxRun);
    // Another factor, its filters from rest.
    void setStages (int numStages) noexcept;
    void reset() noexcept;
    void clearChannel (int channel) noexcept;
    // The filters' loops: the baseline's, or the AVX2 ones (the same bits), as the engine's
    // table of kernels chose them.
    struct Filters
    {
        void (*interpolate) (const float* x, const float* taps, int k, int n, float* out) noexcept;
        void (*lowpass) (const float* e, const float* o, const float* h, int numTaps, int history, int n,
                         float* y) noexcept;
        void (*halfBand) (const float* e, const float* o, const float* taps, int k, int history, int n, float* y) noexcept;
    };
    // The AVX2 loops where asked for and built, the baseline's otherwise (the caller has checked
    // that the processor has AVX2).
    static Filters filtersFor (bool avx2) noexcept;
    void useFilters (const Filters& f) noexcept { filter = f; }

    int stages() const noexcept { return numStages; }

    // The delay of the filters, up and down, in samples of the base rate: the same at every rate.
    int latency() const noexcept { return latencySamples; }
    static int latencyFor (int numStages) noexcept;

    // The clip of x[0..n) at the oversampled rate, in place, delayed by latency().
    void clip (int channel, float* x, int n) noexcept;

private:
    struct Stage
    {
        const float* taps = nullptr;
        int k = 0;                       // the half-band's odd taps per side
        const float* downTaps = nullptr; // every tap of the way down where it is no half-band
        int numDownTaps = 0;
        int history = 0;                                    // the input samples each filter keeps from the run before
        std::vector<float> up[kChannels];                   // the input at the lower rate, history first
        std::vector<float> even[kChannels], odd[kChannels]; // the input at the higher rate, split
        std::vector<float> scratch;                         // a run at the lower rate
    };

    void upsample (Stage& s, int channel, const float* in, int n, float* out) noexcept;
    void downsample (Stage& s, int channel, const float* in, int n, float* out) noexcept;
    static int upDelay (const Stage& s) noexcept { return 2 * s.k - 1; }
    static int downDelay (const Stage& s) noexcept
    {
        return s.downTaps != nullptr ? (s.numDownTaps - 1) / 2 : 2 * s.k - 1;
    }

    Stage stage[kMaxStages];
    int numStages = 0, maxRun = 0, latencySamples = 0;
    Filters filter = filtersFor (false);
    // the top rate's part of the delay that rounds the filters' to whole base samples
    int pad = 0;
    // the run at 2, 4 and 8 times the rate, and the line of the rounding delay
    std::vector<float> atRate[kMaxStages][kChannels], padLine[kChannels];
    // the clip's input at the top rate after the last sample of the run before, and the
    // antiderivative of each
    std::vector<float> adaaIn[kChannels], adaaIntegral;
    float lastIn[kChannels] {}, lastIntegral[kChannels] {};
};
} // namespace pelmdsp
