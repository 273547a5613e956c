#include <gtest/gtest.h>

#include "dsp/Scan.h"

#include <limits>
#include <vector>

namespace scan = pelmdsp::scan;

// The silence scan against its definition: every sample of every channel exactly zero. Each
// length from empty to past two vector steps, one odd sample at every place (the vector part, the
// tail, either channel) and from offsets that leave the loads unaligned.
TEST (Scan, SilentIsEverySampleExactlyZero)
{
    const float odd[] = { 1.0e-45f, -1.0e-30f, 0.5f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity() };

    for (int start : { 0, 1, 3 })
        for (int n = 0; n <= 21; ++n)
        {
            std::vector<float> a ((size_t) (start + n + 4), 0.0f), b = a;
            // negative zero is silence too
            for (size_t i = 0; i < b.size(); i += 2)
                b[i] = -0.0f;
            const float* both[] = { a.data(), b.data() };
            EXPECT_TRUE (scan::silent (both, 2, start, n)) << start << " " << n;

            for (int channel = 0; channel < 2; ++channel)
                for (int at = 0; at < n; ++at)
                    for (auto x : odd)
                    {
                        auto ca = a, cb = b;
                        (channel == 0 ? ca : cb)[(size_t) (start + at)] = x;
                        const float* changed[] = { ca.data(), cb.data() };
                        EXPECT_FALSE (scan::silent (changed, 2, start, n))
                            << start << " " << n << " " << channel << " " << at << " " << x;
                        // one channel alone reads only that channel
                        EXPECT_EQ (scan::silent (changed, 1, start, n), channel != 0);
                    }

            // samples outside the stretch are not read
            a[(size_t) (start + n)] = 1.0f;
            if (start > 0)
                a[(size_t) start - 1] = 1.0f;
            EXPECT_TRUE (scan::silent (both, 2, start, n));
        }
}
