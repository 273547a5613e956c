#include "EditorFixture.h"

// The editor's own painting, probed pixel by pixel in an image.
namespace
{
using namespace pelmtest;
using R = juce::Rectangle<int>;

using pelm::kOrange;

TEST (PelmPaint, BackgroundTitleAndSectionRules)
{
    ShaperProcessor p;
    auto e = makeShaperEditor (p);
    const auto image = renderOwn (*e);

    EXPECT_EQ (image.getPixelAt (880, 540), pelm::kBg);
    EXPECT_EQ (image.getPixelAt (600, 30), pelm::kBg);

    // the cyan title sits right of the logo column, vertically centred in the top 44 pixels
    EXPECT_GT (countNear (image, R (198, 8, 150, 28), pelm::kCyan, 10), 60);
    EXPECT_EQ (countNear (image, R (198, 0, 150, 6), pelm::kCyan, 10), 0);

    // one rule per section, 23 pixels below the section's top, across the grid
    const auto rule = over (pelm::kBg, pelm::kCyan.withAlpha ((juce::uint8) 0x59));
    for (const auto& s : e->sections)
    {
        SCOPED_TRACE (s.title);
        EXPECT_TRUE (near (image.getPixelAt (196, s.y + 71), rule, 2));
        EXPECT_TRUE (near (image.getPixelAt (196 + 611, s.y + 71), rule, 2));
        EXPECT_EQ (image.getPixelAt (196 + 612, s.y + 71), pelm::kBg);
        EXPECT_EQ (image.getPixelAt (400, s.y + 72), pelm::kBg);
        EXPECT_GT (countNear (image, R (196, s.y + 48, 200, 24), pelm::kCyan, 10), 20); // upper-case title
    }

    // the logo fills the left column
    ASSERT_TRUE (e->logo.isValid());
    EXPECT_GT (countNear (image, R (12, 12, 166, 520), pelm::kBg, 3), 0);
    EXPECT_LT (countNear (image, R (12, 12, 166, 520), pelm::kBg, 3), 166 * 520);
}

TEST (PelmPaint, LatencyReadout)
{
    struct Case
    {
        int samples;
        double rate;
        const char* text;
    };
    const Case cases[] {
        { 0, 44100.0, "ZERO LATENCY" },
        { 128, 44100.0, "LATENCY 2.9 ms" },
        { 1024, 48000.0, "LATENCY 21 ms" },
        { 64, 0.0, "LATENCY 0.0 ms" },
    };

    ShaperProcessor p;
    auto e = makeShaperEditor (p);
    const auto titleWidth = pelm::Editor::textWidth (pelm::font (22.0f, juce::Font::bold), "Transient");
    const R readout (190 + titleWidth + 22, 15, 150, 14);
    std::set<juce::String> pictures;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (pelm::Editor::latencyText (c.samples, c.rate), c.text);

        p.setLatencySamples (c.samples);
        p.setRateAndBufferSizeDetails (c.rate, 512);
        const auto image = renderOwn (*e);
        EXPECT_EQ (e->lastLatency, c.samples);

        // the readout is drawn in its rectangle, faint cream, and nowhere below it
        juce::String signature;
        int lit = 0;
        for (int y = readout.getY(); y < readout.getBottom(); ++y)
            for (int x = readout.getX(); x < readout.getRight(); ++x)
            {
                const auto on = image.getPixelAt (x, y) != pelm::kBg;
                lit += on ? 1 : 0;
                signature << (on ? "1" : "0");
            }
        EXPECT_GT (lit, 30);
        EXPECT_EQ (countNear (image, R (readout.getX(), 30, 150, 14), pelm::kBg, 0), 150 * 14);
        pictures.insert (signature);
    }
    EXPECT_EQ (pictures.size(), std::size (cases));

    // a longer title pushes the readout right, by the title's width
    e->title = "Transient Shaper";
    const auto image = renderOwn (*e);
    const auto longWidth = pelm::Editor::textWidth (pelm::font (22.0f, juce::Font::bold), e->title);
    const R moved (190 + longWidth + 22, 15, 150, 14);
    EXPECT_GT (moved.getX(), readout.getX() + 50);
    EXPECT_GT (countNear (image, moved, pelm::kBg, 0), 0);
    EXPECT_LT (countNear (image, moved, pelm::kBg, 0), 150 * 14 - 30);
    EXPECT_EQ (countNear (image, moved.withX (moved.getX() - 10).withWidth (8), pelm::kBg, 0), 8 * 14); // the gap
}

TEST (PelmPaint, OutputMeterBarScaleAndReadouts)
{
    ShaperProcessor p;
    auto e = makeShaperEditor (p);
    const auto b = e->outBounds; // (838, 66, 22, 452)
    const auto cx = b.getCentreX();

    // half scale from the bottom: the bar's top edge is half-way up
    e->outValue = 30.0f;
    auto image = renderOwn (*e);
    const auto barTop = b.getY() + b.getHeight() / 2;
    EXPECT_EQ (image.getPixelAt (cx, barTop + 2), pelm::kCyan);
    EXPECT_EQ (image.getPixelAt (cx, b.getBottom() - 6), pelm::kCyan);
    EXPECT_EQ (image.getPixelAt (cx, barTop - 2), pelm::kPanel);
    EXPECT_EQ (countNear (image, R (b.getX() - 30, b.getY(), 28, b.getHeight()), pelm::kCream, 40), 0); // no scale

    // from the top instead; above full scale fills it all; negative shows nothing
    e->outFromBottom = false;
    image = renderOwn (*e);
    EXPECT_EQ (image.getPixelAt (cx, barTop - 2), pelm::kCyan);
    EXPECT_EQ (image.getPixelAt (cx, barTop + 2), pelm::kPanel);
    e->outFromBottom = true;
    e->outValue = 90.0f;
    image = renderOwn (*e);
    EXPECT_EQ (image.getPixelAt (cx, b.getY() + 6), pelm::kCyan);
    e->outValue = -5.0f;
    image = renderOwn (*e);
    EXPECT_EQ (image.getPixelAt (cx, b.getBottom() - 6), pelm::kPanel);

    // scale every 10 up to but not at 60: small cream ticks left of the meter
    e->outValue = 0.0f;
    e->outStep = 10.0f;
    image = renderOwn (*e);
    const auto tickColour = over (pelm::kBg, pelm::kCream.withAlpha ((juce::uint8) 0x8c));
    for (int t = 10; t <= 50; t += 10)
    {
        SCOPED_TRACE (t);
        // the 1-pixel tick may straddle two rows
        const auto yt = (int) std::floor (b.getY() + b.getHeight() - t / 60.0f * b.getHeight() - 0.5f);
        const auto brightness = [&] (int y) { return image.getPixelAt (b.getX() - 3, y).getBrightness(); };
        EXPECT_GT (juce::jmax (brightness (yt), brightness (yt + 1)), 0.3f);
        EXPECT_GT (countNear (image, R (b.getX() - 25, yt - 6, 19, 12), tickColour, 60), 3); // the number
    }
    EXPECT_EQ (image.getPixelAt (b.getX() - 3, b.getY()), pelm::kBg);
    EXPECT_EQ (image.getPixelAt (b.getX() - 3, b.getBottom() - 1), pelm::kBg);

    // a marker across the meter at its value
    e->outMarker = [] { return 30.0f; };
    image = renderOwn (*e);
    EXPECT_EQ (image.getPixelAt (b.getX() - 2, barTop - 1), kOrange);

    // bipolar: a centre line and an orange bar downwards for negative values
    e->outRange = [] { return 0.5f; }; // counts as 1
    e->outValue = -0.5f;
    image = renderOwn (*e);
    const auto centre = b.getY() + b.getHeight() / 2;
    EXPECT_EQ (image.getPixelAt (b.getX() - 4, centre), pelm::kCream);
    EXPECT_EQ (image.getPixelAt (cx, centre + b.getHeight() / 8), kOrange);
    EXPECT_EQ (image.getPixelAt (cx, centre - b.getHeight() / 8), pelm::kPanel);
    EXPECT_EQ (image.getPixelAt (cx, centre + b.getHeight() / 4 + 4), pelm::kPanel);

    // hidden: nothing at all
    e->outHidden = true;
    e->resized();
    image = renderOwn (*e);
    EXPECT_EQ (image.getPixelAt (cx, b.getBottom() - 6), pelm::kBg);
}

TEST (PelmPaint, OutputMeterTexts)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount" });
    const auto b = e->outBounds;
    const R upper (b.getX() - 24, b.getY() - 18, b.getWidth() + 48, 16);
    const R lower (b.getX() - 24, b.getBottom() + 2, b.getWidth() + 48, 16);
    const auto ink = [] (const juce::Image& image, R area) { return image.getClippedImage (area).createCopy(); };
    const auto same = [] (const juce::Image& a, const juce::Image& c) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != c.getPixelAt (x, y))
                    return false;
        return true;
    };

    // the generic readout of 3 is "-3.0 dB" over the caption "Out"
    e->outValue = 3.0f;
    const auto plain = renderOwn (*e);
    EXPECT_GT (countNear (plain, upper, pelm::kCream, 30), 5);
    EXPECT_GT (countNear (plain, lower, pelm::kCream, 30), 5);

    // an override without a line feed replaces only the upper text
    e->outText = [] { return juce::String ("-3.0 dB"); };
    auto image = renderOwn (*e);
    EXPECT_TRUE (same (ink (image, upper), ink (plain, upper)));
    e->outText = [] { return juce::String ("+9"); };
    image = renderOwn (*e);
    EXPECT_FALSE (same (ink (image, upper), ink (plain, upper)));
    EXPECT_TRUE (same (ink (image, lower), ink (plain, lower)));

    // with a line feed the second part replaces the caption
    e->outText = [] { return juce::String ("-3.0 dB\nOut"); };
    image = renderOwn (*e);
    EXPECT_TRUE (same (ink (image, lower), ink (plain, lower)));
    e->outText = [] { return juce::String ("-3.0 dB\nGR"); };
    image = renderOwn (*e);
    EXPECT_TRUE (same (ink (image, upper), ink (plain, upper)));
    EXPECT_FALSE (same (ink (image, lower), ink (plain, lower)));
}

TEST (PelmPaint, GroupBoxes)
{
    TestProcessor p;
    // a knob followed by two buttons gets the tab; a single control the plain box
    auto e = makeEditor (p, p.apvts, { "[amount", "clip", "mute]", "[depth]" });
    const auto image = renderOwn (*e);
    const auto fill = over (pelm::kBg, pelm::kCyan.withAlpha ((juce::uint8) 0x08));

    // tab: full height around the knob's column, a lower strip around the buttons
    const R tab (193, 47, 306, 132);
    EXPECT_TRUE (near (image.getPixelAt (240, 170), fill, 1)); // knob column, bottom
    EXPECT_TRUE (near (image.getPixelAt (400, 110), fill, 1)); // around the buttons
    EXPECT_EQ (image.getPixelAt (450, 60), pelm::kBg);         // above the button strip
    EXPECT_EQ (image.getPixelAt (450, 170), pelm::kBg);        // below the button strip
    EXPECT_EQ (image.getPixelAt (tab.getX() - 2, 100), pelm::kBg);
    EXPECT_FALSE (near (image.getPixelAt (tab.getX(), 100), pelm::kBg, 2)); // outline

    // plain rounded box around the single control: inset 3 pixels, 1 above to 9 below the cell
    const R box (505, 47, 98, 132);
    EXPECT_TRUE (near (image.getPixelAt (box.getCentreX(), box.getBottom() - 3), fill, 1));
    EXPECT_TRUE (near (image.getPixelAt (box.getCentreX(), 52), fill, 1));
    EXPECT_EQ (image.getPixelAt (box.getX(), box.getY()), pelm::kBg); // rounded corner

    // a group whose second member has a knob gets the plain box: filled where the tab is not
    auto plain = makeEditor (p, p.apvts, { "[amount", "depth", "clip]", "mute" });
    EXPECT_TRUE (near (renderOwn (*plain).getPixelAt (450, 170), fill, 1));

    // page mode draws neither sections nor group boxes, and hands the page painter the content area
    R pageArea;
    e->customPage = true;
    e->pagePainter = [&pageArea] (juce::Graphics&, R area) { pageArea = area; };
    const auto page = renderOwn (*e);
    EXPECT_EQ (page.getPixelAt (240, 170), pelm::kBg);
    EXPECT_EQ (pageArea, e->contentArea);
}
} // namespace

namespace
{
using namespace pelmtest;

// The whole editor with its children, as a host would show it; also written to a PNG in
// the temporary folder so that it can be looked at.
TEST (PelmPaint, ShaperEditorWithChildren)
{
    ShaperProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.outLevelDb = -12.0f;
    p.getState().getParameter ("attack")->setValueNotifyingHost (0.75f);
    auto e = makeShaperEditor (p);
    e->outStep = 0.0f;
    e->timerCallback();
    EXPECT_FLOAT_EQ (e->outValue, 48.0f);

    const auto image = render (*e);
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("pelm-generic.png");
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // every knob cell shows a lit arc and a cream pointer; "attack" at 75 % is lit at the top
    auto* attack = findControl (*e, "attack");
    const auto k = pelm::Look::knobGeometry (0, 0, 104, 104 - 20); // the text box takes 20 pixels
    const auto arcTop = attack->knob->getBounds().getTopLeft()
                      + juce::Point<int> ((int) k.cx, (int) (k.cy - k.trackRadius));
    EXPECT_TRUE (near (image.getPixelAt (arcTop.x, arcTop.y), pelm::kCyan, 30)) << arcTop.toString();

    // the captions are cream, the clip toggle is lit (default "On") and the power toggle is not
    EXPECT_GT (countNear (image, attack->label.getBounds(), pelm::kCream, 40), 10);
    const auto clip = findControl (*e, "clip")->button->getBounds();
    EXPECT_GT (countNear (image, clip.reduced (4), pelm::kCyan, 40), clip.getWidth() * 10);
    EXPECT_EQ (countNear (image, e->powerButton->getBounds(), pelm::kBlue, 30), 0);
}
} // namespace
