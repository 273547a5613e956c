/*
 * Gives the painted display a keyboard and screen-reader surface: one focusable handle per
 * crossover frequency and a read-only text of the current gains, laid over the screen as
 * transparent components. Keys, typed text, resets and accessibility calls all end in
 * Handle::setHz, which limits the value against the other handle and notifies the host. The
 * parameters hold the only copy of the frequencies; place(), run on a timer and after each setHz,
 * moves the handles to match them. Mouse events reach this code by listening to the screen.
 */
#include "plugin/DisplayAccess.h"

#include "pelm/Accessibility.h"
#include "pelm/ValueText.h"
#include "plugin/Help.h"
#include "plugin/Params.h"

#include <functional>

namespace
{
// Index 0 is the lower crossover and 1 the upper; the handles use the same order, setHz picks its
// limit by it, and 1 - index is the other handle.
const char* const kIds[2] = { pelmids::kXLow, pelmids::kXHigh };
constexpr int kPlaceMs = 100;

class HandleValue : public juce::AccessibilityValueInterface
{
public:
    explicit HandleValue (DisplayAccess::Handle& h) : handle (h) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return handle.hz(); }
    juce::String getCurrentValueAsString() const override { return handle.valueText(); }
    // Goes through setHz, so a value set by a screen reader meets the same limits as one set by
    // key.
    void setValue (double v) override { handle.setHz ((float) v); }

    void setValueAsString (const juce::String& text) override
    {
        // Text that does not parse leaves the frequency alone; "1.2k" gives 1200.
        if (const auto v = pelm::parseValueText (text, "Hz"))
            handle.setHz ((float) *v);
    }

    // This is the parameter's whole range; setHz may stop short of an end because of the other
    // crossover.
    AccessibleValueRange getRange() const override
    {
        const auto& range = handle.parameter().getNormalisableRange();
        return { { range.start, range.end }, range.interval };
    }

private:
    DisplayAccess::Handle& handle;
};

class ReadoutText : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadoutText (DisplayAccess& a) : access (a) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return access.gainsText(); }
    void setValueAsString (const juce::String&) override {}

private:
    DisplayAccess& access;
};
} // namespace

DisplayAccess::Handle::Handle (DisplayAccess& o, int i) : owner (o), index (i)
{
    setWantsKeyboardFocus (true);
    // the display under it takes the clicks and drags
    setInterceptsMouseClicks (false, false);

    const auto& param = parameter();
    setTitle (param.getName (64) + ", Display");
    setDescription (pelmhelp::tooltipFor (kIds[index]));

    entry.setJustification (juce::Justification::centred);
    entry.setTitle (getTitle());
    entry.onReturnKey = [this] { closeEntry (true); };
    entry.onEscapeKey = [this] { closeEntry (false); };
    // Losing the focus discards the text, as Escape does; Return alone commits it.
    entry.onFocusLost = [this] { closeEntry (false); };
}

juce::RangedAudioParameter& DisplayAccess::Handle::parameter() const
{
    // Dereferenced without a check, so both ids must exist in the processor's parameter state.
    return *owner.screen.processor.getState().getParameter (kIds[index]);
}

float DisplayAccess::Handle::hz() const
{
    const auto& p = parameter();
    return p.convertFrom0to1 (p.getValue());
}

juce::String DisplayAccess::Handle::valueText() const
{
    return juce::String (juce::roundToInt (hz())) + " Hz";
}

// Sets the crossover while keeping the two at least kRatio apart; this handle gives way and the
// other never moves. If kRatio were 2 and the upper crossover stood at 501 Hz, the lower could
// reach floor (250.5) = 250 Hz. Both handles must exist.
void DisplayAccess::Handle::setHz (float value)
{
    auto& p = parameter();
    const auto other = owner.handles[(size_t) (1 - index)]->hz();

    // rounded inwards to whole hertz, as the display's drag does
    value = index == 0 ? std::min (value, (float) std::floor ((double) other / kRatio))
                       : std::max (value, (float) std::ceil ((double) kRatio * other));

    const auto normalised = p.convertTo0to1 (p.getNormalisableRange().snapToLegalValue (value));
    // An unchanged value starts no gesture, so the host sees no empty edit. The value is still
    // announced below, which tells the user that a key pressed at a limit was heard.
    if (! std::equal_to<float>() (normalised, p.getValue()))
    {
        p.beginChangeGesture();
        p.setValueNotifyingHost (normalised);
        p.endChangeGesture();
    }

    pelm::announce (valueText());
    // Moves the handle at once instead of at the next timer tick.
    owner.place();
    owner.screen.repaint();
}

// The fraction is of the normalised travel, so on a skewed range the same key moves by a different
// number of hertz at each place. With an interval of 1, a fine step from 100 to 100.3 Hz snaps
// back to 100; the check below then makes it 101. Past an end of the range, the snap in setHz
// brings the value back.
void DisplayAccess::Handle::stepBy (double fraction)
{
    const auto& p = parameter();
    const auto& range = p.getNormalisableRange();
    const auto from = hz();
    auto to = p.convertFrom0to1 ((float) juce::jlimit (0.0, 1.0, (double) p.getValue() + fraction));
    to = range.snapToLegalValue (to);

    // a fine step still moves by one hertz
    if (std::abs (to - from) < 0.5f * range.interval)
        to = from + (fraction > 0.0 ? range.interval : -range.interval);

    setHz (to);
}

void DisplayAccess::Handle::reset()
{
    const auto& p = parameter();
    // The default is limited by the other crossover too, so a reset may stop short of it.
    setHz (p.convertFrom0to1 (p.getDefaultValue()));
}

bool DisplayAccess::Handle::keyPressed (const juce::KeyPress& key)
{
    const auto press = pelm::ValueKey::of (key);
    const auto& range = parameter().getNormalisableRange();
    switch (press.action)
    {
    case pelm::ValueKey::Action::step: stepBy (press.step); return true;
    // Home and End aim at the parameter's ends, but setHz stops the lower handle's End and the
    // upper handle's Home at the other crossover.
    case pelm::ValueKey::Action::toStart: setHz (range.start); return true;
    case pelm::ValueKey::Action::toEnd: setHz (range.end); return true;
    case pelm::ValueKey::Action::enter: openEntry(); return true;
    case pelm::ValueKey::Action::none: break;
    }
    // Unused keys are passed on to the parent component.
    return false;
}

void DisplayAccess::Handle::openEntry()
{
    auto* window = getParentComponent();
    if (window == nullptr)
        return;

    // The entry belongs to the window, not to the handle: a child would be clipped to the handle's
    // narrow bounds and, as the handle lets clicks through, could not be clicked. It is added on
    // first use because the handle has no parent while it is constructed.
    if (entry.getParentComponent() != window)
        window->addChildComponent (entry);

    entry.setBounds (getBounds().withSizeKeepingCentre (76, 22));
    entry.setText (juce::String (juce::roundToInt (hz())), juce::dontSendNotification);
    entry.selectAll();
    entry.setVisible (true);
    entry.toFront (false);
    // Only a component that is showing can take the keyboard focus.
    if (entry.isShowing())
        entry.grabKeyboardFocus();
}

void DisplayAccess::Handle::closeEntry (bool commit)
{
    // Hiding the entry can fire onFocusLost, which calls this again; the second call finds it
    // hidden and returns, so a commit under way is not disturbed.
    if (! entry.isVisible())
        return;

    // hidden first: committing moves the handle, and hiding may move the focus
    entry.setVisible (false);

    if (commit)
        if (const auto v = pelm::parseValueText (entry.getText(), "Hz"))
            setHz ((float) *v);

    // Returns the focus to the handle so that the arrow keys go on from there.
    if (isShowing())
        grabKeyboardFocus();
}

std::unique_ptr<juce::AccessibilityHandler> DisplayAccess::Handle::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::slider,
                                                         juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces {
                                                             std::make_unique<HandleValue> (*this) });
}

DisplayAccess::Readout::Readout (DisplayAccess& o) : owner (o)
{
    setInterceptsMouseClicks (false, false);
    setTitle ("Display");
    setDescription ("The input, the output and the gain the shaping applies over the last three seconds");
}

std::unique_ptr<juce::AccessibilityHandler> DisplayAccess::Readout::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText,
                                                         juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces {
                                                             std::make_unique<ReadoutText> (owner) });
}

DisplayAccess::DisplayAccess (TrScreen& s, juce::Component& window, int firstOrder) : screen (s), readout (*this)
{
    // the readout speaks for the display, which paints but has nothing to say itself
    screen.setAccessible (false);
    // Added before the handles, so it lies beneath them.
    window.addAndMakeVisible (readout);

    for (int i = 0; i < 2; ++i)
    {
        handles[(size_t) i] = std::make_unique<Handle> (*this, i);
        handles[(size_t) i]->setExplicitFocusOrder (firstOrder + i);
        // Added hidden; place() shows the handles when band mode is on.
        window.addChildComponent (*handles[(size_t) i]);
    }

    screen.addMouseListener (this, false);
    place();
    // Polling lets the handles follow host automation, drags on the display, resizing and the band
    // switch without a listener for each.
    startTimer (kPlaceMs);
}

DisplayAccess::~DisplayAccess()
{
    stopTimer();
    screen.removeMouseListener (this);
}

juce::String DisplayAccess::gainsText() const
{
    const auto& feed = screen.feed;
    const auto bandMode = screen.processor.getState().getRawParameterValue (pelmids::kBands)->load() > 0.5f;

    // Out of band mode the first band's entry supplies the single gain.
    if (! bandMode)
        return "Gain " + TrScreen::gainText (feed.bandGainDb[0].load());

    juce::StringArray parts;
    for (int b = 0; b < TransientProcessor::kNumBands; ++b)
        parts.add (juce::String (kBandName[b]) + " " + TrScreen::gainText (feed.bandGainDb[b].load()));

    return "Gain " + parts.joinIntoString (", ");
}

void DisplayAccess::place()
{
    // The screen's bounds are used as they are, so the screen must be a direct child of the window
    // that holds these components.
    readout.setBounds (screen.getBounds());

    const auto bandMode = screen.processor.getState().getRawParameterValue (pelmids::kBands)->load() > 0.5f;
    const auto w = (float) screen.getWidth();
    const auto ih = TrScreen::innerHeight ((float) screen.getHeight());
    // Both min calls cover a display too low for its header. If header and gap took 30 pixels and
    // ih were 20, top would stop 20 below kInnerTop and the height would be 0 rather than
    // negative.
    const auto top = TrScreen::kInnerTop + std::min (ih, TrScreen::kHeaderHeight + TrScreen::kStripGap);
    const auto height = std::min (ih - std::min (ih, TrScreen::kHeaderHeight + TrScreen::kStripGap),
                                  TrScreen::kStripHeight);

    for (auto& h : handles)
    {
        // The x is relative to the screen; adding the screen's position below turns it into window
        // coordinates.
        const auto x = TrScreen::xForFreq (h->hz(), TrScreen::plotWidth (w));
        const auto area = juce::Rectangle<float> (x - TrScreen::kHandleReach, top, 2.0f * TrScreen::kHandleReach, height)
                              .getSmallestIntegerContainer()
                        + screen.getPosition();

        if (h->getBounds() != area)
            h->setBounds (area);

        // out of band mode the crossovers do nothing: neither the Tab order nor a reader meets them
        if (h->isVisible() != bandMode)
        {
            // The entry is the window's child and would stay on show when its handle is hidden.
            // Hiding it directly drops the typed text.
            if (! bandMode && h->entry.isVisible())
                h->entry.setVisible (false);
            h->setVisible (bandMode);
        }
    }
}

void DisplayAccess::timerCallback()
{
    place();
}

void DisplayAccess::mouseDown (const juce::MouseEvent& e)
{
    // The event comes from the screen, so its position is already in the coordinates handleAt
    // takes; a negative result means no handle was hit.
    const auto h = screen.handleAt (e.position);
    if (h < 0)
        return;

    // a click elsewhere in the window gives the focus to its first control, where the keyboard
    // goes on from; a click on a handle gives it to that handle
    auto& handle = *handles[(size_t) h];
    if (handle.isShowing())
        handle.grabKeyboardFocus();

    // The button flags are removed because a press always carries one. The comparison is exact:
    // Cmd (Ctrl outside macOS) alone resets, while Cmd with Shift does not.
    if (e.mods.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::commandModifier))
        handle.reset();
}

void DisplayAccess::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (const auto h = screen.handleAt (e.position); h >= 0)
        handles[(size_t) h]->reset();
}
