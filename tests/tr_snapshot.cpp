// Not part of the regular run: paints the window a host receives (scaled wrapper, display and
// controls) after three seconds of processed drum-like audio and writes PNGs to look at.
//
//   pelm_tests --gtest_also_run_disabled_tests --gtest_filter='*EditorSnapshot*'
//
// Pictures go to $PELM_SNAPSHOT_DIR, or /tmp: pelm-editor-<scale>[-bands].png.

#include "DrumsSupport.h"
#include "EditorTestSupport.h"

#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"

#include <cmath>

namespace
{
void setParam (TransientProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST (DISABLED_EditorSnapshot, WritesPictures)
{
    edtest::ScopedHome home;
    const auto dir = juce::File (juce::SystemStats::getEnvironmentVariable ("PELM_SNAPSHOT_DIR", "/tmp"));

    for (bool bands : { false, true })
    {
        TransientPlugin plugin;
        setParam (plugin, "attack", 60);
        setParam (plugin, "sustain", -40);
        setParam (plugin, "bands", bands ? 1.0f : 0.0f);
        setParam (plugin, "lattack", 40);
        setParam (plugin, "lsustain", 20);
        setParam (plugin, "mattack", 70);
        setParam (plugin, "msustain", -30);
        setParam (plugin, "hattack", -20);
        setParam (plugin, "hsustain", -60);
        edtest::processDrums (plugin, 3.5);

        std::unique_ptr<juce::AudioProcessorEditor> host (plugin.createEditor());
        auto* scaled = dynamic_cast<pelm::ScaledEditor*> (host.get());
        ASSERT_NE (scaled, nullptr);
        scaled->setVisible (true);

        for (int percent : { 100, 85, 75, 125, 150, 200 })
        {
            scaled->chooseSize (percent);

            // let the meters and enable rules catch up, as they would a moment after opening
            if (auto* editor = dynamic_cast<juce::Timer*> (scaled->content->getChildComponent (0)))
                for (int tick = 0; tick < 3; ++tick)
                    editor->timerCallback();

            const auto picture = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
            auto file = dir.getChildFile ("pelm-editor-" + juce::String (percent) + (bands ? "-bands" : "") + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (picture, out);
            std::cout << file.getFullPathName() << " " << picture.getWidth() << "x" << picture.getHeight() << std::endl;
        }
    }
}
