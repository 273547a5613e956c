/*
 * Paints the editor's own surface from back to front, with the knob rings added after the
 * children. A custom page replaces the sections, groups and rings, and its painter runs last in
 * paint. Cells, sections and groups hold layout coordinates, to which the painters here add fixed
 * offsets, so an offset changed in one place has to be matched in the others. Painting also
 * reports back: paintHeader stores the latency it showed in lastLatency, which the timer compares
 * to decide whether the header needs another repaint.
 */
#include "pelm/Editor.h"

// Everything of the editor that is not a child component: background, header, section titles,
// group boxes and the output meter.
namespace pelm
{
namespace
{
juce::Font titleFont()
{
    return font (22.0f, juce::Font::bold);
}

// "knob with buttons": a group whose first cell is a knob and all later cells are buttons only
bool isKnobWithButtons (const juce::OwnedArray<Editor::Control>& controls, int first, int last)
{
    // A lone knob is no such group and gets the plain rounded box.
    if (last <= first || controls[first]->knob == nullptr)
        return false;

    for (int i = first + 1; i <= last; ++i)
        if (controls[i]->button == nullptr || controls[i]->knob != nullptr)
            return false;

    return true;
}

// A full-height box around the knob's column joined by two S-curves to a lower strip around the
// buttons on its right.
juce::Path tabOutline (juce::Rectangle<float> box, const Editor::Control& knobCell)
{
    const auto left = box.getX(), top = box.getY(), right = box.getRight(), bottom = box.getBottom();
    // the middle of the knob's row, on a whole pixel
    const int midRow = knobCell.y + 66 + (knobCell.height - 18) / 2;
    const auto mid = (float) midRow;
    const auto y1 = mid - 46.0f, y2 = mid + 26.0f;
    // The knob's part ends at a and the strip begins at b. Both control points of each curve sit
    // at c, halfway, so the curve starts and ends level and meets the straight edges without a
    // kink.
    const auto a = (float) (knobCell.x + 286), b = a + 40.0f, c = (a + b) * 0.5f;

    juce::Path p;
    // Clockwise from just right of the top left corner; the right-hand corners belong to the
    // strip, not to the box.
    p.startNewSubPath (left + 8.0f, top);
    p.lineTo (a, top);
    p.cubicTo (c, top, c, y1, b, y1);
    p.lineTo (right - 8.0f, y1);
    p.quadraticTo (right, y1, right, y1 + 8.0f);
    p.lineTo (right, y2 - 8.0f);
    p.quadraticTo (right, y2, right - 8.0f, y2);
    p.lineTo (b, y2);
    p.cubicTo (c, y2, c, bottom, a, bottom);
    p.lineTo (left + 8.0f, bottom);
    p.quadraticTo (left, bottom, left, bottom - 8.0f);
    p.lineTo (left, top + 8.0f);
    p.quadraticTo (left, top, left + 8.0f, top);
    p.closeSubPath();
    return p;
}
} // namespace

int Editor::textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::roundToInt (juce::GlyphArrangement::getStringWidth (font, text));
#else
    return juce::roundToInt (font.getStringWidthFloat (text));
#endif
}

// Below 10 ms one decimal is kept: at 48000 Hz, 64 samples read "LATENCY 1.3 ms" and 1024 read
// "LATENCY 21 ms".
juce::String Editor::latencyText (int samples, double sampleRate)
{
    if (samples <= 0)
        return "ZERO LATENCY";

    // A sample rate of 0 means it is not known yet; the text then shows 0.0 instead of dividing by
    // zero.
    const auto ms = sampleRate > 0.0 ? samples * 1000.0 / sampleRate : 0.0;
    return "LATENCY " + (ms < 10.0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms))) + " ms";
}

void Editor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);

    if (backdrop != nullptr)
        backdrop (g, getLocalBounds());

    paintHeader (g);

    if (! customPage)
    {
        paintSections (g);
        paintGroups (g);
    }

    if (! outHidden)
        paintOutputMeter (g);

    // Set here as the starting colour and font for paintMeterStrips.
    g.setColour (kCream);
    g.setFont (font (12.0f));
    paintMeterStrips (g);

    if (customPage && pagePainter != nullptr)
        pagePainter (g, contentArea);
}

// Runs after the children have painted themselves; drawn in paint, the rings would lie underneath
// the knobs.
void Editor::paintOverChildren (juce::Graphics& g)
{
    if (! customPage)
        paintKnobRings (g);
}

void Editor::paintHeader (juce::Graphics& g)
{
    const auto width = getWidth(), height = getHeight();
    const auto left = juce::jmin (width, kLogoWidth);

    if (logo.isValid())
    {
        const auto areaW = (float) juce::jmax (0, left - 24), areaH = (float) juce::jmax (0, height - 24);
        const auto imageW = (float) logo.getWidth(), imageH = (float) logo.getHeight();
        // The smaller ratio fits the whole logo without distortion: 332 by 200 in an area of 166
        // by 400 is scaled by 0.5 and centred in the 300 pixels left over vertically.
        const auto s = juce::jmin (areaW / imageW, areaH / imageH);
        const auto x = 12.0f + (areaW - s * imageW) * 0.5f;
        const auto y = 12.0f + (float) logoOffsetY + (areaH - s * imageH) * 0.5f;
        g.drawImageTransformed (logo, juce::AffineTransform::scale (s).translated (x, y));
    }

    g.setColour (kCyan);
    g.setFont (titleFont());
    g.drawText (title, left + 8, 0, juce::jmax (0, width - left - 8), juce::jmin (height, 44),
                juce::Justification::centredLeft, true);

    // Only a paint that covers the whole readout counts as showing it: the repaint of a control
    // nearby runs this too, clipped away from the text, and must not stop the timer's repaints.
    const auto latency = processor.getLatencySamples();
    // Starts 14 pixels behind the title, which is drawn at left + 8, and so has to be measured in
    // the same font.
    const juce::Rectangle<int> readout (left + textWidth (titleFont(), title) + 22, 15, 150, 14);
    // The readout is cut to the editor first, since a part beyond the edge is never inside the
    // clip and would keep the timer repainting a narrow editor.
    if (g.getClipBounds().contains (readout.getIntersection (getLocalBounds())))
        lastLatency = latency;

    g.setColour (kCream.withAlpha ((juce::uint8) 0x73));
    g.setFont (font (10.5f, juce::Font::bold));
    g.drawText (latencyText (latency, processor.getSampleRate()), readout, juce::Justification::centredLeft, true);
}

void Editor::paintSections (juce::Graphics& g)
{
    for (const auto& s : sections)
    {
        // Leaves a 12 pixel gap before the next column; a title that spans several columns gets
        // one continuous rule.
        const auto x = 196 + s.column * kColumnWidth, width = s.span * kColumnWidth - 12;
        g.setColour (kCyan);
        g.setFont (font (15.0f, juce::Font::bold));
        g.drawText (s.title.toUpperCase(), x, s.y + 48, width, 24, juce::Justification::centredLeft, true);
        g.setColour (kCyan.withAlpha ((juce::uint8) 0x59));
        g.fillRect (x, s.y + 71, width, 1);
    }
}

void Editor::paintGroups (juce::Graphics& g)
{
    // first and last are indices into controls. The height comes from the first cell alone, so a
    // group is expected to stay within one row.
    for (const auto& [first, last] : groups)
    {
        const auto& f = *controls[first];
        const auto& l = *controls[last];
        // One cell gives a box 98 wide; cells at x = 0 and x = 100 give one from 193 to 391.
        const juce::Rectangle<float> box ((float) (f.x + 193), (float) (f.y + 47), (float) (l.x - f.x + 98),
                                          (float) (f.height + 10));

        juce::Path shape;
        if (isKnobWithButtons (controls, first, last))
            shape = tabOutline (box, f);
        else
            shape.addRoundedRectangle (box, 8.0f);

        g.setColour (kCyan.withAlpha ((juce::uint8) 0x08));
        g.fillPath (shape);
        g.setColour (kCyan.withAlpha ((juce::uint8) 0x2e));
        g.strokePath (shape, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

// Without an outText callback the value is shown negated, so an outValue of 6 reads "-6.0 dB".
void Editor::paintOutputMeter (juce::Graphics& g)
{
    const auto b = outBounds.toFloat();
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    g.setColour (kPanel);
    g.fillRoundedRectangle (b, 4.0f);

    // With a range the bar runs both ways: 3 of 12 gives 0.25, and -20 of 12 stops at -1. The
    // floor of 1 keeps a zero range from dividing by zero.
    if (outRange != nullptr)
        paintBipolarBar (g, x, y, w, h, juce::jlimit (-1.0f, 1.0f, outValue / juce::jmax (outRange(), 1.0f)));
    else
        paintOutputBar (g);

    // adding 0 turns a negated zero into "0.0" rather than "-0.0"
    const auto [valueText, caption] = outText != nullptr
                                        ? readoutAndCaption (outText(), outCaption)
                                        : std::pair (juce::String (-outValue + 0.0f, 1) + " dB", outCaption);

    g.setColour (kCream);
    g.setFont (font (12.0f));
    // Both texts reach 24 pixels past the bar on each side and 18 above or below. When only the
    // meter needs refreshing, the timer repaints 30 and 22 pixels around it, so text placed
    // further out would go stale.
    g.drawText (caption, juce::Rectangle<float> (x - 24.0f, y + h + 2.0f, juce::jmax (0.0f, w + 48.0f), 16.0f),
                juce::Justification::centred, true);
    g.drawText (valueText, juce::Rectangle<float> (x - 24.0f, y - 18.0f, juce::jmax (0.0f, w + 48.0f), 16.0f),
                juce::Justification::centred, true);
}

void Editor::paintOutputBar (juce::Graphics& g)
{
    const auto b = outBounds.toFloat();
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const auto r = juce::jlimit (0.0f, 1.0f, outValue / outFullScale);

    g.setColour (kCyan);
    // At 6 of 24 on a bar 200 high, 50 pixels are filled, either down from the top or up from y +
    // 150.
    g.fillRoundedRectangle (outFromBottom ? juce::Rectangle<float> (x, y + (1.0f - r) * h, w, r * h)
                                          : juce::Rectangle<float> (x, y, w, r * h),
                            4.0f);

    // Written as a negation so that NaN leaves here too. Without a step, neither ticks nor marker
    // are drawn.
    if (! (outStep > 0.0f))
        return;

    // Maps a proportion of the full scale to a height, in the same direction as the bar fills, so
    // ticks and marker agree with it.
    const auto yOf = [this, y, h] (float q) { return outFromBottom ? y + h - q * h : y + q * h; };
    paintTicks (g, x, w, scaleTicks (0.0f, outFullScale, outStep), yOf);

    if (outMarker != nullptr)
    {
        const auto p = outMarker();
        // Values up to 0.05 count as nothing to mark, so no line rests at the zero end.
        if (p > 0.05f)
        {
            g.setColour (kOrange);
            // Two pixels thick and centred on the value; the limit holds it at the end of the bar
            // when p exceeds the full scale.
            g.fillRect (juce::Rectangle<float> (x - 3.0f, yOf (juce::jlimit (0.0f, 1.0f, p / outFullScale)) - 1.0f,
                                                w + 6.0f, 2.0f));
        }
    }
}
} // namespace pelm
