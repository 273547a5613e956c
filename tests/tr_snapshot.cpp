// Not part of the regular run: paints the window a host receives (scaled wrapper, display and
// controls) after three seconds of processed drum-like audio and writes PNGs to look at.
//
//   pelm_tests --gtest_also_run_disabled_tests --gtest_filter='*EditorSnapshot*'
//
// Pictures go to $PELM_SNAPSHOT_DIR, or /tmp: pelm-editor-<scale>[-bands].png.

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

// Kick-and-hat pattern: short decaying bursts every 250 ms, so the display has onsets, tails
// and silence to show.
void processDrums (TransientProcessor& p, double seconds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    p.setPlayConfigDetails (2, 2, rate, block);
    p.prepareToPlay (rate, block);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (7);
    int n = 0;

    for (int done = 0; done < (int) (seconds * rate); done += block)
    {
        for (int i = 0; i < block; ++i, ++n)
        {
            const auto t = (double) (n % 12000) / rate;
            const auto kick = (n / 12000) % 2 == 0;
            const auto env = std::exp (-t * (kick ? 14.0 : 40.0));
            const auto tone = kick ? std::sin (2.0 * juce::MathConstants<double>::pi
                                               * (55.0 + 90.0 * std::exp (-t * 30.0)) * t)
                                   : (random.nextFloat() * 2.0 - 1.0);
            const auto s = (float) (0.8 * env * tone);
            buffer.setSample (0, i, s);
            buffer.setSample (1, i, s);
        }

        p.processBlock (buffer, midi);
    }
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
        processDrums (plugin, 3.5);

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
