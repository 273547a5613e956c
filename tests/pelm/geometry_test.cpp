/*
 * Pins the pixel layout that resized() computes and the mouse handling that belongs to the editor
 * itself. Rectangles are in editor coordinates; cells are 104 pixels wide and the first starts at
 * x 190, so column n begins at 190 + 104 * n. Tests that change layout fields such as comboWiden,
 * outHidden or meters call resized() again before reading bounds, since assigning a field moves
 * nothing. The mouse tests call the editor's handlers directly with positions taken from those
 * bounds, so layout has to come first there too.
 */
#include "EditorFixture.h"

// resized() places every child and the painted rectangles; the editor's own mouse handling.
namespace
{
using namespace pelmtest;
using R = juce::Rectangle<int>;

TEST (PelmGeometry, ShaperEditorRectangles)
{
    ShaperProcessor p;
    auto e = makeShaperEditor (p);

    // The width of 624 is six columns of 104. The output meter is inset by 18 pixels at both ends
    // of this area: it starts at 48 + 18 = 66 and ends at 536 - 18 = 518.
    EXPECT_EQ (e->contentArea, R (190, 48, 624, 488));
    EXPECT_EQ (e->outBounds, R (838, 66, 22, 452));
    EXPECT_EQ (e->powerButton->getBounds(), R (708, 11, 98, 24));

    auto* attack = findControl (*e, "attack");
    // The section title takes the first 30 pixels, so the caption starts at 48 + 30 = 78 and the
    // square knob follows 18 pixels lower.
    EXPECT_EQ (attack->label.getBounds(), R (190, 78, 104, 18));
    EXPECT_EQ (attack->knob->getBounds(), R (190, 96, 104, 104));

    auto* clip = findControl (*e, "clip");
    // Column 3 begins at 190 + 3 * 104 = 502; the button keeps 6 pixels free on each side, which
    // leaves 92 of the 104.
    EXPECT_EQ (clip->button->getBounds(), R (508, 134, 92, 28));
    EXPECT_EQ (clip->label.getBounds(), R (502, 112, 104, 18));

    auto* hsustain = findControl (*e, "hsustain");
    EXPECT_EQ (hsustain->knob->getBounds(), R (710, 428, 104, 104));
}

TEST (PelmGeometry, CellKinds)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount>bypass", "mode", "[amount", "clip]", "|depth", "*Reset:amount" });
    const auto cell = [&e] (int i) { return e->controls[i]; };

    // knob with mini toggle: cell at (190, 48)
    EXPECT_EQ (cell (0)->knob->getBounds(), R (190, 66, 104, 84));
    // The mini toggle takes its 20 pixels from the knob, so the cell keeps its height: 18 + 84 +
    // 20 equals the 18 + 104 of a plain knob.
    EXPECT_EQ (cell (0)->button->getBounds(), R (204, 150, 76, 20));

    // combo box with its caption centred above
    EXPECT_EQ (cell (1)->combo->getBounds(), R (300, 105, 92, 26));
    EXPECT_EQ (cell (1)->label.getBounds(), R (294, 82, 104, 18));

    // a grouped toggle is narrower
    EXPECT_EQ (cell (3)->button->getBounds(), R (512, 104, 84, 28));
    // The grouped button leaves 10 pixels on each side instead of 6, giving 104 - 20 = 84, while
    // its caption still spans the full cell.
    EXPECT_EQ (cell (3)->label.getBounds(), R (502, 82, 104, 18));

    // a bar fills its tall cell under the caption
    EXPECT_EQ (cell (4)->knob->getBounds(), R (606, 66, 104, 188));

    // a reset button sits like a toggle
    EXPECT_EQ (cell (5)->button->getBounds(), R (716, 104, 92, 28));
}

TEST (PelmGeometry, ComboWidenMovesTheBoxLeft)
{
    struct Case
    {
        std::vector<std::pair<juce::String, int>> widen;
        R box;
        R label;
    };
    // Extra width grows to the left: with 40 the box starts at 156 and still ends at 288, and the
    // caption is centred on the new box at 222. Entries for the same id add up, 20 + 20, and other
    // ids are ignored. At -100 the width stops at 0 but the left edge still moves the full 100,
    // from 196 to 296.
    const Case cases[] {
        { {}, R (196, 105, 92, 26), R (190, 82, 104, 18) },
        { { { "mode", 40 } }, R (156, 105, 132, 26), R (170, 82, 104, 18) },
        { { { "mode", 20 }, { "clip", 50 }, { "mode", 20 } }, R (156, 105, 132, 26), R (170, 82, 104, 18) },
        { { { "mode", -100 } }, R (296, 105, 0, 26), R (244, 82, 104, 18) },
    };

    TestProcessor p;
    for (const auto& tc : cases)
    {
        auto e = makeEditor (p, p.apvts, { "mode" });
        e->comboWiden = tc.widen;
        e->resized();
        EXPECT_EQ (e->controls[0]->combo->getBounds(), tc.box);
        EXPECT_EQ (e->controls[0]->label.getBounds(), tc.label);
    }
}

TEST (PelmGeometry, OutputMeterAndMeterStrips)
{
    ShaperProcessor p;
    auto e = makeShaperEditor (p);

    e->outHidden = true;
    e->resized();
    EXPECT_EQ (e->outBounds, R());

    e->outHidden = false;
    e->meters.resize (2);
    e->resized();
    // Each strip takes a slot of 76 pixels, so the two are 76 apart and the output meter moves
    // left by 152, from 838 to 686.
    EXPECT_EQ (e->meters[0].bounds, R (759, 66, 22, 452));
    EXPECT_EQ (e->meters[1].bounds, R (835, 66, 22, 452));
    EXPECT_EQ (e->outBounds, R (686, 66, 22, 452));

    // a header component sits left of the power toggle
    e->headerComponent = std::make_unique<juce::Component>();
    e->resized();
    EXPECT_EQ (e->headerComponent->getBounds(), R (622, 11, 88, 24));

    // a tiny editor limits sizes at 0 rather than going negative
    e->setSize (100, 40);
    // setSize() calls resized() itself when the size changes. Only the meter is limited here; the
    // content height is allowed to go negative, 40 - 56 = -16, so code using it has to cope with
    // that.
    EXPECT_EQ (e->outBounds.getWidth(), 0);
    EXPECT_EQ (e->outBounds.getHeight(), 0);
    EXPECT_EQ (e->contentArea.getHeight(), -16);
}

TEST (PelmGeometry, MeterStripDragging)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount" });
    e->meters.resize (1);
    // This reference points into the vector, so the strips must not be resized again while it is
    // in use.
    auto& m = e->meters[0];
    m.lo = -60.0f;
    m.hi = 0.0f;
    std::vector<float> values;
    std::vector<bool> states;
    m.onDrag = [&values] (float v) { values.push_back (v); };
    m.onDragState = [&states] (bool s) { states.push_back (s); };
    e->resized();
    const auto b = m.bounds;
    ASSERT_GT (b.getHeight(), 0);

    // the cursor changes over the margin around the strip, not only over the strip
    for (const auto& [pos, resize] :
         std::vector<std::pair<juce::Point<int>, bool>> { { b.getCentre(), true },
                                                          { { b.getX() - 16, b.getY() }, true },
                                                          { { b.getRight() + 15, b.getY() - 8 }, true },
                                                          { { b.getRight() + 16, b.getY() }, false },
                                                          { { b.getX(), b.getBottom() + 8 }, false } })
    {
        // The active zone reaches 16 pixels to the sides and 8 above and below. Its right and
        // bottom edges are exclusive, as in any JUCE rectangle: 15 pixels past the strip's right
        // edge still counts, 16 does not.
        e->mouseMove (mouseAt (*e, pos));
        EXPECT_EQ (e->getMouseCursor() == juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor), resize)
            << pos.toString();
    }

    // pressing one pixel below the top gives a value just under hi; dragging beyond clamps
    e->mouseDown (mouseAt (*e, { b.getCentreX(), b.getY() + 1 }));
    // The value runs linearly from hi at the top to lo at the bottom, so one pixel down is 0 - 60
    // / height. dragMeter holds the index of the strip being dragged, or -1 for none.
    EXPECT_EQ (e->dragMeter, 0);
    ASSERT_EQ (values.size(), 1u);
    EXPECT_NEAR (values[0], -60.0f / (float) b.getHeight(), 1e-4);
    EXPECT_LT (values[0], 0.0f);

    e->mouseDrag (mouseAt (*e, { b.getCentreX(), b.getBottom() + 50 }, true));
    e->mouseDrag (mouseAt (*e, { b.getCentreX(), b.getY() - 50 }, true));
    EXPECT_EQ (values[1], -60.0f);
    EXPECT_EQ (values[2], 0.0f);

    e->mouseUp (mouseAt (*e, b.getCentre()));
    // The state callback fires once at the press and once at the release; the two drags in between
    // add nothing.
    EXPECT_EQ (states, (std::vector<bool> { true, false }));
    EXPECT_EQ (e->dragMeter, -1);

    // without onDrag a strip is not draggable
    m.onDrag = nullptr;
    e->mouseDown (mouseAt (*e, b.getCentre()));
    EXPECT_EQ (e->dragMeter, -1);
}

TEST (PelmGeometry, PageModeGetsTheMouseFirst)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "?amount" });
    std::vector<int> phases;
    bool accept = false;
    e->customPage = true;
    // The phase is 0 for a press, 1 for a drag and 2 for a release. The answer to the press
    // decides who owns the gesture, and accept is captured by reference so the test can change it
    // later.
    e->pageMouse = [&] (const juce::MouseEvent&, int phase) {
        phases.push_back (phase);
        return accept;
    };
    const auto knobCentre = e->controls[0]->knob->getBounds().getCentre();

    // refused: the click goes on to the dormant knob, and no drag follows
    e->mouseDown (mouseAt (*e, knobCentre));
    // The refused press left pageDragging unset, so this drag is not reported and the list holds
    // only the 0.
    e->mouseDrag (mouseAt (*e, knobCentre, true));
    EXPECT_FALSE (e->controls[0]->dormant);
    EXPECT_EQ (phases, (std::vector<int> { 0 }));

    accept = true;
    // An accepted press sets pageDragging, which routes the drag and the release to the page until
    // the release clears it.
    e->mouseDown (mouseAt (*e, knobCentre));
    EXPECT_TRUE (e->pageDragging);
    e->mouseDrag (mouseAt (*e, knobCentre, true));
    e->mouseUp (mouseAt (*e, knobCentre));
    EXPECT_FALSE (e->pageDragging);
    EXPECT_EQ (phases, (std::vector<int> { 0, 0, 1, 2 }));
}
} // namespace
