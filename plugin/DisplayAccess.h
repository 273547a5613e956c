#pragma once

#include "pelm/ValueKeys.h"
#include "plugin/TrScreen.h"

#include <array>
#include <memory>

// The display's keyboard and screen-reader side, laid over it by the product's editor: the two
// crossover handles as sliders that take the focus (arrows, Page keys, Home/End, Enter for a
// typed frequency, double-click or Ctrl-click to the default on the display itself), and one
// element that reads the current gains as text. The display keeps its own painting and dragging.
class DisplayAccess : public juce::MouseListener, private juce::Timer
{
public:
    static constexpr double kStep = pelm::ValueKey::kStep; // of the crossover's travel, as a knob steps
    static constexpr float kRatio = 1.5f;                  // the crossovers kept apart, as dragging keeps them

    class Handle : public juce::Component
    {
    public:
        Handle (DisplayAccess& owner, int index);

        juce::RangedAudioParameter& parameter() const;
        float hz() const;
        juce::String valueText() const; // "200 Hz"

        // Sets the crossover as one gesture, within its range and the distance from the other.
        void setHz (float hz);
        void stepBy (double fraction);
        void reset();

        // The typed entry Enter opens; hidden when not typing.
        juce::TextEditor entry;
        void openEntry();

        bool keyPressed (const juce::KeyPress&) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

        DisplayAccess& owner;
        const int index;

    private:
        void closeEntry (bool commit);
    };

    class Readout : public juce::Component
    {
    public:
        explicit Readout (DisplayAccess& owner);
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        DisplayAccess& owner;
    };

    // Adds the handles and the readout to `window`, which holds the screen, the handles at the
    // given places of the Tab order.
    DisplayAccess (TrScreen& screen, juce::Component& window, int firstOrder);
    ~DisplayAccess() override;

    // What the readout says: "Gain Low +1.5 dB, Mid 0.0 dB, High -2.0 dB", or one gain with
    // band mode off.
    juce::String gainsText() const;

    // Puts the handles over the display's handles, shown only in band mode.
    void place();

    TrScreen& screen;
    std::array<std::unique_ptr<Handle>, 2> handles;
    Readout readout;

    // The display's clicks, heard as its mouse listener: a double-click or a Ctrl/Cmd-click on a
    // handle returns that crossover to its default.
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayAccess)
};
