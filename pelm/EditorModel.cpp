/*
 * Builds the editor's controls from a list of short text items. The constructor hands the list to
 * readLayout(), which walks it with a Cursor and turns each item into a section title, the power
 * toggle, a gap, a reset button or a parameter cell. A Control holds a cell's components together
 * with the attachments that tie them to their parameters. Clicks on the toggles write to the
 * parameter, and the button's look follows when the attachment reports the new value.
 */
#include "pelm/Editor.h"

#include "pelm/Accessibility.h"
#include "pelm/KnobBehaviour.h"

#include <cstdlib>

// The editor's model: reading the layout list, creating the cells' components and binding them
// to their parameters.
namespace pelm
{
namespace
{
const juce::Colour kBarTrack { 0xff3a3f4d };
const juce::Colour kMiniOffBackground { 0xff3a4050 };

bool isOn (const juce::RangedAudioParameter& p)
{
    // Strictly above the middle of the normalised range: for a parameter with three choices only
    // the last counts as on, because the second sits at exactly 0.5.
    return p.getValue() > 0.5f;
}

void showText (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
        button.setButtonText (text);
}
} // namespace

// A parameter cell item with its decorations taken apart.
struct Editor::Cell
{
    // For "[~mode>byp]" both group flags are set, option is '~', id is "mode" and miniId is "byp";
    // option stays 0 when there is none.
    juce::String id, miniId;
    juce::juce_wchar option = 0;
    bool opensGroup = false, closesGroup = false;

    explicit Cell (const juce::String& item)
    {
        auto rest = item;
        closesGroup = item.endsWithChar (']');

        if (rest.startsWithChar ('['))
        {
            opensGroup = true;
            rest = rest.substring (1);
        }

        if (closesGroup && rest.endsWithChar (']'))
            rest = rest.dropLastCharacters (1);

        // Tested after the bracket is gone, so the order is bracket first, then one option
        // character: "[~mode" works, while "~[mode" would keep the bracket in its id.
        if (rest.isNotEmpty() && juce::String ("=~|?").containsChar (rest[0]))
        {
            option = rest[0];
            rest = rest.substring (1);
        }

        const auto arrow = rest.indexOfChar ('>');
        id = arrow < 0 ? rest : rest.substring (0, arrow);
        miniId = arrow < 0 ? juce::String() : rest.substring (arrow + 1);
    }
};

Editor::Editor (juce::AudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& stateToUse,
                const juce::StringArray& layout, juce::String titleText, juce::String caption,
                std::function<float()> source, float fullScale, std::function<juce::String()> text, int widestRow)
    : juce::AudioProcessorEditor (processorToUse),
      state (stateToUse),
      title (std::move (titleText)),
      outCaption (std::move (caption)),
      outSource (std::move (source)),
      outText (std::move (text)),
      outFullScale (fullScale),
      widest (widestRow > 0 ? widestRow : kMaxColumns)
{
    setLookAndFeel (&look);

    // Has to come before setSize(), whose resized() call places the controls created here.
    const auto bottom = readLayout (layout);

    // Components bake some look-and-feel colours in when they build their parts (a slider's
    // text box, for one), and they were built before they had this editor as parent; adding a
    // child does not tell it about its new look-and-feel, so tell them all now.
    sendLookAndFeelChange();

    // any value counts, an empty one too
    if (std::getenv ("PELM_NEON") != nullptr)
        setNeonBackdrop (false);

    const auto height = bottom + (groups.empty() ? 56 : 63);
    setSize (columns * kColumnWidth + 260, juce::jmax (220, height));
    startTimer (kTimerMs);
}

Editor::~Editor()
{
    stopTimer();
    // JUCE requires that no component still uses a look-and-feel when it is destroyed.
    setLookAndFeel (nullptr);
}

juce::StringArray Editor::parameterIds (const juce::StringArray& layout)
{
    // Lists ids as written, without asking whether the parameter exists and without dropping
    // duplicates; the targets of reset items are left out. {"!byp", "#Tone", "gain>mute", "_"}
    // gives byp, gain, mute.
    juce::StringArray ids;

    for (const auto& item : layout)
    {
        if (item.startsWithChar ('!'))
        {
            ids.add (item.substring (1));
        }
        else if (! item.startsWithChar ('#') && ! item.startsWithChar ('*') && item != "_")
        {
            const Cell cell (item);
            ids.add (cell.id);
            if (cell.miniId.isNotEmpty())
                ids.add (cell.miniId);
        }
    }

    return ids;
}

// Where the next cell goes while a layout list is read.
struct Editor::Cursor
{
    int columns = 1;
    // rowY is the top of the current row and rowH its height, which a tall cell raises for the
    // whole row; closeRow() puts it back to normal for the next one.
    int col = 0, rowY = 0, rowH = kRowHeight;

    void closeRow()
    {
        rowY += rowH;
        col = 0;
        rowH = kRowHeight;
    }

    void nextCell()
    {
        if (++col >= columns)
            closeRow();
    }
};

int Editor::readLayout (const juce::StringArray& layout)
{
    // Gaps, reset buttons and cells with unknown ids count too, because each takes up a place in
    // the grid.
    int count = 0;
    for (const auto& item : layout)
        if (! item.startsWithChar ('#') && ! item.startsWithChar ('!'))
            ++count;

    // With widest at 5, three cells give three columns and seven give five, so two go to a second
    // row; an empty list still gets one column.
    columns = juce::jlimit (1, widest, count);
    Cursor at { columns };

    for (const auto& item : layout)
    {
        if (item.startsWithChar ('#'))
        {
            addSectionTitle (item, at);
        }
        else if (item.startsWithChar ('!'))
        {
            addPowerToggle (item.substring (1));
        }
        else if (item == "_")
        {
            at.nextCell();
        }
        else if (item.startsWithChar ('*'))
        {
            addResetCell (item, at.col * kColumnWidth, at.rowY);
            at.nextCell();
        }
        else
        {
            addCell (Cell (item), at);
        }
    }

    if (at.col > 0)
        at.closeRow();

    return at.rowY;
}

void Editor::addSectionTitle (const juce::String& item, Cursor& at)
{
    if (item.startsWith ("#+") && at.col > 0 && ! sections.empty())
    {
        // beside the section before, which gives up the rest of the row
        auto& before = sections.back();
        // With six columns, a section begun at column 0 and the cursor at column 2, the earlier
        // section shrinks to a span of 2 and the new one gets column 2 and span 4. The cursor
        // stays put, so cells go on in the same row.
        before.span = at.col - before.column;
        sections.push_back ({ item.substring (2), before.y, at.col, columns - at.col });
        return;
    }

    if (at.col > 0)
        at.closeRow();

    if (! (sections.empty() && at.rowY == 0))
        at.rowY += kSectionGap;

    // A "#+" that found no open row to join becomes an ordinary title, still without its plus
    // sign.
    sections.push_back ({ item.substring (item.startsWith ("#+") ? 2 : 1), at.rowY, 0, columns });
    at.rowY += kSectionBand;
}

void Editor::addCell (const Cell& cell, Cursor& at)
{
    // an unknown identifier leaves an empty cell; it opens no group, so group indices always name
    // existing controls
    if (addParameterCell (cell, at.col * kColumnWidth, at.rowY) && cell.option == '|')
        at.rowH = kTallRowHeight;

    // Done after the cell is built, so the closing cell still belongs to the group. It also runs
    // for an unknown id, or the group would swallow the cells that follow.
    if (cell.closesGroup)
        groupOpen = false;

    at.nextCell();
}

void Editor::addPowerToggle (const juce::String& paramId)
{
    auto* param = state.getParameter (paramId);
    if (param == nullptr)
        return;

    // a later "!" replaces the earlier toggle; the attachment goes before its button
    powerAttachment.reset();
    powerButton = std::make_unique<ParamButton> ("BYPASS");
    auto& button = *powerButton;
    button.getProperties().set (kFlatKey, true);
    button.getProperties().set (kPowerKey, true);
    button.setColour (juce::TextButton::buttonOnColourId, kBlue);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    addAndMakeVisible (button);

    powerAttachment = std::make_unique<juce::ParameterAttachment> (*param, [&button] (float v) {
        // Only shows the state; dontSendNotification keeps a change coming from the parameter from
        // calling the button's click handler.
        button.setToggleState (v > 0.5f, juce::dontSendNotification);
    });

    button.onClick = [this, param] { powerAttachment->setValueAsCompleteGesture (isOn (*param) ? 0.0f : 1.0f); };
    powerAttachment->sendInitialUpdate();
}

void Editor::addResetCell (const juce::String& item, int x, int y)
{
    // For "*Reset:a, b" the caption is "Reset" and the targets are a and b; without a colon the
    // whole text is the caption and a click changes nothing.
    auto* c = controls.add (new Control());
    c->x = x;
    c->y = y;

    const auto body = item.substring (1);
    const auto colon = body.indexOfChar (':');

    juce::StringArray ids;
    if (colon >= 0)
        ids.addTokens (body.substring (colon + 1), ",", {});

    c->button = std::make_unique<juce::TextButton> (colon < 0 ? body : body.substring (0, colon));
    addAndMakeVisible (*c->button);

    c->button->onClick = [this, ids] {
        for (const auto& id : ids)
        {
            // Ids are looked up at the click and unknown ones skipped. Each parameter gets its own
            // gesture, and the default is already in the normalised form the call takes.
            if (auto* p = state.getParameter (id.trim()))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (p->getDefaultValue());
                p->endChangeGesture();
            }
        }
    };
}

bool Editor::addParameterCell (const Cell& cell, int x, int y)
{
    auto* param = state.getParameter (cell.id);
    if (param == nullptr)
        return false;

    // Taken before the control is added, so it is the index the new control will have. Group
    // entries are inclusive pairs: three cells from index 4 end up as (4, 6).
    const auto index = controls.size();
    if (cell.opensGroup)
    {
        groupOpen = true;
        groups.emplace_back (index, index);
    }

    auto* c = controls.add (new Control());
    c->x = x;
    c->y = y;
    c->height = cell.option == '|' ? kTallCellHeight : kCellHeight;
    c->paramId = cell.id;

    if (groupOpen)
    {
        c->grouped = true;
        groups.back().second = index;
    }

    c->label.setText (param->getName (64), juce::dontSendNotification);
    c->label.setJustificationType (juce::Justification::centred);
    c->label.setFont (font (13.0f));
    addAndMakeVisible (c->label);

    // A parameter that is not a choice, a boolean included, gets a knob; a choice cell does not
    // use a mini id.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        addChoiceControl (*c, *choice, cell.option);
    else
        addKnobControl (*c, cell);

    return true;
}

void Editor::addChoiceControl (Control& c, juce::AudioParameterChoice& choice, juce::juce_wchar option)
{
    const auto choices = choice.choices;
    const auto n = choices.size();
    const auto cycling = n == 3 && option == '~';

    // Buttons are for exactly two choices, or three with '~'; '=' forces a combo box whatever the
    // count.
    if (option == '=' || ! (n == 2 || cycling))
    {
        c.combo = std::make_unique<ParamCombo>();
        // Filled before the attachment is made, because that selects the current item at once; ids
        // start at 1 since a combo box keeps 0 for no selection.
        c.combo->addItemList (choice.getAllValueStrings(), 1);
        addAndMakeVisible (*c.combo);
        c.comboAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, c.paramId,
                                                                                                      *c.combo);
        return;
    }

    auto paramButton = std::make_unique<ParamButton>();
    paramButton->twoState = ! cycling;
    c.button = std::move (paramButton);
    addAndMakeVisible (*c.button);

    if (cycling)
        addCyclingToggle (c, choice);
    else
        addTwoStateToggle (c, choice, option == '~');

    c.buttonAttachment->sendInitialUpdate();
}

void Editor::addCyclingToggle (Control& c, juce::AudioParameterChoice& choice)
{
    auto& button = *c.button;
    const auto choices = choice.choices;
    const auto hasOff = choices.contains ("Off");

    c.buttonAttachment = std::make_unique<juce::ParameterAttachment> (choice, [&button, choices, hasOff] (float v) {
        const auto r = juce::roundToInt (v);
        const auto& text = choices[juce::jlimit (0, 2, r)];
        // the third state of an Off/.../... cycle is the alarming one
        button.setColour (juce::TextButton::buttonOnColourId, r == 2 && hasOff ? kOrange : kCyan);
        showText (button, text);
        button.setToggleState (text != "Off", juce::dontSendNotification);
        button.repaint();
    });

    // getValue() is private in AudioParameterChoice, so the parameter is reached through its base
    // class.
    button.onClick = [&c, &param = static_cast<juce::RangedAudioParameter&> (choice), hasOff] {
        // Indexed by the current choice. With "Off" among the choices, clicks run 0, 2, 1 and back
        // to 0; without it 0, 1, 2 and back to 0.
        static constexpr int kNextWithOff[] { 2, 0, 1 };
        static constexpr int kNext[] { 1, 2, 0 };
        const auto current = juce::jlimit (0, 2, juce::roundToInt (param.convertFrom0to1 (param.getValue())));
        c.buttonAttachment->setValueAsCompleteGesture ((float) (hasOff ? kNextWithOff : kNext)[current]);
    };
}

void Editor::addTwoStateToggle (Control& c, juce::AudioParameterChoice& choice, bool inverted)
{
    auto& button = *c.button;
    const auto choices = choice.choices;

    c.buttonAttachment = std::make_unique<juce::ParameterAttachment> (choice, [&button, choices, inverted] (float v) {
        const auto i = v > 0.5f ? 1 : 0;
        showText (button, choices[i]);
        // Inverted lights the first choice: for {"On", "Off"}, index 0 shows "On" lit and index 1
        // shows "Off" unlit. The click below ignores this and just swaps the index.
        button.setToggleState (inverted ? i == 0 : i == 1, juce::dontSendNotification);
    });

    button.onClick = [&c, &choice] { c.buttonAttachment->setValueAsCompleteGesture (isOn (choice) ? 0.0f : 1.0f); };
}

void Editor::addKnobControl (Control& c, const Cell& cell)
{
    auto* mini = cell.miniId.isNotEmpty() ? state.getParameter (cell.miniId) : nullptr;
    const auto bar = cell.option == '|';

    auto ownKnob = std::make_unique<Knob> (bar ? juce::Slider::LinearVertical : juce::Slider::RotaryHorizontalVerticalDrag,
                                           juce::Slider::TextBoxBelow);
    auto& knob = *ownKnob;
    c.knob = std::move (ownKnob);

    if (bar)
    {
        knob.setColour (juce::Slider::trackColourId, kCyan);
        knob.setColour (juce::Slider::backgroundColourId, kBarTrack);
        knob.setColour (juce::Slider::thumbColourId, kCream);
    }

    // with a mini toggle the toggle itself shows the value
    knob.setTextBoxStyle (mini != nullptr ? juce::Slider::NoTextBox : juce::Slider::TextBoxBelow, false, 76, 18);
    addAndMakeVisible (knob);
    c.knobAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, c.paramId, knob);
    knob.bind (*state.getParameter (c.paramId));

    if (cell.option == '?')
    {
        c.dormant = true;
        knob.setAlpha (0.38f);
        c.label.setAlpha (0.55f);
        knob.setInterceptsMouseClicks (false, false); // the editor wakes it on the first click
    }

    // Comes last because its first update reads the knob's value and text, which the slider
    // attachment has set up, and the dormant flag set just above.
    if (mini != nullptr)
        addMiniToggle (c, *mini);
}

void Editor::addMiniToggle (Control& c, juce::RangedAudioParameter& miniParam)
{
    auto* mini = &miniParam;
    auto& knob = *c.knob;
    c.button = std::make_unique<ParamButton>();
    auto& button = *c.button;
    button.setColour (juce::TextButton::buttonOnColourId, kBlue);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    c.hasMini = true;
    addAndMakeVisible (button);
    c.miniParam = mini;

    juce::String miniText ("BYPASS");
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (mini); choice != nullptr && choice->choices.size() >= 2)
        miniText = choice->choices[1].toUpperCase();

    if (miniText == "OFF")
    {
        button.setColour (juce::TextButton::buttonOnColourId, kMiniOffBackground);
        button.setColour (juce::TextButton::textColourOnId, kCream.withAlpha ((juce::uint8) 0xcc));
    }

    // while the mini parameter is off the toggle doubles as the knob's value readout; a dormant
    // knob keeps its sleeping look until it is woken (waking runs this update again)
    const auto update = [&c, &knob, &button, mini, miniText] {
        // While on, the knob is dimmed and lets clicks fall through to the editor, where
        // clickKnob() can switch the toggle off. While off, an awake knob takes clicks itself
        // again.
        const auto on = isOn (*mini);
        if (on || ! c.dormant)
        {
            knob.setInterceptsMouseClicks (! on, ! on);
            knob.setAlpha (on ? 0.35f : 1.0f);
        }

        const auto text = on ? miniText : knob.getTextFromValue (knob.getValue());
        if (button.getButtonText() != text)
            button.setButtonText (text);

        button.setToggleState (on, juce::dontSendNotification);
    };

    c.buttonAttachment = std::make_unique<juce::ParameterAttachment> (*mini, [update] (float) { update(); });
    button.onClick = [&c, mini] { c.buttonAttachment->setValueAsCompleteGesture (isOn (*mini) ? 0.0f : 1.0f); };
    // Keeps the readout in step with the knob; clickKnob() also calls it when waking a dormant
    // one.
    knob.onValueChange = update;
    update();
}

void Editor::setEnabledWhen (const juce::String& paramId, std::function<bool()> predicate)
{
    // Only stores the rule: the predicate is not called here, the id is not checked, and several
    // rules for one id are kept.
    enableRules.push_back ({ paramId, std::move (predicate), -1 });
}

void Editor::setShownWhen (const juce::String& paramId, std::function<bool()> predicate)
{
    showRules.push_back ({ paramId, std::move (predicate), -1 });
}
} // namespace pelm
