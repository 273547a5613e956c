/*
 * Paints the dark theme: the constructor fills the look's colour table, and the framework then
 * calls the draw methods whenever a control repaints. Those methods keep no state between calls;
 * they work from the size, angles and flags passed in, from colours looked up through the control,
 * and from two button properties whose presence selects another drawing style. Knob painting takes
 * its radii from one static geometry function, so measurements can be had without painting. Within
 * each method later shapes cover earlier ones, so the order of the drawing calls is part of the
 * result.
 */
#include "pelm/Look.h"

namespace pelm
{
namespace
{
constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
constexpr float kPi = juce::MathConstants<float>::pi;

// Angles are in radians, clockwise from twelve o'clock, so 0 is the top and kPi the bottom.
juce::Path arc (float cx, float cy, float radius, float from, float to)
{
    juce::Path p;
    p.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    return p;
}

// Reaches 2.5 px to either side of the path, and the rounded ends run as far past the end angles;
// the 3 px taken off in knobGeometry keeps that inside the diameter.
const juce::PathStrokeType kRoundStroke (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
} // namespace

// These are defaults: a colour set on a control itself still wins when it is looked up.
Look::Look()
{
    setColour (juce::Slider::textBoxTextColourId, kCream);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, kCream);
    setColour (juce::ComboBox::backgroundColourId, kPanel);
    setColour (juce::ComboBox::textColourId, kCream);
    // Plain buttons take their outline from this id too, so changing it alters more than combo
    // boxes. The cast selects the byte overload of withAlpha, where 0x80 is 128 of 255.
    setColour (juce::ComboBox::outlineColourId, kCyan.withAlpha ((juce::uint8) 0x80));
    setColour (juce::ComboBox::arrowColourId, kCyan);
    setColour (juce::PopupMenu::backgroundColourId, kPanel);
    setColour (juce::PopupMenu::textColourId, kCream);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, kCyan.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::TextButton::buttonColourId, kPanel);
    setColour (juce::TextButton::buttonOnColourId, kCyan);
    setColour (juce::TextButton::textColourOffId, kCream);
    setColour (juce::TextButton::textColourOnId, kBg);
    setColour (juce::ComboBox::buttonColourId, kPanel);
}

Look::~Look() = default;

// Insets the area by 6 px a side and centres the knob in what remains. An area of 100 by 100 gives
// centre 50, diameter 88, body radius 33, track and shadow radius 41, rim 3.63 and cap radius
// 29.37. The body radius goes negative once the diameter is below 22.
Look::KnobGeometry Look::knobGeometry (int x, int y, int width, int height)
{
    const auto w = (float) juce::jmax (0, width - 12);
    const auto h = (float) juce::jmax (0, height - 12);

    KnobGeometry k;
    k.cx = (float) (x + 6) + w * 0.5f;
    k.cy = (float) (y + 6) + h * 0.5f;
    k.diameter = juce::jmin (w, h);
    k.radius = (k.diameter - 22.0f) * 0.5f;
    k.shadowRadius = k.radius + 8.0f;
    k.trackRadius = k.diameter * 0.5f - 3.0f;
    // The rim scales with the body but stays at least 2 px, which applies up to a radius of about
    // 18.
    k.rim = juce::jmax (2.0f, 0.11f * k.radius);
    k.capRadius = juce::jmax (0.0f, 2.0f * k.radius - 2.0f * k.rim) * 0.5f;
    return k;
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto k = knobGeometry (x, y, width, height);
    const auto cx = k.cx, cy = k.cy, r = k.radius, s = k.shadowRadius;

    // drop shadow, a little below the knob so it seems to stand on the panel
    {
        juce::ColourGradient shadow (juce::Colours::black.withAlpha ((juce::uint8) 0x99), cx, cy + 3.5f,
                                     juce::Colours::transparentBlack, cx, cy + 3.5f + s, true);
        // The extra stop lies just inside the body's edge, keeping the shadow dark until it
        // emerges: radius 33 gives 0.92 * 33 / 41, about 0.74. With a positive r the position
        // stays below 0.92, within the 0 to 1 a gradient accepts.
        if (r > 0.0f)
            shadow.addColour (0.92 * r / s, juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        g.setGradientFill (shadow);
        g.fillEllipse (cx - s, cy + 3.5f - s, 2.0f * s, 2.0f * s);
    }

    g.setColour (kPanel.brighter (0.25f));
    g.strokePath (arc (cx, cy, k.trackRadius, rotaryStartAngle, rotaryEndAngle), kRoundStroke);

    // products colour single knobs through the slider's own fill colour; the look-and-feel
    // default for that id is deliberately ignored
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    g.setColour (slider.isColourSpecified (juce::Slider::rotarySliderFillColourId)
                     ? slider.findColour (juce::Slider::rotarySliderFillColourId)
                     : kCyan);
    // Same radius and stroke as the track, so the lit part covers it exactly. With angles from 1.2
    // pi to 2.8 pi, position 0.5 ends the arc at 2 pi, straight up.
    g.strokePath (arc (cx, cy, k.trackRadius, rotaryStartAngle, angle), kRoundStroke);

    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff4a546c), cx, cy - r, juce::Colour (0xff07090d), cx, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    const auto capR = k.capRadius;
    {
        juce::ColourGradient cap (juce::Colour (0xff353d52), cx - 0.4f * capR, cy - 0.55f * capR,
                                  juce::Colour (0xff10131c), cx + 0.5f * capR, cy + 1.05f * capR, true);
        cap.addColour (0.55, juce::Colour (0xff1c2130));
        g.setGradientFill (cap);
        g.fillEllipse (cx - r + k.rim, cy - r + k.rim, 2.0f * capR, 2.0f * capR);
    }

    const juce::PathStrokeType edge (1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x29));
    // A light edge centred on the top and a dark one centred on the bottom make the cap look lit
    // from above.
    g.strokePath (arc (cx, cy, capR - 0.8f, -1.25f, 1.25f), edge);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.strokePath (arc (cx, cy, capR - 0.8f, kPi - 1.1f, kPi + 1.1f), edge);

    // Both shapes are built around the origin pointing up, so the rotation must come before the
    // move to the centre. The shade extends about 1 px beyond the pointer on every side and is
    // filled first, leaving a dark border.
    const auto toKnob = juce::AffineTransform::rotation (angle).translated (cx, cy);
    juce::Path shade, pointer;
    shade.addRoundedRectangle (-2.6f, 2.0f - capR, 5.2f, capR * 0.5f + 2.0f, 2.6f);
    pointer.addRoundedRectangle (-1.5f, 3.0f - capR, 3.0f, capR * 0.5f, 1.5f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
    g.fillPath (shade, toKnob);
    g.setColour (kCream);
    g.fillPath (pointer, toKnob);
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                 bool highlighted, bool down)
{
    const auto c = backgroundColour.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    const auto on = button.getToggleState();

    // The flat style returns early and uses its own outline colours, not the outline id read
    // further down.
    if (button.getProperties().contains (kFlatKey))
    {
        const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax (0.0f, w - 1.5f), juce::jmax (0.0f, h - 1.5f));
        g.setColour (down ? c.brighter (0.12f) : highlighted ? c.brighter (0.06f) : c);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (on ? juce::Colours::white.withAlpha ((juce::uint8) 0x59) : kCream.withAlpha ((juce::uint8) 0x52));
        g.drawRoundedRectangle (r, 6.0f, 0.7f);
        return;
    }

    const auto bw = juce::jmax (0.0f, w - 1.0f);
    // Two pixels less than the height leave room for the shadow and the pressed shift. At height
    // 24 the body covers 0.5 to 22.5, or 1 to 23 when pressed, and the shadow 1.5 to 23.5.
    const auto bh = juce::jmax (0.0f, juce::jmax (0.0f, h - 1.0f) - 1.0f);
    const auto corner = juce::jmin (6.0f, bh * 0.5f);
    const auto top = down ? 1.0f : 0.5f; // a pressed button sinks by half a pixel
    const juce::Rectangle<float> body (0.5f, top, bw, bh);

    if (! down)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x61));
        g.fillRoundedRectangle ({ 0.5f, 1.5f, bw, bh }, corner);
    }

    const auto base = highlighted && ! down ? c.brighter (0.08f) : c;
    auto upper = on ? base.brighter (0.14f) : base.brighter (0.13f);
    auto lower = on ? base.darker (0.14f) : base.darker (0.2f);
    // Swapping the gradient puts the darker end on top, so the button looks pushed in.
    if (down)
        std::swap (upper, lower);

    g.setGradientFill (juce::ColourGradient::vertical (upper, top, lower, top + bh));
    g.fillRoundedRectangle (body, corner);

    if (! down)
    {
        // The clip leaves only the top strip of the inner outline visible, as a highlight. The
        // saved state must end with this block, or the full outline below would be clipped too.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (0, 0, juce::roundToInt (bw), juce::roundToInt (juce::jmax (corner, 2.0f)));
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (on ? 0x38 : 0x12)));
        g.drawRoundedRectangle ({ 1.1f, top + 0.6f, juce::jmax (0.0f, bw - 1.2f), juce::jmax (0.0f, bh - 1.2f) },
                                corner, 1.0f);
    }

    // a lit button needs no outline: its fill already stands out
    const auto outline = button.findColour (juce::ComboBox::outlineColourId);
    g.setColour (on ? outline.withAlpha ((juce::uint8) 0) : outline);
    g.drawRoundedRectangle (body, corner, 1.0f);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    if (! button.getProperties().contains (kPowerKey))
    {
        juce::LookAndFeel_V2::drawButtonText (g, button, highlighted, down);
        return;
    }

    const auto h = (float) button.getHeight(), w = (float) button.getWidth();
    const auto on = button.getToggleState();
    // The icon shrinks with low buttons: height 20 gives 10 px, and from 23 up it stays at 13.
    const auto d = juce::jmin (h - 10.0f, 13.0f);
    const auto r = d * 0.5f;
    const auto iconX = r + 9.0f, iconY = h * 0.5f + 0.5f;

    g.setColour (on ? juce::Colours::white : kCyan);
    // Leaves a gap of 1.24 radians, about 71 degrees, at the top for the upright line of the power
    // symbol.
    g.strokePath (arc (iconX, iconY, r, 0.62f, kTwoPi - 0.62f),
                  juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.drawLine (iconX, iconY - r - 1.5f, iconX, h * 0.5f, 1.6f);

    g.setColour (button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    // The icon's circle spans 9 to d + 9, so the text area starts 3 px after it; the label is
    // centred in the remaining width, not in the whole button.
    const auto left = d + 12.0f;
    g.drawText (button.getButtonText(),
                juce::Rectangle<float> (left, 0.0f, juce::jmax (0.0f, juce::jmax (0.0f, w - left) - 5.0f), h),
                juce::Justification::centred, true);
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const juce::Rectangle<float> r (0.75f, 0.75f, juce::jmax (0.0f, (float) width - 1.5f),
                                    juce::jmax (0.0f, (float) height - 1.5f));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (r, 5.0f, 0.7f);

    const auto w = (float) width, mid = (float) height * 0.5f;
    juce::Path chevron;
    // The arrow sits at a fixed distance from the right edge, whatever button area the framework
    // passes: a width of 100 puts its points at 81, 85 and 89.
    chevron.startNewSubPath (w - 19.0f, mid - 2.0f);
    chevron.lineTo (w - 15.0f, mid + 2.0f);
    chevron.lineTo (w - 11.0f, mid - 2.0f);
    // This replaces the alpha of the arrow colour, so only its hue and brightness can be
    // customised. Disabling the box dims the arrow from 90 % to 20 % and changes nothing else
    // here.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha ((juce::uint8) (box.isEnabled() ? 0xe6 : 0x33)));
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace pelm
