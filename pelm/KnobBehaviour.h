#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "pelm/ValueKeys.h"

namespace pelm
{
// A parameter's knob as engineers expect it to behave: double-click or Ctrl/Cmd-click returns it
// to its default, Shift makes a drag or a wheel turn ten times finer, the wheel steps, and with
// the keyboard focus the arrows step (Shift: fine), Page Up/Down step coarsely, Home/End go to
// the ends and Enter opens the value for typing, in the parameter's unit ("3k", "-6 dB"). Text
// that is not a value leaves it as it was. Every change a user makes is one host gesture.
class Knob : public juce::Slider, private juce::Label::Listener
{
public:
    // steps as fractions of the travel; a step moves one interval of the parameter at least
    static constexpr double kStep = ValueKey::kStep;
    static constexpr double kFineStep = ValueKey::kFineStep;
    static constexpr double kCoarseStep = ValueKey::kCoarseStep;
    static constexpr double kFineFactor = 10.0;
    static constexpr double kPixelsForTravel = 250.0;    // a plain drag across the whole travel
    static constexpr float kWheelNotch = 50.0f / 256.0f; // one wheel notch, as X11 reports it

    Knob (SliderStyle style, TextEntryBoxPosition textBox);
    ~Knob() override;

    // Reads the default, the unit and the end stops' texts from the parameter. Call after the
    // attachment, whose text functions this refines.
    void bind (juce::RangedAudioParameter& parameter);

    // The value as a screen reader says it and the tooltip shows it: with its unit ("12 %").
    juce::String valueText();

    // Moves by a fraction of the travel, one interval at least, as one gesture.
    void stepBy (double fraction);
    void goTo (double value);

    juce::String unit;
    juce::String help; // one line in a user's words, shown under the value while hovering
    void setHelp (const juce::String& line);

    juce::String getTooltip() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void valueChanged() override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::RangedAudioParameter* param = nullptr;
    bool ownDrag = false;
    double dragProportion = 0.0;
    juce::Point<float> lastDrag;
    bool userChange = false;
    juce::Component::SafePointer<juce::Label> valueBox;

    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override;
    void watchValueBox();
    void updateValueBox();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace pelm
