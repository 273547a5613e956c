#include "plugin/Processor.h"

#include "plugin/Params.h"
#include "plugin/Programs.h"
#include "plugin/StateXml.h"
#include "plugin/TrEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kBandTimeScale[TransientProcessor::kNumBands] = { 1.5f, 1.0f, 0.7f };

// Crossovers stay below this fraction of the sample rate, so that low rates (where "xhigh"
// could otherwise reach Nyquist) keep valid filter coefficients.
constexpr float kMaxCrossoverRatio = 0.45f;

// The soft clipper approaches 1.0 without reaching it; single-precision tanh rounds to 1 for
// large inputs, so the result is held just below full scale.
constexpr float kClipCeiling = 0.99999994f;

inline float softClip (float y) noexcept
{
    const auto mag = std::abs (y);

    if (! (mag > 0.7f))
        return y;

    const auto shaped = std::min (0.7f + 0.3f * std::tanh ((mag - 0.7f) / 0.3f), kClipCeiling);
    return y < 0.0f ? -shaped : shaped;
}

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

using simd::F4;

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

// max (|in0|, |in1|) per sample.
void inputMagnitudes (const float* in0, const float* in1, int n, float* out) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        simd::store (out + i, simd::max (simd::abs (simd::load (in1 + i)), simd::abs (simd::load (in0 + i))));
    for (; i < n; ++i)
        out[i] = std::max (std::abs (in0[i]), std::abs (in1[i]));
}

// max (|band channel 0|, |band channel 1|) per sample; the arrays are padded to four.
void detectorInputs (const float* b0, const float* b1, int n, float* out) noexcept
{
    for (int i = 0; i < n; i += 4)
        simd::store (out + i, simd::max (simd::abs (simd::load (b1 + i)), simd::abs (simd::load (b0 + i))));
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

struct Mix
{
    float wet, dry, gain;
    bool clip;
};

// The output stage of one channel for four samples: mix, output gain, soft clip.
inline F4 outputStage (F4 wet, F4 dry, const Mix& mix) noexcept
{
    auto y = (simd::set1 (mix.wet) * wet + simd::set1 (mix.dry) * dry) * simd::set1 (mix.gain);

    if (mix.clip)
    {
        const auto over = simd::greaterThan (simd::abs (y), simd::set1 (0.7f));

        // the curve is rare enough above the knee to take it lane by lane
        if (simd::anyLane (over))
        {
            float lanes[4];
            simd::store (lanes, y);
            for (auto& v : lanes)
                v = softClip (v);
            y = simd::load (lanes);
        }
    }

    return y;
}

inline float outputStage (float wet, float dry, const Mix& mix) noexcept
{
    const auto y = (mix.wet * wet + mix.dry * dry) * mix.gain;
    return mix.clip ? softClip (y) : y;
}

// Bands off: wet = in g, dry = in.
void shapeWhole (float* const* out, int numChannels, int n, const float* gain, const Mix& mix, float* peak) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto g = simd::load (gain + i);
        auto p = simd::set1 (0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = simd::load (out[c] + i);
            const auto y = outputStage (x * g, x, mix);
            simd::store (out[c] + i, y);
            p = simd::max (simd::abs (y), p);
        }
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = out[c][i];
            const auto y = outputStage (x * gain[i], x, mix);
            out[c][i] = y;
            p = std::max (p, std::abs (y));
        }
        peak[i] = p;
    }
}

// Band mode: wet = low g0 + mid g1 + high g2; the dry side is the unshaped band sum, which
// carries the same all-pass phase turn.
void shapeBands (float* const* out, int numChannels, int n, const float (&band)[3][2][crossover::kMaxRun],
                 const float (&gain)[3][crossover::kMaxRun], const Mix& mix, float* peak) noexcept
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto g0 = simd::load (gain[0] + i), g1 = simd::load (gain[1] + i), g2 = simd::load (gain[2] + i);
        auto p = simd::set1 (0.0f);
        for (int c = 0; c < numChannels; ++c)
        {
            const auto b0 = simd::load (band[0][c] + i), b1 = simd::load (band[1][c] + i), b2 = simd::load (band[2][c] + i);
            const auto y = outputStage (b0 * g0 + b1 * g1 + b2 * g2, b0 + b1 + b2, mix);
            simd::store (out[c] + i, y);
            p = simd::max (simd::abs (y), p);
        }
        simd::store (peak + i, p);
    }
    for (; i < n; ++i)
    {
        auto p = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            const auto b0 = band[0][c][i], b1 = band[1][c][i], b2 = band[2][c][i];
            const auto y = outputStage (b0 * gain[0][i] + b1 * gain[1][i] + b2 * gain[2][i], b0 + b1 + b2, mix);
            out[c][i] = y;
            p = std::max (p, std::abs (y));
        }
        peak[i] = p;
    }
}
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TransientProcessor::layout()
{
    using namespace juce;

    auto withLabel = [] (const char* label) { return AudioParameterFloatAttributes().withLabel (label); };

    auto floatParam = [&] (const String& id, const String& name, float lo, float hi, float step, float skew,
                           float def, const char* label) {
        return std::make_unique<AudioParameterFloat> (ParameterID { id, 1 }, name,
                                                      NormalisableRange<float> (lo, hi, step, skew), def,
                                                      withLabel (label));
    };

    auto choiceParam = [] (const String& id, const String& name, StringArray choices, int def) {
        return std::make_unique<AudioParameterChoice> (ParameterID { id, 1 }, name, choices, def);
    };

    AudioProcessorValueTreeState::ParameterLayout params;
    params.add (choiceParam (pelmids::kBypass, "Bypass", { "Active", "Bypass" }, 0));
    params.add (floatParam (pelmids::kAttack, "Attack", -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%"));
    params.add (floatParam (pelmids::kSustain, "Sustain", -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%"));
    params.add (floatParam (pelmids::kSpeed, "Speed", 0.0f, 100.0f, 1.0f, 1.0f, 50.0f, "%"));
    params.add (choiceParam (pelmids::kClip, "Clip", { "Off", "On" }, 1));
    params.add (floatParam (pelmids::kMix, "Mix", 0.0f, 100.0f, 1.0f, 1.0f, 100.0f, "%"));
    params.add (floatParam (pelmids::kOut, "Output", -24.0f, 12.0f, 0.1f, 1.0f, 0.0f, "dB"));
    params.add (choiceParam (pelmids::kBands, "Bands", { "Off", "On" }, 0));
    // skews put the middle of each crossover's travel at 200 Hz and 3500 Hz
    params.add (floatParam (pelmids::kXLow, "Low / Mid", 40.0f, 1000.0f, 1.0f, 0.38685280084609985f, 200.0f, "Hz"));
    params.add (floatParam (pelmids::kXHigh, "Mid / High", 1000.0f, 12000.0f, 1.0f, 0.46783551573753357f, 3000.0f, "Hz"));

    for (int b = 0; b < kNumBands; ++b)
    {
        params.add (floatParam (String (kBandId[b]) + "attack", String (kBandName[b]) + " Attack",
                                -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%"));
        params.add (floatParam (String (kBandId[b]) + "sustain", String (kBandName[b]) + " Sustain",
                                -100.0f, 100.0f, 1.0f, 1.0f, 0.0f, "%"));
    }

    return params;
}

TransientProcessor::TransientProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PelmTransient", layout())
{
    for (int i = 0; i < kHistSize; ++i)
    {
        histIn[i].store (0.0f, std::memory_order_relaxed);
        histOut[i].store (0.0f, std::memory_order_relaxed);

        for (int b = 0; b < kNumBands; ++b)
        {
            histGainMax[b][i].store (0.0f, std::memory_order_relaxed);
            histGainMin[b][i].store (0.0f, std::memory_order_relaxed);
        }
    }

    auto raw = [this] (const juce::String& id) { return apvts.getRawParameterValue (id); };

    pBypass = raw (pelmids::kBypass);
    pAttack = raw (pelmids::kAttack);
    pSustain = raw (pelmids::kSustain);
    pSpeed = raw (pelmids::kSpeed);
    pClip = raw (pelmids::kClip);
    pMix = raw (pelmids::kMix);
    pOut = raw (pelmids::kOut);
    pBands = raw (pelmids::kBands);
    pXLow = raw (pelmids::kXLow);
    pXHigh = raw (pelmids::kXHigh);

    for (int b = 0; b < kNumBands; ++b)
    {
        pBandAttack[b] = raw (juce::String (kBandId[b]) + "attack");
        pBandSustain[b] = raw (juce::String (kBandId[b]) + "sustain");
        bandGainDb[b].store (0.0f);
    }
}

TransientProcessor::~TransientProcessor() = default;

const juce::String TransientProcessor::getName() const { return "Pelm Transient"; }

void TransientProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    xLowLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    xLowHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    xHighLP.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    xHighHP.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    xHighAP.setType (juce::dsp::LinkwitzRileyFilterType::allpass);

    for (auto& st : bandState)
        st = {};

    const juce::dsp::ProcessSpec spec { newSampleRate, 512, 2 };

    for (auto* f : { &xLowLP, &xLowHP, &xHighLP, &xHighHP, &xHighAP })
    {
        f->prepare (spec);
        f->reset();
    }

    lastXLow = -1.0f;
    lastXHigh = -1.0f;
}

void TransientProcessor::releaseResources() {}

void TransientProcessor::applyCrossovers (float xLow, float xHigh)
{
    const auto limit = kMaxCrossoverRatio * (float) sampleRate;
    const auto fL = std::min (xLow, limit / 1.5f);
    const auto fH = std::min (std::max (xHigh, 1.5f * fL), limit);

    if (! (fL == lastXLow))
    {
        xLowLP.setCutoffFrequency (fL);
        xLowHP.setCutoffFrequency (fL);
        lastXLow = fL;
    }

    if (! (fH == lastXHigh))
    {
        xHighLP.setCutoffFrequency (fH);
        xHighHP.setCutoffFrequency (fH);
        xHighAP.setCutoffFrequency (fH);
        lastXHigh = fH;
    }
}

void TransientProcessor::restoreFiniteState()
{
    for (auto& st : bandState)
        if (! isFinite (st))
            st = {};
}

void TransientProcessor::feedRun (int n, bool bypassed, int numBands, int slotLength, float* blockGain)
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

        accIn = runningMax (run.inMag + pos, take, accIn);
        accOut = runningMax (run.peak + pos, take, accOut);

        for (int b = 0; b < gainBands; ++b)
        {
            float hi = 0.0f, lo = 0.0f;
            extremes (run.gainDb[b] + pos, take, hi, lo);
            accGainMax[b] = std::max (accGainMax[b], hi);
            accGainMin[b] = std::min (accGainMin[b], lo);
            top[b] = std::max (top[b], std::max (hi, -lo));
        }

        pos += take;
        accCount += take;

        if (accCount >= slotLength)
        {
            const auto w = histWrite.load (std::memory_order_relaxed);
            histIn[w].store (accIn, std::memory_order_relaxed);
            histOut[w].store (accOut, std::memory_order_relaxed);

            for (int b = 0; b < kNumBands; ++b)
            {
                histGainMax[b][w].store (accGainMax[b], std::memory_order_relaxed);
                histGainMin[b][w].store (accGainMin[b], std::memory_order_relaxed);
                accGainMax[b] = 0.0f;
                accGainMin[b] = 0.0f;
            }

            histWrite.store ((w + 1) % kHistSize);
            accIn = accOut = 0.0f;
            accCount = 0;
        }
    }

    // the band meter keeps the earliest gain of the largest magnitude, as a sample-by-sample
    // "replace when strictly larger" scan does
    for (int b = 0; b < gainBands; ++b)
        if (top[b] > std::abs (blockGain[b]))
            for (int i = 0; i < n; ++i)
                if (std::abs (run.gainDb[b][i]) == top[b])
                {
                    blockGain[b] = run.gainDb[b][i];
                    break;
                }
}

void TransientProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = std::min (buffer.getNumChannels(), 2);

    const bool bypassed = pBypass->load (std::memory_order_relaxed) > 0.5f;
    const bool clipOn = pClip->load (std::memory_order_relaxed) > 0.5f;
    const bool bandMode = pBands->load (std::memory_order_relaxed) > 0.5f;
    const auto speed = pSpeed->load (std::memory_order_relaxed);
    const auto m = pMix->load (std::memory_order_relaxed) / 100.0f;
    const auto outDb = pOut->load (std::memory_order_relaxed);
    const auto outGain = outDb > -100.0f ? std::pow (10.0f, outDb / 20.0f) : 0.0f;

    const auto fs = (float) sampleRate;
    const auto q = speedFactorFor (speed);
    const int numBands = bandMode ? kNumBands : 1;

    BandCoefficients coeffs[kNumBands];
    float amountA[kNumBands] {}, amountS[kNumBands] {};

    if (bandMode)
    {
        for (int b = 0; b < kNumBands; ++b)
        {
            coeffs[b] = BandCoefficients::make (fs, q, kBandTimeScale[b]);
            amountA[b] = pBandAttack[b]->load (std::memory_order_relaxed) / 100.0f;
            amountS[b] = pBandSustain[b]->load (std::memory_order_relaxed) / 100.0f;
        }

        applyCrossovers (pXLow->load (std::memory_order_relaxed), pXHigh->load (std::memory_order_relaxed));
    }
    else
    {
        coeffs[0] = BandCoefficients::make (fs, q, 1.0f);
        amountA[0] = pAttack->load (std::memory_order_relaxed) / 100.0f;
        amountS[0] = pSustain->load (std::memory_order_relaxed) / 100.0f;
    }

    const int slotLength = std::max (1, (int) (sampleRate * 0.01));
    const Mix mix { m, 1.0f - m, outGain, clipOn };

    float* ch[2] = { numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                     numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    float blockGain[kNumBands] {};
    float blockPeak = 0.0f;
    float lastBand[2][kNumBands] {};

    const int total = numChannels > 0 ? numSamples : 0;

    for (int start = 0; start < total; start += kRun)
    {
        const auto n = std::min (kRun, total - start);
        float* out[2] = { ch[0] + start, numChannels > 1 ? ch[1] + start : nullptr };
        const float* in0 = out[0];
        const float* in1 = numChannels > 1 ? out[1] : in0;

        inputMagnitudes (in0, in1, n, run.inMag);

        if (bandMode)
        {
            float* const bands[kNumBands][2] = { { run.band[0][0], run.band[0][1] },
                                                 { run.band[1][0], run.band[1][1] },
                                                 { run.band[2][0], run.band[2][1] } };
            crossover::split ({ xLowLP, xLowHP, xHighLP, xHighHP, xHighAP }, in0, in1, n, numChannels > 1, bands, splitScratch);

            for (int b = 0; b < kNumBands; ++b)
                detectorInputs (run.band[b][0], run.band[b][1], n, run.detect[b]);
        }

        bool gainsDone[kNumBands] {};

        for (int b = 0; b < numBands; ++b)
        {
            const float* x = bandMode ? run.detect[b] : run.inMag;

            if (shaper::allFinite (x, n) && isFinite (bandState[b]))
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
                shapeBands (out, numChannels, n, run.band, run.gain, mix, run.peak);
            else
                shapeWhole (out, numChannels, n, run.gain[0], mix, run.peak);
        }

        feedRun (n, bypassed, numBands, slotLength, blockGain);
        blockPeak = runningMax (run.peak, n, blockPeak);

        if (bandMode)
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < kNumBands; ++b)
                    lastBand[c][b] = run.band[b][c][n - 1];
    }

    for (int b = 0; b < kNumBands; ++b)
        bandGainDb[b].store (bypassed ? 0.0f : blockGain[b]);

    const auto level = blockPeak > 0.0f ? std::max (20.0f * std::log10 (blockPeak), -100.0f) : -100.0f;
    // a non-finite peak must not stick in the hold
    outHoldDb = std::max (isFinite (level) ? level : -100.0f, outHoldDb - 1.5f);
    outLevelDb.store (outHoldDb);

    // A NaN or infinity that reached the detectors or the crossover filters would otherwise
    // stay in their state for good; bring them back to rest so the next block is clean.
    restoreFiniteState();

    if (bandMode)
    {
        bool finite = true;
        for (auto& c : lastBand)
            for (auto v : c)
                finite = finite && isFinite (v);

        if (! finite)
            for (auto* f : { &xLowLP, &xLowHP, &xHighLP, &xHighHP, &xHighAP })
                f->reset();
    }
}

double TransientProcessor::getTailLengthSeconds() const { return 0.0; }
bool TransientProcessor::acceptsMidi() const { return false; }
bool TransientProcessor::producesMidi() const { return false; }
bool TransientProcessor::hasEditor() const { return true; }
int TransientProcessor::getNumPrograms() { return programs::kNumFactory; }
int TransientProcessor::getCurrentProgram() { return currentProgram.load(); }

void TransientProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, programs::kNumFactory))
        return;

    currentProgram.store (index);
    programs::apply (programs::kFactory[index], apvts);
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
}

const juce::String TransientProcessor::getProgramName (int index)
{
    return juce::isPositiveAndBelow (index, programs::kNumFactory) ? programs::kFactory[index].name : "";
}

// factory programs are fixed
void TransientProcessor::changeProgramName (int, const juce::String&) {}

// the plug-in's own switch is what a host's bypass button drives, so no second one is added
juce::AudioProcessorParameter* TransientProcessor::getBypassParameter() const
{
    return apvts.getParameter (pelmids::kBypass);
}

bool TransientProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet()
        && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

//==============================================================================
void TransientProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes the current values into the tree and copies it under the state's lock
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TransientProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = statexml::readBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    // Values must be plain finite numbers: a NaN or infinity would reach the audio thread as is.
    // The parameter state finds a parameter's element by its id whatever the element's tag, so
    // every child is checked.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! statexml::isPlainNumber (child->getStringAttribute ("value")))
            return;

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessorEditor* TransientProcessor::createEditor()
{
    return new TrEditor (*this, TrEditor::makeControls (*this));
}
