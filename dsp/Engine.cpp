#include "dsp/Engine.h"

#include "dsp/Denormals.h"
#include "dsp/OutputStage.h"

#include <algorithm>
#include <cmath>

namespace pelmdsp
{
namespace
{
constexpr float kBandTimeScale[kNumBands] = { 1.5f, 1.0f, 0.7f };

// Crossovers stay below this fraction of the sample rate, so that low rates (where "xhigh"
// could otherwise reach Nyquist) keep valid filter coefficients.
constexpr float kMaxCrossoverRatio = 0.45f;

inline bool isFinite (float v) noexcept { return std::isfinite (v); }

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

    crossovers.reset();
    // the next band-mode block recomputes every crossover coefficient
    lastXLow = -1.0f;
    lastXHigh = -1.0f;
}

void Engine::applyCrossovers (float xLow, float xHigh) noexcept
{
    const auto limit = kMaxCrossoverRatio * (float) sampleRate;
    const auto fL = std::min (xLow, limit / 1.5f);
    const auto fH = std::min (std::max (xHigh, 1.5f * fL), limit);

    if (! (fL == lastXLow && fH == lastXHigh))
    {
        crossovers.setCutoffs (fL, fH);
        lastXLow = fL;
        lastXHigh = fH;
    }
}

void Engine::feedRun (int n, bool bypassed, int numBands, int slotLength, float* blockGain, SlotSink* sink) noexcept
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
            extremes (run.gainDb[b] + pos, take, hi, lo);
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
            blockGain[b] = run.gainDb[b][firstOfMagnitude (run.gainDb[b], n, top[b])];
}

BlockResult Engine::process (float* const* channels, int numChannelsIn, int numSamples, const Params& params,
                             SlotSink* sink) noexcept
{
    simd::ScopedFlushDenormals noDenormals;

    const auto numChannels = std::min (numChannelsIn, 2);
    const bool bypassed = params.bypass;
    const bool bandMode = params.bands;
    const auto m = params.mix / 100.0f;
    const auto outGain = params.outDb > -100.0f ? std::pow (10.0f, params.outDb / 20.0f) : 0.0f;

    const auto fs = (float) sampleRate;
    const auto q = speedFactorFor (params.speed);
    const int numBands = bandMode ? kNumBands : 1;

    BandCoefficients coeffs[kNumBands];
    float amountA[kNumBands] {}, amountS[kNumBands] {};

    if (bandMode)
    {
        for (int b = 0; b < kNumBands; ++b)
        {
            coeffs[b] = BandCoefficients::make (fs, q, kBandTimeScale[b]);
            amountA[b] = params.bandAttack[b] / 100.0f;
            amountS[b] = params.bandSustain[b] / 100.0f;
        }

        applyCrossovers (params.xLow, params.xHigh);
    }
    else
    {
        coeffs[0] = BandCoefficients::make (fs, q, 1.0f);
        amountA[0] = params.attack / 100.0f;
        amountS[0] = params.sustain / 100.0f;
    }

    const int slotLength = std::max (1, (int) (sampleRate * 0.01));
    const output::Mix mix { m, 1.0f - m, outGain, params.clip };

    BlockResult result;
    const int total = numChannels > 0 ? numSamples : 0;

    for (int start = 0; start < total; start += kRun)
    {
        const auto n = std::min (kRun, total - start);
        float* out[2] = { channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr };
        const float* in0 = out[0];
        const float* in1 = numChannels > 1 ? out[1] : in0;

        inputMagnitudes (in0, in1, n, run.inMag);

        if (bandMode)
        {
            float* const bands[kNumBands][2] = { { run.band[0][0], run.band[0][1] },
                                                 { run.band[1][0], run.band[1][1] },
                                                 { run.band[2][0], run.band[2][1] } };
            float* const detect[kNumBands] = { run.detect[0], run.detect[1], run.detect[2] };
            crossovers.split (in0, in1, n, numChannels > 1, bands, detect);
        }

        bool gainsDone[kNumBands] {};
        bool finite[kNumBands] {};

        for (int b = 0; b < numBands; ++b)
            finite[b] = shaper::allFinite (bandMode ? run.detect[b] : run.inMag, n) && isFinite (bandState[b]);

        if (bandMode && finite[0] && finite[1] && finite[2])
        {
            const float* const x[kNumBands] = { run.detect[0], run.detect[1], run.detect[2] };
            float* const db[kNumBands] = { run.gainDb[0], run.gainDb[1], run.gainDb[2] };
            shaper::runThree (bandState, x, db, n, coeffs, amountA, amountS, gateEnvelopes);
        }
        else for (int b = 0; b < numBands; ++b)
        {
            const float* x = bandMode ? run.detect[b] : run.inMag;

            if (finite[b])
            {
                shaper::run (bandState[b], x, run.gainDb[b], n, coeffs[b], amountA[b], amountS[b], gateEnvelopes);
            }
            else
            {
                // NaN or infinity: the plain per-sample path keeps what it does with them
                for (int i = 0; i < n; ++i)
                {
                    run.gain[b][i] = shaper::step (bandState[b], x[i], coeffs[b], amountA[b], amountS[b]);
                    run.gainDb[b][i] = bandState[b].gainDb;
                }
                gainsDone[b] = true;
            }
        }

        if (bypassed)
        {
            // the input passes untouched; the detectors above kept running
            bypassPeaks (in0, in1, numChannels, n, run.peak);
        }
        else
        {
            for (int b = 0; b < numBands; ++b)
                if (! gainsDone[b])
                    shaper::gainsFromDb (run.gainDb[b], run.gain[b], n);

            if (bandMode)
                output::shapeBands (out, numChannels, n, run.band, run.gain, mix, run.peak);
            else
                output::shapeWhole (out, numChannels, n, run.gain[0], mix, run.peak);
        }

        feedRun (n, bypassed, numBands, slotLength, result.bandGainDb, sink);
        result.peak = runningMax (run.peak, n, result.peak);
    }

    if (bypassed)
        for (auto& g : result.bandGainDb)
            g = 0.0f;

    // A NaN or infinity that reached the detectors or the crossover filters would otherwise
    // stay in their state for good; bring them back to rest so the next block is clean.
    for (auto& st : bandState)
        if (! isFinite (st))
            st = {};

    if (bandMode && ! crossovers.isFinite())
        crossovers.reset();

    return result;
}
} // namespace pelmdsp
