#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/Processor.h"

#include <array>

// The colour of a gain above 0 dB on the display, and of the attack control that raises it.
inline const juce::Colour kAttackGreen { 0xff7ee081 };

// The transient display: three seconds of input and output peaks, the gain the shaper applied
// per band, the current settings as text and, in band mode, the crossover strip whose two
// handles drag "xlow" and "xhigh". It keeps no copy of anything it shows: every paint and every
// mouse event reads the processor's parameters (through handles taken once) and the feed, the
// processor's own unless another is given.
class TrScreen : public juce::Component, public juce::Timer
{
public:
    explicit TrScreen (TransientProcessor& processor);
    TrScreen (TransientProcessor& processor, const EditorFeed& feed);
    ~TrScreen() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // The crossover handle under p: 0 for "xlow", 1 for "xhigh", -1 for none.
    int handleAt (juce::Point<float> p) const;

    // Geometry shared by painting and the hit test, from the component's width and height.
    static constexpr float kPlotLeft = 26.0f;
    static constexpr float kInnerTop = 18.0f;
    static constexpr float kHeaderHeight = 20.0f;
    static constexpr float kStripGap = 6.0f;
    static constexpr float kStripHeight = 30.0f;
    static constexpr float kStripBelow = 12.0f;
    static constexpr float kHandleReach = 8.0f;
    static constexpr float kStripMargin = 6.0f;

    static float plotWidth (float width);
    static float innerHeight (float height);

    // Frequency to x over 20 Hz ... 20 kHz on a log axis, and back (used while dragging).
    static float xForFreq (float hz, float plotW);
    static float freqForX (float x, float plotW);

    // Texts of the header, strip and handle labels.
    static juce::String amountText (float value); // "+25", "0", "-10"
    static juce::String gainText (float db);      // "+0.0 dB", "-4.5 dB"
    static juce::String freqLabel (float hz);     // "200", "3.0k"

    TransientProcessor& processor;
    const EditorFeed& feed;
    int dragging = -1;

private:
    // Where the parts of the display lie for a size and mode.
    struct Layout
    {
        float pw = 0.0f, y0 = 0.0f;
        int lanes = 1;
        juce::Rectangle<float> header, strip, wave, laneBlock;

        float laneCentre (int band) const;
    };

    // What the band strip shows, to repaint it only when that changes.
    struct StripState
    {
        bool bandMode = false;
        int dragging = -1;
        std::array<float, 9> values {};

        bool operator== (const StripState& o) const
        {
            return bandMode == o.bandMode && dragging == o.dragging && values == o.values;
        }
    };

    // The raw values of the parameters shown.
    struct Values
    {
        const std::atomic<float>*bypass, *attack, *sustain, *bands, *solo;
        std::array<const std::atomic<float>*, 2> crossover;
        std::array<const std::atomic<float>*, TransientProcessor::kNumBands> bandAttack, bandSustain;
    };

    static Layout layoutFor (float width, float height, bool bandMode);
    StripState stripState() const;
    juce::Rectangle<float> stripArea (const Layout&) const;
    StripState shownStrip;
    void paintBackdrop (juce::Graphics&, const Layout&) const;
    void paintSettings (juce::Graphics&, const Layout&) const;
    void paintBandReadouts (juce::Graphics&, const Layout&) const;
    void paintStrip (juce::Graphics&, const Layout&) const;
    void paintHandles (juce::Graphics&, const Layout&, const float* edge) const;
    void paintPeaks (juce::Graphics&, const Layout&, int oldest) const;
    void paintGains (juce::Graphics&, const Layout&, int oldest, bool bandMode) const;
    void paintScale (juce::Graphics&, const Layout&) const;

    bool isBandMode() const;
    static float read (const std::atomic<float>* value) { return value->load(); }
    void endDrag(); // ends the host's change gesture of a drag in progress

    Values values;
    std::array<juce::RangedAudioParameter*, 2> crossoverParams {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrScreen)
};
