#pragma once

// Flushes denormal floats to zero for the lifetime of the object, so that decaying filter and
// follower states cost no more than any other number. The engine takes it for every block;
// callers that drive the engine directly get the same arithmetic as the plug-in.

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64)
 #include <xmmintrin.h>
#endif

namespace pelmdsp::simd
{
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        saved = _mm_getcsr();
        _mm_setcsr (saved | 0x8040u); // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
        asm volatile("mrs %0, fpcr" : "=r"(saved));
        const uint64_t flushing = saved | (uint64_t (1) << 24); // FZ
        asm volatile("msr fpcr, %0" : : "r"(flushing));
#endif
    }

    ~ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr (saved);
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
        asm volatile("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
#if defined(__aarch64__)
    uint64_t saved = 0;
#else
    unsigned int saved = 0;
#endif
};
} // namespace pelmdsp::simd
