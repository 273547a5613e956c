// The transient display's geometry, frequency axis, handle hit test and crossover dragging.

#include "EditorTestSupport.h"

#include "plugin/Params.h"
#include "plugin/Processor.h"
#include "plugin/TrScreen.h"

#include <cmath>

namespace
{
// Takes the value in the parameter's own units. JUCE's convertTo0to1 first snaps it to the
// parameter's legal range, so a number outside that range is stored as the nearest end.
void setRaw (TransientProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reads the stored value back in the parameter's own units, hertz for a crossover, not the 0 to 1
// form that setRaw sends.
float raw (TransientProcessor& p, const char* id)
{
    return p.getState().getRawParameterValue (id)->load();
}

// The nearest float to the right of x whose distance from x is at least d, so that boundary
// cases are not decided by rounding in the test itself.
float atDistance (float x, float d)
{
    auto p = x + d;
    // x + d is rounded to a float and may land a hair short of d, so the loop moves up one float
    // at a time; 1.0e9f only gives the direction, and x has to lie below it.
    while (p - x < d)
        p = std::nextafter (p, 1.0e9f);
    return p;
}

// A fresh processor and screen for each test. The processor is declared first so that it is built
// before the screen that is given it, and destroyed after it.
struct ScreenFixture : ::testing::Test
{
    TransientProcessor processor;
    TrScreen screen { processor };

    // The plot takes 52 px less than the width, 884 - 52 = 832, which is the 832 passed to
    // xForFreq and freqForX throughout; another width here would put the presses off the handles.
    void SetUp() override { screen.setSize (884, 270); }

    void bands (bool on) { setRaw (processor, pelmids::kBands, on ? 1.0f : 0.0f); }
};
} // namespace

TEST (TrScreenGeometry, PlotWidthRightEdgeAndInnerHeight)
{
    struct Case
    {
        float width, plotWidth;
    };
    // The 26 px left of the plot are matched by 26 on the right, so 53 leaves one pixel; at 52 and
    // below the width is held at 0 and never turns negative.
    for (auto c : { Case { 884, 832 }, Case { 100, 48 }, Case { 53, 1 }, Case { 52, 0 }, Case { 10, 0 }, Case { 0, 0 } })
    {
        EXPECT_FLOAT_EQ (TrScreen::plotWidth (c.width), c.plotWidth) << c.width;
        EXPECT_FLOAT_EQ (TrScreen::kPlotLeft + TrScreen::plotWidth (c.width), 26 + c.plotWidth) << c.width;
    }

    // The height loses 36 px, 270 - 36 = 234, and is also held at 0.
    EXPECT_FLOAT_EQ (TrScreen::innerHeight (270), 234);
    EXPECT_FLOAT_EQ (TrScreen::innerHeight (36), 0);
    EXPECT_FLOAT_EQ (TrScreen::innerHeight (5), 0);
}

TEST (TrScreenGeometry, FrequencyAxisAndItsInverse)
{
    struct Case
    {
        float hz, x;
    };
    // The axis is logarithmic over the three decades from 20 Hz to 20 kHz: 200 Hz is one decade
    // up, so x = 26 + 832 / 3 = 303.33. Frequencies outside land on the nearer edge, which also
    // covers 0 Hz, where a logarithm has no finite value.
    for (auto c : { Case { 20, 26 }, Case { 20000, 858 }, Case { 200, 303.333f }, Case { 3000, 629.5f },
                    Case { 12000, 796.5f }, Case { 10, 26 }, Case { 0, 26 }, Case { 50000, 858 } })
        EXPECT_NEAR (TrScreen::xForFreq (c.hz, 832), c.x, 0.05f) << c.hz;

    // The tolerance grows with the frequency because an equal error in x is an equal ratio in
    // hertz on this axis: 0.002 Hz at 20 Hz, 2 Hz at 20 kHz.
    for (float hz : { 20.0f, 40.0f, 200.0f, 1000.0f, 3000.0f, 12000.0f, 20000.0f })
        EXPECT_NEAR (TrScreen::freqForX (TrScreen::xForFreq (hz, 832), 832), hz, hz * 1.0e-4f) << hz;

    EXPECT_FLOAT_EQ (TrScreen::freqForX (25.9f, 832), 20);
    EXPECT_FLOAT_EQ (TrScreen::freqForX (-100, 832), 20);
    EXPECT_NEAR (TrScreen::freqForX (858, 832), 20000, 0.5f);
    EXPECT_NEAR (TrScreen::freqForX (2000, 832), 20000, 0.5f);
}

TEST_F (ScreenFixture, HandleHitTest)
{
    // Both handles stand at the crossovers' initial 200 and 3000 Hz, which this test does not set;
    // a change of those defaults moves the handles away from these positions.
    const auto lowX = TrScreen::xForFreq (200, 832);
    const auto highX = TrScreen::xForFreq (3000, 832);

    struct Case
    {
        const char* what;
        bool bandMode;
        int width;
        float x, y;
        // 0 is the low handle, 1 the high one and -1 none, the same numbering that the screen's
        // dragging member uses.
        int expected;
    };

    // The reach is open at its far ends: under 8 px to the side, and y from 38 up to but not
    // including 80. Hence 7.9 px and y 79.9 hit, while exactly 8 px and y 80 miss.
    const Case cases[] = {
        { "single mode, on the low handle", false, 884, lowX, 60, -1 },
        { "single mode, on the high handle", false, 884, highX, 60, -1 },
        { "on the low handle", true, 884, lowX, 60, 0 },
        { "on the high handle", true, 884, highX, 60, 1 },
        { "7.9 px right of the low handle", true, 884, lowX + 7.9f, 60, 0 },
        { "7.9 px left of the high handle", true, 884, highX - 7.9f, 60, 1 },
        { "8.0 px right of the low handle", true, 884, atDistance (lowX, 8.0f), 60, -1 },
        { "between the handles", true, 884, (lowX + highX) / 2, 60, -1 },
        { "top of the 6 px margin above the strip", true, 884, lowX, 38.0f, 0 },
        { "bottom of the 6 px margin below the strip", true, 884, lowX, 79.9f, 0 },
        { "below the margin", true, 884, lowX, 80.0f, -1 },
        { "header row", true, 884, lowX, 37.9f, -1 },
        { "header row, middle", true, 884, highX, 28.0f, -1 },
        { "plot area", true, 884, highX, 150.0f, -1 },
        { "screen under 53 px wide", true, 52, 26.0f, 60, -1 },
    };

    for (auto& c : cases)
    {
        bands (c.bandMode);
        // Mode and width are set anew for each case, so no case depends on the one before; at a
        // width of 52 the plot has no width left and no handle can be hit.
        screen.setSize (c.width, 270);
        EXPECT_EQ (screen.handleAt ({ c.x, c.y }), c.expected) << c.what;
    }
}

TEST_F (ScreenFixture, LowHandleWinsWhenBothAreInReach)
{
    bands (true);
    setRaw (processor, pelmids::kXLow, 1000);
    setRaw (processor, pelmids::kXHigh, 1000);
    // 1000 Hz is both the highest low crossover and the lowest high one, the single value where
    // the handles can coincide. The parameters accept it, so the 1.5 ratio is kept by dragging and
    // not by the parameters themselves.
    ASSERT_FLOAT_EQ (raw (processor, pelmids::kXHigh), 1000);

    const auto x = TrScreen::xForFreq (1000, 832);
    EXPECT_EQ (screen.handleAt ({ x, 60 }), 0);
    // 7 px to the right both handles are equally far and within reach, so the order of the test
    // decides and not the distance.
    EXPECT_EQ (screen.handleAt ({ x + 7, 60 }), 0);
}

TEST_F (ScreenFixture, CursorChangesOnlyOverAHandleInBandMode)
{
    const juce::MouseCursor resize (juce::MouseCursor::LeftRightResizeCursor);
    const juce::MouseCursor normal (juce::MouseCursor::NormalCursor);
    const juce::Point<float> onLow (TrScreen::xForFreq (200, 832), 60);

    // In single mode this position must leave the cursor alone, though the same point gives the
    // resize cursor once band mode is on.
    screen.mouseMove (edtest::mouseAt (screen, onLow));
    EXPECT_TRUE (screen.getMouseCursor() == normal);

    bands (true);
    screen.mouseMove (edtest::mouseAt (screen, onLow));
    EXPECT_TRUE (screen.getMouseCursor() == resize);

    screen.mouseMove (edtest::mouseAt (screen, { 500, 150 }));
    EXPECT_TRUE (screen.getMouseCursor() == normal);
}

//==============================================================================
namespace
{
// Counts the change gestures a parameter reports to its listeners (as a host would see them).
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so the parameter has to outlive the counter; the
    // tests keep their counters inside the lifetime of the fixture's processor.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0;
};
} // namespace

TEST_F (ScreenFixture, DraggingAHandleMovesItsCrossoverInsideOneGesture)
{
    struct Case
    {
        const char* what;
        float xLow, xHigh;
        int handle;
        float dragToX;
        float expectLow, expectHigh;
    };

    // Two limits meet here and the tighter one wins. With high at 1200 the ratio stops low at 1200
    // / 1.5 = 800; with high at 3000 it would allow 2000, so the parameter's maximum of 1000
    // holds. Likewise high stops at 1.5 x 800 = 1200, but with low at 200 the ratio allows 300 and
    // the minimum of 1000 holds.
    const Case cases[] = {
        { "low handle to 300 Hz", 200, 3000, 0, TrScreen::xForFreq (300, 832), 300, 3000 },
        { "low handle right stops at high / 1.5", 200, 1200, 0, 858, 800, 1200 },
        { "low handle right never passes its maximum", 200, 3000, 0, 858, 1000, 3000 },
        { "low handle left of the plot gives 20 Hz, held at 40", 200, 3000, 0, 0, 40, 3000 },
        { "high handle to 5 kHz", 200, 3000, 1, TrScreen::xForFreq (5000, 832), 200, 5000 },
        { "high handle left stops at 1.5 x low", 800, 3000, 1, 26, 800, 1200 },
        { "high handle left never passes its minimum", 200, 3000, 1, 26, 200, 1000 },
        { "high handle past the right edge gives 20 kHz, held at 12 kHz", 200, 3000, 1, 900, 200, 12000 },
    };

    bands (true);

    for (auto& c : cases)
    {
        setRaw (processor, pelmids::kXLow, c.xLow);
        setRaw (processor, pelmids::kXHigh, c.xHigh);

        // New counters for each case start at zero, so the counts below belong to this one drag.
        GestureCounter low (*processor.getState().getParameter (pelmids::kXLow));
        GestureCounter high (*processor.getState().getParameter (pelmids::kXHigh));

        const juce::Point<float> grab (TrScreen::xForFreq (c.handle == 0 ? c.xLow : c.xHigh, 832), 60);
        screen.mouseDown (edtest::mouseAt (screen, grab));
        EXPECT_EQ (screen.dragging, c.handle) << c.what;

        // y 200 is far below the strip: once a handle is held, only the horizontal position counts
        // and the handle is not let go.
        screen.mouseDrag (edtest::mouseAt (screen, { c.dragToX, 200 }, true));
        EXPECT_EQ (screen.dragging, c.handle) << c.what;
        screen.mouseUp (edtest::mouseAt (screen, { c.dragToX, 200 }, true));

        EXPECT_EQ (screen.dragging, -1) << c.what;
        // One hertz of tolerance allows for the way through a pixel position and the rounding to
        // whole hertz.
        EXPECT_NEAR (raw (processor, pelmids::kXLow), c.expectLow, 1.0f) << c.what;
        EXPECT_NEAR (raw (processor, pelmids::kXHigh), c.expectHigh, 1.0f) << c.what;

        auto& dragged = c.handle == 0 ? low : high;
        auto& other = c.handle == 0 ? high : low;
        EXPECT_EQ (dragged.begins, 1) << c.what;
        EXPECT_EQ (dragged.ends, 1) << c.what;
        // The limit stops the dragged handle and never pushes the other, so the other parameter
        // must not see a gesture at all.
        EXPECT_EQ (other.begins + other.ends, 0) << c.what;
    }
}

TEST_F (ScreenFixture, DraggedCrossoverKeepsTheRatioAfterRoundingToWholeHertz)
{
    struct Case
    {
        const char* what;
        int handle;
        float other;    // the crossover that is not dragged
        float dragToHz; // beyond the limit the other one sets
        float expected;
    };

    // Low is rounded down and high up, away from each other. For high 1000 the quotient is 666.67;
    // 667 would need 1000.5 and break the ratio, 666 needs 999. For low 667 the product is 1000.5,
    // so high takes 1001.
    const Case cases[] = {
        { "high 1000: low stops at 666, not the nearer 667", 0, 1000, 700, 666 },
        { "high 1003: low stops at 668, not the nearer 669", 0, 1003, 20000, 668 },
        { "high 1500: the exact quotient 1000 is kept", 0, 1500, 1100, 1000 },
        { "high 1200: the exact quotient 800 is kept", 0, 1200, 20000, 800 },
        { "low 667: high stops at 1001", 1, 667, 20, 1001 },
        { "low 999: high stops at 1499", 1, 999, 1200, 1499 },
        { "low 800: the exact product 1200 is kept", 1, 800, 20, 1200 },
    };

    bands (true);

    for (auto& c : cases)
    {
        const auto draggedId = c.handle == 0 ? pelmids::kXLow : pelmids::kXHigh;
        const auto grabHz = c.handle == 0 ? 200.0f : 3000.0f;
        setRaw (processor, pelmids::kXLow, c.handle == 0 ? grabHz : c.other);
        setRaw (processor, pelmids::kXHigh, c.handle == 0 ? c.other : grabHz);

        screen.mouseDown (edtest::mouseAt (screen, { TrScreen::xForFreq (grabHz, 832), 60 }));
        ASSERT_EQ (screen.dragging, c.handle) << c.what;
        const juce::Point<float> to (TrScreen::xForFreq (c.dragToHz, 832), 60);
        screen.mouseDrag (edtest::mouseAt (screen, to, true));
        screen.mouseUp (edtest::mouseAt (screen, to, true));

        const auto low = (double) raw (processor, pelmids::kXLow);
        const auto high = (double) raw (processor, pelmids::kXHigh);
        // Compared exactly, since the result is a whole number of hertz and a neighbouring value
        // is just the error looked for.
        EXPECT_EQ (raw (processor, draggedId), c.expected) << c.what;
        EXPECT_GE (high, 1.5 * low) << c.what;
    }

    // every whole-hertz value of the other crossover where the limit lies inside the dragged range:
    // the pair keeps the ratio, and one hertz further would break it
    for (int handle = 0; handle < 2; ++handle)
    {
        // Outside these ranges a parameter's own limit decides and not the ratio. With low at 666
        // the product is 999, below high's minimum of 1000; with high above 1500 the quotient
        // passes low's maximum of 1000.
        for (int other = handle == 0 ? 1000 : 667; other <= (handle == 0 ? 1500 : 1000); ++other)
        {
            setRaw (processor, pelmids::kXLow, handle == 0 ? 200.0f : (float) other);
            setRaw (processor, pelmids::kXHigh, handle == 0 ? (float) other : 3000.0f);

            const juce::Point<float> grab (TrScreen::xForFreq (handle == 0 ? 200.0f : 3000.0f, 832), 60);
            const juce::Point<float> beyond (handle == 0 ? 858.0f : 26.0f, 60);
            screen.mouseDown (edtest::mouseAt (screen, grab));
            screen.mouseDrag (edtest::mouseAt (screen, beyond, true));
            screen.mouseUp (edtest::mouseAt (screen, beyond, true));

            const auto low = (double) raw (processor, pelmids::kXLow);
            const auto high = (double) raw (processor, pelmids::kXHigh);
            ASSERT_GE (high, 1.5 * low) << "handle " << handle << ", other " << other;
            // Shows that the limit is not too strict either. For high 1000 and low 666, one hertz
            // more gives 1.5 x 667 = 1000.5, above 1000; for low 667 and high 1001, one hertz less
            // gives 1000, below 1000.5.
            ASSERT_TRUE (handle == 0 ? high < 1.5 * (low + 1) : high - 1 < 1.5 * low)
                << "handle " << handle << ", other " << other;
        }
    }
}

TEST_F (ScreenFixture, ClosingTheScreenEndsAnOpenDragGesture)
{
    struct Case
    {
        const char* what;
        float pressHz;
        bool released;
        int gestures;
    };

    const Case cases[] = {
        { "closed while dragging the low handle", 200, false, 1 },
        { "closed while dragging the high handle", 3000, false, 1 },
        { "closed after the drag ended", 200, true, 1 },
        { "closed after a press away from the handles", 600, false, 0 },
    };

    bands (true);

    for (auto& c : cases)
    {
        GestureCounter low (*processor.getState().getParameter (pelmids::kXLow));
        GestureCounter high (*processor.getState().getParameter (pelmids::kXHigh));

        {
            // Lives in an inner block so that it is destroyed while the counters still listen; the
            // end of an unfinished gesture can come only from its destruction.
            TrScreen closing (processor);
            closing.setSize (884, 270);
            const juce::Point<float> at (TrScreen::xForFreq (c.pressHz, 832), 60);
            closing.mouseDown (edtest::mouseAt (closing, at));
            // The crossovers are not reset between cases. The first case leaves the low handle
            // about 5 px to the left, and the third case's press at 200 Hz still reaches it
            // because that is under 8 px; a longer move here would make it miss.
            closing.mouseDrag (edtest::mouseAt (closing, at.translated (-5, 0), true));

            if (c.released)
                closing.mouseUp (edtest::mouseAt (closing, at.translated (-5, 0), true));

            // Checked while the screen is still open, so a gesture begun at the press is told
            // apart from one reported only on closing.
            EXPECT_EQ (low.begins + high.begins, c.gestures) << c.what;
        }

        EXPECT_EQ (low.begins, low.ends) << c.what;
        EXPECT_EQ (high.begins, high.ends) << c.what;
        // Equal begins and ends would also hold if nothing happened, so the number of ends is
        // compared with the expected one as well.
        EXPECT_EQ (low.ends + high.ends, c.gestures) << c.what;
    }
}

TEST_F (ScreenFixture, PressesAwayFromAHandleChangeNothing)
{
    GestureCounter low (*processor.getState().getParameter (pelmids::kXLow));
    GestureCounter high (*processor.getState().getParameter (pelmids::kXHigh));
    const juce::Point<float> onLow (TrScreen::xForFreq (200, 832), 60);

    // single mode: the handles do not exist
    screen.mouseDown (edtest::mouseAt (screen, onLow));
    EXPECT_EQ (screen.dragging, -1);
    screen.mouseDrag (edtest::mouseAt (screen, { 700, 60 }, true));
    screen.mouseUp (edtest::mouseAt (screen, { 700, 60 }, true));

    // band mode, pressed in the plot
    bands (true);
    // The press lies in the plot and the drag then enters the strip's height: a drag that began
    // away from a handle must not pick one up on its way.
    screen.mouseDown (edtest::mouseAt (screen, { 500, 150 }));
    screen.mouseDrag (edtest::mouseAt (screen, { 700, 60 }, true));
    screen.mouseUp (edtest::mouseAt (screen, { 700, 60 }, true));

    // a release without any press
    screen.mouseUp (edtest::mouseAt (screen, onLow));

    EXPECT_EQ (screen.dragging, -1);
    EXPECT_FLOAT_EQ (raw (processor, pelmids::kXLow), 200);
    EXPECT_FLOAT_EQ (raw (processor, pelmids::kXHigh), 3000);
    // Ends are counted too, so a release without a press must not close a gesture that was never
    // opened.
    EXPECT_EQ (low.begins + low.ends + high.begins + high.ends, 0);
}

TEST_F (ScreenFixture, RepaintTimerRunsWhileTheScreenExists)
{
    EXPECT_TRUE (screen.isTimerRunning());
    // 33 ms is about 30 ticks a second. The fixture never shows the screen, so the timer does not
    // wait for it to become visible.
    EXPECT_EQ (screen.getTimerInterval(), 33);
}

namespace
{
// Notes the areas the screen asks to repaint instead of painting them.
struct RepaintNotes : juce::CachedComponentImage
{
    juce::Component& owner;
    juce::RectangleList<int> dirty;

    explicit RepaintNotes (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        dirty.add (owner.getLocalBounds());
        // True lets the request travel on as it would without this object; false would end it
        // here.
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        dirty.add (area);
        return true;
    }
    void releaseResources() override {}
};
} // namespace

TEST_F (ScreenFixture, TickRepaintsWhatMovesAndTheStripOnlyWhenItChanges)
{
    // JUCE drops repaint requests of a component that is not visible, so without this nothing
    // would be noted.
    screen.setVisible (true);
    auto* notes = new RepaintNotes (screen);
    // The screen takes ownership and deletes the object; the plain pointer is kept only to read
    // the notes and is valid as long as the screen holds them.
    screen.setCachedComponentImage (notes);

    // Calls the timer's callback directly, so no message loop is needed, and returns a copy that
    // the clearing in the next tick does not touch.
    auto tick = [&] {
        notes->dirty.clear();
        screen.timerCallback();
        return notes->dirty;
    };

    // the readouts (header) and the peaks, gain lanes and their labels (plot)
    const juce::Point<int> header (500, 28), peaks (500, 150), lanes (500, 240), lastColumn (858, 150);
    // what holds still: the panel's margin and edge, and in band mode the strip and its labels
    const juce::Point<int> margin (4, 3), panelEdge (14, 100), strip (500, 60), handleLabel (300, 84);

    for (bool bandMode : { false, true })
    {
        bands (bandMode);
        tick(); // a change of mode repaints everything once

        const auto dirty = tick();
        // x 858 is the plot's right edge, 26 + 832, so an area that ends one pixel early is
        // noticed.
        for (auto p : { header, peaks, lanes, lastColumn })
            EXPECT_TRUE (dirty.containsPoint (p)) << bandMode << " " << p.toString();
        for (auto p : { margin, panelEdge })
            EXPECT_FALSE (dirty.containsPoint (p)) << bandMode << " " << p.toString();

        // Only band mode has a strip to hold still; in single mode the moving plot takes up that
        // height.
        if (bandMode)
        {
            EXPECT_FALSE (dirty.containsPoint (strip));
            EXPECT_FALSE (dirty.containsPoint (handleLabel));
        }
    }

    // an amount, a crossover or a drag shown in the strip repaints it on the next tick
    for (auto change : { std::function<void()> ([&] { setRaw (processor, "mattack", 35.0f); }),
                         std::function<void()> ([&] { setRaw (processor, pelmids::kXLow, 300.0f); }),
                         std::function<void()> ([&] { screen.dragging = 1; }) })
    {
        // The drag is set straight in the member, without a mouse event, so the tick itself has to
        // notice the difference from what was last shown.
        change();
        const auto dirty = tick();
        EXPECT_TRUE (dirty.containsPoint (strip));
        EXPECT_TRUE (dirty.containsPoint (handleLabel));
        // With no further change the next tick leaves the strip alone, so each change costs one
        // repaint of it.
        EXPECT_FALSE (tick().containsPoint (strip));
    }
    // No press opened a gesture for this value, so it is put back before the mode changes and the
    // screen is destroyed.
    screen.dragging = -1;

    // leaving band mode repaints everything
    bands (false);
    EXPECT_TRUE (tick().containsRectangle (screen.getLocalBounds()));
}
