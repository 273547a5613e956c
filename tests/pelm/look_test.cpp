#include "EditorFixture.h"

// pelm::Look: colour table, knob drawing, button and combo box drawing.
namespace
{
using namespace pelmtest;

// same colour whatever the coverage (pixels are read back unpremultiplied)
bool sameHue (juce::Colour a, juce::Colour b)
{
    return a.getAlpha() > 100 && near (a.withAlpha ((juce::uint8) 255), b, 8);
}

juce::Image paintWith (int w, int h, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    draw (g);
    return image;
}

TEST (PelmLook, ColourTable)
{
    pelm::Look look;
    EXPECT_EQ (look.findColour (juce::Slider::textBoxTextColourId), pelm::kCream);
    EXPECT_EQ (look.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (look.findColour (juce::ComboBox::outlineColourId), juce::Colour (0x8019f0d8));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x4c19f0d8));
    EXPECT_EQ (look.findColour (juce::TextButton::buttonOnColourId), pelm::kCyan);
    EXPECT_EQ (look.findColour (juce::TextButton::textColourOnId), pelm::kBg);
    EXPECT_EQ (look.findColour (juce::ComboBox::buttonColourId), pelm::kPanel);
}

TEST (PelmLook, KnobGeometryForA100By100Area)
{
    const auto k = pelm::Look::knobGeometry (0, 0, 100, 100);
    EXPECT_FLOAT_EQ (k.diameter, 88.0f);
    EXPECT_FLOAT_EQ (k.trackRadius, 41.0f);
    EXPECT_FLOAT_EQ (k.radius, 33.0f);
    EXPECT_FLOAT_EQ (k.shadowRadius, 41.0f);
    EXPECT_NEAR (k.rim, 3.63f, 1e-5);
    EXPECT_NEAR (k.capRadius, 29.37f, 1e-5);
    EXPECT_FLOAT_EQ (k.cx, 50.0f);
    EXPECT_FLOAT_EQ (k.cy, 50.0f);

    // a wide area centres the knob and sizes it by the height; tiny areas do not go negative
    const auto wide = pelm::Look::knobGeometry (10, 20, 200, 100);
    EXPECT_FLOAT_EQ (wide.cx, 110.0f);
    EXPECT_FLOAT_EQ (wide.diameter, 88.0f);
    EXPECT_FLOAT_EQ (pelm::Look::knobGeometry (0, 0, 5, 5).diameter, 0.0f);
}

TEST (PelmLook, ValueArcColour)
{
    pelm::Look look;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&look);
    const auto rp = slider.getRotaryParameters();
    const auto track = pelm::kPanel.brighter (0.25f);

    // the arc's pixel at twelve o'clock (centre 50/50, radius 41), and one near the start
    const auto knobAt = [&] (float pos) {
        return paintWith (100, 100, [&] (juce::Graphics& g) {
            look.drawRotarySlider (g, 0, 0, 100, 100, pos, rp.startAngleRadians, rp.endAngleRadians, slider);
        });
    };

    auto image = knobAt (1.0f);
    EXPECT_TRUE (near (image.getPixelAt (50, 9), pelm::kCyan, 2)); // never set: cyan, not the inherited default
    image = knobAt (0.0f);
    EXPECT_TRUE (near (image.getPixelAt (50, 9), track, 2));
    image = knobAt (0.45f);
    EXPECT_TRUE (near (image.getPixelAt (50, 9), track, 2));

    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xff7ee081));
    image = knobAt (0.55f);
    EXPECT_TRUE (near (image.getPixelAt (50, 9), juce::Colour (0xff7ee081), 2));
    image = knobAt (0.5f);

    // the pointer points at the value: up at half travel, cream on the dark cap
    EXPECT_TRUE (near (image.getPixelAt (50, 28), pelm::kCream, 8));
    EXPECT_FALSE (near (image.getPixelAt (50, 72), pelm::kCream, 60));
    slider.setLookAndFeel (nullptr);
}

TEST (PelmLook, NormalButtons)
{
    pelm::Look look;
    juce::TextButton button ("B");
    button.setLookAndFeel (&look);
    button.setSize (80, 28);
    const auto draw = [&] (bool down) {
        return paintWith (80, 28,
                          [&] (juce::Graphics& g) { look.drawButtonBackground (g, button, pelm::kPanel, false, down); });
    };

    // a gradient body, lighter at the top
    auto image = draw (false);
    EXPECT_EQ (image.getPixelAt (40, 14).getAlpha(), 255);
    EXPECT_GT (image.getPixelAt (40, 5).getBrightness(), image.getPixelAt (40, 22).getBrightness());
    const auto outlineOff = image.getPixelAt (0, 14);

    // pressed: the gradient turns over
    image = draw (true);
    EXPECT_LT (image.getPixelAt (40, 5).getBrightness(), image.getPixelAt (40, 22).getBrightness());

    // disabled: the body at half alpha, over the shadow (black, alpha 0x61) one pixel below it
    button.setEnabled (false);
    image = draw (false);
    EXPECT_NEAR (image.getPixelAt (40, 14).getAlpha(), 128 + 0x61 * 127 / 255, 2);
    button.setEnabled (true);

    // on: no visible outline and a brighter top sheen
    button.setToggleState (true, juce::dontSendNotification);
    image = draw (false);
    EXPECT_NE (image.getPixelAt (0, 14), outlineOff);
    EXPECT_FALSE (near (image.getPixelAt (0, 14), pelm::kCyan, 100));
    button.setLookAndFeel (nullptr);
}

TEST (PelmLook, FlatAndPowerButtons)
{
    pelm::Look look;
    juce::TextButton button ("BYPASS");
    button.setLookAndFeel (&look);
    button.setSize (98, 24);
    button.getProperties().set ("pelmFlat", false); // only the presence counts
    button.getProperties().set ("pelmPower", false);

    // flat: one colour from top to bottom, a faint cream outline
    auto image = paintWith (98, 24, [&] (juce::Graphics& g) {
        look.drawButtonBackground (g, button, pelm::kPanel, false, false);
    });
    EXPECT_EQ (image.getPixelAt (50, 3), pelm::kPanel);
    EXPECT_EQ (image.getPixelAt (50, 20), pelm::kPanel);
    EXPECT_GT (image.getPixelAt (50, 0).getAlpha(), 0);

    // power: an open ring at the left, cyan when off and white when on
    const auto ring = [&] {
        return paintWith (98, 24, [&] (juce::Graphics& g) { look.drawButtonText (g, button, false, false); });
    };
    // d = 13, r = 6.5, centre (15.5, 12.5): the ring's leftmost point, and the bar in the gap
    image = ring();
    EXPECT_TRUE (sameHue (image.getPixelAt (9, 12), pelm::kCyan));
    EXPECT_TRUE (sameHue (image.getPixelAt (15, 7), pelm::kCyan));
    EXPECT_EQ (image.getPixelAt (15, 21).getAlpha(), 0);                    // the bar stops at the middle
    EXPECT_GT (countNear (image, { 25, 0, 68, 24 }, pelm::kCream, 40), 10); // the text right of the icon

    button.setToggleState (true, juce::dontSendNotification);
    image = ring();
    EXPECT_TRUE (sameHue (image.getPixelAt (9, 12), juce::Colours::white));
    button.setLookAndFeel (nullptr);
}

TEST (PelmLook, ComboBox)
{
    pelm::Look look;
    juce::ComboBox box;
    box.setLookAndFeel (&look);
    box.setSize (92, 26);
    const auto draw = [&] {
        return paintWith (92, 26, [&] (juce::Graphics& g) { look.drawComboBox (g, 92, 26, false, 0, 0, 0, 0, box); });
    };

    auto image = draw();
    EXPECT_EQ (image.getPixelAt (40, 13), pelm::kPanel);
    EXPECT_TRUE (near (image.getPixelAt (76, 14), pelm::kCyan.interpolatedWith (pelm::kPanel, 0.1f), 12)); // on the chevron
    EXPECT_TRUE (near (image.getPixelAt (77, 10), pelm::kPanel, 0)); // inside its V

    box.setEnabled (false);
    image = draw();
    EXPECT_TRUE (near (image.getPixelAt (76, 14), pelm::kCyan.interpolatedWith (pelm::kPanel, 0.8f), 12));
    box.setLookAndFeel (nullptr);
}
} // namespace
