#include "plugin/Processor.h"

#include "plugin/Params.h"
#include "plugin/Programs.h"
#include "plugin/StateXml.h"
#include "plugin/TrEditor.h"

#include <algorithm>
#include <cmath>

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

    // Appended, so that states saved before them load with them at their defaults. The lookahead
    // changes the latency the host compensates, which hosts cannot follow within a lane.
    params.add (std::make_unique<AudioParameterChoice> (ParameterID { pelmids::kLookahead, 1 }, "Lookahead",
                                                        StringArray { "Off", "0.5 ms", "1 ms", "2 ms", "5 ms" }, 0,
                                                        AudioParameterChoiceAttributes().withAutomatable (false)));
    params.add (choiceParam (pelmids::kDelta, "Delta", { "Off", "On" }, 0));
    params.add (choiceParam (pelmids::kSolo, "Solo", { "Off", "Low", "Mid", "High" }, 0));

    // The key: at their end stops the filters are out of the path; log-skewed, the middle of
    // each one's travel is the geometric middle of its range.
    const auto logSkew = [] (float lo, float hi) { return std::log (0.5f) / std::log ((std::sqrt (lo * hi) - lo) / (hi - lo)); };
    params.add (choiceParam (pelmids::kKey, "Key", { "Internal", "External" }, 0));
    params.add (floatParam (pelmids::kKeyHp, "Key HP", 20.0f, 2000.0f, 1.0f, logSkew (20.0f, 2000.0f), 20.0f, "Hz"));
    params.add (floatParam (pelmids::kKeyLp, "Key LP", 1000.0f, 20000.0f, 1.0f, logSkew (1000.0f, 20000.0f), 20000.0f, "Hz"));
    params.add (choiceParam (pelmids::kKeyListen, "Key Listen", { "Off", "On" }, 0));

    return params;
}

TransientProcessor::TransientProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                // the side-chain: on by default, so that hosts connect it (an
                                // unconnected key is silence) and a standalone device's inputs
                                // 3 and 4 reach it
                                .withInput ("Key", juce::AudioChannelSet::stereo(), true)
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
    pLookahead = raw (pelmids::kLookahead);
    pDelta = raw (pelmids::kDelta);
    pSolo = raw (pelmids::kSolo);
    pKey = raw (pelmids::kKey);
    pKeyHp = raw (pelmids::kKeyHp);
    pKeyLp = raw (pelmids::kKeyLp);
    pKeyListen = raw (pelmids::kKeyListen);

    for (int b = 0; b < kNumBands; ++b)
    {
        pBandAttack[b] = raw (juce::String (kBandId[b]) + "attack");
        pBandSustain[b] = raw (juce::String (kBandId[b]) + "sustain");
        bandGainDb[b].store (0.0f);
    }

    lookaheadChoice = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (pelmids::kLookahead));
    lookaheadChoice->addListener (this);
    updateLatency();
}

TransientProcessor::~TransientProcessor()
{
    lookaheadChoice->removeListener (this);
}

const juce::String TransientProcessor::getName() const { return "Pelm Transient"; }

void TransientProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    engine.prepare (newSampleRate, maximumExpectedSamplesPerBlock);
    updateLatency();
}

float TransientProcessor::lookaheadMs() const noexcept
{
    const auto choice = (int) std::lround (pLookahead->load (std::memory_order_relaxed));
    return pelmids::kLookaheadMs[juce::jlimit (0, (int) std::size (pelmids::kLookaheadMs) - 1, choice)];
}

void TransientProcessor::parameterValueChanged (int, float)
{
    updateLatency();
}

void TransientProcessor::updateLatency()
{
    // The framework tells the host (VST3: a restart of the component; LV2: the latency port).
    // The choice itself, not the parameter state's copy of it, which a change reaches after
    // this listener has heard of it.
    const auto& ms = pelmids::kLookaheadMs;
    const auto choice = juce::jlimit (0, (int) std::size (ms) - 1, lookaheadChoice->getIndex());
    setLatencySamples (pelmdsp::Engine::lookaheadSamples (sampleRate, ms[choice]));
}

void TransientProcessor::releaseResources() {}

pelmdsp::Params TransientProcessor::readParams() const noexcept
{
    const auto get = [] (const std::atomic<float>* p) { return p->load (std::memory_order_relaxed); };

    pelmdsp::Params params;
    params.bypass = get (pBypass) > 0.5f;
    params.attack = get (pAttack);
    params.sustain = get (pSustain);
    params.speed = get (pSpeed);
    params.clip = get (pClip) > 0.5f;
    params.mix = get (pMix);
    params.outDb = get (pOut);
    params.bands = get (pBands) > 0.5f;
    params.xLow = get (pXLow);
    params.xHigh = get (pXHigh);
    params.lookaheadMs = lookaheadMs();
    params.delta = get (pDelta) > 0.5f;
    params.solo = juce::jlimit (0, 3, (int) std::lround (get (pSolo)));
    params.externalKey = get (pKey) > 0.5f;
    params.keyHp = get (pKeyHp);
    params.keyLp = get (pKeyLp);
    params.keyListen = get (pKeyListen) > 0.5f;

    for (int b = 0; b < kNumBands; ++b)
    {
        params.bandAttack[b] = get (pBandAttack[b]);
        params.bandSustain[b] = get (pBandSustain[b]);
    }

    return params;
}

void TransientProcessor::pushSlot (const pelmdsp::Slot& slot) noexcept
{
    const auto w = histWrite.load (std::memory_order_relaxed);
    histIn[w].store (slot.in, std::memory_order_relaxed);
    histOut[w].store (slot.out, std::memory_order_relaxed);

    for (int b = 0; b < kNumBands; ++b)
    {
        histGainMax[b][w].store (slot.gainMax[b], std::memory_order_relaxed);
        histGainMin[b][w].store (slot.gainMin[b], std::memory_order_relaxed);
    }

    // publishes the slot: a reader that sees the new index sees the slot's values
    histWrite.store ((w + 1) % kHistSize, std::memory_order_release);
}

void TransientProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run (buffer, false);
}

// The host's bypass, where it is not our parameter (an LV2 host's "enabled" port): the engine
// runs on with bypass on, so the host's switch crossfades exactly like the plug-in's own and
// neither undoes the other.
void TransientProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    run (buffer, true);
}

void TransientProcessor::run (juce::AudioBuffer<float>& buffer, bool hostBypass)
{
    auto params = readParams();
    params.bypass = params.bypass || hostBypass;

    // the main bus's channels come first in the buffer, then the key's (none while its bus is
    // disabled); a buffer shorter than the layout holds what it holds
    const auto channels = buffer.getNumChannels();
    const auto mainChannels = std::min (channels, getMainBusNumInputChannels());
    const auto keyChannels = juce::jlimit (0, std::max (0, channels - mainChannels),
                                           getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0);
    const float* const* all = buffer.getArrayOfReadPointers();
    const pelmdsp::KeyInput key { keyChannels > 0 ? all + mainChannels : nullptr, keyChannels };

    const auto result = engine.process (buffer.getArrayOfWritePointers(), mainChannels, buffer.getNumSamples(), params,
                                        this, key);
    keyMissing.store (result.keyMissing, std::memory_order_relaxed);

    // The meters' values are independent of each other and of anything else the editor reads:
    // relaxed stores, which are plain writes, where a sequentially consistent one is a locked
    // exchange that waits for every store of the block before it, at every block.
    for (int b = 0; b < kNumBands; ++b)
        bandGainDb[b].store (result.bandGainDb[b], std::memory_order_relaxed);

    const auto level = result.peak > 0.0f ? std::max (20.0f * std::log10 (result.peak), -100.0f) : -100.0f;
    // a non-finite peak must not stick in the hold
    outHoldDb = std::max (std::isfinite (level) ? level : -100.0f, outHoldDb - 1.5f);
    outLevelDb.store (outHoldDb, std::memory_order_relaxed);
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

// A VST3 (or AU) host's bypass button drives the plug-in's own switch, so no second one is
// added. The LV2 wrapper instead writes its host's "enabled" port into the parameter named here
// before every block, which would undo the user's switch; so there no parameter is named, and
// the host's bypass arrives as processBlockBypassed.
juce::AudioProcessorParameter* TransientProcessor::getBypassParameter() const
{
    if (wrapperType == wrapperType_LV2)
        return nullptr;

    return apvts.getParameter (pelmids::kBypass);
}

bool TransientProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto in = layouts.getMainInputChannelSet();
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    // the key: off, mono or stereo
    if (layouts.inputBuses.size() > 2
        || (layouts.inputBuses.size() == 2 && ! layouts.inputBuses[1].isDisabled() && ! isMonoOrStereo (layouts.inputBuses[1])))
        return false;

    return in == layouts.getMainOutputChannelSet() && isMonoOrStereo (in);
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
    loadState (data, sizeInBytes);
}

bool TransientProcessor::loadState (const void* data, int sizeInBytes)
{
    // Only our own names are built from the block: whatever else it holds is read as XML and
    // left behind, so that neither the framework's name pool nor the state grows with it.
    static const statexml::Schema schema { "PelmTransient", "PARAM", { "id", "value" } };
    jassert (apvts.state.getType().toString() == juce::String (schema.root.data(), schema.root.size()));

    auto xml = statexml::readBlock (data, sizeInBytes, &schema);

    if (xml == nullptr)
        return false;

    // Values must be plain finite numbers: a NaN or infinity would reach the audio thread as is.
    // The parameter state finds a parameter's element by its id whatever the element's tag, so
    // every child is checked.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! statexml::isPlainNumber (child->getStringAttribute ("value")))
            return false;

    // The state is made again of our parameters alone, in the order the parameter state keeps
    // them, each from the first element that names it. A state saved before a parameter existed
    // loads with that parameter at its default, as the saved sound had it, rather than at
    // whatever this instance held.
    juce::XmlElement state (apvts.state.getType().toString());

    for (const auto& current : apvts.state)
    {
        const auto id = current.getProperty ("id").toString();
        auto* ranged = apvts.getParameter (id);
        if (ranged == nullptr)
            continue;

        auto* added = state.createNewChildElement ("PARAM");
        added->setAttribute ("id", id);

        if (auto* saved = xml->getChildByAttribute ("id", id); saved != nullptr && saved->hasAttribute ("value"))
            added->setAttribute ("value", saved->getStringAttribute ("value"));
        else
            added->setAttribute ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));
    }

    apvts.replaceState (juce::ValueTree::fromXml (state));
    return true;
}

juce::AudioProcessorEditor* TransientProcessor::createEditor()
{
    return new TrEditor (*this, TrEditor::makeControls (*this));
}
