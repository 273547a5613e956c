/*
 * Lays out, places and paints tooltips at a scale, so that text, padding, gaps and corners grow
 * together. The framework asks Look for a tip's bounds and later has it painted; both go through
 * layout(), so the measured and the drawn text wrap alike. setScale changes the one scale they
 * share, and the bounds are kept inside the parent's area.
 */
#include "pelm/Tooltips.h"

#include "pelm/Look.h"

namespace pelm
{
ScaledTooltipWindow::ScaledTooltipWindow (juce::Component* parent, int delayMs) : juce::TooltipWindow (parent, delayMs)
{
    setLookAndFeel (&look);
}

ScaledTooltipWindow::~ScaledTooltipWindow()
{
    // The look is a member and is destroyed before the base class, which must not be left pointing
    // at it.
    setLookAndFeel (nullptr);
}

void ScaledTooltipWindow::setScale (float newScale)
{
    // Anything below 0.25, zero and negatives included, becomes 0.25, so the font height stays
    // above zero.
    look.scale = juce::jmax (0.25f, newScale);
    hideTip(); // a tip shown now was laid out at the old scale
}

juce::TextLayout ScaledTooltipWindow::Look::layout (const juce::String& text, juce::Colour colour) const
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, font (kFontHeight * scale, juce::Font::bold), colour);

    juce::TextLayout tl;
    tl.createLayoutWithBalancedLineLengths (s, kMaxWidth * scale);
    return tl;
}

juce::Rectangle<int> ScaledTooltipWindow::Look::getTooltipBounds (const juce::String& text, juce::Point<int> position,
                                                                  juce::Rectangle<int> parentArea)
{
    // the framework's placement (beside the pointer, towards the middle of the window) at scale
    const auto tl = layout (text, juce::Colours::black);
    const auto w = (int) (tl.getWidth() + 14.0f * scale);
    const auto h = (int) (tl.getHeight() + 6.0f * scale);
    // At scale 2 a text 100 pixels wide gives w = 128: right of the centre the tip starts 152
    // pixels left of the pointer, otherwise 48 to its right.
    const auto gapX = juce::roundToInt (position.x > parentArea.getCentreX() ? -(float) w - 12.0f * scale
                                                                             : 24.0f * scale);
    const auto gapY = juce::roundToInt (position.y > parentArea.getCentreY() ? -(float) h - 6.0f * scale : 6.0f * scale);

    return juce::Rectangle<int> (position.x + gapX, position.y + gapY, w, h).constrainedWithin (parentArea);
}

void ScaledTooltipWindow::Look::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    const auto corner = 5.0f * scale;

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds, corner);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (bounds.reduced (0.5f * scale), corner, scale);

    layout (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}
} // namespace pelm
