#include "pelm/Editor.h"

#include <cmath>

// The product's own meters: vertical meter strips beside the output meter, and the animated rings
// that threshold, meter and level entries draw around their knobs. Their smoothing runs while
// painting, so the timer repaints the whole editor as long as any of them exist.
namespace pelm
{
namespace
{
// The strip's fill, the share of its scale a value takes, and where a share sits: measured from
// the bottom edge, or from the top for the fill and scale of a strip that fills from the top.
struct StripScale
{
    const Editor::Meter& m;
    float y, h;

    float fraction (float v) const { return juce::jlimit (0.0f, 1.0f, (v - m.lo) / (m.hi - m.lo)); }
    float up (float q) const { return y + h - q * h; }
    float pos (float q) const { return m.fromTop ? y + q * h : up (q); }
};

// The band of a range, always measured from the bottom edge like a dragged value, and its label.
void paintRange (juce::Graphics& g, const Editor::Meter& m, const StripScale& scale, float x, float w)
{
    const auto [a, bHigh] = m.range();
    const auto ya = scale.up (scale.fraction (a)), yb = scale.up (scale.fraction (bHigh));

    if (yb < ya)
    {
        g.setColour (kCream.withAlpha ((juce::uint8) 0x1a));
        g.fillRect (juce::Rectangle<float> (x, yb, w, ya - yb));
        g.setColour (kCream.withAlpha ((juce::uint8) 0x73));
        g.fillRect (juce::Rectangle<float> (x - 4.0f, yb, 3.0f, ya - yb));
        g.fillRect (juce::Rectangle<float> (x + w + 1.0f, yb, 3.0f, ya - yb));
    }

    if (m.rangeLabel.isNotEmpty())
    {
        g.setColour (kCream.withAlpha ((juce::uint8) 0x73));
        g.fillRect (juce::Rectangle<float> (x - 8.0f, ya - 1.0f, w + 16.0f, 2.0f));

        const auto previousFont = g.getCurrentFont();
        g.setColour (kCream.withAlpha ((juce::uint8) 0xcc));
        g.setFont (font (10.5f, juce::Font::bold));
        g.drawText (m.rangeLabel, juce::Rectangle<float> (x - 44.0f, ya - 7.0f, 33.0f, 14.0f),
                    juce::Justification::centredRight, true);
        g.setFont (previousFont);
    }
}

void strokeArc (juce::Graphics& g, const Editor::RingGeometry& r, float radius, float width, const Editor::RingArc& arc)
{
    // a zero-length arc would leave a round dot at the knob's start
    if (! (arc.to > arc.from))
        return;

    const auto span = r.endAngle - r.startAngle;
    juce::Path p;
    p.addCentredArc (r.centre.x, r.centre.y, radius, radius, 0.0f, r.startAngle + arc.from * span,
                     r.startAngle + arc.to * span, true);
    g.setColour (arc.colour);
    g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

std::vector<Editor::Tick> Editor::scaleTicks (float lo, float hi, float step)
{
    std::vector<Tick> ticks;
    if (! (step > 0.0f))
        return ticks;

    const auto span = hi - lo;
    for (int i = 1;; ++i)
    {
        const auto t = (float) i * step;
        if (! (t < span - 0.01f))
            break;
        ticks.push_back ({ juce::jlimit (0.0f, 1.0f, t / span), juce::roundToInt (lo + t) });
    }
    return ticks;
}

void Editor::paintMeterStrips (juce::Graphics& g)
{
    for (const auto& m : meters)
        paintMeterStrip (g, m);
}

void Editor::paintTicks (juce::Graphics& g, float x, float w, const std::vector<Tick>& ticks,
                         const std::function<float (float)>& yOf)
{
    const auto previousFont = g.getCurrentFont();
    g.setFont (font (9.5f));

    for (const auto& tick : ticks)
    {
        const auto yt = yOf (tick.fraction);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x73));
        g.fillRect (juce::Rectangle<float> (x, yt - 0.5f, w, 1.0f));
        g.setColour (kCream.withAlpha ((juce::uint8) 0x8c));
        g.fillRect (juce::Rectangle<float> (x - 4.0f, yt - 0.5f, 3.0f, 1.0f));
        g.drawText (juce::String (tick.label), juce::Rectangle<float> (x - 25.0f, yt - 6.0f, 19.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }

    g.setFont (previousFont);
}

std::pair<juce::String, juce::String> Editor::readoutAndCaption (const juce::String& text, const juce::String& caption)
{
    const auto lineFeed = text.indexOfChar ('\n');
    if (lineFeed < 0)
        return { text, caption };
    return { text.substring (0, lineFeed), text.substring (lineFeed + 1) };
}

void Editor::paintMeterStrip (juce::Graphics& g, const Meter& m)
{
    const auto b = m.bounds.toFloat();
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const StripScale scale { m, y, h };

    g.setColour (kPanel);
    g.fillRoundedRectangle (b, 4.0f);

    if (m.bipolar)
    {
        paintBipolarBar (g, x, y, w, h, juce::jlimit (-1.0f, 1.0f, m.value() / m.hi));
    }
    else
    {
        const auto v = m.value();

        if (m.range != nullptr)
            paintRange (g, m, scale, x, w);

        const auto q = scale.fraction (v);
        g.setColour (m.hot != nullptr && m.hot() ? kOrange : kCyan);
        g.fillRoundedRectangle (m.fromTop ? juce::Rectangle<float> (x, y, w, q * h)
                                          : juce::Rectangle<float> (x, y + (1.0f - q) * h, w, q * h),
                                4.0f);

        if (m.step > 0.0f)
            paintTicks (g, x, w, scaleTicks (m.lo, m.hi, m.step), [&scale] (float f) { return scale.pos (f); });
    }

    // the peak sits where dragging would put the value, measured from the bottom edge
    if (m.peak != nullptr)
    {
        const auto yp = scale.up (scale.fraction (m.peak()));
        const auto draggable = m.onDrag != nullptr;
        const auto d = draggable ? 4.0f : 2.0f, o = draggable ? 9.0f : 5.0f;
        g.setColour (m.step > 0.0f ? kOrange : kCream);
        g.fillRoundedRectangle (juce::Rectangle<float> (x - o, yp - d / 2.0f, w + 2.0f * o, d), 1.5f);
    }

    // adding 0 turns a negative zero into "0.0" rather than "-0.0"
    const auto [upper,
                caption] = readoutAndCaption (m.text != nullptr ? m.text() : juce::String (m.value() + 0.0f, 1) + " dB",
                                              m.caption);
    g.setColour (kCream);
    g.drawText (caption, juce::Rectangle<float> (x - 26.0f, y + h + 2.0f, juce::jmax (0.0f, w + 52.0f), 16.0f),
                juce::Justification::centred, true);
    g.drawText (upper, juce::Rectangle<float> (x - 26.0f, y - 18.0f, juce::jmax (0.0f, w + 52.0f), 16.0f),
                juce::Justification::centred, true);
}

Editor::RingGeometry Editor::ringGeometry (juce::Slider& knob)
{
    // the area the knob's own drawing uses, so the rings line up with its track
    const auto area = knob.getLookAndFeel().getSliderLayout (knob).sliderBounds + knob.getPosition();
    const auto w = (float) juce::jmax (0, area.getWidth() - 12), h = (float) juce::jmax (0, area.getHeight() - 12);
    const auto rotary = knob.getRotaryParameters();

    RingGeometry r;
    r.centre = { (float) area.getX() + 6.0f + w / 2.0f, (float) area.getY() + 6.0f + h / 2.0f };
    r.radius = juce::jmin (w, h) / 2.0f;
    r.startAngle = rotary.startAngleRadians;
    r.endAngle = rotary.endAngleRadians;
    r.position = (float) knob.valueToProportionOfLength (knob.getValue());
    return r;
}

// The level grows backwards from the end of the track; where it reaches into the knob's own
// setting it turns orange.
std::vector<Editor::RingArc> Editor::thresholdArcs (float smoothed, float position)
{
    std::vector<RingArc> arcs;
    if (! (smoothed > 0.004f))
        return arcs;

    const auto start = 1.0f - smoothed;
    const auto c = juce::jmax (position, start);
    if (c < 0.999f)
        arcs.push_back ({ c, 1.0f, kCream.withAlpha ((juce::uint8) 0x8c) });
    if (position > start + 0.004f)
        arcs.push_back ({ start, position, kOrange });
    return arcs;
}

// The value from the start of the track, and an orange tail down from the held peak.
std::vector<Editor::RingArc> Editor::meterArcs (float value, float held)
{
    std::vector<RingArc> arcs;
    if (! (held >= 0.004f))
        return arcs;

    arcs.push_back ({ 0.0f, value, kCream.withAlpha ((juce::uint8) 0x99) });
    if (held > value + 0.004f)
        arcs.push_back ({ value, held, kOrange });
    return arcs;
}

// A faint full track with the level growing backwards from its end.
std::vector<Editor::RingArc> Editor::levelArcs (float smoothed)
{
    std::vector<RingArc> arcs { { 0.0f, 1.0f, kPanel.brighter (0.12f) } };
    if (smoothed > 0.004f)
        arcs.push_back ({ 1.0f - smoothed, 1.0f, kOrange });
    return arcs;
}

void Editor::paintKnobRings (juce::Graphics& g)
{
    // an entry serves every visible knob of its parameter, and advances once for each
    const auto forKnobs = [this] (const juce::String& paramId, auto&& draw) {
        for (auto* c : controls)
            if (c->paramId == paramId && c->knob != nullptr && c->knob->isVisible())
                draw (*c->knob);
    };

    for (auto& t : knobThresholds)
        forKnobs (t.paramId, [&] (juce::Slider& knob) {
            const auto level = juce::jlimit (0.0f, 1.0f, t.value());
            t.smoothed = level > t.smoothed ? level : 0.85f * t.smoothed + 0.15f * level;

            const auto r = ringGeometry (knob);
            for (const auto& arc : thresholdArcs (t.smoothed, r.position))
                strokeArc (g, r, r.radius - 3.0f, 5.0f, arc);
        });

    for (auto& m : knobMeters)
        forKnobs (m.paramId, [&] (juce::Slider& knob) {
            const auto v = juce::jlimit ((float) knob.getMinimum(), (float) knob.getMaximum(), m.value());
            const auto q = (float) knob.valueToProportionOfLength (v);
            m.held = q > m.held ? q : juce::jmax (m.held - 0.02f, q); // the hold falls 0.02 per paint

            const auto r = ringGeometry (knob);
            for (const auto& arc : meterArcs (q, m.held))
                strokeArc (g, r, r.radius + 3.5f, 3.0f, arc);
        });

    for (auto& l : knobLevels)
        forKnobs (l.paramId, [&] (juce::Slider& knob) {
            const auto q = juce::jlimit (0.0f, 1.0f, l.value() / l.fullScale);
            l.smoothed = q > l.smoothed ? q : 0.8f * l.smoothed + 0.2f * q;

            const auto r = ringGeometry (knob);
            for (const auto& arc : levelArcs (l.smoothed))
                strokeArc (g, r, r.radius + 3.5f, 2.5f, arc);
        });
}
} // namespace pelm
