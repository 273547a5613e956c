#include "dsp/DisplayFeed.h"

#include "dsp/Scan.h"

#include <algorithm>
#include <cmath>

namespace pelmdsp
{
void DisplayFeed::prepare (double sampleRate) noexcept
{
    slotLength = std::max (1, (int) (sampleRate * kSlotSeconds));
}

void DisplayFeed::feed (int n, const float* inMag, const float* peak, const float* const* gainDb, int gainBands,
                        float* blockGain, SlotSink* sink, const float* const* second, int pair) noexcept
{
    float top[kNumBands] {}; // the run's largest gain magnitude per band

    for (int pos = 0; pos < n;)
    {
        const auto take = std::min (n - pos, std::max (1, slotLength - count));

        acc.in = scan::runningMax (inMag + pos, take, acc.in);
        acc.out = scan::runningMax (peak + pos, take, acc.out);

        for (int b = 0; b < gainBands; ++b)
        {
            float hi = 0.0f, lo = 0.0f;
            scan::extremes (gainDb[b] + pos, take, hi, lo);
            acc.gainMax[b] = std::max (acc.gainMax[b], hi);
            acc.gainMin[b] = std::min (acc.gainMin[b], lo);
            top[b] = std::max (top[b], std::max (hi, -lo));

            if (second != nullptr)
            {
                hi = lo = 0.0f;
                scan::extremes (second[b] + pos, take, hi, lo);
                acc.secondMax[b] = std::max (acc.secondMax[b], hi);
                acc.secondMin[b] = std::min (acc.secondMin[b], lo);
            }
        }
        // a slot that saw the channels apart at all shows them apart
        if (second != nullptr && gainBands > 0)
            acc.pair = pair;

        pos += take;
        count += take;

        if (count >= slotLength)
        {
            if (sink != nullptr)
                sink->pushSlot (acc);

            acc = {};
            count = 0;
        }
    }

    // the band meter keeps the earliest gain of the largest magnitude, as a sample-by-sample
    // "replace when strictly larger" scan does
    for (int b = 0; b < gainBands; ++b)
        if (top[b] > std::abs (blockGain[b]))
            blockGain[b] = gainDb[b][scan::firstOfMagnitude (gainDb[b], n, top[b])];
}
} // namespace pelmdsp
