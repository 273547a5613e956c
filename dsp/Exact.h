#pragma once

#include <functional>

namespace pelmdsp
{
// An exact comparison, made on purpose: a value that is already the target, or a sum that is 0
// only for finite inputs. Spelled as a call so that warnings about comparing floats with == keep
// guarding the places where equality would be a mistake.
inline bool exactlyEqual (float a, float b) noexcept
{
    return std::equal_to<float>() (a, b);
}
} // namespace pelmdsp
