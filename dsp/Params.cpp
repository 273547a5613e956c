#include "dsp/Params.h"

// Built as C++20 (dsp/CMakeLists.txt) for the comparison the compiler writes; the header stays
// C++17, as everything that includes it is.
namespace pelmdsp
{
bool Params::operator== (const Params&) const noexcept = default;

bool Params::shapesAs (const Params& other) const noexcept
{
    auto a = *this;
    a.bypass = other.bypass;
    a.delta = other.delta;
    a.keyListen = other.keyListen;
    a.solo = other.solo;
    a.outDb = other.outDb;
    a.autoGain = other.autoGain;
    a.ceiling = other.ceiling;
    a.ceilingDb = other.ceilingDb;
    return a == other;
}
} // namespace pelmdsp
