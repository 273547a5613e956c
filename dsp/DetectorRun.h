#pragma once

#include "dsp/Detector.h"
#include "dsp/FastMath.h"
#include "dsp/Simd.h"

// The detectors' fast path over runs of samples. It follows step() operation for operation
// where that is cheap (followers, caps, gate, smoothing: same bits) and takes the four-lane
// logarithm of FastMath.h for the levels.
namespace pelmdsp::shaper
{
// Runs detector input through a band, as calls of step() would, and writes the smoothed gain
// in dB of every sample. The input and the band's state must be finite: the engine's detector
// inputs leave out non-finite samples. The state is written back by finish().
//
// The followers, the caps, the shut gate and the smoothing are step()'s own arithmetic. The
// measures are taken as level ratios, l0 - l1 = 20 log10 (v0 / v1) with both levels floored at
// -100 dB as before, so that one four-lane logarithm serves two samples; l0 itself is needed
// only where the gate is partly open (-70 to -60 dB). Every sample gets the same arithmetic
// whether it is paired or not, so the results do not depend on where runs start.
class Runner
{
public:
    // The constants every band shares, loaded once per run.
    struct Shared
    {
        DecibelConstants k;
        simd::F4 envOffset, floorDb, zero, levelFloor, gainLo, gainHi, measureCap;

        Shared() noexcept
            : k (simd::hold),
              envOffset (simd::hold (constants::kEnvOffset)),
              floorDb (simd::hold (constants::kFloorDb)),
              zero (simd::hold (constants::kZero)),
              levelFloor (simd::hold (constants::kLevelFloor)),
              gainLo (simd::hold (constants::kGainLo)),
              gainHi (simd::hold (constants::kGainHi)),
              measureCap (simd::set (detector::kMaxAttackMeasureDb, detector::kMaxSustainMeasureDb,
                                     detector::kMaxAttackMeasureDb, detector::kMaxSustainMeasureDb))
        {
        }
    };

    Runner (BandState& bandState, const BandCoefficients& c, float a, float s, const GateEnvelopes& gateLimits,
            const Shared& sharedConstants) noexcept
        : st (bandState),
          gate (gateLimits),
          shared (sharedConstants),
          attack (simd::load (c.attack)),
          release (simd::load (c.release)),
          // the gain law's slopes, as step() multiplies them with the measures; lanes: attack and
          // sustain of one sample, then of the next
          slopes (simd::set (attackSlope (a), sustainSlope (s), attackSlope (a), sustainSlope (s))),
          env (simd::load (bandState.env)),
          g (bandState.gainDb),
          smooth (c.smooth)
    {
    }

    // Two samples; their gains go to out[0] and out[1].
    PELM_ALWAYS_INLINE void pair (float x0, float x1, float* out) noexcept
    {
        const auto e1 = follow (env, x0);
        const auto e2 = follow (e1, x1);
        env = e2;

        if (simd::first (e1) > gate.open && simd::first (e2) > gate.open)
        {
            const auto sums = gainSums (e1, e2);
            g += (simd::first (sums) - g) * smooth;
            out[0] = g;
            g += (simd::third (sums) - g) * smooth;
            out[1] = g;
        }
        else
        {
            settle (e1, out[0]);
            settle (e2, out[1]);
        }
    }

    PELM_ALWAYS_INLINE void single (float x, float& out) noexcept
    {
        env = follow (env, x);
        settle (env, out);
    }

    void finish() noexcept
    {
        simd::store (st.env, env);
        st.gainDb = g;
    }

private:
    using F4 = simd::F4;

    static constexpr float kInverseGateSpan = 1.0f / detector::kGateSpanDb;

    // the four followers in one go; strict comparison, so a follower equal to its input releases
    PELM_ALWAYS_INLINE F4 follow (F4 e, float in) const noexcept
    {
        const auto xv = simd::set1 (in);
        return e + simd::select (simd::lessThan (e, xv), attack, release) * (xv - e);
    }

    // attack and sustain gains, summed: of sample u in lane 0 and of sample v in lane 2
    PELM_ALWAYS_INLINE F4 gainSums (F4 u, F4 v) const noexcept
    {
        using namespace simd;
        u = max (u + shared.envOffset, shared.levelFloor);
        v = max (v + shared.envOffset, shared.levelFloor);
        const auto ratios = pick<0, 3> (u, v) / pick<1, 2> (u, v); // v0 / v1 and v3 / v2
        const auto measures = min (max (decibels (ratios, shared.k), shared.zero), shared.measureCap);
        const auto gains = min (max (measures * slopes, shared.gainLo), shared.gainHi);
        return gains + swapPairs (gains);
    }

    // one sample of any kind; with the gate shut the target is exactly 0 whatever the levels
    void settle (F4 e, float& out) noexcept
    {
        float target = 0.0f;

        if (simd::first (e) > gate.shut)
        {
            target = simd::first (gainSums (e, e));

            if (! (simd::first (e) > gate.open))
            {
                const auto l0 = simd::first (simd::max (decibels (e + shared.envOffset, shared.k), shared.floorDb));
                target = clampf ((l0 - detector::kGateShutDb) * kInverseGateSpan, 0.0f, 1.0f) * target;
            }
        }

        g += (target - g) * smooth;
        out = g;
    }

    BandState& st;
    const GateEnvelopes gate;
    const Shared& shared;
    const F4 attack, release, slopes;
    F4 env;
    float g;
    const float smooth;
};

// Runs n samples of detector input through a band (see Runner).
PELM_ALWAYS_INLINE void run (BandState& st, const float* x, float* gainDb, int n, const BandCoefficients& c, float a,
                             float s, const GateEnvelopes& gate) noexcept
{
    const Runner::Shared shared;
    Runner r (st, c, a, s, gate, shared);
    int i = 0;

    for (; i + 2 <= n; i += 2)
        r.pair (x[i], x[i + 1], gainDb + i);

    if (i < n)
        r.single (x[i], gainDb[i]);

    r.finish();
}

// Runs three bands side by side, sample by sample, exactly as three calls of run() would: the
// bands' recursions are independent, so interleaving them lets each one's latency hide behind
// the others'.
inline void runThree (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
                      const float* a, const float* s, const GateEnvelopes& gate) noexcept
{
    const Runner::Shared shared;
    Runner r0 (st[0], c[0], a[0], s[0], gate, shared);
    Runner r1 (st[1], c[1], a[1], s[1], gate, shared);
    Runner r2 (st[2], c[2], a[2], s[2], gate, shared);
    int i = 0;

    for (; i + 2 <= n; i += 2)
    {
        r0.pair (x[0][i], x[0][i + 1], gainDb[0] + i);
        r1.pair (x[1][i], x[1][i + 1], gainDb[1] + i);
        r2.pair (x[2][i], x[2][i + 1], gainDb[2] + i);
    }

    if (i < n)
    {
        r0.single (x[0][i], gainDb[0][i]);
        r1.single (x[1][i], gainDb[1][i]);
        r2.single (x[2][i], gainDb[2][i]);
    }

    r0.finish();
    r1.finish();
    r2.finish();
}

// Two detectors side by side (the two channels', or the mid's and the side's), as two calls of
// run() would.
inline void runTwo (BandState* st, const float* const* x, float* const* gainDb, int n, const BandCoefficients* c,
                    const float* a, const float* s, const GateEnvelopes& gate) noexcept
{
    const Runner::Shared shared;
    Runner r0 (st[0], c[0], a[0], s[0], gate, shared);
    Runner r1 (st[1], c[1], a[1], s[1], gate, shared);
    int i = 0;

    for (; i + 2 <= n; i += 2)
    {
        r0.pair (x[0][i], x[0][i + 1], gainDb[0] + i);
        r1.pair (x[1][i], x[1][i + 1], gainDb[1] + i);
    }

    if (i < n)
    {
        r0.single (x[0][i], gainDb[0][i]);
        r1.single (x[1][i], gainDb[1][i]);
    }

    r0.finish();
    r1.finish();
}
} // namespace pelmdsp::shaper
