#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

// Loads the built plug-ins the way a host does, through the framework's hosting classes.
namespace
{
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& path)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);

    if (found.isEmpty())
    {
        // LV2 bundles are found by searching their folder
        for (const auto& id : format.searchPathsForPlugins (juce::FileSearchPath (juce::File (path).getParentDirectory().getFullPathName()), false, false))
            format.findAllTypesForFile (found, id);
    }

    for (auto* d : found)
    {
        if (d->name != "Pelm Transient")
            continue;
        juce::String error;
        auto instance = format.createInstanceFromDescription (*d, 48000.0, 512, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    return nullptr;
}

void exercise (juce::AudioPluginInstance& plugin, bool checkUnits)
{
    EXPECT_EQ (plugin.getName(), "Pelm Transient");

    // formats may list the parameters in their own order and append a host bypass of their own
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* p : plugin.getParameters())
        byName[p->getName (100)] = p;

    for (const char* name : { "Bypass", "Attack", "Sustain", "Speed", "Clip", "Mix", "Output", "Bands", "Low / Mid",
                              "Mid / High", "Low Attack", "Low Sustain", "Mid Attack", "Mid Sustain", "High Attack", "High Sustain" })
        ASSERT_EQ (byName.count (name), 1u) << name;
    EXPECT_LE (plugin.getParameters().size(), 17);

    if (checkUnits)
    {
        EXPECT_EQ (byName["Output"]->getLabel(), "dB");
        EXPECT_EQ (byName["Low / Mid"]->getLabel(), "Hz");
    }

    plugin.setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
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
    auto* attack = byName["Attack"];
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
    juce::VST3PluginFormat format;
    auto plugin = load (format, juce::File (PELM_VST3_PATH).getFullPathName());
    ASSERT_NE (plugin, nullptr);
    exercise (*plugin, true);
}

TEST (Hosts, Lv2LoadsAndRuns)
{
    juce::LV2PluginFormat format;
    auto plugin = load (format, juce::File (PELM_LV2_PATH).getFullPathName());
    ASSERT_NE (plugin, nullptr);
    exercise (*plugin, false);
}

TEST (Hosts, Lv2BundleReadsWithLv2Info)
{
    const auto bundle = juce::File (PELM_LV2_PATH);
    juce::ChildProcess info;
    const juce::String lv2Path = bundle.getParentDirectory().getFullPathName();
    ASSERT_TRUE (info.start (juce::StringArray { "env", "LV2_PATH=" + lv2Path, "lv2info", "https://pelm.audio/plugins/transient" }));
    const auto out = info.readAllProcessOutput();
    info.waitForProcessToFinish (30000);

    EXPECT_EQ (info.getExitCode(), 0u) << out;
    EXPECT_TRUE (out.contains ("https://pelm.audio/plugins/transient")) << out;
    EXPECT_TRUE (out.contains ("Pelm Transient")) << out;

    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    EXPECT_TRUE (manifest.contains ("<https://pelm.audio/plugins/transient>"));
}
