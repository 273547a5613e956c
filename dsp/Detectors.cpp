#include "dsp/Detectors.h"

#include "dsp/Exact.h"

#include <algorithm>

namespace pelmdsp
{
namespace
{
// A detector that takes over mid-stream from the other path, so that it starts without a
// transient of its own. Its fast and slow followers start together at `level`, at or above the
// signal it will see, and release together (the two share their release) down to it: the attack
// measure stays 0 instead of rising as followers starting from rest would. Its two sustain
// followers start together at rest and rise together (they share their attack): the sustain
// measure stays 0 instead of counting the release from too high a level as a tail.
inline BandState takingOver (float level, float gainDb) noexcept
{
    return { { level, level, 0.0f, 0.0f }, gainDb };
}

inline float loudestFollower (const BandState& st) noexcept
{
    return std::max (st.env[0], st.env[1]);
}
} // namespace

void Detectors::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    cleanFadeLength = glideLength (kCleanFadeSeconds, newSampleRate);
    clean.prepare (newSampleRate);
    coeffRate = 0.0f;
    reset();
}

void Detectors::reset() noexcept
{
    wholeState = {};
    for (auto& st : bandState)
        st = {};
    clean.reset();
}

void Detectors::take (bool cleanOn, bool glide) noexcept
{
    if (! glide)
    {
        cleanWeight.jump (onOff (cleanOn));
        return;
    }

    // A detector still fading out keeps its state; one that was idle takes over from the other at
    // the level it hears.
    if (! exactlyEqual (onOff (cleanOn), cleanWeight.getTarget()) && ! cleanWeight.moving())
    {
        if (cleanOn)
        {
            clean.takeOver (0, loudestFollower (wholeState));
            for (int b = 0; b < kNumBands; ++b)
                clean.takeOver (1 + b, loudestFollower (bandState[b]));
        }
        else
        {
            wholeState = takingOver (clean.level (0), 0.0f);
            for (int b = 0; b < kNumBands; ++b)
                bandState[b] = takingOver (clean.level (1 + b), 0.0f);
        }
    }
    cleanWeight.moveTo (onOff (cleanOn), cleanFadeLength);
}

void Detectors::takeOverFrom (const Detectors& other) noexcept
{
    wholeState = other.wholeState;
    for (int b = 0; b < kNumBands; ++b)
        bandState[b] = other.bandState[b];
    clean = other.clean;
    cleanWeight = other.cleanWeight;
}

float Detectors::loudest() const noexcept
{
    auto top = loudestFollower (wholeState);
    for (const auto& st : bandState)
        top = std::max (top, loudestFollower (st));
    return top;
}

void Detectors::switchPaths (bool toBands) noexcept
{
    if (toBands)
    {
        // no band is above the whole signal's level by much
        const auto top = loudestFollower (wholeState);
        for (auto& st : bandState)
            st = takingOver (top, wholeState.gainDb);
        for (int b = 0; b < kNumBands; ++b)
            clean.takeOverFromPath (1 + b, clean.level (0));
        return;
    }

    // the sum of the bands' levels is at or above the whole signal's
    auto sum = 0.0f;
    for (const auto& st : bandState)
        sum += loudestFollower (st);
    wholeState = takingOver (sum, 0.0f);
    auto cleanSum = 0.0f;
    for (int b = 0; b < kNumBands; ++b)
        cleanSum += clean.level (1 + b);
    clean.takeOverFromPath (0, cleanSum);
}

Detectors::Flags Detectors::plan (float speed, bool cleanOn) noexcept
{
    if (! (exactlyEqual (speed, coeffSpeed) && exactlyEqual ((float) sampleRate, coeffRate)))
    {
        coeffSpeed = speed;
        coeffRate = (float) sampleRate;
        const auto fs = (float) sampleRate;
        const auto q = speedFactorFor (speed);
        for (int b = 0; b < kNumBands; ++b)
            bandCoeffs[b] = BandCoefficients::make (fs, q, kBandTimeScale[b]);
        wholeCoeffs = BandCoefficients::make (fs, q, 1.0f);
        clean.setCoefficients (q, { 1.0f, kBandTimeScale[0], kBandTimeScale[1], kBandTimeScale[2] });
    }

    Flags flags;
    flags.fading = cleanWeight.moving();
    flags.clean = cleanOn || flags.fading;
    flags.design = ! cleanOn || flags.fading;
    return flags;
}

void Detectors::readInput (const float* in0, const float* in1, int n) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        simd::store (inMag + i,
                     simd::max (simd::finiteAbs (simd::load (in1 + i)), simd::finiteAbs (simd::load (in0 + i))));
    for (; i < n; ++i)
        inMag[i] = std::max (simd::finiteAbs (in0[i]), simd::finiteAbs (in1[i]));
}

void Detectors::process (const Kernels& kernels, const Flags& flags, const Inputs& in, float* wholeDb,
                         const Amounts::Run& amount, int n) noexcept
{
    if (flags.design)
        detectDesign (kernels, in, wholeDb, amount, n);

    // the crossfade's weights (fill() moves the glide on)
    if (flags.fading)
        cleanWeight.fill (cleanWeights, n, 0.0f, 1.0f);
    else
        cleanWeight.advance (n);

    if (flags.clean)
        detectClean (flags, in, wholeDb, amount, n);
    else
        clean.advance (n);
}

void Detectors::processBeside (Detectors& other, const Kernels& kernels, const float* x, const float* otherX,
                               const Amounts::Run& amount, const Amounts::Run& otherAmount, int n) noexcept
{
    // two independent recursions side by side hide each other's latency
    BandState st[2] = { wholeState, other.wholeState };
    const float* const in[2] = { x, otherX };
    float* const db[2] = { wholeDb (false), other.wholeDb (false) };
    const BandCoefficients c[2] = { wholeCoeffs, other.wholeCoeffs };
    const float attack[2] = { amount.attack, otherAmount.attack };
    const float sustain[2] = { amount.sustain, otherAmount.sustain };
    kernels.runTwo (st, in, db, n, c, attack, sustain, gateEnvelopes);
    wholeState = st[0];
    other.wholeState = st[1];

    // as process() leaves them without Clean
    for (auto* d : { this, &other })
    {
        d->cleanWeight.advance (n);
        d->clean.advance (n);
    }
}

void Detectors::detectDesign (const Kernels& kernels, const Inputs& in, float* wholeDb, const Amounts::Run& amount,
                              int n) noexcept
{
    // Detector inputs are always finite (non-finite samples count as 0 there), so every band
    // takes the fast path.
    if (in.band[0] != nullptr)
    {
        float* const db[kNumBands] = { gainDb[0], gainDb[1], gainDb[2] };
        kernels.runThree (bandState, in.band, db, n, bandCoeffs, amount.bandAttack, amount.bandSustain, gateEnvelopes);
    }

    if (in.whole != nullptr)
        kernels.runWhole (wholeState, in.whole, wholeDb, n, wholeCoeffs, amount.attack, amount.sustain, gateEnvelopes);
}

void Detectors::detectClean (const Flags& flags, const Inputs& in, float* wholeDb, const Amounts::Run& amount,
                             int n) noexcept
{
    // the clean detectors read what the design's read; alone, they write the gains in place
    constexpr int kLanes = CleanDetector::kLanes;
    const bool alone = ! flags.fading;
    const float* const x[kLanes] = { in.whole, in.band[0], in.band[1], in.band[2] };
    float* const target[kLanes] = { in.whole != nullptr ? wholeDb : nullptr, in.band[0] != nullptr ? gainDb[0] : nullptr,
                                    in.band[1] != nullptr ? gainDb[1] : nullptr,
                                    in.band[2] != nullptr ? gainDb[2] : nullptr };
    float* const db[kLanes] = { alone ? target[0] : cleanDb[0], alone ? target[1] : cleanDb[1],
                                alone ? target[2] : cleanDb[2], alone ? target[3] : cleanDb[3] };
    const float attacks[kLanes] = { amount.attack, amount.bandAttack[0], amount.bandAttack[1], amount.bandAttack[2] };
    const float sustains[kLanes] = { amount.sustain, amount.bandSustain[0], amount.bandSustain[1], amount.bandSustain[2] };
    clean.process (x, db, n, attacks, sustains);

    if (alone)
        return;

    // crossfading: the design's gains towards the clean ones, in decibels
    for (int l = 0; l < kLanes; ++l)
        if (target[l] != nullptr)
            for (int i = 0; i < n; ++i)
                target[l][i] = towards (target[l][i], cleanDb[l][i], cleanWeights[i]);
}
} // namespace pelmdsp
