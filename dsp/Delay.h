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
        limit = 1;
        while (limit < maxDelay + 1)
            limit <<= 1;
        limit -= 1;
        // room for a stretch of kStretch samples besides the longest delay, so that process()
        // copies stretches that long at a time
        size = 1;
        while (size < limit + 1 + kStretch)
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

        delay = std::min (delay, limit);

        // A stretch no longer than size - delay is recorded whole and then read back: what it
        // reads is either older history or the stretch's own samples just recorded, never a
        // place the stretch has written over. The same samples as one at a time.
        while (n > 0)
        {
            const auto m = std::min (n, size - delay);
            copyIn (x, m, write);
            if (delay > 0)
                copyOut ((write - delay) & mask, m, x);
            write = (write + m) & mask;
            x += m;
            n -= m;
        }
    }

    // The last m samples recorded, oldest first (m no more than the longest delay and one).
    void recent (int m, float* x) const noexcept
    {
        if (! buffer.empty())
            copyOut ((write - m) & mask, m, x);
    }

    // (How far process() goes in one stretch at most, without a stretch cut short by the delay.)
    static constexpr int kStretch = 256;

private:
    // the ring's m samples from position at, wrapping round
    void copyIn (const float* x, int m, int at) noexcept
    {
        const auto first = std::min (m, size - at);
        std::copy (x, x + first, buffer.data() + at);
        std::copy (x + first, x + m, buffer.data());
    }

    void copyOut (int at, int m, float* x) const noexcept
    {
        const auto first = std::min (m, size - at);
        std::copy (buffer.data() + at, buffer.data() + at + first, x);
        std::copy (buffer.data(), buffer.data() + (m - first), x + first);
    }

private:
    std::vector<float> buffer;
    int limit = 0, size = 1, mask = 0, write = 0;
};
} // namespace pelmdsp
