#include "pelm/ScaledEditor.h"

#include "pelm/Palette.h"

#include <algorithm>
#include <cmath>

namespace pelm
{
namespace
{
int nearestInt (float v)
{
    return (int) std::lround (v);
}
} // namespace

juce::File settingsFolder()
{
#if JUCE_MAC
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Tarnwick");
#elif JUCE_LINUX || JUCE_BSD
    // the framework reads only ~/.config/user-dirs.dirs, never the variable itself; a relative
    // value is to be ignored
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~/.config");
    return base.getChildFile ("Tarnwick");
#else
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Tarnwick");
#endif
}

juce::File uiScaleFile()
{
    return settingsFolder().getChildFile ("window-size.txt");
}

juce::File legacyUiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Tarnwick")
        .getChildFile ("window-size.txt");
}

int ScaledEditor::barHeightAt (float factor) noexcept
{
    return nearestInt ((float) kBarHeight * barScaleAt (factor));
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

    if (std::find (kSizes.begin(), kSizes.end(), percent) != kSizes.end())
        return (float) percent / 100.0f;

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
    scaleButton.onClick = [this] { showSizeMenu(); };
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
        shownProgram = owner.getCurrentProgram();
        updateProgramBox();
        programBox.onChange = [this] {
            // choosing the program in effect again sets its values again: that is how a
            // modified program is put back
            const auto index = programBox.getSelectedId() - 1;
            if (index >= 0)
            {
                processor.setCurrentProgram (index);
                shownProgram = processor.getCurrentProgram();
                updateProgramBox();
            }
        };
        addAndMakeVisible (programBox);
        owner.addListener (this);

        // Parameters change on any thread, the audio thread included, which must not post
        // messages; the menu looks at the settings a few times a second instead.
        startTimer (150);
    }

    const auto file = uiScaleFile();
    scale = readScale (file.exists() ? file : legacyUiScaleFile());
    apply();
}

ScaledEditor::~ScaledEditor()
{
    stopTimer();
    processor.removeListener (this);
    cancelPendingUpdate();
}

void ScaledEditor::setBar (std::unique_ptr<juce::Component> controls)
{
    bar = std::move (controls);
    programBox.setVisible (false);
    stopTimer();

    if (bar != nullptr)
        addAndMakeVisible (*bar);

    // a click anywhere in the window gives it the keys
    setWantsKeyboardFocus (true);
    apply();
}

bool ScaledEditor::keyPressed (const juce::KeyPress& key)
{
    return onKey != nullptr && onKey (key);
}

void ScaledEditor::updateProgramBox()
{
    const auto numPrograms = processor.getNumPrograms();
    if (numPrograms <= 1 || bar != nullptr)
        return;

    bool modified = false;

    if (programMatches != nullptr && ! programMatches (shownProgram))
    {
        // settings loaded from a saved state (or turned by hand) that equal a factory program
        // are that program
        modified = true;

        for (int i = 0; i < numPrograms && modified; ++i)
        {
            if (programMatches (i))
            {
                shownProgram = i;
                modified = false;
            }
        }
    }

    if (! modified)
    {
        if (programBox.getSelectedId() != shownProgram + 1)
            programBox.setSelectedId (shownProgram + 1, juce::dontSendNotification);
        return;
    }

    // a text that is no item's leaves nothing selected, so choosing the program again reapplies it
    const auto text = processor.getProgramName (shownProgram) + kModifiedMark;
    if (programBox.getText() != text || programBox.getSelectedId() != 0)
        programBox.setText (text, juce::dontSendNotification);
}

void ScaledEditor::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    if (details.programChanged)
        triggerAsyncUpdate();
}

void ScaledEditor::handleAsyncUpdate()
{
    shownProgram = processor.getCurrentProgram();
    updateProgramBox();
}

void ScaledEditor::timerCallback()
{
    updateProgramBox();
}

void ScaledEditor::apply()
{
    const juce::ScopedValueSetter<bool> guard (applying, true);

    content->setTopLeftPosition (0, 0);
    content->setTransform (juce::AffineTransform::scale (scale).translated (0.0f, (float) barHeightAt (scale)));
    scaleButton.setButtonText (juce::String (nearestInt (scale * 100.0f)) + "%");
    tooltipWindow.setScale (scale);

    // the bar's controls keep their 100 % layout and are drawn scaled, text and all
    const auto barTransform = juce::AffineTransform::scale (barScaleAt (scale));
    scaleButton.setTransform (barTransform);
    programBox.setTransform (barTransform);
    if (bar != nullptr)
        bar->setTransform (barTransform);

    const auto width = nearestInt ((float) content->getWidth() * scale);
    const auto height = nearestInt ((float) content->getHeight() * scale) + barHeightAt (scale);

    // the bar is laid out again even where the window keeps its size
    if (getWidth() == width && getHeight() == height)
        resized();
    else
        setSize (width, height);

    scaleButton.toFront (false);
}

juce::Rectangle<float> ScaledEditor::screenSizeAt (float factor) const
{
    const juce::Rectangle<float> window ((float) nearestInt ((float) content->getWidth() * factor),
                                         (float) (nearestInt ((float) content->getHeight() * factor)
                                                  + barHeightAt (factor)));

    // the host's factor is this window's transform, and its parents' if it has any
    return window * getApproximateScaleFactorForComponent (this);
}

juce::Rectangle<int> ScaledEditor::screenArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = isShowing() ? displays.getDisplayForRect (getScreenBounds()) : displays.getPrimaryDisplay();

    return display != nullptr ? display->userArea : juce::Rectangle<int>();
}

bool ScaledEditor::fitsScreen (float factor) const
{
    const auto area = screenArea();

    // without a screen to ask (no display at all) nothing is held back
    if (area.isEmpty())
        return true;

    const auto size = screenSizeAt (factor);
    return size.getWidth() <= (float) area.getWidth() && size.getHeight() <= (float) area.getHeight();
}

juce::PopupMenu ScaledEditor::sizeMenu() const
{
    juce::PopupMenu menu;

    for (auto percent : kSizes)
    {
        const auto factor = (float) percent / 100.0f;
        menu.addItem (percent, juce::String (percent) + "%", fitsScreen (factor), nearestInt (scale * 100.0f) == percent);
    }

    return menu;
}

void ScaledEditor::showSizeMenu()
{
    sizeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&scaleButton),
                              [safe = juce::Component::SafePointer<ScaledEditor> (this)] (int chosen) {
                                  if (safe != nullptr && chosen > 0)
                                      safe->chooseSize (chosen);
                              });
}

void ScaledEditor::chooseSize (int percent)
{
    if (std::find (kSizes.begin(), kSizes.end(), percent) == kSizes.end())
        return;

    scale = (float) percent / 100.0f;

    // remembering the size is a convenience: a folder or file we cannot write is ignored
    const auto file = uiScaleFile();
    if (file.getParentDirectory().createDirectory())
        file.replaceWithText (juce::String (percent));

    apply();
}

void ScaledEditor::openAtSmallestSize()
{
    const auto wanted = scale;
    const auto smallest = (float) kSmallest / 100.0f;
    if (wanted == smallest)
        return;

    scale = smallest;
    apply();

    // a size chosen in between stands
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ScaledEditor> (this), wanted, smallest] {
        if (safe != nullptr && safe->scale == smallest)
        {
            safe->scale = wanted;
            safe->apply();
        }
    });
}

void ScaledEditor::paint (juce::Graphics& g)
{
    // The framework leaves a scaled child's area to its parent, so an opaque content's area is
    // left out here by hand: the display's every tick would otherwise fill it again first.
    if (content->isOpaque())
    {
        const auto area = getLocalArea (content.get(), content->getLocalBounds().toFloat());
        g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (area.getX()),
                                                                       (int) std::ceil (area.getY()),
                                                                       (int) std::floor (area.getRight()),
                                                                       (int) std::floor (area.getBottom())));
    }

    g.fillAll (kBg);
    g.setColour (kCream.withAlpha ((juce::uint8) 0x0f));
    const auto line = nearestInt (barScaleAt (scale));
    g.fillRect (0, barHeightAt (scale) - line, getWidth(), line);
}

void ScaledEditor::resized()
{
    // in the bar's own 100 % units: the controls' transform scales them into place
    const auto right = nearestInt ((float) getWidth() / barScaleAt (scale));
    scaleButton.setBounds (right - 50, 4, 44, 18);
    programBox.setBounds (scaleButton.getX() - 6 - kProgramBoxWidth, 4, kProgramBoxWidth, 18);
    if (bar != nullptr)
        bar->setBounds (6, 4, std::max (0, scaleButton.getX() - 12), 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    // the product editor may resize itself; the window follows at the current scale
    if (child == content.get() && ! applying)
        apply();
}
} // namespace pelm
