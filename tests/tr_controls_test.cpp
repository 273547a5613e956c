// Every control of the product's window as engineers and screen-reader users drive it: resets,
// typed values, fine drags, the wheel, the keys, the Tab order, and what a screen reader hears,
// all checked against the parameter table so that a new parameter cannot be left out.

#include "EditorTestSupport.h"

#include "pelm/Accessibility.h"
#include "pelm/KnobBehaviour.h"
#include "plugin/Help.h"
#include "plugin/Params.h"
#include "plugin/TrEditor.h"

#include <set>

namespace
{
// Drives the product's window by calling its mouse, key and accessibility handlers directly, with
// events built here, and checks the outcome in the processor's parameters. Most tests walk the
// editor's list of controls, some against the parameter table, so an added control is covered
// without being named. Band mode decides which controls are enabled, so the fixture turns it on
// and tests switch it where needed. The editor follows parameters in its timer callback, which
// tests call by hand after such a change, and work left on the message queue is let through by
// settle.
juce::MouseEvent mouse (juce::Component& c, juce::Point<float> p, juce::ModifierKeys mods, int clicks = 1,
                        bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, clicks, dragged);
}

const juce::ModifierKeys kLeft { juce::ModifierKeys::leftButtonModifier };
const juce::ModifierKeys kShiftLeft { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
// The modifier that counts as a reset click together with the left button: Ctrl, or Command on a
// Mac.
const juce::ModifierKeys kResetClick { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::commandModifier };

// Counts the host gestures a parameter sees.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    explicit GestureCount (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    // The parameter keeps a pointer to its listeners, so this must be taken off before it goes out
    // of scope. Declared inside a loop, a counter covers one knob and starts again from zero.
    ~GestureCount() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // A true flag marks the start of a gesture and false its end. Equal counts mean that no
    // gesture was left open, which a host would take for a knob still being held.
    void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended)++; }

    juce::AudioProcessorParameter& param;
    int begun = 0, ended = 0;
};

// Holds the bare product window, without the scaling frame or the top bar around it. The window
// refers to the processor and the feed, so both are declared before it and outlive it.
struct ControlsFixture : ::testing::Test
{
    edtest::ScopedHome home;
    TransientProcessor processor;
    EditorFeed feed;
    TrEditor window { processor, feed, TrEditor::makeControls (processor, feed) };

    void SetUp() override
    {
        // band mode on: every control enabled and shown
        set (pelmids::kBands, 1.0f);
        // Nothing runs the editor's timer during a test, so its callback is called here to take
        // over the new band mode. After that the display's handles can be placed to match.
        editor().timerCallback();
        window.displayAccess->place();
    }

    pelm::Editor& editor() { return *window.editor; }

    juce::RangedAudioParameter& param (const juce::String& id) { return *processor.getState().getParameter (id); }

    float value (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getValue()); }

    // Sets the value in the parameter's own units without a gesture, so a GestureCount on that
    // parameter is not moved by a test's own preparation.
    void set (const juce::String& id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    float defaultOf (const juce::String& id) { return param (id).convertFrom0to1 (param (id).getDefaultValue()); }

    // The cast to pelm::Knob also drops controls whose knob is null, so buttons and menus are left
    // out.
    std::vector<pelm::Knob*> knobs()
    {
        std::vector<pelm::Knob*> all;
        for (auto* c : editor().controls)
            if (auto* k = dynamic_cast<pelm::Knob*> (c->knob.get()))
                all.push_back (k);
        return all;
    }

    // Goes back from a knob to its parameter by comparing pointers; a knob that is not in the
    // controls list gives an empty id.
    juce::String idOf (const pelm::Knob* knob)
    {
        for (auto* c : editor().controls)
            if (c->knob.get() == knob)
                return c->paramId;
        return {};
    }

    // the whole-signal amounts act with band mode off, the rest with it on
    void enable (pelm::Knob& knob)
    {
        // Attack and sustain for the whole signal need band mode off, and band mode on is used for
        // the rest. The timer callback then carries this to the knob's enabled state. On failure
        // the ASSERT leaves this helper, not the calling test.
        const auto id = idOf (&knob);
        set (pelmids::kBands, id == pelmids::kAttack || id == pelmids::kSustain ? 0.0f : 1.0f);
        editor().timerCallback();
        ASSERT_TRUE (knob.isEnabled());
    }

    // Lets the message loop run for 20 ms, for changes that JUCE delivers later and not within the
    // call itself.
    static void settle() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    // a value well away from the default, on the parameter's grid
    void moveAway (pelm::Knob& knob, double proportion = 0.8)
    {
        // If the default lies within 0.2 of the wanted position, the low end is used instead. With
        // a default at 0.5, a wish for 0.6 is just 0.1 away and becomes 0.2, while 0.8 is 0.3 away
        // and stays.
        if (std::abs (knob.valueToProportionOfLength (knob.getDoubleClickReturnValue()) - proportion) < 0.2)
            proportion = 0.2;
        // Sent synchronously, so the parameter has the new value by the time this returns.
        knob.setValue (knob.proportionOfLengthToValue (proportion), juce::sendNotificationSync);
    }

    // the value box's text entry, as Enter opens it
    juce::TextEditor* openEntry (pelm::Knob& knob)
    {
        // Returns null if the knob does not take Enter. Otherwise the slider's value box is its
        // Label child, and the text editor exists while that label is being edited.
        if (! knob.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)))
            return nullptr;
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label->getCurrentTextEditor();
        return nullptr;
    }

    // how a peer hands a key to the focused component: to it, then up its parents
    static bool deliver (juce::Component& c, const juce::KeyPress& key)
    {
        // Stops at the first component that uses the key. False means that the whole chain up to
        // the window declined it, so a host would get it. The chain ends at the product's window,
        // so shortcuts handled by a frame around it play no part.
        for (auto* p = &c; p != nullptr; p = p->getParentComponent())
            if (p->keyPressed (key))
                return true;
        return false;
    }
};
} // namespace

TEST_F (ControlsFixture, EveryParameterHasAControlATooltipAndATitle)
{
    for (const auto& def : pelmparams::kTable)
    {
        SCOPED_TRACE (def.id);
        const auto* line = pelmhelp::tooltipFor (def.id);
        ASSERT_NE (line, nullptr) << "no tooltip in plugin/Help.cpp";
        // The limits are exclusive: 21 to 109 characters pass.
        EXPECT_GT (std::strlen (line), 20u);
        EXPECT_LT (std::strlen (line), 110u) << "a tooltip is one short line";
        EXPECT_EQ (juce::String (line).containsChar ('\n'), false);

        // Bypass may have the power button as its control, which is held outside the controls
        // list, so it starts with one found.
        int found = juce::String (def.id) == pelmids::kBypass && editor().powerButton != nullptr ? 1 : 0;
        for (auto* c : editor().controls)
        {
            if (c->paramId != def.id)
                continue;

            ++found;
            const auto section = pelmhelp::sectionOf (editor(), *c);
            EXPECT_TRUE (section.isNotEmpty());
            EXPECT_EQ (pelmhelp::titleOf (editor(), *c), juce::String (def.name) + ", " + section);

            // A control is made of a knob, a button or a combo, and the other pointers are null.
            // Whichever exists must carry the title and the full help line as its description,
            // since those are what a screen reader reads out.
            for (juce::Component* comp : { (juce::Component*) c->knob.get(), (juce::Component*) c->button.get(),
                                           (juce::Component*) c->combo.get() })
            {
                if (comp == nullptr)
                    continue;
                EXPECT_EQ (comp->getTitle(), juce::String (def.name) + ", " + section);
                EXPECT_EQ (comp->getDescription(), juce::String (line));
            }
        }
        // At least one and not exactly one, so a parameter may appear in more than one place.
        EXPECT_GE (found, 1) << "the parameter has no control in the window";
    }
}

TEST_F (ControlsFixture, TitlesNameTheSection)
{
    const std::pair<const char*, const char*> cases[] = {
        { pelmids::kAttack, "Attack, All" },
        { pelmids::kOut, "Output, All" },
        { pelmids::kXLow, "Low / Mid, Bands" },
        { pelmids::kSolo, "Solo, Bands" },
        { pelmids::kDelta, "Delta, Listen" },
        { pelmids::kLowAttack, "Low Attack, Per band" },
        { pelmids::kHighSustain, "High Sustain, Per band" },
        { pelmids::kLookahead, "Lookahead, Detector" },
        { pelmids::kOversampling, "Oversampling, Detector" },
        { pelmids::kKeyHp, "Key HP, Key" },
    };

    // An id without a control would simply match nothing in this loop; the test before this one is
    // what catches a missing control.
    for (const auto& [id, title] : cases)
        for (auto* c : editor().controls)
            if (c->paramId == id)
                EXPECT_EQ (pelmhelp::titleOf (editor(), *c), title);

    EXPECT_EQ (editor().powerButton->getTitle(), "Bypass");
    // The handles move the same parameters as the crossover knobs, so "Display" in place of
    // "Bands" is what tells the two apart by ear.
    EXPECT_EQ (window.displayAccess->handles[0]->getTitle(), "Low / Mid, Display");
    EXPECT_EQ (window.displayAccess->handles[1]->getTitle(), "Mid / High, Display");
}

TEST_F (ControlsFixture, ScreenReaderHearsRoleTitleAndValueWithItsUnit)
{
    set (pelmids::kAttack, 12.0f);
    set (pelmids::kOut, -6.0f);
    set (pelmids::kXLow, 250.0f);
    // 20 Hz is the bottom of this filter's range and reads as "Off", so the text carries no unit
    // there.
    set (pelmids::kKeyHp, 20.0f);

    const std::pair<const char*, const char*> values[] = {
        { pelmids::kAttack, "12 %" },
        { pelmids::kOut, "-6.0 dB" },
        { pelmids::kXLow, "250 Hz" },
        { pelmids::kKeyHp, "Off" },
    };

    for (const auto& [id, text] : values)
        for (auto* k : knobs())
            if (idOf (k) == id)
                EXPECT_EQ (k->valueText(), text);

    for (auto* c : editor().controls)
    {
        SCOPED_TRACE (c->paramId);
        auto& p = param (c->paramId);
        // The table's own entry gives the expected unit, range and number of choices, so the loop
        // needs no list of its own for new parameters.
        const auto* def = &pelmparams::kTable[pelmparams::indexOf (c->paramId.toRawUTF8())];

        if (auto* k = dynamic_cast<pelm::Knob*> (c->knob.get()))
        {
            // The handler is made directly, so its answers can be read without a screen reader
            // running.
            auto h = k->createAccessibilityHandler();
            EXPECT_EQ (h->getRole(), juce::AccessibilityRole::slider);
            EXPECT_EQ (h->getTitle(), k->getTitle());
            ASSERT_NE (h->getValueInterface(), nullptr);
            EXPECT_EQ (h->getValueInterface()->getCurrentValueAsString(), k->valueText());
            const auto text = k->valueText();
            // Two cases have no unit to look for: the word "Off", and parameters whose label is
            // empty.
            if (! text.equalsIgnoreCase ("Off") && juce::String (def->label).isNotEmpty())
                EXPECT_TRUE (text.endsWith (juce::String (" ") + def->label)) << text;
            // The range is told in real units and not as 0 to 1, so a listener hears, for example,
            // hertz for a crossover.
            EXPECT_DOUBLE_EQ (h->getValueInterface()->getRange().getMinimumValue(), def->start);
            EXPECT_DOUBLE_EQ (h->getValueInterface()->getRange().getMaximumValue(), def->end);

            // a value a screen reader sets goes through the same units as typing
            h->getValueInterface()->setValueAsString (juce::String (def->def) + " " + def->label);
            // A value may be rounded to the parameter's grid on the way, so one step of difference
            // is allowed.
            EXPECT_NEAR (value (c->paramId), def->def, def->step);
        }
        else if (auto* b = dynamic_cast<pelm::ParamButton*> (c->button.get()))
        {
            auto h = b->createAccessibilityHandler();
            // Two choices make an on/off toggle. With more, a press moves to another choice, which
            // a toggle role would describe wrongly.
            EXPECT_EQ (h->getRole(),
                       def->numChoices == 2 ? juce::AccessibilityRole::toggleButton : juce::AccessibilityRole::button);
            EXPECT_EQ (h->getTitle(), b->getTitle());
            ASSERT_NE (h->getValueInterface(), nullptr);
            EXPECT_EQ (h->getValueInterface()->getCurrentValueAsString(), p.getCurrentValueAsText());

            // pressing it as a screen reader does is a click
            const auto before = p.getValue();
            // invoke returns false when the handler has no press action at all, so this also
            // checks that the action is offered.
            ASSERT_NE (h->getActions().invoke (juce::AccessibilityActionType::press), false);
            EXPECT_NE (p.getValue(), before);
            EXPECT_EQ (pelm::lastAnnouncement(), b->getButtonText());
            EXPECT_EQ (h->getValueInterface()->getCurrentValueAsString(), p.getCurrentValueAsText());
        }
        else
        {
            // the framework's own handler for a menu (role comboBox) reads these
            ASSERT_NE (dynamic_cast<pelm::ParamCombo*> (c->combo.get()), nullptr);
            EXPECT_TRUE (c->combo->getTitle().isNotEmpty());
            EXPECT_EQ (c->combo->getText(), p.getCurrentValueAsText());
        }
    }
}

TEST_F (ControlsFixture, NothingHidesChildrenFromScreenReaders)
{
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c) {
        // In JUCE a component marked as not accessible takes its children with it. Being left out
        // is therefore acceptable just for components without children, such as pure decoration.
        if (! c.isAccessible())
            EXPECT_EQ (c.getNumChildComponents(), 0) << c.getName() << " hides its children";
        for (auto* child : c.getChildren())
            walk (*child);
    };
    walk (window);

    // the display is one element that reads the gains
    auto& access = *window.displayAccess;
    auto h = access.readout.createAccessibilityHandler();
    EXPECT_EQ (h->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (h->getTitle(), "Display");

    // The gains are rounded to one decimal and written with a sign, so 1.54 reads +1.5 and zero
    // reads +0.0.
    feed.bandGainDb[0].store (1.54f);
    feed.bandGainDb[1].store (0.0f);
    feed.bandGainDb[2].store (-2.0f);
    EXPECT_EQ (h->getValueInterface()->getCurrentValueAsString(), "Gain Low +1.5 dB, Mid +0.0 dB, High -2.0 dB");
    // With band mode off the first slot holds the gain of the whole signal, and no band is named.
    // The text is made when asked for, so no timer callback is needed in between.
    set (pelmids::kBands, 0.0f);
    EXPECT_EQ (h->getValueInterface()->getCurrentValueAsString(), "Gain +1.5 dB");
}

TEST_F (ControlsFixture, DoubleClickAndCtrlClickResetEveryKnobInOneGesture)
{
    for (auto* k : knobs())
    {
        const auto id = idOf (k);
        SCOPED_TRACE (id);
        enable (*k);
        // Made after enable, so what is counted comes from the steps below.
        GestureCount gestures (param (id));

        // Without this the knob might already be at its default, and a reset that did nothing
        // would pass.
        moveAway (*k);
        ASSERT_NE (value (id), defaultOf (id));
        k->mouseDoubleClick (mouse (*k, k->getLocalBounds().getCentre().toFloat(), kLeft, 2));
        EXPECT_FLOAT_EQ (value (id), defaultOf (id));

        moveAway (*k);
        const auto centre = k->getLocalBounds().getCentre().toFloat();
        // The reset click is sent with its release, because a gesture begun on the press has to be
        // closed by then.
        k->mouseDown (mouse (*k, centre, kResetClick));
        k->mouseUp (mouse (*k, centre, kResetClick));
        EXPECT_FLOAT_EQ (value (id), defaultOf (id));

        // One for the double-click and one for the reset click. The moves in between go through
        // setValue and add none.
        EXPECT_EQ (gestures.begun, 2);
        EXPECT_EQ (gestures.ended, 2);
    }
}

TEST_F (ControlsFixture, TypedValuesUnderstandUnitsAndBadTextChangesNothing)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected; // NAN: unchanged
    };

    // Three kinds of text: units and multipliers that are understood, numbers beyond the range
    // that stop at its end, such as -60 dB becoming -24, and text that is refused. A number with
    // the wrong unit, such as "3 dB" for a frequency, belongs to the last kind and must not be
    // read as 3.
    const Case cases[] = {
        { pelmids::kXHigh, "3k", 3000.0f },   { pelmids::kXHigh, "4.5 kHz", 4500.0f },
        { pelmids::kXLow, "250 Hz", 250.0f }, { pelmids::kXLow, "3k", 1000.0f }, // held at the end
        { pelmids::kKeyLp, "8k", 8000.0f },   { pelmids::kKeyHp, "off", 20.0f },
        { pelmids::kKeyLp, "Off", 20000.0f }, { pelmids::kOut, "-6 dB", -6.0f },
        { pelmids::kOut, "+2.5dB", 2.5f },    { pelmids::kOut, "-60", -24.0f },
        { pelmids::kAttack, "35 %", 35.0f },  { pelmids::kAttack, "-20", -20.0f },
        { pelmids::kMix, "50%", 50.0f },      { pelmids::kLowSustain, "-100 %", -100.0f },
        { pelmids::kXHigh, "abc", NAN },      { pelmids::kXHigh, "", NAN },
        { pelmids::kXHigh, "3 dB", NAN },     { pelmids::kOut, "loud", NAN },
        { pelmids::kOut, "6 Hz", NAN },       { pelmids::kAttack, "--5", NAN },
        { pelmids::kMix, "12 dB", NAN },      { pelmids::kKeyHp, "offf", NAN },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " <- \"" + c.text + "\"");
        pelm::Knob* knob = nullptr;
        for (auto* k : knobs())
            if (idOf (k) == c.id)
                knob = k;
        ASSERT_NE (knob, nullptr);
        enable (*knob);

        // Starts from a value that is not the default, so text that is refused can be told from
        // text that resets the knob.
        moveAway (*knob, 0.6);
        const auto before = value (c.id);
        auto* entry = openEntry (*knob);
        ASSERT_NE (entry, nullptr);
        entry->setText (c.text, false);
        // Enter goes to the text editor and not to the knob. The entry finishes through the
        // message loop, hence the settle before the value is read.
        entry->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        settle();

        // NAN equals nothing, itself included, so the marker has to be tested with isnan.
        if (std::isnan (c.expected))
            EXPECT_FLOAT_EQ (value (c.id), before);
        else
            EXPECT_NEAR (value (c.id), c.expected, 0.01f);
    }
}

TEST_F (ControlsFixture, EscapeLeavesTheTextEntryWithoutChangingTheValue)
{
    auto* knob = knobs().front();
    const auto id = idOf (knob);
    enable (*knob);
    moveAway (*knob);
    const auto before = value (id);

    auto* entry = openEntry (*knob);
    ASSERT_NE (entry, nullptr);
    // The text would be taken as a valid number if Enter followed, so an unchanged value shows
    // that Escape dropped it.
    entry->setText ("0", false);
    entry->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    settle();

    EXPECT_FLOAT_EQ (value (id), before);
    // Leaving must also close the editor; if it stayed open it would go on taking the keys.
    for (auto* child : knob->getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            EXPECT_EQ (label->getCurrentTextEditor(), nullptr);
}

TEST_F (ControlsFixture, ShiftDragIsTenTimesFinerAndSwitchingMidDragDoesNotJump)
{
    for (auto* k : knobs())
    {
        const auto id = idOf (k);
        SCOPED_TRACE (id);
        enable (*k);
        GestureCount gestures (param (id));

        const auto drag = [&] (juce::ModifierKeys mods, float up) {
            // Each drag starts from the middle, so both directions have room. The position is then
            // read back, because the parameter's grid may have moved it slightly off 0.5, and the
            // result is the distance from there.
            k->setValue (k->proportionOfLengthToValue (0.5), juce::sendNotificationSync);
            const auto from = k->valueToProportionOfLength (k->getValue());
            const juce::Point<float> start (40.0f, 40.0f);
            k->mouseDown (mouse (*k, start, mods));
            for (int i = 1; i <= 10; ++i)
                k->mouseDrag (mouse (*k, start.translated (0.0f, -up * (float) i / 10.0f), mods, 1, true));
            k->mouseUp (mouse (*k, start.translated (0.0f, -up), mods, 1, true));
            return k->valueToProportionOfLength (k->getValue()) - from;
        };

        // 50 pixels: a fifth of the travel, a fiftieth with Shift (within the parameter's grid)
        const auto grid = k->getInterval() / (k->getMaximum() - k->getMinimum()) * 4.0 + 1e-6;
        // Full travel takes 250 pixels, so 50 give 50 / 250 = 0.2, and with Shift a tenth of that,
        // 0.02.
        EXPECT_NEAR (drag (kLeft, 50.0f), 0.2, std::max (grid, 0.02));
        EXPECT_NEAR (drag (kShiftLeft, 50.0f), 0.02, std::max (grid, 0.005));
        EXPECT_EQ (gestures.begun, 2);
        EXPECT_EQ (gestures.ended, 2);

        // Shift let go halfway: the second half goes at the plain rate from where the first left
        k->setValue (k->proportionOfLengthToValue (0.5), juce::sendNotificationSync);
        const juce::Point<float> start (40.0f, 40.0f);
        k->mouseDown (mouse (*k, start, kShiftLeft));
        // 25 pixels at the fine rate move the knob by about 0.01.
        k->mouseDrag (mouse (*k, start.translated (0.0f, -25.0f), kShiftLeft, 1, true));
        const auto halfway = k->valueToProportionOfLength (k->getValue());
        // The mouse is now 50 pixels from the start, but just the last 25 count at the plain rate:
        // 25 / 250 = 0.1 more. Applying the plain rate to the whole distance would jump to 0.2
        // from the start.
        k->mouseDrag (mouse (*k, start.translated (0.0f, -50.0f), kLeft, 1, true));
        k->mouseUp (mouse (*k, start.translated (0.0f, -50.0f), kLeft, 1, true));
        EXPECT_NEAR (k->valueToProportionOfLength (k->getValue()) - halfway, 0.1, std::max (grid, 0.02));
    }
}

TEST_F (ControlsFixture, WheelStepsAndShiftWheelIsFiner)
{
    for (auto* k : knobs())
    {
        const auto id = idOf (k);
        SCOPED_TRACE (id);
        enable (*k);
        GestureCount gestures (param (id));

        // Zeroed first, so there is no sideways movement and no reversed direction; then one notch
        // is put in deltaY.
        juce::MouseWheelDetails notch {};
        notch.deltaY = pelm::Knob::kWheelNotch;
        const auto turn = [&] (juce::ModifierKeys mods, float notches) {
            k->setValue (k->proportionOfLengthToValue (0.5), juce::sendNotificationSync);
            const auto from = k->valueToProportionOfLength (k->getValue());
            auto w = notch;
            w.deltaY *= notches;
            k->mouseWheelMove (mouse (*k, { 40.0f, 40.0f }, mods), w);
            return k->valueToProportionOfLength (k->getValue()) - from;
        };

        // a notch is a key step, five notches five; Shift finer, yet one step of the grid at least
        const auto grid = k->getInterval() / (k->getMaximum() - k->getMinimum()) * 2.0 + 1e-6;
        EXPECT_NEAR (turn ({}, 1.0f), pelm::Knob::kStep, grid);
        EXPECT_NEAR (turn ({}, -1.0f), -pelm::Knob::kStep, grid);
        EXPECT_NEAR (turn ({}, 5.0f), 5.0 * pelm::Knob::kStep, grid);
        // A fine step can be smaller than the parameter's grid, and rounding it would leave the
        // knob where it was. It must therefore be above zero, with the grid raising the upper
        // limit on coarse parameters.
        const auto fine = turn (juce::ModifierKeys::shiftModifier, 1.0f);
        EXPECT_GT (fine, 0.0);
        EXPECT_LE (fine, 2.0 * std::max (pelm::Knob::kFineStep, grid));
        // A turn of several notches may use more than one gesture, so the number is not fixed: the
        // four turns give at least four, and all of them must be closed.
        EXPECT_EQ (gestures.begun, gestures.ended);
        EXPECT_GE (gestures.begun, 4);
    }
}

TEST_F (ControlsFixture, KeysStepEveryKnobAndLeaveTheRestToTheHost)
{
    using K = juce::KeyPress;
    for (auto* k : knobs())
    {
        const auto id = idOf (k);
        SCOPED_TRACE (id);
        enable (*k);
        const auto proportion = [&] { return k->valueToProportionOfLength (k->getValue()); };
        // Goes back to the middle before each key, so the presses do not add up and none is cut
        // off at an end of the range.
        const auto press = [&] (int code, juce::ModifierKeys mods = {}) {
            k->setValue (k->proportionOfLengthToValue (0.5), juce::sendNotificationSync);
            const auto from = proportion();
            EXPECT_TRUE (k->keyPressed (K (code, mods, 0)));
            return proportion() - from;
        };

        const auto grid = k->getInterval() / (k->getMaximum() - k->getMinimum()) * 2.0 + 1e-6;
        EXPECT_NEAR (press (K::upKey), pelm::Knob::kStep, grid);
        EXPECT_NEAR (press (K::rightKey), pelm::Knob::kStep, grid);
        EXPECT_NEAR (press (K::downKey), -pelm::Knob::kStep, grid);
        EXPECT_NEAR (press (K::leftKey), -pelm::Knob::kStep, grid);
        const auto fine = press (K::upKey, juce::ModifierKeys::shiftModifier);
        EXPECT_GT (fine, 0.0);
        EXPECT_LE (fine, 2.0 * std::max (pelm::Knob::kFineStep, grid));
        EXPECT_NEAR (press (K::pageUpKey), pelm::Knob::kCoarseStep, grid);
        EXPECT_NEAR (press (K::pageDownKey), -pelm::Knob::kCoarseStep, grid);
        // The returned distance depends on the starting point, so for Home and End the value
        // itself is compared with the ends.
        press (K::homeKey);
        EXPECT_DOUBLE_EQ (k->getValue(), k->getMinimum());
        press (K::endKey);
        EXPECT_DOUBLE_EQ (k->getValue(), k->getMaximum());
        // Checks the parameter besides the slider: a knob that moved without passing its value on
        // would get through the line before.
        EXPECT_FLOAT_EQ (value (id), (float) k->getMaximum());
        // The last key pressed was End, so the announcement must be the text for the maximum.
        EXPECT_EQ (pelm::lastAnnouncement(), k->valueText());

        // letters, Space and shortcuts are the host's (its transport keeps working)
        for (const auto& key : { K ('a'), K (K::spaceKey), K (K::upKey, juce::ModifierKeys::commandModifier, 0),
                                 K ('z', juce::ModifierKeys::commandModifier, 0), K (K::F1Key) })
            EXPECT_FALSE (deliver (*k, key)) << key.getTextDescription();
    }
}

TEST_F (ControlsFixture, SpaceAndEnterToggleButtonsAndOpenMenus)
{
    using K = juce::KeyPress;
    // The power button is not part of the controls list, so it is put in first by hand.
    std::vector<std::pair<juce::String, pelm::ParamButton*>> buttons {
        { pelmids::kBypass, dynamic_cast<pelm::ParamButton*> (editor().powerButton.get()) }
    };
    for (auto* c : editor().controls)
        if (auto* b = dynamic_cast<pelm::ParamButton*> (c->button.get()))
            buttons.emplace_back (c->paramId, b);

    // Guards against a failed cast emptying the list, which would let the loop below pass without
    // checking much.
    ASSERT_GE (buttons.size(), 7u);
    for (auto& [id, b] : buttons)
    {
        SCOPED_TRACE (id);
        ASSERT_NE (b, nullptr);
        for (const auto code : { (int) K::spaceKey, (int) K::returnKey })
        {
            // Read again for each key: on a two-way button the second key puts back what the first
            // changed.
            const auto before = param (id).getValue();
            EXPECT_TRUE (b->keyPressed (K (code)));
            EXPECT_NE (param (id).getValue(), before);
            EXPECT_EQ (pelm::lastAnnouncement(), b->getButtonText());
        }
        EXPECT_FALSE (deliver (*b, K ('a')));
        // Space with the command modifier is a shortcut and not a press, so it has to reach the
        // host.
        EXPECT_FALSE (deliver (*b, K (K::spaceKey, juce::ModifierKeys::commandModifier, 0)));
    }

    for (auto* c : editor().controls)
    {
        if (c->combo == nullptr)
            continue;
        SCOPED_TRACE (c->paramId);
        // arrows step through the choices as the framework's menu does
        const auto before = param (c->paramId).getValue();
        EXPECT_TRUE (c->combo->keyPressed (K (K::downKey)));
        // A combo box reports its change through the message loop, so the parameter has its new
        // value just after this.
        settle();
        EXPECT_NE (param (c->paramId).getValue(), before);
        EXPECT_FALSE (deliver (*c->combo, K ('a')));
    }

    // the menu opens on the next message, which is left undelivered: a menu needs a screen
    for (auto* c : editor().controls)
    {
        if (c->combo == nullptr)
            continue;
        SCOPED_TRACE (c->paramId);
        for (const auto code : { (int) K::spaceKey, (int) K::returnKey })
        {
            EXPECT_TRUE (c->combo->keyPressed (K (code)));
            // The combo marks its menu as active at once and opens it from a later message. No
            // settle follows, so the second key finds it still marked.
            EXPECT_TRUE (c->combo->isPopupActive());
        }
    }
}

TEST_F (ControlsFixture, TabVisitsEveryControlOnceInReadingOrder)
{
    // in band mode the whole-signal amounts are disabled and skipped, and hidden controls (the
    // side's share outside mid/side) too
    std::vector<juce::Component*> expected { window.displayAccess->handles[0].get(),
                                             window.displayAccess->handles[1].get(), editor().powerButton.get() };
    for (auto* c : editor().controls)
        for (juce::Component* comp :
             { (juce::Component*) c->knob.get(), (juce::Component*) c->button.get(), (juce::Component*) c->combo.get() })
            if (comp != nullptr && comp->isEnabled() && comp->isVisible())
                expected.push_back (comp);

    juce::KeyboardFocusTraverser traverser;
    const auto all = traverser.getAllComponents (&window);
    // Compares order as well as content: the two handles, the power button, then the controls in
    // the order of the editor's list.
    EXPECT_EQ (all, expected);
    // A set drops duplicates, so equal sizes mean that Tab stops at no component twice.
    EXPECT_EQ (std::set<juce::Component*> (all.begin(), all.end()).size(), all.size());

    // Tab from each to the next, Shift-Tab back
    for (size_t i = 0; i + 1 < expected.size(); ++i)
    {
        EXPECT_EQ (traverser.getNextComponent (expected[i]), expected[i + 1]) << i;
        EXPECT_EQ (traverser.getPreviousComponent (expected[i + 1]), expected[i]) << i;
    }

    // every control of the table is met on the way
    std::set<juce::String> met { pelmids::kBypass };
    // Taken from the whole list, hidden and disabled controls included, as this asks whether a
    // table entry has a control at all.
    for (auto* c : editor().controls)
        met.insert (c->paramId);
    for (const auto& def : pelmparams::kTable)
        EXPECT_EQ (met.count (def.id), 1u) << def.id;

    // with band mode off the crossovers leave the order, whatever they are on the display
    set (pelmids::kBands, 0.0f);
    editor().timerCallback();
    window.displayAccess->place();
    // Starts without the two handles. Overall nine stops fewer are expected: 2 handles, 8 knobs
    // and solo leave, and the 2 whole-signal amounts come in, 2 + 8 + 1 - 2 = 9.
    std::vector<juce::Component*> expectedSingle { editor().powerButton.get() };
    for (auto* c : editor().controls)
        for (juce::Component* comp :
             { (juce::Component*) c->knob.get(), (juce::Component*) c->button.get(), (juce::Component*) c->combo.get() })
            if (comp != nullptr && comp->isEnabled() && comp->isVisible())
                expectedSingle.push_back (comp);
    EXPECT_EQ (traverser.getAllComponents (&window), expectedSingle);
    // the handles, the crossover and band knobs and solo in band mode, the whole-signal amounts without
    EXPECT_EQ (expected.size() - expectedSingle.size(), 2u + 8u + 1u - 2u);
}

TEST_F (ControlsFixture, CrossoverHandlesByKeyboardTypingAndReset)
{
    using K = juce::KeyPress;
    auto& access = *window.displayAccess;
    auto& low = *access.handles[0];
    auto& high = *access.handles[1];

    EXPECT_TRUE (low.isVisible());
    EXPECT_EQ (low.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::slider);
    EXPECT_EQ (low.createAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "200 Hz");

    GestureCount gestures (param (pelmids::kXLow));
    const auto before = param (pelmids::kXLow).getValue();
    EXPECT_TRUE (low.keyPressed (K (K::upKey)));
    // The step is measured on the parameter's 0 to 1 scale and not in hertz, with a little room
    // for rounding to the grid.
    EXPECT_NEAR (param (pelmids::kXLow).getValue() - before, DisplayAccess::kStep, 0.002);
    EXPECT_EQ (pelm::lastAnnouncement(), low.valueText());
    // A key press is a complete gesture of its own, begun and ended within the call.
    EXPECT_EQ (gestures.begun, 1);
    EXPECT_EQ (gestures.ended, 1);

    EXPECT_TRUE (low.keyPressed (K (K::upKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (low.keyPressed (K (K::homeKey)));
    // Home and End go to the ends of the handle's own parameter, 40 Hz for the low one and 12000
    // Hz for the high one. The pair is far enough apart here for the distance rule not to cut in.
    EXPECT_FLOAT_EQ (value (pelmids::kXLow), 40.0f);
    EXPECT_TRUE (high.keyPressed (K (K::endKey)));
    EXPECT_FLOAT_EQ (value (pelmids::kXHigh), 12000.0f);
    EXPECT_TRUE (low.keyPressed (K (K::pageUpKey)));
    EXPECT_GT (value (pelmids::kXLow), 40.0f);

    // the pair keeps its distance, as dragging keeps it
    set (pelmids::kXHigh, 1200.0f);
    // 1000 Hz would come too near the high crossover at 1200, so the low one stops at 800. The
    // handle being moved gives way and not its neighbour.
    low.setHz (1000.0f);
    EXPECT_FLOAT_EQ (value (pelmids::kXLow), 800.0f);

    // typed: "3k" and units understood, bad text and Escape change nothing
    set (pelmids::kXHigh, 3000.0f);
    // The rows share one value: the two bad texts expect the 300 Hz left by the row before them.
    const std::pair<const char*, float> typed[] = {
        { "250 Hz", 250.0f }, { "0.3k", 300.0f }, { "nonsense", 300.0f }, { "3 dB", 300.0f }
    };
    for (const auto& [text, expected] : typed)
    {
        SCOPED_TRACE (text);
        EXPECT_TRUE (low.keyPressed (K (K::returnKey)));
        EXPECT_TRUE (low.entry.isVisible());
        low.entry.setText (text, false);
        low.entry.keyPressed (K (K::returnKey));
        settle();
        // The entry closes after bad text too, so a mistyped value does not trap the keyboard in
        // it.
        EXPECT_FALSE (low.entry.isVisible());
        EXPECT_FLOAT_EQ (value (pelmids::kXLow), expected);
    }
    EXPECT_TRUE (high.keyPressed (K (K::returnKey)));
    // Valid text within the range, so Escape and not a refusal is what keeps the value at 3000.
    high.entry.setText ("5k", false);
    high.entry.keyPressed (K (K::escapeKey));
    settle();
    EXPECT_FALSE (high.entry.isVisible());
    EXPECT_FLOAT_EQ (value (pelmids::kXHigh), 3000.0f);

    // double-click and Ctrl-click on a handle of the display: its default
    access.place();
    const auto at = [&] (DisplayAccess::Handle& h) {
        // The handles are laid out in the window's coordinates while clicks arrive in the
        // screen's, so the centre is converted.
        return window.screen.getLocalPoint (&window, h.getBounds().getCentre()).toFloat();
    };
    // Makes sure that the point really hits the low handle; a miss would make the reset check
    // below fail for the wrong reason.
    ASSERT_EQ (window.screen.handleAt (at (low)), 0);
    access.mouseDoubleClick (mouse (window.screen, at (low), kLeft, 2));
    EXPECT_FLOAT_EQ (value (pelmids::kXLow), 200.0f);

    set (pelmids::kXHigh, 5000.0f);
    // The parameter moved the crossover to 5000 Hz, so the handle has to be placed again before
    // its centre is used as a click position.
    access.place();
    ASSERT_EQ (window.screen.handleAt (at (high)), 1);
    access.mouseDown (mouse (window.screen, at (high), kResetClick));
    EXPECT_FLOAT_EQ (value (pelmids::kXHigh), 3000.0f);
    // a plain click is the display's drag, no reset
    set (pelmids::kXHigh, 5000.0f);
    access.mouseDown (mouse (window.screen, at (high), kLeft));
    EXPECT_FLOAT_EQ (value (pelmids::kXHigh), 5000.0f);

    for (const auto& key : { K ('a'), K (K::spaceKey), K (K::upKey, juce::ModifierKeys::commandModifier, 0) })
        EXPECT_FALSE (deliver (low, key));
}

TEST_F (ControlsFixture, HoverShowsTheValueAndTheLine)
{
    for (auto* k : knobs())
    {
        SCOPED_TRACE (idOf (k));
        const auto tip = k->getTooltip();
        // The title carries the section after a comma, which the hover text leaves out: "Attack,
        // All" becomes "Attack".
        const auto name = k->getTitle().upToFirstOccurrenceOf (",", false, false);
        EXPECT_EQ (tip, name + ": " + k->valueText() + "\n" + pelmhelp::tooltipFor (idOf (k)));
    }

    // For buttons just the end is compared, so whatever comes before the help line is left open.
    for (auto* c : editor().controls)
        if (auto* b = c->button.get())
            EXPECT_TRUE (b->getTooltip().endsWith (pelmhelp::tooltipFor (c->paramId))) << c->paramId;
}

TEST_F (ControlsFixture, FocusRingGoesAroundTheFocusedControl)
{
    auto& ring = window.focusRing;
    // The ring lies over the whole window, so it must let clicks through to the controls below and
    // stay out of what a screen reader finds.
    EXPECT_EQ (ring.getBounds(), window.getLocalBounds());
    EXPECT_FALSE (ring.isAccessible());
    // Both start as true, so the checks fail unless the call really writes false into them.
    bool clicks = true, childClicks = true;
    ring.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    juce::KeyboardFocusTraverser traverser;
    for (auto* c : traverser.getAllComponents (&window))
    {
        // The focus callback is called directly, so the test does not depend on a window that can
        // hold the real keyboard focus.
        ring.globalFocusChanged (c);
        const auto area = ring.ringArea();
        EXPECT_TRUE (area.contains (window.getLocalArea (c, c->getLocalBounds()).toFloat())) << c->getTitle();
        // The ring may be less than 12 pixels wider than the control, so it cannot pass by framing
        // a whole section.
        EXPECT_LT (area.getWidth(), (float) c->getWidth() + 12.0f) << c->getTitle();
    }

    // typing into a knob keeps the ring around the whole knob
    auto* knob = knobs().back();
    enable (*knob);
    auto* entry = openEntry (*knob);
    ASSERT_NE (entry, nullptr);
    // While typing, the focused component is the text editor inside the knob. The ring has to look
    // upwards from it to the knob, or it would shrink to the value box.
    ring.globalFocusChanged (entry);
    EXPECT_EQ (ring.target.getComponent(), knob);

    // painted: the ring's top edge is bright where the panel is dark without it
    const auto top = ring.ringArea();
    // Taken while the knob has the ring, because the area is empty once the focus is gone. The
    // same pixel is then read from both pictures.
    const juce::Point<int> onRing (juce::roundToInt (top.getCentreX()), juce::roundToInt (top.getY()));
    const auto with = edtest::paintComponent (window, juce::Colours::magenta).image.getPixelAt (onRing.x, onRing.y);
    // A null component stands for focus that has gone elsewhere, and must take the ring away.
    ring.globalFocusChanged (nullptr);
    EXPECT_TRUE (ring.ringArea().isEmpty());
    const auto without = edtest::paintComponent (window, juce::Colours::magenta).image.getPixelAt (onRing.x, onRing.y);
    EXPECT_GT (with.getBrightness(), 0.8f);
    EXPECT_LT (without.getBrightness(), 0.5f);
}
