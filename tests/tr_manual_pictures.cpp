// Not part of the regular run: paints the pictures of the manual (resources/manual/images) and
// of the focus ring and a tooltip at 100 % and 200 %, from the window a host receives after
// three seconds of processed drum-like audio.
//
//   PELM_SNAPSHOT_DIR=resources/manual/images pelm_tests --gtest_also_run_disabled_tests
//       --gtest_filter='*ManualPictures*'
//
// writes window.png, focus-100.png, focus-handle-100.png and tooltip-100.png, which the manual
// shows, there, and the same at 200 %, to look at, into pelm-manual-200 in the temporary folder.

#include "DrumsSupport.h"
#include "EditorTestSupport.h"

#include "pelm/KnobBehaviour.h"
#include "pelm/ScaledEditor.h"
#include "pelm/Tooltips.h"
#include "plugin/Entry.h"
#include "plugin/TrEditor.h"

namespace
{
void setParam (TransientProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void write (const juce::Image& picture, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (picture, out);
    std::cout << file.getFullPathName() << " " << picture.getWidth() << "x" << picture.getHeight() << std::endl;
}
// A part of a painted window, as a picture of its own.
juce::Image part (const juce::Image& whole, juce::Rectangle<int> area)
{
    area = area.getIntersection (whole.getBounds());
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Graphics g (picture);
    g.drawImageAt (whole, -area.getX(), -area.getY());
    return picture;
}
} // namespace

TEST (DISABLED_ManualPictures, WritesPictures)
{
    edtest::ScopedHome home;
    const auto dir = juce::File (juce::SystemStats::getEnvironmentVariable ("PELM_SNAPSHOT_DIR", "/tmp"));
    dir.createDirectory();

    TransientPlugin plugin;
    setParam (plugin, "bands", 1.0f);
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
    auto* window = dynamic_cast<TrEditor*> (scaled->content.get());
    ASSERT_NE (window, nullptr);
    scaled->setVisible (true);

    pelm::Knob* knob = nullptr;
    for (auto* c : window->editor->controls)
        if (c->paramId == "mattack")
            knob = dynamic_cast<pelm::Knob*> (c->knob.get());
    ASSERT_NE (knob, nullptr);

    for (int percent : { 100, 200 })
    {
        const auto out = percent == 100
                           ? dir
                           : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pelm-manual-200");
        out.createDirectory();
        scaled->chooseSize (percent);
        for (int tick = 0; tick < 3; ++tick)
            window->editor->timerCallback();
        window->displayAccess->place();
        const auto s = (float) percent / 100.0f;

        if (percent == 100)
            write (edtest::paintComponent (*scaled, juce::Colours::magenta).image, dir.getChildFile ("window.png"));

        // the ring as the keyboard leaves it on a knob, a crossover handle of the display beside
        const auto around = [&] (juce::Component& c, int margin) {
            return scaled->getLocalArea (&c, c.getLocalBounds()).expanded (juce::roundToInt ((float) margin * s));
        };

        window->focusRing.globalFocusChanged (knob);
        auto whole = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
        write (part (whole, around (*knob, 60)), out.getChildFile ("focus-" + juce::String (percent) + ".png"));

        window->focusRing.globalFocusChanged (window->displayAccess->handles[0].get());
        whole = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
        write (part (whole, around (*window->displayAccess->handles[0], 90)),
               out.getChildFile ("focus-handle-" + juce::String (percent) + ".png"));
        window->focusRing.globalFocusChanged (nullptr);

        // the tooltip a hover over the knob shows, from a window like the one the editor has, and
        // at 200 % from one laid out at the window's scale
        const auto showTip = [&] (juce::TooltipWindow& tip, const juce::String& name) {
            const auto at = scaled->getLocalArea (knob, knob->getLocalBounds()).getCentre();
            tip.displayTip (scaled->localPointToGlobal (at), knob->getTooltip());
            const auto painted = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
            write (part (painted, around (*knob, 60).getUnion (tip.getBounds().expanded (8))),
                   out.getChildFile (name + ".png"));
            tip.hideTip();
        };

        {
            juce::TooltipWindow tip (scaled, 0);
            showTip (tip, "tooltip-" + juce::String (percent));
        }

        if (percent != 100)
        {
            pelm::ScaledTooltipWindow tip (scaled, 0);
            tip.setScale (s);
            showTip (tip, "tooltip-scaled-" + juce::String (percent));
        }
    }
}
