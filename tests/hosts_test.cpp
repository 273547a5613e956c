#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/Params.h"
#include "plugin/Presets.h"
#include "IdleThreads.h"
#include "plugin/Processor.h"
#include "plugin/TopBar.h"
#include "tests/TestUtil.h"
#include "tools/validate/Lv2Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <map>
#include <thread>

// Loads the built plug-ins the way a host does, through the framework's hosting classes, from our
// build folder only.
namespace
{
enum class Format
{
    vst3,
    lv2
};

const char* name (Format f)
{
    return f == Format::vst3 ? "VST3" : "LV2";
}

// One format's host with our build's plug-in described in it.
struct Host
{
    explicit Host (Format f)
    {
        if (f == Format::lv2)
        {
            lv2 = std::make_unique<OwnLv2Host> (juce::File (PELM_LV2_PATH));
            format = &lv2->getFormat();
            description = lv2->describe();
            return;
        }

        vst3 = std::make_unique<juce::VST3PluginFormat>();
        format = vst3.get();
        juce::OwnedArray<juce::PluginDescription> found;
        vst3->findAllTypesForFile (found, juce::File (PELM_VST3_PATH).getFullPathName());
        if (! found.isEmpty())
            description = std::make_unique<juce::PluginDescription> (*found.getFirst());
    }

    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        if (description == nullptr)
            return nullptr;

        juce::String error;
        auto instance = format->createInstanceFromDescription (*description, 48000.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    std::unique_ptr<juce::VST3PluginFormat> vst3;
    std::unique_ptr<OwnLv2Host> lv2;
    juce::AudioPluginFormat* format = nullptr;
    std::unique_ptr<juce::PluginDescription> description;
};

// our parameters' names, as hosts list them
const juce::StringArray kOwnNames = [] {
    juce::StringArray names;
    for (const auto& def : pelmparams::kTable)
        names.add (def.name);
    return names;
}();

// The plug-in's own parameters by name. The framework's LV2 host adds one for the "enabled"
// port, also named "Bypass", which it reports as its bypass; a VST3 host's bypass is ours.
std::map<juce::String, juce::AudioProcessorParameter*> byName (juce::AudioPluginInstance& plugin)
{
    const bool portBypass = plugin.getPluginDescription().pluginFormatName == "LV2";
    std::map<juce::String, juce::AudioProcessorParameter*> result;
    for (auto* p : plugin.getParameters())
        if (! (portBypass && p == plugin.getBypassParameter()))
            result[p->getName (100)] = p;
    return result;
}

int countNamed (juce::AudioPluginInstance& plugin, const juce::String& wanted)
{
    int n = 0;
    for (auto* p : plugin.getParameters())
        n += p->getName (100) == wanted ? 1 : 0;
    return n;
}

// The plug-in's own saved values, by parameter id, inside the state a host returns. The
// framework's VST3 host wraps the plug-in's block in an XML document of its own; its LV2 host
// returns a preset in Turtle with the block as a base64 string.
// The plug-in's own block inside a host's state: a VST3 host's component state, an LV2 host's
// state string.
juce::MemoryBlock ownBlock (const juce::MemoryBlock& hostState)
{
    juce::String encoded;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* component = xml->getChildByName ("IComponent"))
            encoded = component->getAllSubText().trim();
    }
    else
    {
        encoded = hostState.toString()
                      .fromFirstOccurrenceOf (":StateString> \"", false, false)
                      .upToFirstOccurrenceOf ("\"", false, false);
    }

    juce::MemoryBlock own;
    if (! own.fromBase64Encoding (encoded))
        own.reset();
    return own;
}

// The values a saved state holds: the parameters' or, with slots, the A/B slots' ("ab" for the
// one in effect, "ab.<id>" for the other's values).
std::map<juce::String, double> savedValues (const juce::MemoryBlock& hostState, bool slots = false)
{
    const auto own = ownBlock (hostState);
    std::map<juce::String, double> values;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize()))
    {
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        {
            const auto id = param->getStringAttribute ("id");
            if ((id == "ab" || id.startsWith ("ab.")) == slots)
                values[id] = param->getDoubleAttribute ("value");
        }
    }

    return values;
}

// A host's buffer for an instance: a channel for every input and output it has connected (an
// LV2 host connects every port, the key input's included), silent.
juce::AudioBuffer<float> hostBuffer (const juce::AudioProcessor& plugin, int samples)
{
    juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                     samples);
    buffer.clear();
    return buffer;
}

// The index under which a host lists the program of that name, or -1.
int programIndex (juce::AudioPluginInstance& plugin, const juce::String& wanted)
{
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == wanted)
            return i;
    return -1;
}

// A 220 Hz tone at a quarter of full scale, block after block through a hosted instance; each
// block reports how far the output strayed from the input.
struct Tone
{
    static constexpr int kBlock = 512;

    float run (juce::AudioPluginInstance& plugin)
    {
        auto buffer = hostBuffer (plugin, kBlock);
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, i,
                                  0.25f
                                      * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0
                                                          * (double) (pos + i) / 48000.0));
        pos += kBlock;

        const auto input = buffer;
        juce::MidiBuffer midi;
        plugin.processBlock (buffer, midi);
        lastOutput = buffer;

        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                worst = std::max (worst, std::abs (buffer.getSample (c, i) - input.getSample (c, i)));
        return worst;
    }

    long long pos = 0;
    juce::AudioBuffer<float> lastOutput;
};

// Blocks that cover any of the plug-in's fades (15 ms for bypass, 50 ms at most).
constexpr int kSettleBlocks = 6;

// A value of each parameter's that is not its default: the far half of its travel.
float awayFromDefault (juce::AudioProcessorParameter& p)
{
    return p.getDefaultValue() < 0.5f ? 0.8f : 0.2f;
}

void exercise (juce::AudioPluginInstance& plugin, bool checkUnits)
{
    EXPECT_EQ (plugin.getName(), "Pelm Transient");

    auto params = byName (plugin);
    for (const auto& n : kOwnNames)
        ASSERT_EQ (params.count (n), 1u) << n;

    if (checkUnits)
    {
        EXPECT_EQ (params["Output"]->getLabel(), "dB");
        EXPECT_EQ (params["Low / Mid"]->getLabel(), "Hz");
    }

    plugin.setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);

    auto buffer = hostBuffer (plugin, 512);
    auto fill = [&] {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));
    };
    fill();
    const auto original = buffer;
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);

    // defaults shape nothing at this level
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR (buffer.getSample (0, i), original.getSample (0, i), 1.0e-6f);

    // state through the hosted instance
    auto* attack = params["Attack"];
    attack->setValueNotifyingHost (0.75f); // +50 %
    plugin.processBlock (buffer, midi);
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    EXPECT_GT (state.getSize(), 9u);

    attack->setValueNotifyingHost (0.5f);
    plugin.processBlock (buffer, midi);
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    fill();
    plugin.processBlock (buffer, midi);
    EXPECT_NEAR (attack->getValue(), 0.75f, 1.0e-4f);

    plugin.releaseResources();
}
} // namespace

TEST (Hosts, Vst3LoadsAndRuns)
{
    Host host (Format::vst3);
    auto plugin = host.create();
    ASSERT_NE (plugin, nullptr);
    exercise (*plugin, true);
}

TEST (Hosts, Lv2LoadsAndRunsFromOurBuild)
{
    Host host (Format::lv2);
    auto plugin = host.create();
    ASSERT_NE (plugin, nullptr);

    // the library mapped is the one of our build, not a copy installed somewhere else
    const auto library = juce::File (PELM_LV2_PATH).getChildFile ("libPelmTransient.so").getLinkedTarget();
    EXPECT_TRUE (juce::File ("/proc/self/maps").loadFileAsString().contains (library.getFullPathName()));

    exercise (*plugin, false);
}

TEST (Hosts, Vst3HostSeesOneBypassAndItIsOurs)
{
    Host host (Format::vst3);
    auto plugin = host.create();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (countNamed (*plugin, "Bypass"), 1);
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getCurrentValueAsText(), "Active");

    // the host's bypass switch drives our parameter, which the state holds
    bypass->setValueNotifyingHost (1.0f);
    EXPECT_EQ (bypass->getCurrentValueAsText(), "Bypass");
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    EXPECT_EQ (savedValues (state)["bypass"], 1.0);

    auto fresh = host.create();
    fresh->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_NE (fresh->getBypassParameter(), nullptr);
    EXPECT_EQ (fresh->getBypassParameter()->getCurrentValueAsText(), "Bypass");
}

TEST (Hosts, ProgramsAreListedAndSelectable)
{
    TransientProcessor reference;
    juce::StringArray ours;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
        ours.add (reference.getProgramName (i));

    for (auto f : { Format::vst3, Format::lv2 })
    {
        Host host (f);
        auto plugin = host.create();
        ASSERT_NE (plugin, nullptr) << name (f);

        juce::StringArray listed;
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            listed.add (plugin->getProgramName (i));
        if (f == Format::vst3)
        {
            EXPECT_EQ (listed, ours);
        }

        // LV2 hosts list presets in an order of their own
        auto sorted = ours;
        sorted.sort (false);
        listed.sort (false);
        EXPECT_EQ (listed, sorted) << name (f);

        // selected through the host, a program sets the plug-in's parameters
        const auto punchier = programIndex (*plugin, "Punchier drums");
        ASSERT_GE (punchier, 0) << name (f);
        plugin->setCurrentProgram (punchier);
        EXPECT_EQ (plugin->getCurrentProgram(), punchier) << name (f);

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        auto values = savedValues (state);
        EXPECT_EQ (values["attack"], 40.0) << name (f);
        EXPECT_EQ (values["sustain"], -20.0) << name (f);
        EXPECT_EQ (values["out"], -3.0) << name (f);
    }
}

// Bypassed, a program chosen through the host sets its values and the output stays the input:
// bypass is the user's and the host's switch, not the program's. In a VST3 host the plug-in's
// "Bypass" is the host's bypass; in an LV2 host it is the user's switch beside the host's port.
TEST (Hosts, ProgramChosenWhileBypassedLeavesTheOutputTheInput)
{
    for (auto f : { Format::vst3, Format::lv2 })
    {
        Host host (f);
        auto plugin = host.create();
        ASSERT_NE (plugin, nullptr) << name (f);
        plugin->setPlayConfigDetails (2, 2, 48000.0, Tone::kBlock);
        plugin->prepareToPlay (48000.0, Tone::kBlock);

        auto* bypass = byName (*plugin)["Bypass"];
        ASSERT_NE (bypass, nullptr) << name (f);
        bypass->setValueNotifyingHost (1.0f);

        Tone tone;
        for (int b = 0; b < kSettleBlocks; ++b)
            tone.run (*plugin);

        const auto softer = programIndex (*plugin, "Softer attack");
        ASSERT_GE (softer, 0) << name (f);
        plugin->setCurrentProgram (softer);

        float worst = 0.0f;
        for (int b = 0; b < 40; ++b)
            worst = std::max (worst, tone.run (*plugin));
        EXPECT_EQ (worst, 0.0f) << name (f) << ": the output left the input once the program was chosen";

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        auto values = savedValues (state);
        EXPECT_EQ (values["attack"], -50.0) << name (f);
        EXPECT_EQ (values["bypass"], 1.0) << name (f);
        EXPECT_EQ (bypass->getCurrentValueAsText(), "Bypass") << name (f);
    }
}

// An LV2 host's bypass is its "enabled" port, shown as a parameter of its own; the plug-in's
// "Bypass" is the user's switch beside it. Each bypasses alone, neither undoes the other, and the
// host's crossfades exactly like the plug-in's own: instance `both` is driven through both
// switches, instance `port` through the host's port alone with the bypass `both` should have.
TEST (Hosts, Lv2HostBypassAndOwnBypassEachHoldAndFadeAlike)
{
    Host host (Format::lv2);
    auto both = host.create(), port = host.create();
    ASSERT_NE (both, nullptr);
    ASSERT_NE (port, nullptr);

    for (auto* p : { both.get(), port.get() })
    {
        p->setPlayConfigDetails (2, 2, 48000.0, Tone::kBlock);
        p->prepareToPlay (48000.0, Tone::kBlock);
        ASSERT_NE (p->getBypassParameter(), nullptr);
        ASSERT_NE (byName (*p)["Bypass"], p->getBypassParameter());
        byName (*p)["Output"]->setValueNotifyingHost (1.0f); // +12 dB: processing is plain to see
    }

    struct Phase
    {
        bool own, hostOff;
        const char* what;
    };
    const Phase phases[] = {
        { false, false, "neither" }, { true, false, "the plug-in's switch" },
        { true, true, "both" },      { false, true, "the host's port, the plug-in's switch off again" },
        { false, false, "neither" }, { false, true, "the host's port" },
        { true, true, "both" },      { true, false, "the plug-in's switch, the host's port enabled again" },
        { false, false, "neither" },
    };

    Tone toneBoth, tonePort;
    for (const auto& phase : phases)
    {
        const bool bypassed = phase.own || phase.hostOff;
        byName (*both)["Bypass"]->setValueNotifyingHost (phase.own ? 1.0f : 0.0f);
        both->getBypassParameter()->setValueNotifyingHost (phase.hostOff ? 1.0f : 0.0f);
        port->getBypassParameter()->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

        float worstSettled = 0.0f, leastSettled = 1.0f;
        for (int b = 0; b < kSettleBlocks + 10; ++b)
        {
            const auto strayed = toneBoth.run (*both);
            tonePort.run (*port);

            // the fades included, sample for sample
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < Tone::kBlock; ++i)
                    ASSERT_EQ (toneBoth.lastOutput.getSample (c, i), tonePort.lastOutput.getSample (c, i))
                        << phase.what << ": block " << b << ", sample " << i;

            if (b >= kSettleBlocks)
            {
                worstSettled = std::max (worstSettled, strayed);
                leastSettled = std::min (leastSettled, strayed);
            }
        }

        if (bypassed)
        {
            EXPECT_EQ (worstSettled, 0.0f) << phase.what << ": not bypassed";
        }
        else
        {
            EXPECT_GT (leastSettled, 0.1f) << phase.what << ": not processed";
        }
    }
}

// The lookahead reaches the host as latency through each format, per choice and rate, and the
// audio is late by exactly that: a click comes out L samples after it went in, bypassed too.
TEST (Hosts, LookaheadIsReportedAndTheAudioIsLateByIt)
{
    for (auto f : { Format::vst3, Format::lv2 })
        for (const auto rate : { 44100.0, 96000.0 })
        {
            Host host (f);
            auto plugin = host.create();
            ASSERT_NE (plugin, nullptr) << name (f);
            auto params = byName (*plugin);
            auto* lookahead = params["Lookahead"];
            ASSERT_NE (lookahead, nullptr);
            // (the framework's LV2 Turtle has no way to say so, and its LV2 host calls every
            // parameter automatable)
            if (f == Format::vst3)
            {
                EXPECT_FALSE (lookahead->isAutomatable());
            }

            plugin->setPlayConfigDetails (2, 2, rate, 512);
            plugin->prepareToPlay (rate, 512);
            juce::MidiBuffer midi;

            const float choicesMs[] = { 0.0f, 0.5f, 1.0f, 2.0f, 5.0f };
            for (int k = 0; k < 5; ++k)
            {
                const auto expected = (int) std::lround (choicesMs[k] * rate / 1000.0);
                const auto where = testing::Message() << name (f) << ", " << rate << " Hz, " << choicesMs[k] << " ms";
                lookahead->setValueNotifyingHost ((float) k / 4.0f);

                // hosts deliver parameter changes to an LV2 plug-in with its next block; the fade
                // around the change is over within 10 ms
                auto buffer = hostBuffer (*plugin, 512);
                for (int i = 0; i < 4; ++i)
                {
                    buffer.clear();
                    plugin->processBlock (buffer, midi);
                }
                // a VST3 host hears of the change through an asynchronous restart of the component,
                // which the plug-in's own message thread sends while no editor is open; once it
                // is here no restart is on its way when the instance goes
                for (int wait = 0; wait < 100 && plugin->getLatencySamples() != expected; ++wait)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                EXPECT_EQ (plugin->getLatencySamples(), expected) << where;

                for (const bool bypassed : { false, true })
                {
                    params["Bypass"]->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
                    for (int i = 0; i < 4; ++i)
                    {
                        buffer.clear();
                        plugin->processBlock (buffer, midi);
                    }
                    buffer.clear();
                    buffer.setSample (0, 10, 0.5f);
                    buffer.setSample (1, 10, 0.5f);
                    plugin->processBlock (buffer, midi);
                    int peakAt = -1;
                    float peak = 0.0f;
                    for (int i = 0; i < 512; ++i)
                        if (std::abs (buffer.getSample (0, i)) > peak)
                        {
                            peak = std::abs (buffer.getSample (0, i));
                            peakAt = i;
                        }
                    EXPECT_EQ (peakAt, 10 + expected) << where << (bypassed ? ", bypassed" : "");
                }
                params["Bypass"]->setValueNotifyingHost (0.0f);
            }
        }
}


// A VST3 host's content scale reaches the editor once: the plug-in's window, and with it the
// framework's host window, takes the editor's size times the factor. A factor ignored or applied
// twice gives another size.
TEST (Hosts, Vst3EditorTakesTheHostsScaleFactorOnce)
{
    edtest::ScopedHome home; // the window size a user chose must not leak in

    Host host (Format::vst3);
    auto plugin = host.create();
    ASSERT_NE (plugin, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1092, 996));

    struct Case
    {
        float factor;
        int width, height;
    };

    for (auto c : { Case { 1.5f, 1638, 1494 }, Case { 2.0f, 2184, 1992 }, Case { 1.0f, 1092, 996 } })
    {
        editor->setScaleFactor (c.factor);
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, c.width, c.height)) << c.factor;
    }
}

// Every parameter set through the host to a value off its default, saved, restored into a fresh
// instance and read back. The framework's LV2 host (JUCE 7/8) does not re-read parameter values
// after a state restore, so there the fresh instance's values are read the way a host sees them
// when it saves the project again: from the state that instance returns.
TEST (Hosts, StateRoundTripThroughEachFormat)
{
    const auto defaults = [] {
        Host host (Format::vst3);
        auto fresh = host.create();
        juce::MemoryBlock state;
        fresh->getStateInformation (state);
        return savedValues (state);
    }();
    ASSERT_EQ (defaults.size(), (size_t) TransientProcessor().getParameters().size());

    for (auto f : { Format::vst3, Format::lv2 })
    {
        Host host (f);
        auto first = host.create();
        ASSERT_NE (first, nullptr) << name (f);

        auto set = byName (*first);
        std::map<juce::String, juce::String> expected;
        for (const auto& n : kOwnNames)
        {
            auto* p = set[n];
            p->setValueNotifyingHost (awayFromDefault (*p));
            expected[n] = p->getCurrentValueAsText();
        }

        // hosts deliver parameter changes to an LV2 plug-in with its next block
        first->setPlayConfigDetails (2, 2, 48000.0, 512);
        first->prepareToPlay (48000.0, 512);

        auto buffer = hostBuffer (*first, 512);
        juce::MidiBuffer midi;
        first->processBlock (buffer, midi);

        juce::MemoryBlock state;
        first->getStateInformation (state);
        const auto saved = savedValues (state);
        ASSERT_EQ (saved.size(), defaults.size()) << name (f);
        for (const auto& [id, value] : saved)
            EXPECT_NE (value, defaults.at (id)) << name (f) << ": " << id << " kept its default";

        auto second = host.create();
        second->setStateInformation (state.getData(), (int) state.getSize());

        if (f == Format::vst3)
        {
            auto read = byName (*second);
            for (const auto& n : kOwnNames)
                EXPECT_EQ (read[n]->getCurrentValueAsText(), expected[n]) << name (f) << " " << n;
        }

        juce::MemoryBlock again;
        second->getStateInformation (again);
        EXPECT_EQ (savedValues (again), saved) << name (f);
    }
}

namespace
{
// A host's state with the plug-in's own block in it replaced, as a project saved elsewhere holds.
juce::MemoryBlock withOwnBlock (const juce::MemoryBlock& hostState, const juce::MemoryBlock& own)
{
    juce::MemoryBlock result;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
    {
        if (auto* component = xml->getChildByName ("IComponent"))
        {
            component->deleteAllTextElements();
            component->addTextElement (own.toBase64Encoding());
        }
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    const auto text = hostState.toString();
    const juce::String marker (":StateString> \"");
    const auto start = text.indexOf (marker) + marker.length();
    const auto end = text.indexOfChar (start, '"');
    const auto replaced = text.substring (0, start) + own.toBase64Encoding() + text.substring (end);
    result.append (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    return result;
}
} // namespace

// Both A/B slots reopen with the session in each format: a state saved with B in effect and A
// elsewhere comes back with both, and saves them again as it was given them.
TEST (Hosts, AbSlotsReopenThroughEachFormat)
{
    TransientProcessor source;
    testutil::set (source, "attack", 40.0f);
    source.getAbSlots().switchTo (1);
    testutil::set (source, "sustain", -50.0f);
    juce::MemoryBlock own;
    source.getStateInformation (own);

    auto slotsOf = [] (const juce::MemoryBlock& block) {
        std::map<juce::String, double> values;
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
        return values;
    };
    const auto expected = slotsOf (own);
    ASSERT_EQ (expected.at ("ab"), 1.0);
    ASSERT_EQ (expected.at ("ab.attack"), 40.0);
    ASSERT_EQ (expected.at ("sustain"), -50.0);

    for (auto f : { Format::vst3, Format::lv2 })
    {
        Host host (f);
        auto first = host.create();
        ASSERT_NE (first, nullptr) << name (f);
        juce::MemoryBlock hostState;
        first->getStateInformation (hostState);

        auto reopened = host.create();
        const auto given = withOwnBlock (hostState, own);
        reopened->setStateInformation (given.getData(), (int) given.getSize());

        juce::MemoryBlock again;
        reopened->getStateInformation (again);
        EXPECT_EQ (savedValues (again, true), savedValues (given, true)) << name (f);
        EXPECT_EQ (savedValues (again, true).at ("ab.attack"), 40.0) << name (f);
        EXPECT_EQ (savedValues (again).at ("sustain"), -50.0) << name (f);
        EXPECT_EQ (savedValues (again).at ("attack"), 0.0) << name (f);
    }
}

// A preset saved in the window sounds the same in every format: loaded while playing by a
// window's processor, and given as the same values through the VST3's and the LV2's parameters
// (what a window's load sets there), the three outputs agree, glide and all.
TEST (Hosts, UserPresetSoundsTheSameInEachFormat)
{
    edtest::ScopedHome home;
    constexpr int kBlock = 256;

    TransientPlugin saving;
    std::unique_ptr<juce::AudioProcessorEditor> savingWindow (saving.createEditor());
    auto* savingBar = dynamic_cast<TopBar*> (dynamic_cast<pelm::ScaledEditor*> (savingWindow.get())->getBar());
    ASSERT_NE (savingBar, nullptr);
    for (const auto& [id, value] : std::map<const char*, float> { { "attack", 80.0f },
                                                                  { "sustain", -60.0f },
                                                                  { "speed", 70.0f },
                                                                  { "bands", 1.0f },
                                                                  { "xhigh", 4500.0f },
                                                                  { "hattack", 50.0f },
                                                                  { "clean", 1.0f },
                                                                  { "out", -4.5f } })
        testutil::set (saving, id, value);
    savingBar->saveAs ("Everywhere");
    const auto file = savingBar->store.fileFor ("Everywhere");
    ASSERT_TRUE (file.existsAsFile());

    TransientPlugin reference;
    std::unique_ptr<juce::AudioProcessorEditor> window (reference.createEditor());
    auto* bar = dynamic_cast<TopBar*> (dynamic_cast<pelm::ScaledEditor*> (window.get())->getBar());
    reference.setPlayConfigDetails (2, 2, 48000.0, kBlock);
    reference.prepareToPlay (48000.0, kBlock);

    Host vst3Host (Format::vst3), lv2Host (Format::lv2);
    auto vst3 = vst3Host.create(), lv2 = lv2Host.create();
    ASSERT_NE (vst3, nullptr);
    ASSERT_NE (lv2, nullptr);
    for (auto* p : { vst3.get(), lv2.get() })
    {
        p->setPlayConfigDetails (2, 2, 48000.0, kBlock);
        p->prepareToPlay (48000.0, kBlock);
    }

    float worst[2] = { 0.0f, 0.0f };
    for (int b = 0; b < 40; ++b)
    {
        if (b == 8)
        {
            bar->loadUserPreset (file);

            // a VST3 host passes the plug-in's own normalised values; an LV2 host's ports carry the
            // values in their units, which the framework's LV2 host spreads evenly over the range
            for (auto* hosted : { vst3.get(), lv2.get() })
            {
                auto named = byName (*hosted);
                for (auto* param : reference.getParameters())
                {
                    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                    const auto id = ranged->getParameterID();
                    if (! presets::holds (id))
                        continue;

                    const auto& def = pelmparams::kTable[pelmparams::indexOf (id.toRawUTF8())];
                    const auto plain = ranged->convertFrom0to1 (ranged->getValue());
                    named.at (param->getName (100))
                        ->setValueNotifyingHost (hosted == vst3.get() ? ranged->getValue()
                                                                      : (plain - def.start) / (def.end - def.start));
                }
            }
        }

        auto input = hostBuffer (reference, kBlock);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                input.setSample (c, i, testutil::drumHit ((b * kBlock + i) % 6000, 6000, c == 0 ? 0.8f : 0.6f));

        auto expected = input, viaVst3 = hostBuffer (*vst3, kBlock), viaLv2 = hostBuffer (*lv2, kBlock);
        for (auto* out : { &viaVst3, &viaLv2 })
            for (int c = 0; c < 2; ++c)
                out->copyFrom (c, 0, input, c, 0, kBlock);

        juce::MidiBuffer midi;
        reference.processBlock (expected, midi);
        vst3->processBlock (viaVst3, midi);
        lv2->processBlock (viaLv2, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
            {
                worst[0] = std::max (worst[0], std::abs (viaVst3.getSample (c, i) - expected.getSample (c, i)));
                worst[1] = std::max (worst[1], std::abs (viaLv2.getSample (c, i) - expected.getSample (c, i)));
            }
    }

    EXPECT_TRUE (presets::matches (presets::readPresetFile (file).preset, reference));
    // Bit for bit with JUCE 7. JUCE 8 keeps a skewed parameter's default a rounding from the same
    // value set through a host (199.999985 Hz for 200, as the state's tests note), which the
    // output shows at about 2e-7.
    constexpr float kRounding = JUCE_MAJOR_VERSION >= 8 ? 1.0e-6f : 0.0f;
    EXPECT_LE (worst[0], kRounding) << "VST3";
    EXPECT_LE (worst[1], kRounding) << "LV2";
}

TEST (Hosts, Lv2BundleReadsWithLv2Info)
{
    const auto bundle = juce::File (PELM_LV2_PATH);
    juce::ChildProcess info;
    const juce::String lv2Path = bundle.getParentDirectory().getFullPathName();
    ASSERT_TRUE (info.start (
        juce::StringArray { "env", "LV2_PATH=" + lv2Path, "lv2info", "https://pelm.audio/plugins/transient" }));
    const auto out = info.readAllProcessOutput();
    info.waitForProcessToFinish (30000);

    EXPECT_EQ (info.getExitCode(), 0u) << out;
    EXPECT_TRUE (out.contains ("https://pelm.audio/plugins/transient")) << out;
    EXPECT_TRUE (out.contains ("Pelm Transient")) << out;
    EXPECT_TRUE (out.contains ("mailto:support@pelm.audio")) << out;

    // every factory program is a named preset
    const auto presets =
        out.fromFirstOccurrenceOf ("Presets:", false, false).upToFirstOccurrenceOf ("Port 0:", false, false);
    TransientProcessor reference;
    for (int i = 0; i < reference.getNumPrograms(); ++i)
        EXPECT_TRUE (presets.contains (reference.getProgramName (i))) << reference.getProgramName (i) << "\n" << out;

    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("<https://pelm.audio/plugins/transient>"));

    // LV2 hosts may hide a plug-in whose minor version is 0 as unstable
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();
    EXPECT_GE (dsp.fromFirstOccurrenceOf ("lv2:minorVersion", false, false).getIntValue(), 1) << dsp;

    // the key input's ports are a side-chain (a host leaves a track's channels to the main
    // input); the main ports keep the symbols sessions saved before the key reconnect by
    const auto portBlock = [&dsp] (const juce::String& symbol) {
        const auto before = dsp.upToFirstOccurrenceOf ("lv2:symbol \"" + symbol + "\"", false, false);
        return before.substring (before.lastIndexOf ("["))
             + dsp.fromFirstOccurrenceOf ("lv2:symbol \"" + symbol + "\"", true, false)
                   .upToFirstOccurrenceOf ("]", false, false);
    };
    for (const auto* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "audio_in_3", "audio_in_4" })
    {
        const auto block = portBlock (symbol);
        ASSERT_TRUE (block.contains ("lv2:AudioPort")) << symbol << "\n" << dsp;
        EXPECT_EQ (block.contains ("lv2:isSideChain"),
                   juce::String (symbol).endsWith ("3") || juce::String (symbol).endsWith ("4"))
            << symbol << "\n"
            << block;
    }
    EXPECT_TRUE (dsp.contains ("pg:sideChainOf plug:input_group_1")) << dsp;
    EXPECT_TRUE (out.contains ("Key In 1")) << out;

    // a host's menu sends a choice's scale point as the value: each is the choice's index, as the
    // parameter's range is
    for (auto* param : reference.getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
        if (choice == nullptr)
            continue;

        const auto block = dsp.fromFirstOccurrenceOf ("plug:" + choice->getParameterID() + "\n", false, false)
                               .upToFirstOccurrenceOf (" .\n", false, false);
        juce::StringArray values;
        for (auto rest = block; rest.contains ("rdf:value ");)
        {
            rest = rest.fromFirstOccurrenceOf ("rdf:value ", false, false);
            values.add (rest.upToFirstOccurrenceOf (" ", false, false));
        }

        juce::StringArray indices;
        for (int i = 0; i < choice->choices.size(); ++i)
            indices.add (juce::String (i));
        EXPECT_EQ (values, indices) << choice->getParameterID() << "\n" << block;
    }

    // hosts file it with the dynamics processors (the class's name comes from the LV2 core
    // bundle, which lilv reads from the system's LV2 folder)
    EXPECT_TRUE (dsp.contains ("\ta lv2:Plugin , lv2:DynamicsPlugin ;")) << dsp;
    if (juce::File ("/usr/lib/lv2/core.lv2/manifest.ttl").existsAsFile())
    {
        juce::ChildProcess withCore;
        ASSERT_TRUE (withCore.start (juce::StringArray { "env", "LV2_PATH=" + lv2Path + ":/usr/lib/lv2", "lv2info",
                                                         "https://pelm.audio/plugins/transient" }));
        const auto described = withCore.readAllProcessOutput();
        withCore.waitForProcessToFinish (30000);
        EXPECT_TRUE (described.contains ("Class:             Dynamics Plugin")) << described;
    }

    // the parameters that are not automatable say so, in the one way LV2 has
    for (const auto& def : pelmparams::kTable)
    {
        const auto block = dsp.fromFirstOccurrenceOf (juce::String ("plug:") + def.id + "\n", false, false)
                               .upToFirstOccurrenceOf (" .\n", false, false);
        ASSERT_TRUE (block.contains ("a lv2:Parameter")) << def.id;
        EXPECT_EQ (block.contains ("lv2:portProperty pprop:notAutomatic"), ! def.automatable) << def.id << "\n"
                                                                                              << block;
    }

    // the UI's fixed size where hosts look before they read ui.ttl
    EXPECT_TRUE (bundle.getChildFile ("ui.ttl").loadFileAsString().contains ("ui:noUserResize"));
    EXPECT_TRUE (
        manifest.contains ("<https://pelm.audio/plugins/transient:UI>\n\tlv2:optionalFeature ui:noUserResize ."))
        << manifest;
}

// The key input as a host routes it: a key of drum hits on the side-chain bus shapes a steady
// tone on the main input at the hits only; with the bus disabled (a VST3 host may disable an
// auxiliary bus; an LV2 host always connects its ports) "External" falls back to the main input,
// and the steady tone is left as it is.
TEST (Hosts, KeyBusShapesTheMainInputAtTheKeysHits)
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 512, kBlocks = 188; // about two seconds
    constexpr int kHitEvery = 24000;           // two hits a second

    // the output's level against the input's over 5 ms windows, in dB
    const auto run = [&] (juce::AudioPluginInstance& plugin, bool withKey) {
        const auto keyChannels = withKey ? plugin.getChannelCountOfBus (true, 1) : 0;
        juce::AudioBuffer<float> buffer (2 + keyChannels, kBlock);
        std::vector<float> in, out;
        juce::MidiBuffer midi;
        juce::Random noise (7);

        for (int k = 0; k < kBlocks; ++k)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const auto n = k * kBlock + i;
                const auto tone = 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * n / kRate);
                // a hit: a burst of noise that dies away over 20 ms
                const auto sinceHit = n % kHitEvery;
                const auto hit = (noise.nextFloat() * 2.0f - 1.0f) * 0.8f
                               * std::exp (-(float) sinceHit / (0.004f * (float) kRate));
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, tone);
                for (int c = 2; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, hit);
                in.push_back (tone);
            }
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < kBlock; ++i)
                out.push_back (buffer.getSample (0, i));
        }

        std::vector<float> db;
        constexpr int kWindow = 240;
        for (size_t w = 0; w + kWindow <= in.size(); w += kWindow)
        {
            double a = 0.0, b = 0.0;
            for (size_t i = w; i < w + kWindow; ++i)
            {
                a += (double) in[i] * in[i];
                b += (double) out[i] * out[i];
            }
            db.push_back ((float) (10.0 * std::log10 (b / a)));
        }
        return db;
    };

    for (auto f : { Format::vst3, Format::lv2 })
    {
        Host host (f);
        auto plugin = host.create();
        ASSERT_NE (plugin, nullptr) << name (f);
        ASSERT_EQ (plugin->getBusCount (true), 2) << name (f);
        EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Key") << name (f);
        EXPECT_EQ (plugin->getChannelCountOfBus (true, 1), 2) << name (f);

        auto params = byName (*plugin);
        params["Key"]->setValueNotifyingHost (1.0f); // External
        params["Attack"]->setValueNotifyingHost (1.0f);
        plugin->prepareToPlay (kRate, kBlock);

        const auto db = run (*plugin, true);
        // windows from the second hit on (the first meets the detectors at rest): the first 5 ms
        // after each hit, and the last 100 ms before the next (the attack's gain holds while the
        // key dies away, until its level falls below the detectors' gate)
        constexpr int kWindowsPerHit = kHitEvery / 240;
        float atHits = 100.0f, between = 0.0f;
        for (size_t w = kWindowsPerHit; w < db.size(); ++w)
        {
            const auto phase = (int) (w % kWindowsPerHit);
            if (phase == 0)
                atHits = std::min (atHits, db[w]);
            else if (phase >= kWindowsPerHit - 20)
                between = std::max (between, std::abs (db[w]));
        }
        EXPECT_GT (atHits, 3.0f) << name (f);
        EXPECT_LT (between, 0.5f) << name (f);
        std::printf ("  %s: the tone at the key's hits at least %+.1f dB, between them within %.2f dB\n", name (f),
                     (double) atHits, (double) between);

        if (f != Format::vst3)
            continue;

        // the bus disabled: the detectors hear the main input, as with "Internal"
        plugin->releaseResources();
        auto layout = plugin->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
        ASSERT_TRUE (plugin->setBusesLayout (layout));
        plugin->prepareToPlay (kRate, kBlock);
        const auto fallback = run (*plugin, false);
        params["Key"]->setValueNotifyingHost (0.0f);
        plugin->releaseResources();
        plugin->prepareToPlay (kRate, kBlock);
        const auto internal = run (*plugin, false);
        ASSERT_EQ (fallback.size(), internal.size());
        for (size_t w = 0; w < fallback.size(); ++w)
            ASSERT_EQ (fallback[w], internal[w]) << "window " << w;
    }
}

// Instances with no editor and no audio cost nothing: no thread of the plug-in's wakes often.
// Reported for each format, with a bound far above what an idle thread does and far below a
// polling loop's. The framework's LV2 host runs a worker of its own that looks for work every
// millisecond, so there the plug-in's threads are told by name: the wrapper's message thread,
// named while it waits quietly (which it must be found doing), and the framework's timer thread
// (JUCE 7's name; JUCE 8's is longer than the system keeps). The VST3 host starts no thread, so
// there every thread is the plug-in's (JUCE 8's VST3 wrapper runs no message thread of its own
// while no editor is open). The LV2 first: its wrapper ends its thread with the last instance,
// while the VST3 module keeps (and starts again) a thread of its own for as long as it is loaded.
TEST (Hosts, IdleInstancesLeaveTheirThreadsAsleep)
{
    constexpr int kInstances = 4;
    constexpr double kMostWakeUpsPerSecond = 100.0;

    for (const auto format : { Format::lv2, Format::vst3 })
    {
        SCOPED_TRACE (name (format));
        Host host (format);
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
        for (int i = 0; i < kInstances; ++i)
        {
            plugins.push_back (host.create());
            ASSERT_NE (plugins.back(), nullptr);
        }

        // the threads settle (an instance's first timers, the framework's start) before counting
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        const auto figures = idlethreads::measure (3.0, nullptr);
        const auto hostHasThreads = format == Format::lv2;

        juce::StringArray own;
        for (const auto& [kind, f] : figures)
            if (! hostHasThreads || kind == IdleMessages::kThreadName || kind == "JUCE Timer")
                own.add (kind);

        const auto report = idlethreads::describe (figures, kInstances, own);
        std::cout << name (format) << ", idle:\n" << report;

        if (hostHasThreads)
            ASSERT_TRUE (own.contains (IdleMessages::kThreadName))
                << "the wrapper's message thread was not found waiting\n"
                << report;
        for (const auto& kind : own)
        {
            const auto& f = figures.at (kind);
            const auto perThread = f.wakeUpsPerSecond / f.threads;
            RecordProperty ((juce::String (name (format)) + " " + kind + " wake-ups per second").toStdString(),
                            (int) perThread);
            EXPECT_LT (perThread, kMostWakeUpsPerSecond) << kind << "\n" << report;
        }
    }
}
