#pragma once

#include "dsp/Basics.h"
#include "dsp/BandSplit.h"

// Where the stream stands on its two grids, counted from prepare so that nothing depends on the
// block sizes: the glides' steps (every kGlideRun samples a gliding cutoff or amount is set
// anew) and the settling points.
//
// Fed silence, the filters' recursions do not reach zero: they end in a cycle among the smallest
// normal numbers, and so would the output, where hosts wait for exact silence (to stop
// processing a track, to end a render). So at every kSettleGrid samples, where the input (and the
// key the detectors read) has been exactly zero since the last such point, the filters' state
// values within crossover::kSnapLevel (-160 dB) of zero are set to zero, as the framework's
// filters snap theirs. With any signal nothing changes.
namespace pelmdsp
{
class RunGrid
{
public:
    static constexpr int kGlideRun = BandSplit::kGlideRun;
    static constexpr int kSettleGrid = 256;

    void reset() noexcept
    {
        glidePhase = 0;
        settlePhase = 0;
        quietSince = true;
    }

    // The samples to the glides' next step.
    int toGlideStep() const noexcept { return kGlideRun - glidePhase; }
    int glideStep() const noexcept { return glidePhase; }
    // While the input is silent since the last settling point, a run ends at the next.
    int longestRun() const noexcept { return quietSince ? kSettleGrid - settlePhase : kMaxRun; }

    // Follows the silence of a run's input (before it is written over): true when the run ends
    // on a settling point reached in silence.
    bool watch (const float* const* channels, int numChannels, const float* const* key, int keyChannels, int start,
                int n) noexcept;

    void advance (int n) noexcept { glidePhase = (glidePhase + n) % kGlideRun; }

private:
    int glidePhase = 0, settlePhase = 0;
    bool quietSince = true;
};
} // namespace pelmdsp
