#pragma once

#include "dsp/Crossover.h"
#include "dsp/Delay.h"
#include "dsp/Oversampler.h"

#include <algorithm>

// The soft clip at 2, 4 or 8 times the rate, on the output: the output stage runs unclipped, and
// this stage takes what it gives. Everything comes out late by the oversampler's latency: the
// clipped signal, and, through a delay line as long, what is not to be clipped (the dry input of
// a bypass, delta, the key heard), so that a full bypass is the input late by exactly that.
//
// Per sample, weight says how much of the output is the clip's to take (the clip's weight, less
// what bypass, delta and Key Listen hold): out = late + weight (clipped - late).
//
// The lines record the output all the while, oversampled or not, so that a new factor (taken
// where a change has faded out, as a new lookahead is) starts with its history in place: its
// filters are run through the last kWarmUp samples before they go on.
namespace pelmdsp
{
class OversampledClip
{
public:
    static constexpr int kMaxStages = Oversampler::kMaxStages;
    // more than the filters remember, in samples of the rate
    static constexpr int kWarmUp = 128;

    // Sizes everything for every factor: allocates.
    void prepare()
    {
        oversampler.prepare (0, kMaxRun);
        static_assert (kWarmUp <= kMaxRun);
        for (auto& line : late)
            line.prepare (std::max (Oversampler::latencyFor (kMaxStages), kWarmUp));
        reset();
    }

    void reset() noexcept
    {
        oversampler.reset();
        for (auto& line : late)
            line.clear();
    }

    // The factor (0: none, the stage is out of the path), its filters run through the history.
    void setStages (int stages) noexcept
    {
        if (stages == oversampler.stages())
            return;

        oversampler.setStages (stages);
        if (stages > 0)
            for (int c = 0; c < 2; ++c)
            {
                late[c].recent (kWarmUp, clipped);
                oversampler.clip (c, clipped, kWarmUp);
            }
    }

    // The output while the stage is out of the path: recorded, left as it is.
    void record (float* const* io, int numChannels, int n) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
            late[c].process (io[c], n, 0);
    }

    int stages() const noexcept { return oversampler.stages(); }
    void useFilters (const Oversampler::Filters& f) noexcept { oversampler.useFilters (f); }
    static int latencyFor (int stages) noexcept { return Oversampler::latencyFor (stages); }

    // A channel that comes back after a stretch of mono starts from rest.
    void clearChannel (int channel) noexcept
    {
        late[channel].clear();
        oversampler.clearChannel (channel);
    }

    void process (float* const* io, int numChannels, int n, const float* weight) noexcept
    {
        for (int c = 0; c < numChannels; ++c)
        {
            std::copy (io[c], io[c] + n, clipped);
            oversampler.clip (c, clipped, n);
            late[c].process (io[c], n, oversampler.latency());
            auto* y = io[c];
            for (int i = 0; i < n; ++i)
                y[i] = towards (y[i], clipped[i], weight[i]);
        }
    }

private:
    Oversampler oversampler;
    DelayLine late[2];
    alignas (16) float clipped[kMaxRun + 4] {};
};
} // namespace pelmdsp
