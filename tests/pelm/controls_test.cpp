/*
 * Builds small editors from layout strings and checks which widget each string yields and how that
 * widget and its parameter move each other. Each test owns a processor, hands its apvts to
 * makeEditor and reads the result from e->controls, indexed in layout order, or from powerButton
 * for the header toggle. Changes are pushed from both ends: p.set() alters the parameter and the
 * widget is read straight after, while click() or a direct mouseDown on the editor acts as the
 * user and p.get() reads the outcome. The processor is declared before its editor because the
 * editor's parameter bindings must be destroyed first.
 */
#include "EditorFixture.h"

// Cells get the right control for their parameter kind and stay bound to their parameter.
namespace
{
using namespace pelmtest;

// A button's toggle state selects its on or off colours, so it stands for being lit. It can differ
// from the parameter's value, as the inverted toggles show.
bool lit (const pelm::Editor::Control& c)
{
    return c.button->getToggleState();
}

TEST (PelmControls, TwoChoiceToggleFollowsItsParameter)
{
    struct Case
    {
        const char* item;
        bool litAtZero, litAtOne;
    };
    // On a two-choice parameter the tilde flips only the light: "~clip" is lit at value 0 and dark
    // at 1, while the texts stay "Off" and "On".
    for (const auto& tc : { Case { "clip", false, true }, Case { "~clip", true, false } })
    {
        SCOPED_TRACE (tc.item);
        TestProcessor p;
        auto e = makeEditor (p, p.apvts, { tc.item });
        auto& c = *e->controls[0];
        // An assertion rather than an expectation, because the button is dereferenced below and a
        // null one would end the whole test run.
        ASSERT_NE (c.button, nullptr);
        EXPECT_EQ (c.knob, nullptr);
        EXPECT_EQ (c.combo, nullptr);
        // The button must not flip its own state on a click. The state is derived from the
        // parameter, and a self-toggling button could disagree with it after a change from the
        // host.
        EXPECT_FALSE (c.button->getClickingTogglesState());
        EXPECT_EQ (c.label.getText(), "Clip");

        EXPECT_EQ (c.button->getButtonText(), "Off");
        EXPECT_EQ (lit (c), tc.litAtZero);

        p.set ("clip", 1.0f);
        // No message loop runs between set() and these reads, so the parameter change has to
        // refresh the button synchronously.
        EXPECT_EQ (c.button->getButtonText(), "On");
        EXPECT_EQ (lit (c), tc.litAtOne);

        GestureCounter gestures (*p.apvts.getParameter ("clip"));
        // With two choices a click at the last one wraps to the first: 1 becomes 0, wrapped in a
        // single begin and end so that a host records one edit.
        click (*c.button);
        EXPECT_EQ (p.get ("clip"), 0.0f);
        EXPECT_EQ (c.button->getButtonText(), "Off");
        EXPECT_EQ (gestures.begins, 1);
        EXPECT_EQ (gestures.ends, 1);
    }
}

TEST (PelmControls, ChoiceKindsAndOptions)
{
    // item -> combo box (with its item count) or toggle
    struct Case
    {
        const char* item;
        bool combo;
        int items;
    };
    // The choice count and the prefix together pick the widget. Two choices give a toggle unless
    // "=" forces a combo box; three give a combo box unless "~" asks for a toggle; four stay a
    // combo box even with "~". The "?", ">" and "|" options are accepted on choices but do not
    // make them dormant, add a mini parameter or turn them into a bar.
    const Case cases[] {
        { "=clip", true, 2 },  { "mode", true, 3 },         { "~mode", false, 0 }, { "~shape", true, 4 },
        { "?clip", false, 0 }, { "clip>bypass", false, 0 }, { "|mode", true, 3 },
    };

    TestProcessor p;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.item);
        auto e = makeEditor (p, p.apvts, { tc.item });
        auto& c = *e->controls[0];
        EXPECT_EQ (c.knob, nullptr);
        EXPECT_FALSE (c.dormant);
        EXPECT_EQ (c.miniParam, nullptr);
        EXPECT_EQ (c.combo != nullptr, tc.combo);
        EXPECT_EQ (c.button != nullptr, ! tc.combo);
        if (tc.combo)
        {
            // The count is asserted so that the loop below does not ask for items that do not
            // exist.
            ASSERT_EQ (c.combo->getNumItems(), tc.items);
            // Item ids start at 1 because a JUCE combo box reserves id 0 for no selection, so
            // choice index i has id i + 1.
            for (int i = 0; i < tc.items; ++i)
                EXPECT_EQ (c.combo->getItemId (i), i + 1);
            EXPECT_NE (c.comboAttachment, nullptr);
        }
    }

    auto e = makeEditor (p, p.apvts, { "=clip", "|mode" });
    p.set ("clip", 1.0f);
    // Choice index 1 is item id 2. In the other direction id 1 is index 0, and the synchronous
    // notification makes the attachment write it before p.get() reads.
    EXPECT_EQ (e->controls[0]->combo->getSelectedId(), 2);
    e->controls[0]->combo->setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (p.get ("clip"), 0.0f);
    // The "|" still makes the cell tall although the widget stays a combo box: 206 is the 18 pixel
    // caption plus a 188 pixel body.
    EXPECT_EQ (e->controls[1]->height, 206);
}

TEST (PelmControls, ThreeChoiceToggleCycles)
{
    struct Case
    {
        const char* item;
        std::vector<int> steps;
        juce::StringArray texts;
    };
    // Choices without an "Off" step upwards, 0, 1, 2 and back to 0. The gate, which starts with
    // "Off", steps downwards instead: from 0 to 2 ("Hard"), then 1 ("Soft"), then 0.
    const Case cases[] {
        { "~mode", { 0, 1, 2, 0 }, { "Low", "Mid", "High", "Low" } },
        { "~gate", { 0, 2, 1, 0 }, { "Off", "Hard", "Soft", "Off" } },
    };

    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.item);
        TestProcessor p;
        auto e = makeEditor (p, p.apvts, { tc.item });
        auto& c = *e->controls[0];
        // The stored id has the prefix removed, "mode" for "~mode", so it can be used to look the
        // parameter up.
        const auto id = c.paramId;
        GestureCounter gestures (*p.apvts.getParameter (id));

        // Each pass checks the state first and clicks afterwards, so the last pass clicks too:
        // four listed steps make four clicks and four gestures, the final one leaving the start
        // state again.
        for (size_t i = 0; i < tc.steps.size(); ++i)
        {
            EXPECT_EQ ((int) p.get (id), tc.steps[i]);
            EXPECT_EQ (c.button->getButtonText(), tc.texts[(int) i]);
            // A cycling toggle is dark only in a state named "Off". The mode toggle has none and
            // so stays lit throughout, even at value 0.
            EXPECT_EQ (lit (c), tc.texts[(int) i] != "Off");
            click (*c.button);
        }
        EXPECT_EQ (gestures.begins, (int) tc.steps.size());
        EXPECT_EQ (gestures.ends, (int) tc.steps.size());
    }

    // the third state of an Off cycle is the alarming one
    TestProcessor p;
    // The colour depends on the choices as well as the index: at index 2 the gate turns orange but
    // the mode stays cyan, and the gate is cyan again at index 1.
    auto e = makeEditor (p, p.apvts, { "~gate", "~mode" });
    const auto onColour = [&e] (int i) {
        return e->controls[i]->button->findColour (juce::TextButton::buttonOnColourId);
    };
    p.set ("gate", 2.0f);
    p.set ("mode", 2.0f);
    EXPECT_EQ (onColour (0), pelm::kOrange);
    EXPECT_EQ (onColour (1), pelm::kCyan);
    p.set ("gate", 1.0f);
    EXPECT_EQ (onColour (0), pelm::kCyan);
}

TEST (PelmControls, NonChoiceParametersGetKnobsOrBars)
{
    TestProcessor p;
    // A boolean parameter is not a choice parameter, so "flag" gets a knob and not a toggle.
    auto e = makeEditor (p, p.apvts, { "flag", "gain", "|amount" });

    for (auto* c : e->controls)
    {
        SCOPED_TRACE (c->paramId);
        ASSERT_NE (c->knob, nullptr);
        EXPECT_EQ (c->button, nullptr);
        EXPECT_EQ (c->combo, nullptr);
        EXPECT_EQ (c->knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (c->knob->getTextBoxWidth(), 76);
        EXPECT_EQ (c->knob->getTextBoxHeight(), 18);
    }

    auto& gain = *e->controls[1]->knob;
    EXPECT_EQ (gain.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_DOUBLE_EQ (gain.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ (gain.getMaximum(), 12.0);
    EXPECT_NEAR (gain.getRotaryParameters().startAngleRadians, 1.2f * juce::MathConstants<float>::pi, 1e-5);
    // Sent synchronously so that the attachment has updated the parameter before the next line.
    // The set() after it tests the opposite direction.
    gain.setValue (-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.get ("gain"), -6.0f);
    p.set ("gain", 3.0f);
    EXPECT_DOUBLE_EQ (gain.getValue(), 3.0);
    // Double-clicking returns to the parameter's default, which is 0 for the gain although its
    // range runs from -24 to 12.
    EXPECT_DOUBLE_EQ (gain.getDoubleClickReturnValue(), 0.0);

    // the text box takes the editor's colours although it was built before the knob had a parent
    juce::Label* box = nullptr;
    // The slider offers no accessor for its text box, so it is found as the child that is a Label.
    for (auto* child : gain.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            box = l;
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->findColour (juce::Label::outlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (box->findColour (juce::Label::textColourId), pelm::kCream);

    auto& bar = *e->controls[2]->knob;
    EXPECT_EQ (bar.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (bar.findColour (juce::Slider::trackColourId), pelm::kCyan);
    EXPECT_EQ (bar.findColour (juce::Slider::backgroundColourId), juce::Colour (0xff3a3f4d));
    EXPECT_EQ (bar.findColour (juce::Slider::thumbColourId), pelm::kCream);
}

TEST (PelmControls, MiniToggleDoublesAsReadoutAndSwitchesItsParameter)
{
    TestProcessor p;
    // The id after ">" names a second parameter that the small button under the knob switches,
    // while the knob itself stays bound to the first one.
    auto e = makeEditor (p, p.apvts, { "amount>bypass", "depth>mute", "gain>nope" });
    auto& c = *e->controls[0];
    auto& knob = *c.knob;
    auto& mini = *c.button;

    ASSERT_TRUE (c.hasMini);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (mini.findColour (juce::TextButton::buttonOnColourId), pelm::kBlue);
    EXPECT_EQ (mini.findColour (juce::TextButton::textColourOnId), juce::Colours::white);

    // off: the mini shows the knob's value and follows it
    EXPECT_EQ (mini.getButtonText(), knob.getTextFromValue (50.0));
    // The button text is compared with the knob's own formatting, so these checks hold whatever
    // decimals or suffix the knob uses.
    EXPECT_FALSE (mini.getToggleState());
    knob.setValue (70.0, juce::sendNotificationSync);
    EXPECT_EQ (mini.getButtonText(), knob.getTextFromValue (70.0));

    // a click switches the mini parameter as one gesture; the knob dims and lets clicks through
    GestureCounter gestures (*p.apvts.getParameter ("bypass"));
    click (mini);
    EXPECT_EQ (p.get ("bypass"), 1.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_EQ (mini.getButtonText(), "BYPASS");
    EXPECT_TRUE (mini.getToggleState());
    // The tolerance is needed because a component stores its alpha in 8 bits: 0.35 becomes 89 /
    // 255, about 0.349.
    EXPECT_NEAR (knob.getAlpha(), 0.35f, 0.003);
    // Both flags start as true so that the expectation fails if the call does not clear the first
    // one.
    bool self = true, children = true;
    knob.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);

    // a click on the dimmed knob reaches the editor, which switches the mini parameter off
    e->mouseDown (mouseAt (*e, knob.getBounds().getCentre()));
    // The mouse position is the centre of the knob's bounds, which are relative to its parent. It
    // therefore fits the editor's coordinates only while knobs are direct children of the editor.
    EXPECT_EQ (p.get ("bypass"), 0.0f);
    EXPECT_EQ (gestures.begins, 2);
    EXPECT_EQ (gestures.ends, 2);
    EXPECT_NEAR (knob.getAlpha(), 1.0f, 0.003);
    knob.getInterceptsMouseClicks (self, children);
    EXPECT_TRUE (self);
    // The knob kept its 70 while it was dimmed, and the button goes back to showing it.
    EXPECT_EQ (mini.getButtonText(), knob.getTextFromValue (70.0));

    // choices "On", "Off": the mini text is "OFF" on grey
    auto& muted = *e->controls[1]->button;
    // The on colours depend on the mini parameter's choices: blue with white text for "Active" and
    // "Bypass", grey with faded cream for "On" and "Off".
    EXPECT_EQ (muted.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xff3a4050));
    EXPECT_EQ (muted.findColour (juce::TextButton::textColourOnId), pelm::kCream.withAlpha ((juce::uint8) 0xcc));
    p.set ("mute", 1.0f);
    EXPECT_EQ (muted.getButtonText(), "OFF");

    // an unknown mini parameter leaves a plain knob
    EXPECT_FALSE (e->controls[2]->hasMini);
    EXPECT_EQ (e->controls[2]->button, nullptr);
    EXPECT_EQ (e->controls[2]->knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
}

TEST (PelmControls, DormantKnobWakesOnAClickWithoutChangingItsValue)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "?amount" });
    auto& c = *e->controls[0];
    EXPECT_TRUE (c.dormant);
    EXPECT_NEAR (c.knob->getAlpha(), 0.38f, 0.003);
    EXPECT_NEAR (c.label.getAlpha(), 0.55f, 0.003);

    // the dormant knob is transparent to the mouse: the editor gets the click
    e->setVisible (true);
    // getComponentAt() returns null for an invisible component, which is why the editor was made
    // visible before this hit test.
    const auto centre = c.knob->getBounds().getCentre();
    EXPECT_EQ (e->getComponentAt (centre), e.get());

    GestureCounter changes (*p.apvts.getParameter ("amount"));
    e->mouseDown (mouseAt (*e, centre));

    EXPECT_FALSE (c.dormant);
    EXPECT_NEAR (c.knob->getAlpha(), 1.0f, 0.003);
    EXPECT_NEAR (c.label.getAlpha(), 1.0f, 0.003);
    EXPECT_EQ (e->getComponentAt (centre), c.knob.get());
    // Waking is purely a matter of display: the click must not send a value to the host, so the
    // parameter stays at its default of 50.
    EXPECT_EQ (changes.changes, 0);
    EXPECT_EQ (p.get ("amount"), 50.0f);
}

TEST (PelmControls, DormantKnobWithMiniToggle)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "?amount>bypass", "?depth>clip" });
    auto& asleep = *e->controls[0];
    auto& bypassed = *e->controls[1];
    p.set ("clip", 1.0f);

    // the mini toggle does not wake the knob, and a knob dimmed by its mini stays so when woken
    const auto intercepts = [] (juce::Component& c) {
        // The flags start as false, so true can only come from the component itself.
        bool self = false, children = false;
        c.getInterceptsMouseClicks (self, children);
        return self;
    };
    EXPECT_NEAR (asleep.knob->getAlpha(), 0.38f, 0.003);
    EXPECT_FALSE (intercepts (*asleep.knob));
    EXPECT_EQ (asleep.button->getButtonText(), asleep.knob->getTextFromValue (50.0));

    e->mouseDown (mouseAt (*e, asleep.knob->getBounds().getCentre()));
    EXPECT_FALSE (asleep.dormant);
    EXPECT_NEAR (asleep.knob->getAlpha(), 1.0f, 0.003);
    EXPECT_TRUE (intercepts (*asleep.knob));

    // With "clip" at 1 this knob is both dormant and dimmed by its mini toggle, so it takes two
    // clicks. The first only wakes it, moving the alpha from the dormant level to 0.35 and leaving
    // "clip" at 1; the second switches "clip" to 0 and gives the knob the mouse.
    e->mouseDown (mouseAt (*e, bypassed.knob->getBounds().getCentre()));
    EXPECT_FALSE (bypassed.dormant);
    EXPECT_NEAR (bypassed.knob->getAlpha(), 0.35f, 0.003);
    EXPECT_EQ (p.get ("clip"), 1.0f);
    e->mouseDown (mouseAt (*e, bypassed.knob->getBounds().getCentre()));
    EXPECT_EQ (p.get ("clip"), 0.0f);
    EXPECT_TRUE (intercepts (*bypassed.knob));
}

TEST (PelmControls, ResetButtonRestoresDefaultsOneGestureEach)
{
    TestProcessor p;
    // The ids after the colon are split at commas and trimmed, and an unknown one is skipped
    // without stopping those after it. Without a colon the button has nothing to reset.
    auto e = makeEditor (p, p.apvts, { "amount", "*Reset:amount, nope,depth", "*Nothing" });
    auto& reset = *e->controls[1];
    // A reset button is bound to no single parameter, so its id is empty and its caption is never
    // added to the editor.
    EXPECT_EQ (reset.paramId, "");
    EXPECT_EQ (reset.button->getButtonText(), "Reset");
    EXPECT_EQ (reset.label.getParentComponent(), nullptr);
    EXPECT_EQ (e->controls[2]->button->getButtonText(), "Nothing");

    p.set ("amount", 80.0f);
    p.set ("depth", 90.0f);
    // Both counters start after the values were moved away from their defaults, so they see only
    // what the two buttons do. The second button must leave the counts at 1.
    GestureCounter amount (*p.apvts.getParameter ("amount")), depth (*p.apvts.getParameter ("depth"));
    click (*reset.button);
    click (*e->controls[2]->button);

    EXPECT_EQ (p.get ("amount"), 50.0f);
    EXPECT_EQ (p.get ("depth"), 25.0f);
    for (auto* g : { &amount, &depth })
    {
        EXPECT_EQ (g->begins, 1);
        EXPECT_EQ (g->ends, 1);
    }
}

TEST (PelmControls, PowerToggleIsLitWhileBypassed)
{
    TestProcessor p;
    // There is one power toggle: a later "!" item replaces an earlier one, but an unknown id does
    // not remove the valid one before it.
    auto e = makeEditor (p, p.apvts, { "!clip", "!bypass", "!nope", "amount" });
    auto& power = *e->powerButton;

    EXPECT_EQ (power.getButtonText(), "BYPASS");
    EXPECT_TRUE (power.getProperties().contains ("pelmFlat"));
    EXPECT_TRUE (power.getProperties().contains ("pelmPower"));
    EXPECT_EQ (power.findColour (juce::TextButton::buttonOnColourId), pelm::kBlue);
    EXPECT_EQ (e->getIndexOfChildComponent (&power), 0); // the "clip" toggle was replaced
    EXPECT_FALSE (power.getToggleState());

    p.set ("bypass", 1.0f);
    EXPECT_TRUE (power.getToggleState());
    p.set ("clip", 1.0f);
    EXPECT_TRUE (power.getToggleState());

    GestureCounter gestures (*p.apvts.getParameter ("bypass"));
    // The click starts from a bypass value of 1, so it has to bring both the parameter and the
    // light back to 0.
    click (power);
    EXPECT_EQ (p.get ("bypass"), 0.0f);
    EXPECT_FALSE (power.getToggleState());
    EXPECT_EQ (gestures.begins, 1);
}
} // namespace
