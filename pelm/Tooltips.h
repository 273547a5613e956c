#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelm
{
// A tooltip window that lays its tips out at a scale: a window drawn at 200 % shows its tooltips
// at 200 % too, rather than in the framework's 13-pixel text beside twice as large controls. It
// lives inside the window, on top of its children, as the framework's does, and places its tips
// in the window's own pixels.
class ScaledTooltipWindow : public juce::TooltipWindow
{
public:
    static constexpr float kFontHeight = 13.0f;
    static constexpr float kMaxWidth = 400.0f;

    ScaledTooltipWindow (juce::Component* parent, int delayMs);
    ~ScaledTooltipWindow() override;

    void setScale (float newScale);
    float getScale() const noexcept { return look.scale; }

private:
    struct Look : public juce::LookAndFeel_V4
    {
        float scale = 1.0f;

        juce::TextLayout layout (const juce::String& text, juce::Colour colour) const;
        juce::Rectangle<int> getTooltipBounds (const juce::String& text, juce::Point<int> position,
                                               juce::Rectangle<int> parentArea) override;
        void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    };

    Look look;
};
} // namespace pelm
