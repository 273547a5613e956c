#include "plugin/Processor.h"

#include "plugin/Params.h"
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
    {
        bool finite = isFinite (st.gainDb);
        for (auto e : st.env)
            finite = finite && isFinite (e);

        if (! finite)
            st = {};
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

    float* ch[2] = { numChannels > 0 ? buffer.getWritePointer (0) : nullptr,
                     numChannels > 1 ? buffer.getWritePointer (1) : nullptr };

    float blockGain[kNumBands] {};
    float blockPeak = 0.0f;
    float lastBand[2][kNumBands] {};

    for (int i = 0; i < (numChannels > 0 ? numSamples : 0); ++i)
    {
        float in[2];
        in[0] = ch[0][i];
        in[1] = numChannels > 1 ? ch[1][i] : in[0];

        float wet[2], dry[2];
        float gainDb[kNumBands] {};

        if (bandMode)
        {
            float band[2][kNumBands];

            for (int c = 0; c < numChannels; ++c)
            {
                band[c][0] = xHighAP.processSample (c, xLowLP.processSample (c, in[c]));
                const auto u = xLowHP.processSample (c, in[c]);
                band[c][1] = xHighLP.processSample (c, u);
                band[c][2] = xHighHP.processSample (c, u);
            }

            if (numChannels == 1)
                for (int b = 0; b < kNumBands; ++b)
                    band[1][b] = band[0][b];

            float g[kNumBands];

            for (int b = 0; b < kNumBands; ++b)
            {
                const auto x = std::max (std::abs (band[0][b]), std::abs (band[1][b]));
                g[b] = shaper::step (bandState[b], x, coeffs[b], amountA[b], amountS[b]);
                gainDb[b] = bandState[b].gainDb;
            }

            for (int c = 0; c < 2; ++c)
            {
                wet[c] = band[c][0] * g[0] + band[c][1] * g[1] + band[c][2] * g[2];
                // the dry side of the mix carries the same all-pass phase turn as the wet side
                dry[c] = band[c][0] + band[c][1] + band[c][2];
                for (int b = 0; b < kNumBands; ++b)
                    lastBand[c][b] = band[c][b];
            }
        }
        else
        {
            const auto x = std::max (std::abs (in[0]), std::abs (in[1]));
            const auto g = shaper::step (bandState[0], x, coeffs[0], amountA[0], amountS[0]);
            gainDb[0] = bandState[0].gainDb;

            for (int c = 0; c < 2; ++c)
            {
                wet[c] = in[c] * g;
                dry[c] = in[c];
            }
        }

        float peak = 0.0f;

        for (int c = 0; c < numChannels; ++c)
        {
            auto y = (m * wet[c] + (1.0f - m) * dry[c]) * outGain;

            if (clipOn)
                y = softClip (y);

            if (bypassed)
                y = in[c];

            ch[c][i] = y;
            peak = std::max (peak, std::abs (y));
        }

        blockPeak = std::max (blockPeak, peak);

        // editor feed
        accIn = std::max (accIn, std::max (std::abs (in[0]), std::abs (in[1])));
        accOut = std::max (accOut, peak);

        for (int b = 0; b < kNumBands; ++b)
        {
            const auto gdb = bypassed || b >= numBands ? 0.0f : gainDb[b];
            accGainMax[b] = std::max (accGainMax[b], gdb);
            accGainMin[b] = std::min (accGainMin[b], gdb);

            if (std::abs (gdb) > std::abs (blockGain[b]))
                blockGain[b] = gdb;
        }

        if (++accCount >= slotLength)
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
int TransientProcessor::getNumPrograms() { return 1; }
int TransientProcessor::getCurrentProgram() { return 0; }
void TransientProcessor::setCurrentProgram (int) {}
const juce::String TransientProcessor::getProgramName (int) { return {}; }
void TransientProcessor::changeProgramName (int, const juce::String&) {}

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

    // values must be plain finite numbers: a NaN or infinity would reach the audio thread as is
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->hasAttribute ("value") && ! statexml::isPlainNumber (param->getStringAttribute ("value")))
            return;

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

juce::AudioProcessorEditor* TransientProcessor::createEditor()
{
    return new TrEditor (*this, TrEditor::makeControls (*this));
}
