/*
 * Combines CPUID feature bits with the register state the operating system enables into one cached
 * answer.
 */
#include "dsp/Cpu.h"

#if PELM_AVX2_PATH
 #include <cpuid.h>
#endif

namespace pelmdsp::cpu
{
namespace
{
bool askAvx2() noexcept
{
#if PELM_AVX2_PATH
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Without OSXSAVE the xgetbv below would fault, so this test comes first.
    if (! __get_cpuid (1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;

    // the operating system saves the upper halves of the registers
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // SSE (2) and AVX (4) state must both be enabled.
    if ((lo & 6u) != 6u)
        return false;

    return __get_cpuid_count (7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
#else
    return false;
#endif
}
} // namespace

bool hasAvx2() noexcept
{
    // Initialised once even if threads race here.
    static const bool has = askAvx2();
    return has;
}
} // namespace pelmdsp::cpu
