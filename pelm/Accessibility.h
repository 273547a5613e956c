#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace pelm
{
// Says a text to the screen reader, as a change a user made; the text is also kept for
// lastAnnouncement(), where there is no screen reader to hear it.
void announce (const juce::String& text);
juce::String lastAnnouncement();

// A parameter's toggle or cycling button: Space and Enter press it, and a screen reader hears
// its title, its state as text ("On", "External") and, with two states, whether it is on.
class ParamButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    bool twoState = true;

    // What Space, Enter and a screen reader's press do: the click's action, then its announcement.
    void press();

    using juce::TextButton::clicked;
    bool keyPressed (const juce::KeyPress&) override;
    void clicked() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// A parameter's menu: Space and Enter open it, as the arrows step through its choices.
class ParamCombo : public juce::ComboBox
{
public:
    bool keyPressed (const juce::KeyPress&) override;
};

// Draws the keyboard focus ring around the focused control inside a window: a child on top of
// the others covering the window, which takes no clicks and is no element for a screen reader.
// It is drawn in the window's coordinates, so it scales with the window.
class FocusRing : public juce::Component, public juce::FocusChangeListener
{
public:
    static constexpr float kThickness = 2.0f;
    static constexpr float kGap = 2.0f;

    FocusRing();
    ~FocusRing() override;

    // The area the ring goes around, in this component's coordinates; empty when the focused
    // component lies outside the window.
    juce::Rectangle<float> ringArea() const;

    void paint (juce::Graphics&) override;
    void globalFocusChanged (juce::Component* focused) override;
    void parentSizeChanged() override;

    juce::Component::SafePointer<juce::Component> target;

private:
    juce::Rectangle<int> shown;
};
} // namespace pelm
