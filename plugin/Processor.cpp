#include "plugin/Processor.h"

#include "plugin/Params.h"
#include "plugin/Programs.h"
#include "plugin/StateXml.h"
#include "plugin/TrEditor.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <utility>

namespace
{
// the root of a saved state, which states are known by
constexpr const char* kStateType = "PelmTransient";
// the root's attribute naming the user preset in effect
constexpr const char* kPresetAttribute = "preset";

// Each entry's feed is a constant here, so the compiler writes every parameter's reading in line
// instead of making a call through the table for each, at every block.
template <std::size_t... i>
void feedAll (pelmdsp::Params& params, const std::array<std::atomic<float>*, pelmparams::kCount>& values,
              std::index_sequence<i...>) noexcept
{
    ((void) std::integral_constant<pelmparams::Feed, pelmparams::kTable[i].feed>::value (
         params, values[i]->load (std::memory_order_relaxed)),
     ...);
}
} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TransientProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout params;

    for (const auto& def : pelmparams::kTable)
        params.add (pelmparams::create (def));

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
      parameterState (*this, nullptr, kStateType, layout())
{
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameterState.getRawParameterValue (pelmparams::kTable[i].id);

    lookaheadChoice = dynamic_cast<juce::AudioParameterChoice*> (parameterState.getParameter (pelmids::kLookahead));
    lookaheadChoice->addListener (this);
    oversamplingChoice = dynamic_cast<juce::AudioParameterChoice*> (parameterState.getParameter (pelmids::kOversampling));
    oversamplingChoice->addListener (this);
    ceilingParam = parameterState.getParameter (pelmids::kCeiling);
    ceilingParam->addListener (this);

    if (wrapperType == wrapperType_LV2 || wrapperType == wrapperType_VST3)
        idleMessages.emplace();

    if (wrapperType == wrapperType_LV2)
        for (auto* param : getParameters())
            if (param != lookaheadChoice && param != oversamplingChoice && param != ceilingParam)
                param->addListener (this);

    updateLatency();
    // B starts as A does
    abSlots.resetToCurrent();
}

TransientProcessor::~TransientProcessor()
{
    for (auto* param : getParameters())
        param->removeListener (this);

    // The framework's LV2 wrapper deletes the plug-in on the host's thread while its own message
    // thread (which it keeps running for as long as an instance lives) runs on, where the
    // parameter state's timer reads the parameter state as it is torn down (a use after free
    // under AddressSanitizer): that thread waits until every member is gone. Elsewhere the
    // message thread may not be running a loop at all (a batch render's workers), so nothing waits.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        wrapperType == wrapperType_LV2 && mm != nullptr && ! mm->currentThreadHasLockedMessageManager())
        teardownLock.emplace();
}

const juce::String TransientProcessor::getName() const
{
    return "Pelm Transient";
}

void TransientProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    sampleRate = newSampleRate;
    engine.prepare (newSampleRate, maximumExpectedSamplesPerBlock);
    truePeak.reset();
    updateLatency();
}

void TransientProcessor::parameterValueChanged (int parameterIndex, float)
{
    if (parameterIndex == lookaheadChoice->getParameterIndex()
        || parameterIndex == oversamplingChoice->getParameterIndex()
        || parameterIndex == ceilingParam->getParameterIndex())
        updateLatency();

    tellHostOfEdit();
}

void TransientProcessor::tellHostOfEdit()
{
    // The host's own changes arrive on the audio thread (patch messages in the block) or while a
    // state loads; the editor's on the message thread. The thread is asked first: the flag and
    // the editor are the message thread's to read.
    if (wrapperType != wrapperType_LV2 || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (! loadingState && getActiveEditor() != nullptr)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void TransientProcessor::updateLatency()
{
    // The framework tells the host (VST3: a restart of the component; LV2: the latency port).
    // The choice itself, not the parameter state's copy of it, which a change reaches after
    // this listener has heard of it.
    const auto& ms = pelmids::kLookaheadMs;
    const auto choice = juce::jlimit (0, (int) std::size (ms) - 1, lookaheadChoice->getIndex());
    // the ceiling's lookahead counts while it is on (below its "Off" stop)
    const bool ceiling = ceilingParam->convertFrom0to1 (ceilingParam->getValue()) < 0.05f;
    setLatencySamples (pelmdsp::Engine::latencySamples (sampleRate, ms[choice], oversamplingChoice->getIndex(), ceiling));
}

void TransientProcessor::releaseResources() {}

pelmdsp::Params TransientProcessor::readParams() const noexcept
{
    pelmdsp::Params params;
    feedAll (params, values, std::make_index_sequence<pelmparams::kCount>());
    return params;
}

void TransientProcessor::pushSlot (const pelmdsp::Slot& slot) noexcept
{
    feed.push (slot);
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
    feed.keyMissing.store (result.keyMissing, std::memory_order_relaxed);

    // The meters' values are independent of each other and of anything else the editor reads:
    // relaxed stores, which are plain writes, where a sequentially consistent one is a locked
    // exchange that waits for every store of the block before it, at every block.
    for (int b = 0; b < kNumBands; ++b)
        feed.bandGainDb[b].store (result.bandGainDb[b], std::memory_order_relaxed);

    feed.autoGainDb.store (params.autoGain ? result.autoGainDb : 0.0f, std::memory_order_relaxed);

    // the meter shows the output's true peak, as BS.1770-4 measures it, while a window shows it.
    // The hold falls by the time the block lasted, so that the meter looks the same at any block
    // size; the points that belong to the block before count as having fallen since; a
    // non-finite peak must not stick.
    const auto fallDb = (float) (kMeterFallDbPerSecond * buffer.getNumSamples() / sampleRate);
    pelmdsp::truepeak::Meter::Reading peak { result.peak, 0.0f };
    if (feed.watchers.load (std::memory_order_relaxed) > 0)
        peak = truePeak.process (buffer.getArrayOfReadPointers(), mainChannels, buffer.getNumSamples(), truePeakKernel);
    const auto inDb = [] (float v) { return v > 0.0f ? std::max (20.0f * std::log10 (v), -100.0f) : -100.0f; };
    const auto level = std::max (inDb (peak.now), inDb (peak.late) - fallDb);
    outHoldDb = std::max (std::isfinite (level) ? level : -100.0f, outHoldDb - fallDb);
    feed.outLevelDb.store (outHoldDb, std::memory_order_relaxed);
}

double TransientProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool TransientProcessor::acceptsMidi() const
{
    return false;
}
bool TransientProcessor::producesMidi() const
{
    return false;
}
bool TransientProcessor::hasEditor() const
{
    return true;
}
int TransientProcessor::getNumPrograms()
{
    return programs::kNumFactory;
}
int TransientProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void TransientProcessor::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, programs::kNumFactory))
        return;

    currentProgram.store (index);
    // a host's choice is no step of the window's; the window's own is made a step around this
    history.withoutSteps ([&] { programs::apply (programs::kFactory[index], parameterState); });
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

    return parameterState.getParameter (pelmids::kBypass);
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
        || (layouts.inputBuses.size() == 2 && ! layouts.inputBuses[1].isDisabled()
            && ! isMonoOrStereo (layouts.inputBuses[1])))
        return false;

    return in == layouts.getMainOutputChannelSet() && isMonoOrStereo (in);
}

//==============================================================================
std::optional<TransientProcessor::UserPreset> TransientProcessor::getUserPreset() const
{
    const juce::ScopedLock sl (userPresetLock);
    return userPreset;
}

void TransientProcessor::setUserPreset (std::optional<UserPreset> preset)
{
    const juce::ScopedLock sl (userPresetLock);
    userPreset = std::move (preset);
}

void TransientProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes the current values into the tree and copies it under the state's lock
    if (auto xml = parameterState.copyState().createXml())
    {
        // the user preset in effect, by its place in the presets folder, which is the same on
        // every machine
        if (const auto user = getUserPreset())
        {
            const auto folder = presets::Store::defaultFolder();
            if (user->file.isAChildOf (folder))
                xml->setAttribute (kPresetAttribute,
                                   user->file.getRelativePathFrom (folder).replaceCharacter ('\\', '/'));
        }

        // both A/B slots: the parameters hold the one in effect, these the other
        const auto kept = abSlots.kept();
        auto* current = xml->createNewChildElement ("PARAM");
        current->setAttribute ("id", AbSlots::kCurrentId);
        current->setAttribute ("value", kept.current);

        for (const auto& [id, value] : kept.other.values)
        {
            auto* e = xml->createNewChildElement ("PARAM");
            e->setAttribute ("id", AbSlots::kOtherPrefix + id);
            e->setAttribute ("value", (double) value);
        }

        copyXmlToBinary (*xml, destData);
    }
}

void TransientProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedValueSetter<bool> loading (loadingState, true);
    loadState (data, sizeInBytes);
}

bool TransientProcessor::loadState (const void* data, int sizeInBytes)
{
    // Only our own names are built from the block: whatever else it holds is read as XML and
    // left behind, so that neither the framework's name pool nor the state grows with it.
    static const statexml::Schema schema { kStateType, "PARAM", { "id", "value" }, { kPresetAttribute } };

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
    juce::XmlElement state (parameterState.state.getType().toString());

    for (const auto& current : parameterState.state)
    {
        const auto id = current.getProperty ("id").toString();
        auto* ranged = parameterState.getParameter (id);
        if (ranged == nullptr)
            continue;

        auto* added = state.createNewChildElement ("PARAM");
        added->setAttribute ("id", id);

        if (auto* saved = xml->getChildByAttribute ("id", id); saved != nullptr && saved->hasAttribute ("value"))
            added->setAttribute ("value", saved->getStringAttribute ("value"));
        else
            added->setAttribute ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()));
    }

    parameterState.replaceState (juce::ValueTree::fromXml (state));

    // A state saved before the slots existed loads with B equal to A. The other slot's values are
    // read as a preset's are: the names it holds, each within its range.
    AbSlots::Kept kept;
    bool hasSlots = false;

    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");

        if (id == AbSlots::kCurrentId)
        {
            kept.current = child->getStringAttribute ("value").getDoubleValue() > 0.5 ? 1 : 0;
            hasSlots = true;
        }
        else if (id.startsWith (AbSlots::kOtherPrefix))
        {
            const auto paramId = id.substring ((int) std::strlen (AbSlots::kOtherPrefix));

            if (presets::holds (paramId) && kept.other.find (paramId) == nullptr)
                kept.other.values.emplace_back (
                    paramId,
                    presets::clampedValue (paramId, (float) child->getStringAttribute ("value").getDoubleValue()));
        }
    }

    if (hasSlots)
        abSlots.restore (kept);
    else
        abSlots.resetToCurrent();

    // The user preset the session was on, when it is still there and still a preset: a name
    // inside the presets folder only, never a way out of it.
    std::optional<UserPreset> user;
    const auto place = xml->getStringAttribute (kPresetAttribute);

    auto parts = juce::StringArray::fromTokens (place, "/", "");
    const auto inside = ! parts.isEmpty() && ! juce::File::isAbsolutePath (place) && ! place.containsChar ('\\')
                     && ! parts.contains ("..") && ! parts.contains (".") && ! parts.contains ({});

    if (inside)
    {
        const auto folder = presets::Store::defaultFolder();
        const auto file = folder.getChildFile (place);
        if (file.isAChildOf (folder))
            if (auto read = presets::readPresetFile (file); read.ok)
                user = UserPreset { file, std::move (read.preset) };
    }

    setUserPreset (std::move (user));
    return true;
}

juce::AudioProcessorEditor* TransientProcessor::createEditor()
{
    return new TrEditor (*this, feed, TrEditor::makeControls (*this, feed));
}
