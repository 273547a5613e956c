/*
 * Turns the editor's size into bounds and handles the mouse on those same bounds. resized()
 * measures from the left and top margins, gives the space beyond them to placeMeters() and
 * positions each control's parts through placeCell(). A press is offered first to the custom page,
 * then to knobs that let clicks through, then to the meter strips, and the first taker ends the
 * search. pageDragging and dragMeter carry that choice from mouseDown() to mouseDrag() and
 * mouseUp().
 */
#include "pelm/Editor.h"

// Placement of every child and of the painted rectangles, and the editor's own mouse handling.
namespace pelm
{
namespace
{
// A meter strip reacts to the mouse a little beyond its edges, so thin strips are easy to grab.
bool nearMeter (const juce::Rectangle<int>& b, juce::Point<int> p)
{
    // Half-open on the right and bottom: a strip 22 wide reacts over 54 pixels, from 16 left of it
    // up to but not including 16 past its right edge.
    const auto w = juce::jmax (0, b.getWidth()), h = juce::jmax (0, b.getHeight());
    return p.x >= b.getX() - 16 && p.x < b.getX() + w + 16 && p.y >= b.getY() - 8 && p.y < b.getY() + h + 8;
}
} // namespace

void Editor::resized()
{
    const auto width = getWidth(), height = getHeight();
    // Capped at the editor's size, so the space left for the meters cannot go below zero in a tiny
    // window.
    const auto left = juce::jmin (width, kLogoWidth);
    const auto top = juce::jmin (height, kHeaderHeight);
    const auto gridWidth = columns * kColumnWidth;

    contentArea = { kLogoWidth, kHeaderHeight, gridWidth, height - 56 };

    if (headerComponent != nullptr)
        headerComponent->setBounds (gridWidth - 2, 11, 88, 24);

    placeMeters (left, top);

    if (powerButton != nullptr)
        powerButton->setBounds (gridWidth + 84, 11, 98, 24);

    for (auto* c : controls)
        placeCell (*c, c->x + left, c->y + top);
}

void Editor::placeMeters (int left, int top)
{
    auto restWidth = getWidth() - left;
    const auto restHeight = getHeight() - top;

    // strips stand side by side from the right edge inwards, the first one leftmost
    for (auto m = meters.rbegin(); m != meters.rend(); ++m)
    {
        // A full slot of 76 leaves a strip 22 wide, set 27 in from the slot's left; once 54 or
        // less is left, the strip gets zero width.
        const auto slot = juce::jmin (restWidth, 76);
        m->bounds = { left + restWidth - slot + 27, top + 18, juce::jmax (0, slot - 54), juce::jmax (0, restHeight - 44) };
        restWidth -= slot;
    }

    if (outHidden)
    {
        outBounds = {};
    }
    else
    {
        const auto slot = juce::jmin (restWidth, 70);
        outBounds = { left + restWidth - slot + 24, top + 18, juce::jmax (0, slot - 48), juce::jmax (0, restHeight - 44) };
    }
}

void Editor::placeCell (Control& c, int cx, int cy)
{
    const auto labelHeight = juce::jmin (c.height, 18);
    const auto cellTop = cy + labelHeight;
    auto rest = c.height - labelHeight;

    c.label.setBounds (cx, cy, kColumnWidth, labelHeight);

    if (c.hasMini)
    {
        const auto miniHeight = juce::jmin (rest, 20);
        rest -= miniHeight;
        c.button->setBounds (cx + 14, cellTop + rest - (20 - miniHeight) / 2, 76, 20);
        c.knob->setBounds (cx, cellTop, kColumnWidth, rest);
    }
    else
    {
        if (c.knob != nullptr)
            c.knob->setBounds (cx, cellTop, kColumnWidth, rest);

        if (c.button != nullptr)
        {
            const auto buttonY = cellTop + (rest - 28) / 2;
            c.button->setBounds (c.grouped ? juce::Rectangle<int> (cx + 10, buttonY, 84, 28)
                                           : juce::Rectangle<int> (cx + 6, buttonY, 92, 28));

            // A cell with only a button has its name moved down to end 4 pixels above it: with
            // rest at 82 the label spans 5 to 23 and the button starts at 27.
            if (c.knob == nullptr)
                c.label.setBounds (cx, cellTop + (rest - 18) / 2 - 27, kColumnWidth, 18);
        }
    }

    if (c.combo != nullptr)
    {
        auto bx = cx + 6, bw = 92;
        for (const auto& [id, extra] : comboWiden)
        {
            if (id == c.paramId)
            {
                // The box grows to the left and keeps its right edge: an extra of 20 turns offset
                // 6 and width 92 into -14 and 112, both ending at 98. Several entries for one id
                // add up.
                bx -= extra;
                bw = juce::jmax (0, bw + extra);
            }
        }

        c.combo->setBounds (bx, cellTop + (rest - 26) / 2, bw, 26);
        c.label.setBounds (bx + bw / 2 - 52, cellTop + rest / 2 - 36, kColumnWidth, 18);
    }
}

int Editor::meterAt (juce::Point<int> p) const
{
    // Later strips win where the grab margins of squeezed strips overlap; strips without onDrag
    // are passed over.
    for (int i = (int) meters.size(); --i >= 0;)
        if (meters[(size_t) i].onDrag != nullptr && nearMeter (meters[(size_t) i].bounds, p))
            return i;

    return -1;
}

void Editor::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (meterAt (e.getPosition()) >= 0 ? juce::MouseCursor::UpDownResizeCursor
                                                   : juce::MouseCursor::NormalCursor);
}

void Editor::mouseDown (const juce::MouseEvent& e)
{
    dragMeter = -1;

    if (customPage && pageMouse != nullptr && pageMouse (e, 0))
    {
        pageDragging = true;
        repaint();
        return;
    }

    const auto pos = e.getPosition();
    if (clickKnob (pos))
        return;

    dragMeter = meterAt (pos);

    if (dragMeter >= 0)
    {
        if (auto& onDragState = meters[(size_t) dragMeter].onDragState)
            onDragState (true);

        // Treats the press as a first drag step, so the value jumps to the pointer at once;
        // onDragState (true) has to come before it.
        mouseDrag (e);
    }
}

bool Editor::clickKnob (juce::Point<int> pos)
{
    // the editor only sees clicks on knobs that let them through: dormant ones and knobs
    // dimmed by their mini toggle
    for (auto* c : controls)
    {
        if (c->knob == nullptr || ! c->knob->getBounds().contains (pos))
            continue;

        if (c->dormant)
        {
            // Cleared before onValueChange runs below, because the mini toggle's update leaves a
            // dormant knob's look alone.
            c->dormant = false;
            c->knob->setAlpha (1.0f);
            c->label.setAlpha (1.0f);
            c->knob->setInterceptsMouseClicks (true, true);

            // a knob whose mini toggle is on stays dimmed and click-through
            if (c->hasMini && c->knob->onValueChange != nullptr)
                c->knob->onValueChange();
            return true;
        }

        if (c->miniParam != nullptr && c->miniParam->getValue() > 0.5f && c->buttonAttachment != nullptr)
        {
            c->buttonAttachment->setValueAsCompleteGesture (0.0f);
            return true;
        }
    }

    return false;
}

void Editor::mouseDrag (const juce::MouseEvent& e)
{
    if (pageDragging)
    {
        pageMouse (e, 1);
        repaint();
        return;
    }

    if (dragMeter < 0)
        return;

    const auto& m = meters[(size_t) dragMeter];
    const auto b = m.bounds;
    // Share of the height above the bottom edge, also for a strip that fills from the top, clamped
    // when the pointer leaves the strip. With lo -60, hi 0 and height 200, a pointer 50 above the
    // bottom gives 0.25 and so -45.
    const auto t = juce::jlimit (0.0f, 1.0f,
                                 (float) (b.getBottom() - e.getPosition().y) / (float) juce::jmax (b.getHeight(), 1));
    m.onDrag (m.lo + (m.hi - m.lo) * t);
    repaint();
}

void Editor::mouseUp (const juce::MouseEvent& e)
{
    if (pageDragging)
    {
        pageMouse (e, 2);
        pageDragging = false;
        repaint();
        return;
    }

    if (dragMeter >= 0)
        if (auto& onDragState = meters[(size_t) dragMeter].onDragState)
            onDragState (false);

    dragMeter = -1;
}
} // namespace pelm
