/*
 * Prints which vector path the build selected, then runs the registered tests.
 */
#include <gtest/gtest.h>

#include "dsp/Simd.h"

#include <cstdio>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
#if PELM_SIMD_SSE2
    std::printf ("engine vectors: SSE2\n");
#elif PELM_SIMD_NEON
    std::printf ("engine vectors: NEON\n");
#else
    std::printf ("engine vectors: scalar\n");
#endif
    // Nonzero if any test fails, so the exit status reports it.
    return RUN_ALL_TESTS();
}
