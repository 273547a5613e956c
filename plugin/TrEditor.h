#pragma once

#include "pelm/Accessibility.h"
#include "pelm/Editor.h"
#include "plugin/DisplayAccess.h"
#include "plugin/Processor.h"
#include "plugin/TrScreen.h"

#include <memory>

// The product's editor: the transient display on top of the generic control editor, which is
// configured (layout, knob colours, band-mode rules, output meter) by makeControls().
class TrEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kScreenHeight = 260;

    // The display shows the given feed; the controls are made by makeControls() for the same one.
    TrEditor (TransientProcessor& owner, const EditorFeed& feed, std::unique_ptr<pelm::Editor> controls);
    ~TrEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The generic editor set up for this product, its output meter and key status from the feed.
    static std::unique_ptr<pelm::Editor> makeControls (TransientProcessor& processor, const EditorFeed& feed);

    // The control editor's layout list (see pelm::Editor).
    static juce::StringArray layout();

    // The output meter's value: the output level on a 60 dB scale, empty at -60 dB and below.
    static float outputMeterValue (const EditorFeed& feed);

    // declared in this order so that the display (and its timer) goes before the controls
    std::unique_ptr<pelm::Editor> editor;
    TrScreen screen;
    // the display's handles before the controls in the Tab order, the ring above everything
    std::unique_ptr<DisplayAccess> displayAccess;
    pelm::FocusRing focusRing;

private:
    // the feed it watches, so that the audio thread works the true peak out while it is open
    const EditorFeed& watched;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrEditor)
};
