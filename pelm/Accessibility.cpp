#include "pelm/Accessibility.h"

#include "pelm/Palette.h"

namespace pelm
{
namespace
{
juce::String& lastAnnounced()
{
    static juce::String text;
    return text;
}

bool isSpaceOrEnter (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    return ! key.getModifiers().isAnyModifierKeyDown()
        && (code == juce::KeyPress::spaceKey || code == juce::KeyPress::returnKey);
}

// A button's state as text, read-only: changing it is pressing the button.
class ButtonText : public juce::AccessibilityTextValueInterface
{
public:
    explicit ButtonText (juce::Button& b) : button (b) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return button.getButtonText(); }
    void setValueAsString (const juce::String&) override {}

private:
    juce::Button& button;
};

class ButtonAccessibility : public juce::AccessibilityHandler
{
public:
    explicit ButtonAccessibility (ParamButton& b)
        : juce::AccessibilityHandler (b,
                                      b.twoState ? juce::AccessibilityRole::toggleButton : juce::AccessibilityRole::button,
                                      actionsFor (b), Interfaces { std::make_unique<ButtonText> (b) }),
          button (b)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto s = juce::AccessibilityHandler::getCurrentState();
        if (button.twoState)
        {
            s = s.withCheckable();
            if (button.getToggleState())
                s = s.withChecked();
        }
        return s;
    }

private:
    static juce::AccessibilityActions actionsFor (ParamButton& b)
    {
        auto press = [&b] { b.press(); };
        auto actions = juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, press);
        if (b.twoState)
            actions.addAction (juce::AccessibilityActionType::toggle, press);
        return actions;
    }

    ParamButton& button;
};
} // namespace

void announce (const juce::String& text)
{
    lastAnnounced() = text;
    juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
}

juce::String lastAnnouncement()
{
    return lastAnnounced();
}

bool ParamButton::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled() || ! isSpaceOrEnter (key))
        return false;

    press();
    return true;
}

void ParamButton::press()
{
    // at once, as a click ends, rather than on the framework's message: the state the user hears
    // is the one the parameter took
    if (onClick != nullptr)
        onClick();

    announce (getButtonText());
}

void ParamButton::clicked()
{
    juce::TextButton::clicked();

    // a click's onClick runs after this: the text is the new state once the parameter followed
    juce::Component::SafePointer<ParamButton> self (this);
    juce::MessageManager::callAsync ([self] {
        if (self != nullptr)
            announce (self->getButtonText());
    });
}

std::unique_ptr<juce::AccessibilityHandler> ParamButton::createAccessibilityHandler()
{
    return std::make_unique<ButtonAccessibility> (*this);
}

bool ParamCombo::keyPressed (const juce::KeyPress& key)
{
    // Space does what the framework's Enter does: opens the menu once the key has been handled
    if (isEnabled() && isSpaceOrEnter (key))
        return juce::ComboBox::keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

    return juce::ComboBox::keyPressed (key);
}

FocusRing::FocusRing()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
    setAlwaysOnTop (true);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

FocusRing::~FocusRing()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

juce::Rectangle<float> FocusRing::ringArea() const
{
    auto* t = target.getComponent();
    auto* window = getParentComponent();

    if (t == nullptr || window == nullptr || ! window->isParentOf (t) || ! t->isVisible())
        return {};

    return getLocalArea (t, t->getLocalBounds()).toFloat().expanded (kGap + kThickness * 0.5f);
}

void FocusRing::paint (juce::Graphics& g)
{
    const auto area = ringArea();
    if (area.isEmpty())
        return;

    // a dark rim under the bright line keeps it visible on light controls as on the dark panel
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (area.expanded (kThickness * 0.5f), 5.0f, kThickness * 0.75f);
    g.setColour (kCream);
    g.drawRoundedRectangle (area, 4.0f, kThickness);
}

void FocusRing::globalFocusChanged (juce::Component* focused)
{
    target = focused;

    // the text entry of a knob belongs to the knob: the ring stays around the whole control
    for (auto* c = focused; c != nullptr; c = c->getParentComponent())
        if (c->getWantsKeyboardFocus() && c->getExplicitFocusOrder() > 0)
        {
            target = c;
            break;
        }

    repaint (shown);
    shown = ringArea().expanded (kThickness * 2.0f).getSmallestIntegerContainer();
    repaint (shown);
}

void FocusRing::parentSizeChanged()
{
    if (auto* window = getParentComponent())
        setBounds (window->getLocalBounds());
}
} // namespace pelm
