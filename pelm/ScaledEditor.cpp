#include "pelm/ScaledEditor.h"

#include "pelm/Palette.h"

#include <cmath>

namespace pelm
{
namespace
{
int nearestInt (float v) { return (int) std::lround (v); }
} // namespace

juce::File uiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Tarnwick")
        .getChildFile ("window-size.txt");
}

float ScaledEditor::scaleFromText (const juce::String& text)
{
    const auto percent = text.trim().getIntValue();

    if (percent == 85)
        return 0.85f;

    if (percent == 75)
        return 0.75f;

    return 1.0f;
}

ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, juce::AudioProcessorEditor* contentToOwn)
    : juce::AudioProcessorEditor (owner), content (contentToOwn)
{
    jassert (content != nullptr);
    addAndMakeVisible (*content);

    scaleButton.setColour (juce::TextButton::buttonColourId, kPanel);
    scaleButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0xb2));
    scaleButton.setTooltip ("Window size");
    scaleButton.onClick = [this] { stepScale(); };
    addAndMakeVisible (scaleButton);

    // an absent or unreadable file reads as empty text, which means full size
    scale = scaleFromText (uiScaleFile().loadFileAsString());
    apply();
}

ScaledEditor::~ScaledEditor() = default;

void ScaledEditor::apply()
{
    const juce::ScopedValueSetter<bool> guard (applying, true);

    content->setTopLeftPosition (0, 0);
    content->setTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float) kBarHeight));
    scaleButton.setButtonText (juce::String (nearestInt (scale * 100.0f)) + "%");
    setSize (nearestInt ((float) content->getWidth() * scale),
             nearestInt ((float) content->getHeight() * scale) + kBarHeight);
    scaleButton.toFront (false);
}

void ScaledEditor::stepScale()
{
    if (scale > 0.9f)
        scale = 0.85f;
    else if (scale > 0.8f)
        scale = 0.75f;
    else
        scale = 1.0f;

    // remembering the size is a convenience: a folder or file we cannot write is ignored
    const auto file = uiScaleFile();
    if (file.getParentDirectory().createDirectory())
        file.replaceWithText (juce::String (nearestInt (scale * 100.0f)));

    apply();
}

void ScaledEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    g.setColour (kCream.withAlpha ((juce::uint8) 0x0f));
    g.fillRect (0, kBarHeight - 1, getWidth(), 1);
}

void ScaledEditor::resized()
{
    scaleButton.setBounds (getWidth() - 50, 4, 44, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    // the product editor may resize itself; the window follows at the current scale
    if (child == content.get() && ! applying)
        apply();
}
} // namespace pelm
