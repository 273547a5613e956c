#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "pelm/Palette.h"

namespace pelm
{
// Button property keys: their presence (whatever the value) selects the flat background and
// the power-switch text. The editor sets both on its header power toggle only.
inline const juce::Identifier kFlatKey { "pelmFlat" };
inline const juce::Identifier kPowerKey { "pelmPower" };

// Every font the editors draw with, by height and style. One kind of metrics throughout: the
// framework's portable metrics where it has them (text takes the same room on every platform),
// otherwise its only kind.
inline juce::Font font (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// Orange marks alerts, negative values and gain reductions.
inline const juce::Colour kOrange { 0xffff9f43 };

// A bar that grows up (cyan) or down (orange) from the middle of its area by r (-1..1) of half
// its height, with a cream centre line reaching 5 px beyond it on each side.
inline void paintBipolarBar (juce::Graphics& g, float x, float y, float w, float h, float r)
{
    const auto centre = y + h * 0.5f;
    const auto e = std::abs (r) * h * 0.5f;
    g.setColour (r < 0.0f ? kOrange : kCyan);
    g.fillRect (juce::Rectangle<float> (x, r >= 0.0f ? centre - e : centre, w, e));
    g.setColour (kCream);
    g.fillRect (juce::Rectangle<float> (x - 5.0f, centre - 1.0f, w + 10.0f, 2.0f));
}

// The dark look every generic editor installs on itself: lit value arcs on a dark track with a
// shaded knob body, soft gradient buttons (or a flat outlined power switch), flat combo boxes.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();
    ~Look() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // Knob measurements for a drawing area; drawRotarySlider paints from these.
    struct KnobGeometry
    {
        float cx = 0, cy = 0;
        float diameter = 0;    // D: the smaller side of the inset area
        float trackRadius = 0; // value arc and track
        float radius = 0;      // knob body
        float shadowRadius = 0;
        float rim = 0;
        float capRadius = 0;
    };

    static KnobGeometry knobGeometry (int x, int y, int width, int height);
};
} // namespace pelm
