#pragma once

// What every stage of the engine shares.
namespace pelmdsp
{
// low, mid and high
inline constexpr int kNumBands = 3;

// The longest run a block is worked through in: every stage's scratch is this long, so that no
// block size needs an allocation.
inline constexpr int kMaxRun = 256;

// A switch's weight at rest: where its crossfade ends.
inline constexpr float onOff (bool on) noexcept
{
    return on ? 1.0f : 0.0f;
}

// A crossfade from one value to another, w the share of the second: how every switch and glide
// weights the two sides, written once so that each rounds alike.
inline constexpr float towards (float from, float to, float w) noexcept
{
    return from + w * (to - from);
}
} // namespace pelmdsp
