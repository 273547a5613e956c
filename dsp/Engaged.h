#pragma once

#include "dsp/Basics.h"
#include "dsp/Exact.h"
#include "dsp/Glide.h"
#include "dsp/Scan.h"

namespace pelmdsp
{
// A stage's gain per sample on the output, as far as the stage is engaged: while its engagement
// moves, or is off (the input a bypass gives, delta or the key heard), the gain is weighted
// towards 1 (in scratch), so that it comes and goes without a step. The output's peaks follow,
// unless peak is null (a stage after it writes them).
inline void applyEngaged (Glide& engagement, const float* gain, float* scratch, float* const* io, int numChannels,
                          int n, float* peak) noexcept
{
    const float* g = gain;
    if (engagement.moving() || ! exactlyEqual (engagement.getTarget(), 1.0f))
    {
        engagement.fill (scratch, n, 0.0f, 1.0f);
        for (int i = 0; i < n; ++i)
            scratch[i] = towards (1.0f, gain[i], scratch[i]);
        g = scratch;
    }

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < n; ++i)
            io[c][i] *= g[i];
    if (peak != nullptr)
        scan::peaks (io[0], numChannels > 1 ? io[1] : io[0], numChannels, n, peak);
}
} // namespace pelmdsp
