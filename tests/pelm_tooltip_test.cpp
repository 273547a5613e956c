// Tooltips laid out at the window's scale.

#include "EditorTestSupport.h"

#include "pelm/Tooltips.h"

TEST (PelmTooltips, TipsGrowWithTheScaleAndStayBesideThePointer)
{
    juce::Component window;
    window.setSize (1800, 2000);
    pelm::ScaledTooltipWindow tip (&window, 0);
    const juce::String text ("Mid Attack: 70 %\nThe onset of each hit in the mid band: the snare's crack, the stick");

    juce::Rectangle<int> at100;
    for (const auto scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE (scale);
        tip.setScale (scale);
        EXPECT_FLOAT_EQ (tip.getScale(), scale);

        // the pointer left of the middle and high up: the tip to its right, below it
        const juce::Point<int> pointer (300, 400);
        tip.displayTip (window.localPointToGlobal (pointer), text);
        ASSERT_TRUE (tip.isVisible());
        const auto b = tip.getBounds();
        EXPECT_GT (b.getX(), pointer.x);
        EXPECT_GT (b.getY(), pointer.y);

        if (scale == 1.0f)
            at100 = b;
        else
        {
            EXPECT_NEAR (b.getWidth(), 2 * at100.getWidth(), 6);
            EXPECT_NEAR (b.getHeight(), 2 * at100.getHeight(), 6);
        }

        const auto painted = edtest::paintComponent (tip, juce::Colours::magenta);
        ASSERT_FALSE (painted.texts.empty());
        for (const auto& t : painted.texts)
            EXPECT_NEAR (t.fontHeight, pelm::ScaledTooltipWindow::kFontHeight * scale, 0.5f);

        // right of the middle and low down: left of the pointer and above it, inside the window
        const juce::Point<int> lower (1700, 1900);
        tip.displayTip (window.localPointToGlobal (lower), text);
        EXPECT_LT (tip.getRight(), lower.x);
        EXPECT_LT (tip.getBottom(), lower.y);
        EXPECT_TRUE (window.getLocalBounds().contains (tip.getBounds()));
        tip.hideTip();
    }
}
