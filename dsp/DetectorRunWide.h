#pragma once

#include "dsp/Detector.h"

// The detectors eight lanes wide, for processors with AVX2: the low and mid bands' four
// followers share one register, so that a sample of three bands takes two vector recursions
// instead of three; a lone band works out two pairs of samples' gains in one pass; the three
// bands' gains follow their followers over stretches, without a decision per sample. Built into
// every x86-64 binary and chosen when the processor has it; the arithmetic is the four-lane
// path's (DetectorRun.h) lane for lane, so both give the same bits.
namespace pelmdsp::shaper::wide
{
// shaper::run(), its gains four samples at a time. Only to be called where cpu::hasAvx2().
void run (BandState& st, const float* x, float* gainDb, int n, const BandCoefficients& c, float a, float s,
          const GateEnvelopes& gate) noexcept;

// shaper::runThree(), eight lanes wide. Only to be called where cpu::hasAvx2().
void runThree (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
               const float* a, const float* s, const GateEnvelopes& gate) noexcept;

// shaper::runTwo(), eight lanes wide. Only to be called where cpu::hasAvx2().
void runTwo (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
             const float* a, const float* s, const GateEnvelopes& gate) noexcept;
} // namespace pelmdsp::shaper::wide
