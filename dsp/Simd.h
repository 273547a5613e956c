/*
 * Gives the engine's loops one vocabulary of free functions over F4 (four floats) and I4 (four
 * 32-bit integers), with the preprocessor choosing one of three backends to supply it. Comparisons
 * return an F4 whose lanes are bit masks, and these flow into select, bitAnd, anyLane or laneMask.
 * bits and fromBits pass between the float and integer views without changing a bit, while toFloat
 * and roundToInt convert values. The part after the backends is written once on top of them: Splat
 * constants, the ways to load them, and finiteAbs. A function that shared code uses therefore has
 * to exist in all three backends, with the same lane order.
 */
#pragma once

// A small four-lane float type for the engine's hot loops: SSE2 on x86-64 (its baseline), NEON
// on arm64 and plain scalar code elsewhere. Only what the engine needs is here, and every
// operation gives the same bits on all three, so results do not depend on the platform:
// min and max follow the SSE rule (the second operand wins when the comparison is false, so a
// NaN in the first operand is dropped), comparisons give all-ones or all-zeros lanes.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// PELM_SIMD_FORCE_SCALAR builds the scalar fallback on any machine, so that it can be tested.
#if defined(PELM_SIMD_FORCE_SCALAR)
 #define PELM_SIMD_SCALAR 1
#elif defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 // One of the three PELM_SIMD_ macros is defined, and the #if tests further down read the other
 // two as 0. The _M_IX86_FP test catches 32-bit MSVC builds that have SSE2 code generation turned
 // on.
 #define PELM_SIMD_SSE2 1
#elif defined(__ARM_NEON) || defined(__aarch64__) || defined(_M_ARM64)
 #include <arm_neon.h>
 #define PELM_SIMD_NEON 1
#else
 #define PELM_SIMD_SCALAR 1
#endif

// For the small steps of hot loops that must be inlined so that independent recursions
// interleave, whatever the compiler's size heuristics say.
#if defined(__GNUC__) || defined(__clang__)
 #define PELM_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define PELM_ALWAYS_INLINE __forceinline
#endif

namespace pelmdsp::simd
{
// clang-format off
#if PELM_SIMD_SSE2
struct F4 { __m128 v; };
// __m128i has no lane type of its own; the epi32 operations below are what make it four 32-bit
// integers.
struct I4 { __m128i v; };

inline F4 set1 (float x) noexcept                  { return { _mm_set1_ps (x) }; }
// _mm_setr_ps takes its arguments in memory order, so a lands in lane 0 and store writes a first.
// _mm_set_ps would put them the other way round.
inline F4 set (float a, float b, float c, float d) noexcept { return { _mm_setr_ps (a, b, c, d) }; }
// p needs no alignment, but four floats must be readable from it.
inline F4 load (const float* p) noexcept           { return { _mm_loadu_ps (p) }; }
// Writes four floats whatever the caller needs, so a tail shorter than four needs a buffer with
// room beyond it.
inline void store (float* p, F4 a) noexcept        { _mm_storeu_ps (p, a.v); }
inline float first (F4 a) noexcept                 { return _mm_cvtss_f32 (a.v); }
// _mm_movehl_ps brings lanes 2 and 3 down to lanes 0 and 1, after which lane 2 can be read like a
// first lane.
inline float third (F4 a) noexcept                 { return _mm_cvtss_f32 (_mm_movehl_ps (a.v, a.v)); }
// lanes (a[p], a[q], b[p], b[q])
template <int p, int q> inline F4 pick (F4 a, F4 b) noexcept { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (q, p, q, p)) }; }

// Adding and multiplying stay separate operations. A fused multiply-add rounds once instead of
// twice, so using one in a single backend would change its bits.
inline F4 operator+ (F4 a, F4 b) noexcept          { return { _mm_add_ps (a.v, b.v) }; }
inline F4 operator- (F4 a, F4 b) noexcept          { return { _mm_sub_ps (a.v, b.v) }; }
inline F4 operator* (F4 a, F4 b) noexcept          { return { _mm_mul_ps (a.v, b.v) }; }
inline F4 operator/ (F4 a, F4 b) noexcept          { return { _mm_div_ps (a.v, b.v) }; }
// The operands are not interchangeable: min (NaN, 3) gives 3, but min (3, NaN) gives NaN. Put the
// value that may be NaN first.
inline F4 min (F4 a, F4 b) noexcept                { return { _mm_min_ps (a.v, b.v) }; }
inline F4 max (F4 a, F4 b) noexcept                { return { _mm_max_ps (a.v, b.v) }; }
// A comparison with NaN is false, so its lane is all zeros. An all-ones lane read as a float is
// itself a NaN, so masks belong in bit operations and not in arithmetic.
inline F4 lessThan (F4 a, F4 b) noexcept           { return { _mm_cmplt_ps (a.v, b.v) }; }
inline F4 greaterThan (F4 a, F4 b) noexcept        { return { _mm_cmpgt_ps (a.v, b.v) }; }
inline F4 equal (F4 a, F4 b) noexcept              { return { _mm_cmpeq_ps (a.v, b.v) }; }
// With a comparison mask as one operand this keeps the other's lane where the mask is set and
// gives +0.0 elsewhere, which is a select against zero.
inline F4 bitAnd (F4 a, F4 b) noexcept             { return { _mm_and_ps (a.v, b.v) }; }
inline F4 bitOr (F4 a, F4 b) noexcept              { return { _mm_or_ps (a.v, b.v) }; }
// mask ? a : b, lane by lane
inline F4 select (F4 mask, F4 a, F4 b) noexcept    { return { _mm_or_ps (_mm_and_ps (mask.v, a.v), _mm_andnot_ps (mask.v, b.v)) }; }
// Clears the sign bit and leaves the rest: -2.0 is 0xC0000000 and becomes 0x40000000, which is
// 2.0. It also turns -0.0 into +0.0 and leaves a NaN a NaN.
inline F4 abs (F4 a) noexcept                      { return { _mm_and_ps (a.v, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff))) }; }
// Reads only the lanes' sign bits, so pass a comparison mask: a lane holding an ordinary positive
// number would not count here.
inline bool anyLane (F4 mask) noexcept             { return _mm_movemask_ps (mask.v) != 0; }
// Bit i of the result is the sign bit of lane i, so a mask set in lanes 0 and 2 gives 1 + 4 = 5.
inline int laneMask (F4 mask) noexcept             { return _mm_movemask_ps (mask.v); }

// lanes (b, a, d, c) and (d, c, b, a) of (a, b, c, d)
inline F4 swapPairs (F4 a) noexcept                { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (2, 3, 0, 1)) }; }
// _MM_SHUFFLE names the source lanes from the highest result lane down, so its last argument, 3,
// is what fills lane 0.
inline F4 reverse (F4 a) noexcept                  { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (0, 1, 2, 3)) }; }
// lanes (a2, a3, a2, a3) and (a0, a1, a0, a1)
inline F4 upperPairTwice (F4 a) noexcept           { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (3, 2, 3, 2)) }; }
inline F4 lowerPairTwice (F4 a) noexcept           { return { _mm_shuffle_ps (a.v, a.v, _MM_SHUFFLE (1, 0, 1, 0)) }; }
// lanes (a0, a1, b0, b1), (a2, a3, b2, b3) and (a0, a1, b2, b3)
inline F4 lowerHalves (F4 a, F4 b) noexcept        { return { _mm_movelh_ps (a.v, b.v) }; }
// _mm_movehl_ps takes the low half of its result from its second argument, hence b before a here
// to have a's lanes come first.
inline F4 upperHalves (F4 a, F4 b) noexcept        { return { _mm_movehl_ps (b.v, a.v) }; }
// _mm_shuffle_ps fills the two low lanes from its first operand and the two high ones from its
// second, so this needs one instruction and no mask.
inline F4 lowerThenUpper (F4 a, F4 b) noexcept     { return { _mm_shuffle_ps (a.v, b.v, _MM_SHUFFLE (3, 2, 1, 0)) }; }

// Works in place: afterwards a holds lane 0 of the four old vectors, (a0, b0, c0, d0), b holds
// their lane 1, and so on. Applying it twice restores the input.
inline void transpose (F4& a, F4& b, F4& c, F4& d) noexcept { _MM_TRANSPOSE4_PS (a.v, b.v, c.v, d.v); }

// Reinterprets and does not convert: 1.0f comes out as 0x3F800000, not as 1.
inline I4 bits (F4 a) noexcept                     { return { _mm_castps_si128 (a.v) }; }
inline F4 fromBits (I4 a) noexcept                 { return { _mm_castsi128_ps (a.v) }; }
inline I4 set1i (int32_t x) noexcept               { return { _mm_set1_epi32 (x) }; }
// Wraps round on overflow, which the other backends match.
inline I4 operator+ (I4 a, I4 b) noexcept          { return { _mm_add_epi32 (a.v, b.v) }; }
inline I4 operator- (I4 a, I4 b) noexcept          { return { _mm_sub_epi32 (a.v, b.v) }; }
inline I4 operator& (I4 a, I4 b) noexcept          { return { _mm_and_si128 (a.v, b.v) }; }
inline I4 operator| (I4 a, I4 b) noexcept          { return { _mm_or_si128 (a.v, b.v) }; }
// A logical shift, with zeros coming in at the top, so -1 shifted by 28 gives 15. The count is a
// template argument because the NEON intrinsics need a constant.
template <int n> inline I4 shiftRight (I4 a) noexcept { return { _mm_srli_epi32 (a.v, n) }; }
// An arithmetic shift, with copies of the sign bit coming in, so it rounds towards minus infinity:
// -5 shifted by 1 gives -3, not -2.
template <int n> inline I4 shiftRightSigned (I4 a) noexcept { return { _mm_srai_epi32 (a.v, n) }; }
template <int n> inline I4 shiftLeft (I4 a) noexcept  { return { _mm_slli_epi32 (a.v, n) }; }
// A float has 24 significant bits, so larger integers may be rounded: 16777217 becomes 16777216.0.
inline F4 toFloat (I4 a) noexcept                  { return { _mm_cvtepi32_ps (a.v) }; }
// rounds to the nearest integer, ties to even
inline I4 roundToInt (F4 a) noexcept               { return { _mm_cvtps_epi32 (a.v) }; }

#elif PELM_SIMD_NEON
struct F4 { float32x4_t v; };
struct I4 { int32x4_t v; };

inline F4 set1 (float x) noexcept                  { return { vdupq_n_f32 (x) }; }
// The values pass through an array, whose order in memory fixes the lane order: a in lane 0, d in
// lane 3.
inline F4 set (float a, float b, float c, float d) noexcept { const float t[4] = { a, b, c, d }; return { vld1q_f32 (t) }; }
inline F4 load (const float* p) noexcept           { return { vld1q_f32 (p) }; }
inline void store (float* p, F4 a) noexcept        { vst1q_f32 (p, a.v); }
inline float first (F4 a) noexcept                 { return vgetq_lane_f32 (a.v, 0); }
inline float third (F4 a) noexcept                 { return vgetq_lane_f32 (a.v, 2); }
// Lane intrinsics need constant indices, so p and q are template arguments from 0 to 3. For
// example, pick<0, 2> gives (a0, a2, b0, b2), the even lanes of both.
template <int p, int q> inline F4 pick (F4 a, F4 b) noexcept
{
    const float t[4] = { vgetq_lane_f32 (a.v, p), vgetq_lane_f32 (a.v, q), vgetq_lane_f32 (b.v, p), vgetq_lane_f32 (b.v, q) };
    return { vld1q_f32 (t) };
}

inline F4 operator+ (F4 a, F4 b) noexcept          { return { vaddq_f32 (a.v, b.v) }; }
inline F4 operator- (F4 a, F4 b) noexcept          { return { vsubq_f32 (a.v, b.v) }; }
inline F4 operator* (F4 a, F4 b) noexcept          { return { vmulq_f32 (a.v, b.v) }; }
inline F4 operator/ (F4 a, F4 b) noexcept          { return { vdivq_f32 (a.v, b.v) }; }
// NEON comparisons return unsigned integer lanes. The reinterpretation keeps their bits, so a mask
// travels as an F4 just as on SSE.
inline F4 lessThan (F4 a, F4 b) noexcept           { return { vreinterpretq_f32_u32 (vcltq_f32 (a.v, b.v)) }; }
inline F4 greaterThan (F4 a, F4 b) noexcept        { return { vreinterpretq_f32_u32 (vcgtq_f32 (a.v, b.v)) }; }
inline F4 equal (F4 a, F4 b) noexcept              { return { vreinterpretq_f32_u32 (vceqq_f32 (a.v, b.v)) }; }
inline F4 bitAnd (F4 a, F4 b) noexcept             { return { vreinterpretq_f32_u32 (vandq_u32 (vreinterpretq_u32_f32 (a.v), vreinterpretq_u32_f32 (b.v))) }; }
inline F4 bitOr (F4 a, F4 b) noexcept              { return { vreinterpretq_f32_u32 (vorrq_u32 (vreinterpretq_u32_f32 (a.v), vreinterpretq_u32_f32 (b.v))) }; }
// vbslq_f32 chooses bit by bit, so the mask lanes must be all ones or all zeros for whole values
// to come through. It stands ahead of min and max because they call it.
inline F4 select (F4 mask, F4 a, F4 b) noexcept    { return { vbslq_f32 (vreinterpretq_u32_f32 (mask.v), a.v, b.v) }; }
// the SSE rule, not NEON's NaN-propagating vminq/vmaxq
inline F4 min (F4 a, F4 b) noexcept                { return select (lessThan (a, b), a, b); }
// When a > b is false the result is b, and that includes equal operands: max (0.0, -0.0) gives
// -0.0, as the SSE instruction does.
inline F4 max (F4 a, F4 b) noexcept                { return select (greaterThan (a, b), a, b); }
inline F4 abs (F4 a) noexcept                      { return { vabsq_f32 (a.v) }; }
// There is no movemask instruction on NEON, so each lane's sign bit is shifted down to bit 0 and
// then up to the position of its lane.
inline int laneMask (F4 mask) noexcept
{
    const auto m = vreinterpretq_u32_f32 (mask.v);
    return (int) ((vgetq_lane_u32 (m, 0) >> 31) | ((vgetq_lane_u32 (m, 1) >> 31) << 1)
                  | ((vgetq_lane_u32 (m, 2) >> 31) << 2) | ((vgetq_lane_u32 (m, 3) >> 31) << 3));
}
// The largest of the four lanes, taken as unsigned, is nonzero exactly when some lane has a bit
// set.
inline bool anyLane (F4 mask) noexcept             { return vmaxvq_u32 (vreinterpretq_u32_f32 (mask.v)) != 0; }

inline F4 swapPairs (F4 a) noexcept                { return { vrev64q_f32 (a.v) }; }
// vrev64q_f32 swaps within each half and the combine then swaps the halves: (1, 2, 3, 4) becomes
// (2, 1, 4, 3) and then (4, 3, 2, 1).
inline F4 reverse (F4 a) noexcept                  { const auto r = vrev64q_f32 (a.v); return { vcombine_f32 (vget_high_f32 (r), vget_low_f32 (r)) }; }
inline F4 upperPairTwice (F4 a) noexcept           { return { vcombine_f32 (vget_high_f32 (a.v), vget_high_f32 (a.v)) }; }
inline F4 lowerPairTwice (F4 a) noexcept           { return { vcombine_f32 (vget_low_f32 (a.v), vget_low_f32 (a.v)) }; }
inline F4 lowerHalves (F4 a, F4 b) noexcept        { return { vcombine_f32 (vget_low_f32 (a.v), vget_low_f32 (b.v)) }; }
inline F4 upperHalves (F4 a, F4 b) noexcept        { return { vcombine_f32 (vget_high_f32 (a.v), vget_high_f32 (b.v)) }; }
inline F4 lowerThenUpper (F4 a, F4 b) noexcept     { return { vcombine_f32 (vget_low_f32 (a.v), vget_high_f32 (b.v)) }; }

inline void transpose (F4& a, F4& b, F4& c, F4& d) noexcept
{
    // vtrnq_f32 interleaves even and odd lanes: ab.val[0] is (a0, b0, a2, b2) and ab.val[1] is
    // (a1, b1, a3, b3). Both pairs are read before a to d are overwritten.
    const auto ab = vtrnq_f32 (a.v, b.v);
    const auto cd = vtrnq_f32 (c.v, d.v);
    // The low halves of the two even results join to (a0, b0, c0, d0); their high halves give the
    // row for lane 2 below.
    a.v = vcombine_f32 (vget_low_f32 (ab.val[0]), vget_low_f32 (cd.val[0]));
    b.v = vcombine_f32 (vget_low_f32 (ab.val[1]), vget_low_f32 (cd.val[1]));
    c.v = vcombine_f32 (vget_high_f32 (ab.val[0]), vget_high_f32 (cd.val[0]));
    d.v = vcombine_f32 (vget_high_f32 (ab.val[1]), vget_high_f32 (cd.val[1]));
}

inline I4 bits (F4 a) noexcept                     { return { vreinterpretq_s32_f32 (a.v) }; }
inline F4 fromBits (I4 a) noexcept                 { return { vreinterpretq_f32_s32 (a.v) }; }
inline I4 set1i (int32_t x) noexcept               { return { vdupq_n_s32 (x) }; }
inline I4 operator+ (I4 a, I4 b) noexcept          { return { vaddq_s32 (a.v, b.v) }; }
inline I4 operator- (I4 a, I4 b) noexcept          { return { vsubq_s32 (a.v, b.v) }; }
inline I4 operator& (I4 a, I4 b) noexcept          { return { vandq_s32 (a.v, b.v) }; }
inline I4 operator| (I4 a, I4 b) noexcept          { return { vorrq_s32 (a.v, b.v) }; }
// The unsigned view makes zeros come in at the top. NEON's right shifts accept counts from 1 and
// the scalar ones are defined up to 31, so keep n within 1 to 31.
template <int n> inline I4 shiftRight (I4 a) noexcept { return { vreinterpretq_s32_u32 (vshrq_n_u32 (vreinterpretq_u32_s32 (a.v), n)) }; }
template <int n> inline I4 shiftRightSigned (I4 a) noexcept { return { vshrq_n_s32 (a.v, n) }; }
template <int n> inline I4 shiftLeft (I4 a) noexcept  { return { vshlq_n_s32 (a.v, n) }; }
inline F4 toFloat (I4 a) noexcept                  { return { vcvtq_f32_s32 (a.v) }; }
// The n in vcvtnq stands for nearest with ties to even: 2.5 gives 2 and 3.5 gives 4.
inline I4 roundToInt (F4 a) noexcept               { return { vcvtnq_s32_f32 (a.v) }; }

#else
struct F4 { float v[4]; };
struct I4 { int32_t v[4]; };

// Calls fn with the lane numbers 0 to 3 and collects the results; most lane-by-lane operations of
// this backend are a lambda passed to it.
template <typename Fn> inline F4 map (Fn fn) noexcept { F4 r; for (int i = 0; i < 4; ++i) r.v[i] = fn (i); return r; }
template <typename Fn> inline I4 mapi (Fn fn) noexcept { I4 r; for (int i = 0; i < 4; ++i) r.v[i] = fn (i); return r; }
// The all-ones pattern is a NaN, which no numeric conversion from an integer would produce, so the
// bits are copied in.
inline float maskOf (bool b) noexcept { const uint32_t m = b ? 0xffffffffu : 0u; float f; std::memcpy (&f, &m, 4); return f; }
// memcpy is the well-defined way to read a float's bits; a pointer cast would break the aliasing
// rules.
inline uint32_t u (float f) noexcept { uint32_t m; std::memcpy (&m, &f, 4); return m; }
inline float f (uint32_t m) noexcept { float x; std::memcpy (&x, &m, 4); return x; }

inline F4 set1 (float x) noexcept                  { return { { x, x, x, x } }; }
inline F4 set (float a, float b, float c, float d) noexcept { return { { a, b, c, d } }; }
inline F4 load (const float* p) noexcept           { return { { p[0], p[1], p[2], p[3] } }; }
inline void store (float* p, F4 a) noexcept        { for (int i = 0; i < 4; ++i) p[i] = a.v[i]; }
inline float first (F4 a) noexcept                 { return a.v[0]; }
inline float third (F4 a) noexcept                 { return a.v[2]; }
template <int p, int q> inline F4 pick (F4 a, F4 b) noexcept { return { { a.v[p], a.v[q], b.v[p], b.v[q] } }; }

inline F4 operator+ (F4 a, F4 b) noexcept          { return map ([&] (int i) { return a.v[i] + b.v[i]; }); }
inline F4 operator- (F4 a, F4 b) noexcept          { return map ([&] (int i) { return a.v[i] - b.v[i]; }); }
inline F4 operator* (F4 a, F4 b) noexcept          { return map ([&] (int i) { return a.v[i] * b.v[i]; }); }
inline F4 operator/ (F4 a, F4 b) noexcept          { return map ([&] (int i) { return a.v[i] / b.v[i]; }); }
// The comparison has to stay in this form: a NaN on either side makes it false and yields b, as
// the SSE instruction does.
inline F4 min (F4 a, F4 b) noexcept                { return map ([&] (int i) { return a.v[i] < b.v[i] ? a.v[i] : b.v[i]; }); }
inline F4 max (F4 a, F4 b) noexcept                { return map ([&] (int i) { return a.v[i] > b.v[i] ? a.v[i] : b.v[i]; }); }
inline F4 lessThan (F4 a, F4 b) noexcept           { return map ([&] (int i) { return maskOf (a.v[i] < b.v[i]); }); }
inline F4 greaterThan (F4 a, F4 b) noexcept        { return map ([&] (int i) { return maskOf (a.v[i] > b.v[i]); }); }
inline F4 equal (F4 a, F4 b) noexcept              { return map ([&] (int i) { return maskOf (a.v[i] == b.v[i]); }); }
inline F4 bitAnd (F4 a, F4 b) noexcept             { return map ([&] (int i) { return f (u (a.v[i]) & u (b.v[i])); }); }
inline F4 bitOr (F4 a, F4 b) noexcept              { return map ([&] (int i) { return f (u (a.v[i]) | u (b.v[i])); }); }
// Combines bits rather than testing the mask as a number, because an all-ones lane is a NaN and
// equals nothing, not even itself.
inline F4 select (F4 mask, F4 a, F4 b) noexcept    { return map ([&] (int i) { return f ((u (mask.v[i]) & u (a.v[i])) | (~u (mask.v[i]) & u (b.v[i]))); }); }
inline F4 abs (F4 a) noexcept                      { return map ([&] (int i) { return f (u (a.v[i]) & 0x7fffffffu); }); }
inline int laneMask (F4 mask) noexcept             { int m = 0; for (int i = 0; i < 4; ++i) m |= (int) (u (mask.v[i]) >> 31) << i; return m; }
inline bool anyLane (F4 mask) noexcept             { return laneMask (mask) != 0; }

inline F4 swapPairs (F4 a) noexcept                { return { { a.v[1], a.v[0], a.v[3], a.v[2] } }; }
inline F4 reverse (F4 a) noexcept                  { return { { a.v[3], a.v[2], a.v[1], a.v[0] } }; }
inline F4 upperPairTwice (F4 a) noexcept           { return { { a.v[2], a.v[3], a.v[2], a.v[3] } }; }
inline F4 lowerPairTwice (F4 a) noexcept           { return { { a.v[0], a.v[1], a.v[0], a.v[1] } }; }
inline F4 lowerHalves (F4 a, F4 b) noexcept        { return { { a.v[0], a.v[1], b.v[0], b.v[1] } }; }
inline F4 upperHalves (F4 a, F4 b) noexcept        { return { { a.v[2], a.v[3], b.v[2], b.v[3] } }; }
inline F4 lowerThenUpper (F4 a, F4 b) noexcept     { return { { a.v[0], a.v[1], b.v[2], b.v[3] } }; }

inline void transpose (F4& a, F4& b, F4& c, F4& d) noexcept
{
    // The parameters are references, so the four vectors are copied first; writing a directly
    // would destroy lanes that b, c and d still need.
    const F4 r[4] = { a, b, c, d };
    a = { { r[0].v[0], r[1].v[0], r[2].v[0], r[3].v[0] } };
    b = { { r[0].v[1], r[1].v[1], r[2].v[1], r[3].v[1] } };
    c = { { r[0].v[2], r[1].v[2], r[2].v[2], r[3].v[2] } };
    d = { { r[0].v[3], r[1].v[3], r[2].v[3], r[3].v[3] } };
}

inline I4 bits (F4 a) noexcept                     { return mapi ([&] (int i) { return (int32_t) u (a.v[i]); }); }
inline F4 fromBits (I4 a) noexcept                 { return map ([&] (int i) { return f ((uint32_t) a.v[i]); }); }
inline I4 set1i (int32_t x) noexcept               { return { { x, x, x, x } }; }
// Signed overflow is undefined in C++, so the sum is made in uint32_t, where it wraps as the
// vector instructions do: 2147483647 + 1 gives -2147483648.
inline I4 operator+ (I4 a, I4 b) noexcept          { return mapi ([&] (int i) { return (int32_t) ((uint32_t) a.v[i] + (uint32_t) b.v[i]); }); }
inline I4 operator- (I4 a, I4 b) noexcept          { return mapi ([&] (int i) { return (int32_t) ((uint32_t) a.v[i] - (uint32_t) b.v[i]); }); }
inline I4 operator& (I4 a, I4 b) noexcept          { return mapi ([&] (int i) { return a.v[i] & b.v[i]; }); }
inline I4 operator| (I4 a, I4 b) noexcept          { return mapi ([&] (int i) { return a.v[i] | b.v[i]; }); }
template <int n> inline I4 shiftRight (I4 a) noexcept { return mapi ([&] (int i) { return (int32_t) ((uint32_t) a.v[i] >> n); }); }
// Avoids shifting a negative number, whose result was left to the implementation before C++20. For
// -5 and n = 1: ~(-5) is 4, 4 >> 1 is 2, and ~2 is -3, the arithmetic shift's result.
template <int n> inline I4 shiftRightSigned (I4 a) noexcept { return mapi ([&] (int i) { return a.v[i] < 0 ? ~(~a.v[i] >> n) : a.v[i] >> n; }); }
template <int n> inline I4 shiftLeft (I4 a) noexcept  { return mapi ([&] (int i) { return (int32_t) ((uint32_t) a.v[i] << n); }); }
inline F4 toFloat (I4 a) noexcept                  { return map ([&] (int i) { return (float) a.v[i]; }); }
// std::nearbyint follows the current rounding mode, which by default is nearest with ties to even.
// The rounded value must fit an int32_t, as the cast is undefined otherwise.
inline I4 roundToInt (F4 a) noexcept               { return mapi ([&] (int i) { return (int32_t) std::nearbyint (a.v[i]); }); }
#endif
// clang-format on
// Four copies of a constant, aligned so that arithmetic can take it straight from memory
// rather than rebuilding it in a register on every use.
struct alignas (16) Splat
{
    float v[4];
};

// Being constexpr, it lets a table of constants be built at compile time.
constexpr Splat splat (float x) noexcept
{
    return { { x, x, x, x } };
}

#if PELM_SIMD_SSE2
// _mm_load_ps requires a 16-byte boundary, which the alignas on Splat provides. Dropping that
// alignment could make this load fault.
inline F4 get (const Splat& k) noexcept
{
    return { _mm_load_ps (k.v) };
}
#else
inline F4 get (const Splat& k) noexcept
{
    return load (k.v);
}
#endif

// Loads a constant into a value the compiler cannot see through. Hot loops load their
// constants this way once, so that a constant the loop has no register for is spilled and
// reloaded as a memory operand instead of being rebuilt from a scalar on every pass.
inline F4 hold (const Splat& k) noexcept
{
    auto v = get (k);
#if PELM_SIMD_SSE2 && (defined(__GNUC__) || defined(__clang__))
    // An empty instruction that claims to read and write v in an SSE register. It emits no code of
    // its own, but the compiler must then treat the value as unknown and cannot fold it back into
    // a constant.
    asm("" : "+x"(v.v));
#endif
    return v;
}

// |a| for finite lanes, 0 for NaN and infinite ones: what a detector may read, so that one bad
// sample on one channel neither poisons the detectors nor hides the other channel.
inline F4 finiteAbs (F4 a) noexcept
{
    // Taking the magnitude first folds minus infinity onto plus infinity, so a single comparison
    // rejects both.
    const auto m = abs (a);
    // NaN < infinity is false as well, so bad lanes get a zero mask: (-2, NaN, -infinity, 0.5)
    // becomes (2, 0, 0, 0.5).
    return bitAnd (lessThan (m, set1 (std::numeric_limits<float>::infinity())), m);
}

inline float finiteAbs (float a) noexcept
{
    const auto m = std::abs (a);
    // The same rule for one sample. The test must stay a less-than, since a NaN would slip through
    // one written as m == infinity ? 0 : m.
    return m < std::numeric_limits<float>::infinity() ? m : 0.0f;
}

inline F4 operator+ (F4 a, const Splat& k) noexcept
{
    return a + get (k);
}
inline F4 operator- (F4 a, const Splat& k) noexcept
{
    return a - get (k);
}
inline F4 operator* (F4 a, const Splat& k) noexcept
{
    return a * get (k);
}
inline F4 operator/ (F4 a, const Splat& k) noexcept
{
    return a / get (k);
}
// The constant is the second operand, so a NaN lane in a comes out as the constant.
inline F4 min (F4 a, const Splat& k) noexcept
{
    return min (a, get (k));
}
// By the same rule max (a, splat (0.0f)) turns NaN lanes into 0 along with the negative ones.
inline F4 max (F4 a, const Splat& k) noexcept
{
    return max (a, get (k));
}
} // namespace pelmdsp::simd
