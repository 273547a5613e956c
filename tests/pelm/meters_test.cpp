#include "EditorFixture.h"

#include <cmath>

// Meter strips beside the output meter and the rings around knobs, on a small editor of the
// tests' own: the transient product uses neither.
namespace
{
using namespace pelmtest;
using Editor = pelm::Editor;
using R = juce::Rectangle<int>;

const juce::Colour kOrange { 0xffff9f43 };

// An editor with room for `strips` meter strips right of its grid, tall enough for strips of
// 308 pixels.
std::unique_ptr<Editor> makeMeterEditor (TestProcessor& p, juce::StringArray layout, int strips)
{
    auto e = makeEditor (p, p.apvts, std::move (layout));
    e->meters.resize ((size_t) strips);
    e->setSize (e->getWidth() + 76 * strips, 400);
    return e;
}

// Runs paintOverChildren alone: one step of every ring's smoothing.
juce::Image paintRings (Editor& e)
{
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    juce::Graphics g (image);
    e.paintOverChildren (g);
    return image;
}

juce::Point<int> onRing (const Editor::RingGeometry& r, float radius, float fraction)
{
    const auto a = r.startAngle + fraction * (r.endAngle - r.startAngle);
    // the pixel that contains the point
    return { (int) std::floor (r.centre.x + radius * std::sin (a)),
             (int) std::floor (r.centre.y - radius * std::cos (a)) };
}

juce::Colour pixel (const juce::Image& image, juce::Point<int> p)
{
    return image.getPixelAt (p.x, p.y);
}

// A mostly covered pixel of a thin ring drawn on a transparent image: its colour, whatever the
// edge of the stroke left of its alpha.
bool looksLike (juce::Colour c, juce::Colour expected)
{
    return c.getAlpha() > 0x80 && near (c.withAlpha ((juce::uint8) 255), expected, 3);
}

// x and y of a strip as painting sees them, and the row at a fraction of its height from the top
struct Strip
{
    juce::Rectangle<int> b;
    int row (float fromTop) const { return b.getY() + juce::roundToInt (fromTop * (float) b.getHeight()); }
    int mid() const { return b.getCentreX(); }
};

TEST (PelmMeters, ScaleTicks)
{
    struct Case
    {
        float lo, hi, step;
        std::vector<int> labels;
    };
    const Case cases[] {
        { -60.0f, 0.0f, 6.0f, { -54, -48, -42, -36, -30, -24, -18, -12, -6 } },
        { 0.0f, 60.0f, 25.0f, { 25, 50 } },
        { 0.0f, 10.0f, 3.3f, { 3, 7, 10 } },
        { -60.0f, 0.0f, 0.0f, {} },
        { 0.0f, 0.0f, 1.0f, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.lo) + " " + juce::String (c.hi) + " " + juce::String (c.step));
        std::vector<int> labels;
        for (const auto& t : Editor::scaleTicks (c.lo, c.hi, c.step))
        {
            labels.push_back (t.label);
            EXPECT_NEAR (t.fraction, (float) labels.size() * c.step / (c.hi - c.lo), 1e-5);
        }
        EXPECT_EQ (labels, c.labels);
    }
}

// fromTop turns the fill and the scale upside down; band, peak and dragging stay measured
// from the bottom edge.
TEST (PelmMeters, FromTopMovesFillAndScaleOnly)
{
    for (const auto fromTop : { false, true })
    {
        SCOPED_TRACE (fromTop);
        TestProcessor p;
        auto e = makeMeterEditor (p, { "gain" }, 1);
        auto& m = e->meters[0];
        m.lo = 0.0f;
        m.hi = 60.0f;
        m.step = 25.0f; // ticks at 25/60 and 50/60 of the scale
        m.fromTop = fromTop;
        m.value = [] { return 15.0f; }; // a quarter
        m.peak = [] { return 45.0f; };
        m.range = [] { return std::pair<float, float> (12.0f, 24.0f); }; // 0.6 to 0.8 of the height from the top
        e->resized();
        const Strip s { m.bounds };
        const auto image = renderOwn (*e);

        // fill: the quarter at the bottom, or at the top
        EXPECT_EQ (image.getPixelAt (s.mid(), s.row (fromTop ? 0.1f : 0.9f)), pelm::kCyan);
        EXPECT_NE (image.getPixelAt (s.mid(), s.row (fromTop ? 0.9f : 0.1f)), pelm::kCyan);

        // the cream tick left of the strip
        const auto tickAt = [&] (float q) {
            return countNear (image, R (s.b.getX() - 4, s.row (q) - 1, 3, 3), pelm::kBg, 8) < 9;
        };
        const auto q25 = 25.0f / 60.0f;
        EXPECT_EQ (tickAt (fromTop ? q25 : 1.0f - q25), true);
        EXPECT_EQ (tickAt (fromTop ? 1.0f - q25 : q25), false);
        EXPECT_EQ (tickAt (0.5f), false);

        // the band's side bar from 12 to 24 and the orange peak at 45, both from the bottom
        const auto sideBar = [&] (float q) { return image.getPixelAt (s.b.getRight() + 2, s.row (q)); };
        EXPECT_NE (sideBar (0.7f), pelm::kBg);
        EXPECT_EQ (sideBar (0.3f), pelm::kBg);
        EXPECT_EQ (image.getPixelAt (s.b.getX() - 3, s.row (0.25f)), kOrange);

        // dragging to a quarter below the top sets three quarters of the scale, and the fill
        // follows on the next paint
        float dragged = -1.0f;
        m.onDrag = [&dragged] (float v) { dragged = v; };
        m.value = [&dragged] { return dragged; };
        e->mouseDown (mouseAt (*e, { s.mid(), s.row (0.25f) }));
        e->mouseUp (mouseAt (*e, { s.mid(), s.row (0.25f) }));
        EXPECT_NEAR (dragged, 45.0f, 0.2f);
        const auto after = renderOwn (*e);
        EXPECT_EQ (after.getPixelAt (s.mid(), s.row (fromTop ? 0.7f : 0.3f)), pelm::kCyan);
        EXPECT_NE (after.getPixelAt (s.mid(), s.row (fromTop ? 0.8f : 0.2f)), pelm::kCyan);
    }
}

TEST (PelmMeters, BipolarStripsGrowFromTheCentre)
{
    struct Case
    {
        float value;
        juce::Colour upper, lower;
    };
    const Case cases[] {
        { -12.0f, pelm::kPanel, kOrange },    // -hi: the lower half, orange
        { 0.0f, pelm::kPanel, pelm::kPanel }, // only the centre line
        { 30.0f, pelm::kCyan, pelm::kPanel }, // beyond hi: the upper half
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        TestProcessor p;
        auto e = makeMeterEditor (p, { "gain" }, 1);
        auto& m = e->meters[0];
        m.bipolar = true;
        m.lo = -12.0f;
        m.hi = 12.0f;
        m.step = 6.0f; // bipolar strips have no scale
        int calls = 0;
        m.value = [&calls, v = c.value] {
            ++calls;
            return v;
        };
        e->resized();
        const Strip s { m.bounds };
        const auto image = renderOwn (*e);

        EXPECT_EQ (image.getPixelAt (s.mid(), s.row (0.25f)), c.upper);
        EXPECT_EQ (image.getPixelAt (s.mid(), s.row (0.75f)), c.lower);
        EXPECT_EQ (image.getPixelAt (s.b.getX() - 4, s.b.getCentreY()), pelm::kCream); // centre line
        EXPECT_EQ (image.getPixelAt (s.b.getX() - 3, s.row (0.25f)), pelm::kBg);       // no tick
        EXPECT_EQ (calls, 2); // once for the bar, once for the readout
    }
}

TEST (PelmMeters, BandAndItsLabel)
{
    struct Case
    {
        float a, b;
        const char* label;
        bool band, edgeLine;
    };
    const Case cases[] {
        { -45.0f, -15.0f, "THR", true, true },
        { -15.0f, -45.0f, "THR", false, true }, // first above second: no band, label and line still at the first
        { -45.0f, -15.0f, "", true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.a) + " " + c.label);
        TestProcessor p;
        auto e = makeMeterEditor (p, { "gain" }, 1);
        auto& m = e->meters[0];
        m.lo = -60.0f;
        m.hi = 0.0f;
        m.value = [] { return -60.0f; };
        m.range = [c] { return std::pair<float, float> (c.a, c.b); };
        m.rangeLabel = c.label;
        e->resized();
        const Strip s { m.bounds };
        const auto image = renderOwn (*e);

        // between -45 and -15, i.e. from 0.25 to 0.75 of the height
        EXPECT_EQ (image.getPixelAt (s.mid(), s.row (0.5f)) != pelm::kPanel, c.band);
        EXPECT_EQ (image.getPixelAt (s.b.getX() - 3, s.row (0.5f)) != pelm::kBg, c.band);

        // edge line across the strip's sides and the label left of it, at the first value
        const auto edgeRow = s.row (1.0f - (c.a + 60.0f) / 60.0f);
        EXPECT_EQ (image.getPixelAt (s.b.getX() - 7, edgeRow) != pelm::kBg, c.edgeLine);
        EXPECT_EQ (countNear (image, R (s.b.getX() - 44, edgeRow - 7, 33, 14), pelm::kBg, 0) < 33 * 14, c.edgeLine);
    }
}

TEST (PelmMeters, PeakMarkerIsLargerOnDraggableStrips)
{
    for (const auto draggable : { false, true })
    {
        SCOPED_TRACE (draggable);
        TestProcessor p;
        auto e = makeMeterEditor (p, { "gain" }, 1);
        auto& m = e->meters[0];
        m.lo = -60.0f;
        m.hi = 0.0f;
        m.value = [] { return -60.0f; };
        m.peak = [] { return -30.0f; }; // halfway, on a whole pixel row
        if (draggable)
            m.onDrag = [] (float) {};
        e->resized();
        const auto b = m.bounds;
        ASSERT_EQ (b.getHeight() % 2, 0);
        const auto yp = b.getCentreY();
        const auto image = renderOwn (*e);

        const int d = draggable ? 4 : 2, o = draggable ? 9 : 5;
        const auto column = b.getX() - o + 2;                            // clear of the rounded corners
        EXPECT_EQ (image.getPixelAt (column, yp - d / 2), pelm::kCream); // no scale: cream
        EXPECT_EQ (image.getPixelAt (column, yp + d / 2 - 1), pelm::kCream);
        EXPECT_EQ (image.getPixelAt (column, yp + d / 2), pelm::kBg);
        EXPECT_EQ (image.getPixelAt (column, yp - d / 2 - 1), pelm::kBg);
        EXPECT_EQ (image.getPixelAt (b.getX() - o - 1, yp), pelm::kBg);
        EXPECT_NE (image.getPixelAt (b.getX() - o, yp), pelm::kBg);
    }
}

TEST (PelmMeters, RingArcs)
{
    using Arcs = std::vector<Editor::RingArc>;
    const auto cream = [] (int alpha) { return pelm::kCream.withAlpha ((juce::uint8) alpha); };
    const auto track = juce::Colour (0xff303540);

    struct Case
    {
        const char* name;
        Arcs arcs, expected;
    };
    const Case cases[] {
        // threshold level grown back from the end, orange where it reaches past the knob
        { "threshold 0.5, knob 0.7",
          Editor::thresholdArcs (0.5f, 0.7f),
          { { 0.7f, 1.0f, cream (0x8c) }, { 0.5f, 0.7f, kOrange } } },
        { "threshold 0.5, knob 0.3", Editor::thresholdArcs (0.5f, 0.3f), { { 0.5f, 1.0f, cream (0x8c) } } },
        { "threshold 1, knob at the end", Editor::thresholdArcs (1.0f, 1.0f), { { 0.0f, 1.0f, kOrange } } },
        { "threshold too small", Editor::thresholdArcs (0.004f, 0.7f), {} },
        // meter value from the start, orange tail down from the hold
        { "meter 0.3 held 0.3", Editor::meterArcs (0.3f, 0.3f), { { 0.0f, 0.3f, cream (0x99) } } },
        { "meter 0 held 0.5", Editor::meterArcs (0.0f, 0.5f), { { 0.0f, 0.0f, cream (0x99) }, { 0.0f, 0.5f, kOrange } } },
        { "meter held too small", Editor::meterArcs (0.0f, 0.003f), {} },
        // level: the faint track, and the level from the end
        { "level 0", Editor::levelArcs (0.0f), { { 0.0f, 1.0f, track } } },
        { "level 0.25", Editor::levelArcs (0.25f), { { 0.0f, 1.0f, track }, { 0.75f, 1.0f, kOrange } } },
    };

    EXPECT_EQ (pelm::kPanel.brighter (0.12f), track);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (c.arcs.size(), c.expected.size());
        for (size_t i = 0; i < c.arcs.size(); ++i)
        {
            EXPECT_NEAR (c.arcs[i].from, c.expected[i].from, 1e-6);
            EXPECT_NEAR (c.arcs[i].to, c.expected[i].to, 1e-6);
            EXPECT_EQ (c.arcs[i].colour, c.expected[i].colour);
        }
    }
}

TEST (PelmMeters, ThresholdRingOverTheKnobTrack)
{
    TestProcessor p;
    p.set ("amount", 70.0f);
    auto e = makeEditor (p, p.apvts, { "amount" });
    float level = 0.5f;
    e->knobThresholds.push_back ({ "amount", [&level] { return level; } });

    const auto image = render (*e);
    EXPECT_FLOAT_EQ (e->knobThresholds[0].smoothed, 0.5f);

    const auto r = Editor::ringGeometry (*findControl (*e, "amount")->knob);
    EXPECT_NEAR (r.position, 0.7f, 1e-6);
    const auto ring = r.radius - 3.0f;
    EXPECT_EQ (pixel (image, onRing (r, ring, 0.6f)), kOrange);
    EXPECT_TRUE (near (pixel (image, onRing (r, ring, 0.85f)),
                       over (pelm::kPanel.brighter (0.25f), pelm::kCream.withAlpha ((juce::uint8) 0x8c)), 8));
    EXPECT_EQ (pixel (image, onRing (r, ring, 0.3f)), pelm::kCyan); // the knob's own value arc

    // falling smoothly
    level = 0.0f;
    paintRings (*e);
    EXPECT_FLOAT_EQ (e->knobThresholds[0].smoothed, 0.425f);
}

TEST (PelmMeters, MeterRingHoldFallsByAFiftiethPerPaint)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount" });
    float value = 150.0f; // beyond the knob's maximum of 100
    e->knobMeters.push_back ({ "amount", [&value] { return value; } });
    const auto r = Editor::ringGeometry (*findControl (*e, "amount")->knob);
    const auto ring = r.radius + 3.5f;

    auto image = render (*e);
    EXPECT_FLOAT_EQ (e->knobMeters[0].held, 1.0f);
    EXPECT_TRUE (
        near (pixel (image, onRing (r, ring, 0.9f)), over (pelm::kBg, pelm::kCream.withAlpha ((juce::uint8) 0x99)), 4));

    value = 0.0f;
    for (int i = 0; i < 10; ++i)
        image = paintRings (*e);
    EXPECT_NEAR (e->knobMeters[0].held, 0.8f, 1e-5);
    EXPECT_EQ (pixel (image, onRing (r, ring, 0.5f)), kOrange);
    EXPECT_TRUE (pixel (image, onRing (r, ring, 0.9f)).isTransparent());

    for (int i = 0; i < 40; ++i)
        image = paintRings (*e);
    EXPECT_LT (e->knobMeters[0].held, 0.004f);
    EXPECT_EQ (countNear (image, image.getBounds(), kOrange, 40), 0);
}

TEST (PelmMeters, LevelRingSmoothingPerMatchingKnob)
{
    struct Case
    {
        const char* name;
        juce::StringArray layout;
        juce::String id;
        int hidden;
        float after;
        int calls;
    };
    const Case cases[] {
        { "one knob", { "amount" }, "amount", -1, 0.4f, 1 },
        { "two knobs, one identifier", { "amount", "amount" }, "amount", -1, 0.32f, 2 },
        { "two knobs, one hidden", { "amount", "amount" }, "amount", 1, 0.4f, 1 },
        { "no matching knob", { "amount", "clip" }, "clip", -1, 0.5f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestProcessor p;
        auto e = makeEditor (p, p.apvts, c.layout);
        if (c.hidden >= 0)
            e->controls[c.hidden]->knob->setVisible (false);

        float value = 5.0f;
        int calls = 0;
        e->knobLevels.push_back ({ c.id,
                                   [&] {
                                       ++calls;
                                       return value;
                                   },
                                   10.0f, 0.5f });
        paintRings (*e);
        EXPECT_EQ (calls, c.calls);

        value = 0.0f;
        const auto image = paintRings (*e);
        EXPECT_NEAR (e->knobLevels[0].smoothed, c.after, 1e-6);

        if (c.calls > 0)
        {
            const auto r = Editor::ringGeometry (*e->controls[0]->knob);
            EXPECT_TRUE (looksLike (pixel (image, onRing (r, r.radius + 3.5f, 0.9f)), kOrange));
            EXPECT_TRUE (looksLike (pixel (image, onRing (r, r.radius + 3.5f, 0.2f)), juce::Colour (0xff303540)));
        }
    }

    // page mode draws no rings and leaves them as they were
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount" });
    e->knobLevels.push_back ({ "amount", [] { return 10.0f; }, 10.0f, 0.0f });
    e->customPage = true;
    const auto image = paintRings (*e);
    EXPECT_EQ (e->knobLevels[0].smoothed, 0.0f);
    EXPECT_EQ (countNear (image, image.getBounds(), juce::Colours::transparentBlack, 0),
               image.getWidth() * image.getHeight());
}

// Two strips and all three ring kinds on one small editor, written to a PNG to be looked at.
TEST (PelmMeters, StripsAndRingsTogether)
{
    TestProcessor p;
    p.set ("gain", 3.0f);
    p.set ("amount", 40.0f);
    p.set ("depth", 60.0f);
    auto e = makeMeterEditor (p, { "#Dynamics", "gain", "amount", "depth" }, 2);

    auto& thr = e->meters[0];
    thr.caption = "Thresh";
    thr.lo = -60.0f;
    thr.hi = 0.0f;
    thr.step = 6.0f;
    thr.value = [] { return -21.0f; };
    thr.peak = [] { return -9.0f; };
    thr.onDrag = [] (float) {};
    thr.range = [] { return std::pair<float, float> (-33.0f, -12.0f); }; // the label between two scale numbers
    thr.rangeLabel = "KNEE";

    auto& gr = e->meters[1];
    gr.caption = "GR";
    gr.bipolar = true;
    gr.lo = -12.0f;
    gr.hi = 12.0f;
    gr.value = [] { return -5.0f; };
    gr.text = [] { return juce::String ("-5.0\nGain"); };

    float meterValue = 90.0f;
    e->knobThresholds.push_back ({ "gain", [] { return 0.5f; } });
    e->knobMeters.push_back ({ "amount", [&meterValue] { return meterValue; } });
    e->knobLevels.push_back ({ "depth", [] { return 0.35f; }, 1.0f });
    e->resized();

    paintRings (*e);
    meterValue = 55.0f;
    for (int i = 0; i < 5; ++i)
        paintRings (*e);
    const auto image = render (*e);
    EXPECT_NEAR (e->knobMeters[0].held, 0.78f, 1e-5); // 0.9, then six paints at 0.55

    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pelm-meters.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // each strip and each ring shows up in the picture
    EXPECT_GT (countNear (image, e->meters[0].bounds, pelm::kCyan, 4), 100);
    EXPECT_GT (countNear (image, e->meters[1].bounds, kOrange, 4), 100);
    for (const auto* id : { "gain", "amount", "depth" })
        EXPECT_GT (countNear (image, findControl (*e, id)->knob->getBounds().expanded (6), kOrange, 30), 10) << id;
}
} // namespace
