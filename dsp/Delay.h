#pragma once

#include <algorithm>
#include <vector>

namespace pelmdsp
{
// A delay of a whole number of samples, in place, for the lookahead: the signals the gains
// multiply run this many samples behind the detectors. The history is kept for the longest
// delay the rate allows, so that the delay can change without the line starting empty.
class DelayLine
{
public:
    // Sizes the line for delays up to maxDelay samples and clears it. Allocates: not for the
    // audio thread.
    void prepare (int maxDelay)
    {
        size = 1;
        while (size < maxDelay + 1)
            size <<= 1;
        buffer.assign ((size_t) size, 0.0f);
        mask = size - 1;
        write = 0;
    }

    void clear() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        write = 0;
    }

    // x[i] becomes the sample delay samples before it; delay 0 only records the history. A
    // delay longer than the line was prepared for is cut to its length.
    void process (float* x, int n, int delay) noexcept
    {
        if (buffer.empty())
            return;

        delay = std::min (delay, mask);
        for (int i = 0; i < n; ++i)
        {
            buffer[(size_t) write] = x[i];
            x[i] = buffer[(size_t) ((write - delay) & mask)];
            write = (write + 1) & mask;
        }
    }

private:
    std::vector<float> buffer;
    int size = 1, mask = 0, write = 0;
};
} // namespace pelmdsp
