#include "dsp/Params.h"

// Built as C++20 (dsp/CMakeLists.txt) for the comparison the compiler writes; the header stays
// C++17, as everything that includes it is.
namespace pelmdsp
{
bool Params::operator== (const Params&) const noexcept = default;
} // namespace pelmdsp
