#pragma once

#include "dsp/Exact.h"

#include <limits>

namespace pelmdsp
{
// The last result of a costly function of one setting, worked out again only when the setting
// moves: settings hold still for most blocks, and at 32-frame blocks their logarithms and
// exponentials would otherwise cost as much as the audio.
struct Memo
{
    template <typename Fn> float operator() (float x, Fn fn) noexcept
    {
        if (! exactlyEqual (x, in))
        {
            in = x;
            out = fn (x);
        }
        return out;
    }

    float in = std::numeric_limits<float>::quiet_NaN(), out = 0.0f;
};
} // namespace pelmdsp
