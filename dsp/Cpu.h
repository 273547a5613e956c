#pragma once

// What the processor offers beyond the engine's baseline (SSE2 on x86-64), asked once.
namespace pelmdsp::cpu
{
// Whether the processor has AVX2 and the operating system saves the wide registers: the
// detectors and the band split then take their AVX2 paths.
bool hasAvx2() noexcept;
} // namespace pelmdsp::cpu

// The AVX2 paths are built into every x86-64 binary made by GCC or Clang, function by function
// through the target attribute rather than with a flag for whole files: the inline functions of
// the headers keep their baseline copies, so no AVX2 instruction can reach a processor without it.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))                            \
    && ! defined(PELM_SIMD_FORCE_SCALAR)
 #define PELM_AVX2_PATH 1
 #define PELM_AVX2 __attribute__ ((target ("avx2")))
 #define PELM_AVX2_INLINE __attribute__ ((target ("avx2"), always_inline)) inline
#else
 #define PELM_AVX2_PATH 0
#endif
