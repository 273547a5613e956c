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
    // Digits are read by hand: the framework's integer parsing wraps around on long numbers
    // (so "4294967381" would read as 85) and overflows on "-2147483648". Reading stops once
    // the number is past 999, which decides the answer without ever overflowing.
    auto p = text.getCharPointer().findEndOfWhitespace();
    int percent = 0;

    for (auto c = *p; c >= '0' && c <= '9' && percent < 1000; c = *++p)
        percent = percent * 10 + (int) (c - '0');

    if (percent == 85)
        return 0.85f;

    if (percent == 75)
        return 0.75f;

    return 1.0f;
}

float ScaledEditor::readScale (const juce::File& file)
{
    // The file holds a few characters; only its head is read, so that a huge file left in its
    // place cannot stall the editor. An absent or unreadable file reads as empty text, which
    // means full size.
    if (! file.existsAsFile())
        return 1.0f;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return 1.0f;

    juce::MemoryBlock head;
    const auto size = (int) in.readIntoMemoryBlock (head, kMaxFileBytes);

    // the framework's decoder looks one byte past a file holding nothing but a byte-order mark
    head.setSize ((size_t) size + 1, true);
    return scaleFromText (juce::String::createStringFromData (head.getData(), size));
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

    if (owner.getNumPrograms() > 1)
    {
        for (int i = 0; i < owner.getNumPrograms(); ++i)
            programBox.addItem (owner.getProgramName (i), i + 1);

        programBox.setColour (juce::ComboBox::backgroundColourId, kPanel);
        programBox.setColour (juce::ComboBox::textColourId, kCream.withAlpha ((juce::uint8) 0xb2));
        programBox.setColour (juce::ComboBox::arrowColourId, kCream.withAlpha ((juce::uint8) 0xb2));
        programBox.setColour (juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
        programBox.setTooltip ("Program");
        showCurrentProgram();
        programBox.onChange = [this] {
            const auto index = programBox.getSelectedId() - 1;
            if (index >= 0 && index != processor.getCurrentProgram())
                processor.setCurrentProgram (index);
        };
        addAndMakeVisible (programBox);
        owner.addListener (this);
    }

    scale = readScale (uiScaleFile());
    apply();
}

ScaledEditor::~ScaledEditor()
{
    processor.removeListener (this);
    cancelPendingUpdate();
}

void ScaledEditor::showCurrentProgram()
{
    programBox.setSelectedId (processor.getCurrentProgram() + 1, juce::dontSendNotification);
}

void ScaledEditor::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.programChanged)
        triggerAsyncUpdate();
}

void ScaledEditor::handleAsyncUpdate() { showCurrentProgram(); }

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
    programBox.setBounds (scaleButton.getX() - 6 - kProgramBoxWidth, 4, kProgramBoxWidth, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    // the product editor may resize itself; the window follows at the current scale
    if (child == content.get() && ! applying)
        apply();
}
} // namespace pelm
