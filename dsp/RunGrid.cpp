#include "dsp/RunGrid.h"

#include "dsp/Scan.h"

namespace pelmdsp
{
bool RunGrid::watch (const float* const* channels, int numChannels, const float* const* key, int keyChannels, int start,
                     int n) noexcept
{
    const auto quiet = [&] (int from, int to) {
        return scan::silent (channels, numChannels, start + from, to - from)
            && scan::silent (key, keyChannels, start + from, to - from);
    };
    const auto toSettle = kSettleGrid - settlePhase;

    // the run ends at or before the next settling point unless the input has not been silent
    // since the last one; then it may pass one, and watching starts again from there
    if (n < toSettle)
    {
        quietSince = quietSince && quiet (0, n);
        settlePhase += n;
        return false;
    }

    const bool settle = quietSince && quiet (0, toSettle);
    quietSince = quiet (toSettle, n);
    settlePhase = n - toSettle;
    return settle;
}
} // namespace pelmdsp
