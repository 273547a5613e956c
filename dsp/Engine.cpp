#include "dsp/Engine.h"

#include "dsp/Denormals.h"
#include "dsp/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace pelmdsp
{
namespace
{
constexpr float kBandTimeScale[kNumBands] = { 1.5f, 1.0f, 0.7f };

// Crossovers stay below this fraction of the sample rate, so that low rates (where "xhigh"
// could otherwise reach Nyquist) keep valid filter coefficients.
constexpr float kMaxCrossoverRatio = 0.45f;

inline bool isFinite (float v) noexcept { return std::isfinite (v); }

inline float onOff (bool on) noexcept { return on ? 1.0f : 0.0f; }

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

inline bool isFinite (const BandState& st) noexcept
{
    bool finite = isFinite (st.gainDb);
    for (auto e : st.env)
        finite = finite && isFinite (e);
    return finite;
}

//==============================================================================
// Vector passes over one run of samples. Each gives the bits that the same arithmetic done
// sample by sample gives: the same operations in the same order, and max/min with the
// std::max/std::min rule (a NaN sample is dropped, never kept).

// std::max (acc, v) over v[0..n), as a running std::max would.
float runningMax (const float* v, int n, float acc) noexcept
{
    int i = 0;

    if (n >= 8)
    {
        auto lanes = simd::set1 (acc);
        for (; i + 4 <= n; i += 4)
            lanes = simd::max (simd::load (v + i), lanes);

        float l[4];
        simd::store (l, lanes);
        for (auto x : l)
            acc = std::max (acc, x);
    }

    for (; i < n; ++i)
        acc = std::max (acc, v[i]);

    return acc;
}

// The largest and smallest of v[0..n), starting from hi and lo, NaNs dropped.
void extremes (const float* v, int n, float& hi, float& lo) noexcept
{
    int i = 0;

    if (n >= 8)
    {
        auto h = simd::set1 (hi), l = simd::set1 (lo);
        for (; i + 4 <= n; i += 4)
        {
            const auto x = simd::load (v + i);
            h = simd::max (x, h);
            l = simd::min (x, l);
        }

        float lanes[4];
        simd::store (lanes, h);
        for (auto x : lanes)
            hi = std::max (hi, x);
        simd::store (lanes, l);
        for (auto x : lanes)
            lo = std::min (lo, x);
    }

    for (; i < n; ++i)
    {
        hi = std::max (hi, v[i]);
        lo = std::min (lo, v[i]);
    }
}

// The index of the first of v[0..n) whose magnitude is m (which one of them has).
int firstOfMagnitude (const float* v, int n, float m) noexcept
{
    int i = 0;
    const auto target = simd::set1 (m);
    for (; i + 4 <= n; i += 4)
        if (const auto mask = simd::laneMask (simd::equal (simd::abs (simd::load (v + i)), target)))
            return i + (mask & 1 ? 0 : mask & 2 ? 1 : mask & 4 ? 2 : 3);
    for (; i < n; ++i)
        if (std::abs (v[i]) == m)
            return i;
    return 0;
}

// max (|in0|, |in1|) per sample.
void inputMagnitudes (const float* in0, const float* in1, int n, float* out) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        simd::store (out + i, simd::max (simd::abs (simd::load (in1 + i)), simd::abs (simd::load (in0 + i))));
    for (; i < n; ++i)
        out[i] = std::max (std::abs (in0[i]), std::abs (in1[i]));
}

// The output peak per sample while bypassed: the untouched input of the channels written.
void bypassPeaks (const float* in0, const float* in1, int numChannels, int n, float* peak) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        auto p = simd::max (simd::abs (simd::load (in0 + i)), simd::set1 (0.0f));
        if (numChannels > 1)
            p = simd::max (simd::abs (simd::load (in1 + i)), p);
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = std::max (0.0f, std::abs (in0[i]));
        if (numChannels > 1)
            p = std::max (p, std::abs (in1[i]));
        peak[i] = p;
    }
}

} // namespace

Engine::Engine() noexcept : gateEnvelopes (shaper::gateEnvelopes()) {}

void Engine::prepare (double newSampleRate, int) noexcept
{
    sampleRate = newSampleRate;
    crossovers.prepare (newSampleRate);
    reset();
}

void Engine::reset() noexcept
{
    for (auto& st : bandState)
        st = {};
    for (auto& st : otherState)
        st = {};

    crossovers.reset();
    // the next band-mode block recomputes every crossover coefficient
    lastXLow = -1.0f;
    lastXHigh = -1.0f;
    gridPhase = 0;
    // and the next block takes its settings as they are
    primed = false;
}

int Engine::samples (double seconds) const noexcept
{
    return std::max (1, (int) std::lround (seconds * sampleRate));
}

void Engine::takeSettings (const Params& params) noexcept
{
    const auto m = params.mix / 100.0f;
    const auto outGain = params.outDb > -100.0f ? std::pow (10.0f, params.outDb / 20.0f) : 0.0f;

    const auto limit = kMaxCrossoverRatio * (float) sampleRate;
    lowTarget = std::min (params.xLow, limit / 1.5f);
    highTarget = std::min (std::max (params.xHigh, 1.5f * lowTarget), limit);

    float amountTargets[kNumAmounts] = { params.attack / 100.0f, params.sustain / 100.0f };
    for (int b = 0; b < kNumBands; ++b)
    {
        amountTargets[2 + b] = params.bandAttack[b] / 100.0f;
        amountTargets[2 + kNumBands + b] = params.bandSustain[b] / 100.0f;
    }

    const bool bandsWereRunning = bandWeight.getTarget() > 0.0f || bandWeight.moving();

    if (onOff (params.bands) != bandWeight.getTarget())
        switchBandMode (params.bands);

    if (params.bands && ! bandsWereRunning)
        startCrossovers();

    if (! primed)
    {
        // after prepare, reset or a state load: the settings as they are, no fade from the old ones
        wet.jump (m);
        level.jump (outGain);
        bandWeight.jump (onOff (params.bands));
        clipWeight.jump (onOff (params.clip));
        bypassWeight.jump (onOff (params.bypass));
        bandOnset.jump (1.0f);
        lowOctave.jump (std::log2 (lowTarget));
        highOctave.jump (std::log2 (highTarget));
        for (int k = 0; k < kNumAmounts; ++k)
            amounts[k].jump (amountTargets[k]);
        primed = true;

        if (params.bands)
            applyCrossovers (lowTarget, highTarget);
        return;
    }

    wet.moveTo (m, samples (kLevelSeconds));
    level.moveTo (outGain, samples (kLevelSeconds));
    bandWeight.moveTo (onOff (params.bands), samples (kBandFadeSeconds));
    clipWeight.moveTo (onOff (params.clip), samples (kClipSeconds));
    bypassWeight.moveTo (onOff (params.bypass), samples (kBypassSeconds));
    lowOctave.moveTo (std::log2 (lowTarget), samples (kCrossoverSeconds));
    highOctave.moveTo (std::log2 (highTarget), samples (kCrossoverSeconds));
    for (int k = 0; k < kNumAmounts; ++k)
        amounts[k].moveTo (amountTargets[k], samples (kAmountSeconds));
}

void Engine::switchBandMode (bool toBands) noexcept
{
    // bandState holds the mode set, otherState the other path's detectors
    BandState whole = toBands ? bandState[0] : otherState[0];
    BandState bands[kNumBands];
    for (int b = 0; b < kNumBands; ++b)
        bands[b] = toBands ? otherState[b] : bandState[b];

    // A path still fading out keeps its detectors; one that was idle takes over from the other.
    if (! bandWeight.moving())
    {
        if (toBands)
        {
            // no band is above the whole signal's level by much
            const auto top = std::max (whole.env[0], whole.env[1]);
            for (auto& st : bands)
                st = takingOver (top, whole.gainDb);
        }
        else
        {
            // the sum of the bands' levels is at or above the whole signal's
            auto sum = 0.0f;
            for (const auto& st : bands)
                sum += std::max (st.env[0], st.env[1]);
            whole = takingOver (sum, 0.0f);
        }
    }

    for (int b = 0; b < kNumBands; ++b)
    {
        (toBands ? bandState : otherState)[b] = bands[b];
        if (! toBands && b > 0)
            bandState[b] = bands[b];
    }
    (toBands ? otherState : bandState)[0] = whole;
}

void Engine::startCrossovers() noexcept
{
    // The filters have been idle: they start from rest at the cutoffs set, and their input rises
    // smoothly over the band path's fade-in. A step onto a playing signal would ring through the
    // bands (the high band most), and its decay would read to the band detectors as a tail.
    crossovers.reset();
    bandOnset.jump (0.0f);
    bandOnset.moveTo (1.0f, samples (kBandFadeSeconds));
    lowOctave.jump (std::log2 (lowTarget));
    highOctave.jump (std::log2 (highTarget));
    applyCrossovers (lowTarget, highTarget);
}

void Engine::glideCrossovers() noexcept
{
    // at a grid point: the cutoffs the glide reaches by the next one, the targets themselves
    // once it gets there
    const bool lowThere = lowOctave.ahead (kGlideRun) == lowOctave.getTarget();
    const bool highThere = highOctave.ahead (kGlideRun) == highOctave.getTarget();
    applyCrossovers (lowThere ? lowTarget : std::exp2 (lowOctave.ahead (kGlideRun)),
                     highThere ? highTarget : std::exp2 (highOctave.ahead (kGlideRun)));
}

void Engine::applyCrossovers (float fL, float fH) noexcept
{
    if (! (fL == lastXLow && fH == lastXHigh))
    {
        crossovers.setCutoffs (fL, fH);
        lastXLow = fL;
        lastXHigh = fH;
    }
}

void Engine::detect (BandState* states, const float* const* x, float* const* db, float* const* gain, bool* gainsDone,
                     int numBands, int n, const BandCoefficients* c, const float* a, const float* s) noexcept
{
    bool finite[kNumBands] {};

    for (int b = 0; b < numBands; ++b)
        finite[b] = shaper::allFinite (x[b], n) && isFinite (states[b]);

    if (numBands == kNumBands && finite[0] && finite[1] && finite[2])
    {
        shaper::runThree (states, x, db, n, c, a, s, gateEnvelopes);
        return;
    }

    for (int b = 0; b < numBands; ++b)
    {
        if (finite[b])
        {
            shaper::run (states[b], x[b], db[b], n, c[b], a[b], s[b], gateEnvelopes);
        }
        else
        {
            // NaN or infinity: the plain per-sample path keeps what it does with them
            for (int i = 0; i < n; ++i)
            {
                gain[b][i] = shaper::step (states[b], x[b][i], c[b], a[b], s[b]);
                db[b][i] = states[b].gainDb;
            }
            gainsDone[b] = true;
        }
    }
}

void Engine::feedRun (int n, bool bypassed, const float* const* gainDb, int numBands, int slotLength, float* blockGain,
                      SlotSink* sink) noexcept
{
    // while bypassed, and for the bands that band mode adds, the gains count as 0 dB, which
    // leaves the band meter and the slot's maximum (never below 0) and minimum (never above 0)
    // as they are
    const int gainBands = bypassed ? 0 : numBands;
    float top[kNumBands] {}; // the run's largest gain magnitude per band

    for (int pos = 0; pos < n;)
    {
        // slots are committed by sample count, whatever the block boundaries
        const auto take = std::min (n - pos, std::max (1, slotLength - accCount));

        acc.in = runningMax (run.inMag + pos, take, acc.in);
        acc.out = runningMax (run.peak + pos, take, acc.out);

        for (int b = 0; b < gainBands; ++b)
        {
            float hi = 0.0f, lo = 0.0f;
            extremes (gainDb[b] + pos, take, hi, lo);
            acc.gainMax[b] = std::max (acc.gainMax[b], hi);
            acc.gainMin[b] = std::min (acc.gainMin[b], lo);
            top[b] = std::max (top[b], std::max (hi, -lo));
        }

        pos += take;
        accCount += take;

        if (accCount >= slotLength)
        {
            if (sink != nullptr)
                sink->pushSlot (acc);

            acc = {};
            accCount = 0;
        }
    }

    // the band meter keeps the earliest gain of the largest magnitude, as a sample-by-sample
    // "replace when strictly larger" scan does
    for (int b = 0; b < gainBands; ++b)
        if (top[b] > std::abs (blockGain[b]))
            blockGain[b] = gainDb[b][firstOfMagnitude (gainDb[b], n, top[b])];
}

BlockResult Engine::process (float* const* channels, int numChannelsIn, int numSamples, const Params& params,
                             SlotSink* sink) noexcept
{
    simd::ScopedFlushDenormals noDenormals;

    const auto numChannels = std::min (numChannelsIn, 2);
    takeSettings (params);

    const bool bypassed = params.bypass;
    const bool bandMode = params.bands;
    const auto fs = (float) sampleRate;
    const auto q = speedFactorFor (params.speed);

    // Which paths run: the mode set, and the other one while they crossfade.
    const bool fading = bandWeight.moving();
    const bool bandPath = bandMode || fading;
    const bool wholePath = ! bandMode || fading;

    BandCoefficients bandCoeffs[kNumBands], wholeCoeffs[1];

    if (bandPath)
        for (int b = 0; b < kNumBands; ++b)
            bandCoeffs[b] = BandCoefficients::make (fs, q, kBandTimeScale[b]);

    if (wholePath)
        wholeCoeffs[0] = BandCoefficients::make (fs, q, 1.0f);

    bool amountsMoving = false;
    for (const auto& a : amounts)
        amountsMoving = amountsMoving || a.moving();

    BandState* const bandStates = bandMode ? bandState : otherState;
    BandState* const wholeState = bandMode ? otherState : bandState;
    // the whole signal's gains share band 0's buffers unless both paths run
    float* const wholeDb = bandPath ? run.wholeDb : run.gainDb[0];
    float* const wholeGain = bandPath ? run.wholeGain : run.gain[0];
    const float* const meterDb[kNumBands] = { bandMode ? run.gainDb[0] : wholeDb, run.gainDb[1], run.gainDb[2] };
    const int numMeterBands = bandMode ? kNumBands : 1;

    const int slotLength = std::max (1, (int) (sampleRate * 0.01));

    BlockResult result;
    const int total = numChannels > 0 ? numSamples : 0;

    for (int start = 0; start < total;)
    {
        auto n = std::min (kRun, total - start);
        float* out[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        const float* in0 = out[0];
        const float* in1 = numChannels > 1 ? out[1] : in0;

        if (bandPath && ! (lastXLow == lowTarget && lastXHigh == highTarget))
        {
            // a crossover on its way: new cutoffs at every grid point
            if (gridPhase == 0)
                glideCrossovers();
            n = std::min (n, kGlideRun - gridPhase);
        }

        // amounts on their way: the value reached by the end of each grid step
        if (amountsMoving)
            n = std::min (n, kGlideRun - gridPhase);

        float amount[kNumAmounts];
        for (int k = 0; k < kNumAmounts; ++k)
        {
            amount[k] = amounts[k].ahead (amountsMoving ? kGlideRun - gridPhase : 0);
            amounts[k].advance (n);
        }
        const float* const bandA = amount + 2;
        const float* const bandS = amount + 2 + kNumBands;
        const float* const wholeA = amount;
        const float* const wholeS = amount + 1;

        inputMagnitudes (in0, in1, n, run.inMag);

        if (bandPath)
        {
            float* const bands[kNumBands][2] = { { run.band[0][0], run.band[0][1] },
                                                 { run.band[1][0], run.band[1][1] },
                                                 { run.band[2][0], run.band[2][1] } };
            float* const detectIn[kNumBands] = { run.detect[0], run.detect[1], run.detect[2] };
            const float* split0 = in0;
            const float* split1 = in1;

            if (bandOnset.moving())
            {
                bandOnset.fill (run.onsetWeight, n, 0.0f, 1.0f);
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < n; ++i)
                        run.onset[c][i] = (c == 0 ? in0 : in1)[i] * run.onsetWeight[i];
                split0 = run.onset[0];
                split1 = numChannels > 1 ? run.onset[1] : split0;
            }

            crossovers.split (split0, split1, n, numChannels > 1, bands, detectIn);
        }

        bool bandGainsDone[kNumBands] {}, wholeGainsDone[1] {};
        float* const bandDb[kNumBands] = { run.gainDb[0], run.gainDb[1], run.gainDb[2] };
        float* const bandGain[kNumBands] = { run.gain[0], run.gain[1], run.gain[2] };

        if (bandPath)
        {
            const float* const x[kNumBands] = { run.detect[0], run.detect[1], run.detect[2] };
            detect (bandStates, x, bandDb, bandGain, bandGainsDone, kNumBands, n, bandCoeffs, bandA, bandS);
        }

        if (wholePath)
        {
            const float* const x[1] = { run.inMag };
            float* const db[1] = { wholeDb };
            float* const gain[1] = { wholeGain };
            detect (wholeState, x, db, gain, wholeGainsDone, 1, n, wholeCoeffs, wholeA, wholeS);
        }

        const bool gliding = fading || wet.moving() || level.moving() || clipWeight.moving() || bypassWeight.moving();
        // fully bypassed, whatever else moves: the input bit for bit
        const bool passing = bypassed && ! bypassWeight.moving();

        if (! passing)
        {
            if (bandPath)
                for (int b = 0; b < kNumBands; ++b)
                    if (! bandGainsDone[b])
                        shaper::gainsFromDb (bandDb[b], bandGain[b], n);

            if (wholePath && ! wholeGainsDone[0])
                shaper::gainsFromDb (wholeDb, wholeGain, n);
        }

        if (passing)
        {
            // the input passes untouched; the detectors above kept running, and so do the glides
            for (auto* g : { &wet, &level, &bandWeight, &clipWeight })
                g->advance (n);
            bypassPeaks (in0, in1, numChannels, n, run.peak);
        }
        else if (gliding)
        {
            wet.fill (run.wet, n, 0.0f, 1.0f);
            level.fill (run.level, n, 0.0f, 1.0e6f);
            bandWeight.fill (run.bandWeight, n, 0.0f, 1.0f);
            clipWeight.fill (run.clipWeight, n, 0.0f, 1.0f);
            bypassWeight.fill (run.bypassWeight, n, 0.0f, 1.0f);

            const output::Glides glides { run.wet, run.level, run.bandWeight, run.clipWeight, run.bypassWeight };
            output::shapeGliding (out, numChannels, n, wholePath ? wholeGain : nullptr, bandPath ? &run.band : nullptr,
                                  run.gain, glides, run.peak);
        }
        else
        {
            const output::Mix mix { wet.getTarget(), 1.0f - wet.getTarget(), level.getTarget(), params.clip };

            if (bandMode)
                output::shapeBands (out, numChannels, n, run.band, run.gain, mix, run.peak);
            else
                output::shapeWhole (out, numChannels, n, wholeGain, mix, run.peak);
        }

        lowOctave.advance (n);
        highOctave.advance (n);
        gridPhase = (gridPhase + n) % kGlideRun;

        feedRun (n, bypassed, meterDb, numMeterBands, slotLength, result.bandGainDb, sink);
        result.peak = runningMax (run.peak, n, result.peak);
        start += n;
    }

    if (bypassed)
        for (auto& g : result.bandGainDb)
            g = 0.0f;

    // A NaN or infinity that reached the detectors or the crossover filters would otherwise
    // stay in their state for good; bring them back to rest so the next block is clean.
    for (auto* states : { bandState, otherState })
        for (int b = 0; b < kNumBands; ++b)
            if (! isFinite (states[b]))
                states[b] = {};

    if (bandPath && ! crossovers.isFinite())
        crossovers.reset();

    return result;
}
} // namespace pelmdsp
