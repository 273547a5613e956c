#include "pelm/KnobBehaviour.h"

#include "pelm/Accessibility.h"
#include "pelm/ValueText.h"

#include <functional>

namespace pelm
{
namespace
{
// A screen reader's view of a knob: a slider whose value reads with its unit and takes typed
// values as the text box does.
class KnobValue : public juce::AccessibilityValueInterface
{
public:
    explicit KnobValue (Knob& k) : knob (k) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return knob.getValue(); }
    juce::String getCurrentValueAsString() const override { return knob.valueText(); }
    void setValue (double v) override { knob.goTo (v); }
    void setValueAsString (const juce::String& text) override { knob.goTo (knob.getValueFromText (text)); }

    AccessibleValueRange getRange() const override
    {
        return { { knob.getMinimum(), knob.getMaximum() }, knob.getInterval() };
    }

private:
    Knob& knob;
};

bool isResetClick (const juce::MouseEvent& e)
{
    return e.mods.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::commandModifier);
}
} // namespace

Knob::Knob (SliderStyle style, TextEntryBoxPosition textBox) : juce::Slider (style, textBox)
{
    setWantsKeyboardFocus (true);
    // the framework swaps to velocity mode with Ctrl, which is the reset click here
    setVelocityModeParameters (1.0, 1, 0.0, false);
    setMouseDragSensitivity ((int) kPixelsForTravel);
    watchValueBox();
}

Knob::~Knob()
{
    if (valueBox != nullptr)
        valueBox->removeListener (this);
}

void Knob::bind (juce::RangedAudioParameter& parameter)
{
    param = &parameter;
    unit = parameter.getLabel();

    // the framework resets with Alt-click; engineers expect Ctrl (Cmd on a Mac)
    setDoubleClickReturnValue (true, parameter.convertFrom0to1 (parameter.getDefaultValue()),
                               juce::ModifierKeys::commandModifier);

    valueFromTextFunction = [this] (const juce::String& text) {
        if (const auto v = parseValueText (text, unit))
            return *v;

        // an end stop's own word ("Off") goes to that end
        for (const auto end : { 0.0f, 1.0f })
            if (text.trim().equalsIgnoreCase (param->getText (end, 0)))
                return (double) param->convertFrom0to1 (end);

        return getValue();
    };
}

juce::String Knob::valueText()
{
    auto text = getTextFromValue (getValue()).trim();

    // the unit follows a number, not a word such as "Off"
    if (unit.isEmpty() || ! parseValueText (text, {}).has_value())
        return text;

    return text + " " + unit;
}

juce::String Knob::getTooltip()
{
    const auto name = getTitle().upToFirstOccurrenceOf (",", false, false);
    const auto head = (name.isNotEmpty() ? name + ": " : juce::String()) + valueText();
    return help.isEmpty() ? head : head + "\n" + help;
}

void Knob::goTo (double value)
{
    const auto to = juce::jlimit (getMinimum(), getMaximum(), snapValue (value, notDragging));
    // already there, exactly: no gesture for nothing
    if (std::equal_to<double>() (to, getValue()))
        return;

    const ScopedDragNotification gesture (*this);
    userChange = true;
    setValue (to, juce::sendNotificationSync);
    userChange = false;
}

void Knob::stepBy (double fraction)
{
    if (std::equal_to<double>() (fraction, 0.0) || getMaximum() <= getMinimum())
        return;

    const auto from = getValue();
    const auto interval = getInterval();
    auto to = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, valueToProportionOfLength (from) + fraction));

    if (interval > 0.0)
    {
        to = getMinimum() + interval * std::round ((to - getMinimum()) / interval);

        // a fine step on a coarse parameter still moves it (the grid's rounding leaves crumbs)
        if (std::abs (to - from) < 0.5 * interval)
            to = from + (fraction > 0.0 ? interval : -interval);
    }

    goTo (to);
}

bool Knob::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled())
        return false;

    const auto press = ValueKey::of (key);
    switch (press.action)
    {
    case ValueKey::Action::step: stepBy (press.step); return true;
    case ValueKey::Action::toStart: goTo (getMinimum()); return true;
    case ValueKey::Action::toEnd: goTo (getMaximum()); return true;
    case ValueKey::Action::enter:
        if (! isTextBoxEditable() || getTextBoxPosition() == NoTextBox)
            return false;
        showTextBox();
        return true;
    case ValueKey::Action::none: break;
    }
    return false;
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    // the framework handles the reset click and starts the gesture; a rotary drag is then ours
    userChange = true;
    juce::Slider::mouseDown (e);
    userChange = false;

    const auto rotary = getSliderStyle() == RotaryHorizontalVerticalDrag;
    ownDrag = rotary && isEnabled() && ! isResetClick (e) && ! e.mods.isPopupMenu();
    dragProportion = valueToProportionOfLength (getValue());
    lastDrag = e.position;
}

void Knob::mouseDrag (const juce::MouseEvent& e)
{
    if (! ownDrag)
    {
        userChange = true;
        juce::Slider::mouseDrag (e);
        userChange = false;
        return;
    }

    // relative to the last position, so that pressing or releasing Shift mid-drag does not jump
    const auto pixels = (double) ((e.position.x - lastDrag.x) + (lastDrag.y - e.position.y));
    const auto scale = kPixelsForTravel * (e.mods.isShiftDown() ? kFineFactor : 1.0);
    lastDrag = e.position;
    dragProportion = juce::jlimit (0.0, 1.0, dragProportion + pixels / scale);

    userChange = true;
    setValue (proportionOfLengthToValue (dragProportion), juce::sendNotificationSync);
    userChange = false;
}

void Knob::mouseUp (const juce::MouseEvent& e)
{
    ownDrag = false;
    juce::Slider::mouseUp (e);
}

void Knob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! isEnabled() || ! isScrollWheelEnabled() || e.mods.isAnyMouseButtonDown())
    {
        juce::Slider::mouseWheelMove (e, wheel);
        return;
    }

    const auto delta = (std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY)
                     * (wheel.isReversed ? -1.0f : 1.0f);
    const auto step = e.mods.isShiftDown() ? kFineStep : kStep;
    stepBy ((double) (delta / kWheelNotch) * step);
}

void Knob::setHelp (const juce::String& line)
{
    help = line;
    updateValueBox();
}

void Knob::valueChanged()
{
    updateValueBox();

    if (userChange)
        announce (valueText());
}

void Knob::enablementChanged()
{
    juce::Slider::enablementChanged(); // makes the text box editable again, and with it focusable
    updateValueBox();
}

void Knob::updateValueBox()
{
    if (valueBox == nullptr)
        return;

    // The knob takes the focus and opens its text box with Enter: the box itself is no stop of
    // its own on the way through the window. Its tooltip is a copy, kept as the knob's.
    valueBox->setWantsKeyboardFocus (false);
    valueBox->setTooltip (getTooltip());
}

void Knob::lookAndFeelChanged()
{
    juce::Slider::lookAndFeelChanged(); // builds a new text box
    watchValueBox();
}

void Knob::watchValueBox()
{
    for (auto* child : getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label != valueBox.getComponent())
        {
            if (valueBox != nullptr)
                valueBox->removeListener (this);

            valueBox = label;
            label->addListener (this);
        }
    }

    updateValueBox();
}

void Knob::editorHidden (juce::Label*, juce::TextEditor&)
{
    // typing ends where it started, so that Tab and the arrows go on from the knob
    if (isShowing())
        grabKeyboardFocus();

    announce (valueText());
}

std::unique_ptr<juce::AccessibilityHandler> Knob::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::slider,
                                                         juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces {
                                                             std::make_unique<KnobValue> (*this) });
}
} // namespace pelm
