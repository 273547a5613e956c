// The window's top bar driven as a user does: the preset browser (save, list, load, rename,
// delete, import, export, the mark, previous and next, bad files), A/B with copy, undo and redo
// of a knob drag and a crossover drag as one step each, the keys, and its layout at every size.
// HOME points at a fresh folder in every test.

#include "EditorTestSupport.h"

#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/TopBar.h"
#include "plugin/TrEditor.h"

namespace
{
// Builds the plugin and its window on a fresh home folder, works the top bar through button
// callbacks, menu ids and key presses, and reads the outcome back from parameters, button text and
// preset files. The home is declared first so that it is in place before the plugin starts, and
// members go in reverse order, the window before the plugin it belongs to. The helpers refresh the
// bar by hand, so a test need not wait for a timer. State carries on through a test body, so later
// expectations rest on the steps before them.
struct BarFixture : ::testing::Test
{
    edtest::ScopedHome home;
    TransientPlugin plugin;
    std::unique_ptr<juce::AudioProcessorEditor> window { plugin.createEditor() };
    pelm::ScaledEditor& scaled = *dynamic_cast<pelm::ScaledEditor*> (window.get());
    TopBar& bar = *dynamic_cast<TopBar*> (scaled.getBar());
    TrEditor& product = *dynamic_cast<TrEditor*> (scaled.content.get());

    // Takes the value in the parameter's own units and scales it to the 0 to 1 the host interface
    // uses. No gesture is begun or ended, so it acts like host automation, and the undo history
    // takes no step from it.
    void set (const char* id, float value)
    {
        auto* param = plugin.getState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        bar.refresh();
    }

    // The inverse of set: the stored 0 to 1 value turned back into the parameter's units, so tests
    // can compare percents and hertz.
    float get (const char* id) const
    {
        auto* param = plugin.getState().getParameter (id);
        return param->convertFrom0to1 (param->getValue());
    }

    // Refreshes first, so the text reflects parameters changed since the last call. After a failed
    // import the same button carries the error message instead of a preset name.
    juce::String shown()
    {
        bar.refresh();
        return bar.presetButton.getButtonText();
    }

    // The menu's items as the user sees them: text, enabled, ticked; submenus as "Name: item".
    static juce::StringArray items (const juce::PopupMenu& menu, const juce::String& prefix = {})
    {
        // Submenus are flattened by recursion, with the prefix growing at each level: an item
        // "Room" under "Drums" comes out as "Drums: Room". The tick is written before the disabled
        // mark, and the expected strings in the tests depend on that order.
        juce::StringArray out;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                out.add ("--");
            else if (item.subMenu != nullptr)
                out.addArray (items (*item.subMenu, prefix + item.text + ": "));
            else
                out.add (prefix + item.text + (item.isTicked ? " [x]" : "") + (item.isEnabled ? "" : " (off)"));
        }
        return out;
    }

    // Builds the menu anew, so files added since the last look are found, and searches it depth
    // first. The text is matched without its submenu's name, so "Room" finds the item under
    // "Drums"; 0 means no such item, which is why a submenu returning 0 lets the search go on.
    int idOf (const juce::String& text)
    {
        // Held in a std::function rather than a plain lambda so that it can call itself for
        // submenus.
        std::function<int (const juce::PopupMenu&)> find = [&] (const juce::PopupMenu& menu) {
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            {
                const auto& item = it.getItem();
                if (item.subMenu != nullptr)
                {
                    if (const auto id = find (*item.subMenu); id != 0)
                        return id;
                }
                else if (item.text == text)
                {
                    return item.itemID;
                }
            }
            return 0;
        };
        return find (bar.presetMenu());
    }

    // Goes straight to the handler with the id, with no popup opened. A missing item fails the
    // test, but the ASSERT returns from this helper alone, and the calling test carries on.
    void choose (const juce::String& text)
    {
        const auto id = idOf (text);
        ASSERT_NE (id, 0) << text;
        bar.chooseMenuItem (id);
    }

    // Controls made of a button or a combo have no knob and are passed over. Throwing for an
    // unknown id ends the test with a failure, as a reference cannot stand for "none".
    juce::Slider& knob (const char* id)
    {
        for (auto* c : product.editor->controls)
            if (c->paramId == id && c->knob != nullptr)
                return *c->knob;
        throw std::runtime_error ("no knob");
    }

    // A knob dragged upwards as a mouse does, in several moves.
    void dragKnob (const char* id, float pixels)
    {
        // Up is negative y. With 60 pixels the five moves land at 12, 24, 36, 48 and 60 above the
        // centre, and the release repeats the last position, so that letting go adds no movement.
        auto& k = knob (id);
        const auto centre = k.getLocalBounds().getCentre().toFloat();
        k.mouseDown (edtest::mouseAt (k, centre));
        for (int i = 1; i <= 5; ++i)
            k.mouseDrag (edtest::mouseAt (k, centre.translated (0.0f, -pixels * (float) i / 5.0f), true));
        k.mouseUp (edtest::mouseAt (k, centre.translated (0.0f, -pixels), true));
    }
};
} // namespace

TEST_F (BarFixture, LaidOutInTheBarAtEverySize)
{
    // The same window is resized from one size to the next, so a layout that kept something from
    // the previous size would show here too.
    for (int percent : { 100, 85, 75, 125, 150, 200 })
    {
        scaled.chooseSize (percent);
        const auto factor = (float) percent / 100.0f;
        const auto barScale = pelm::ScaledEditor::barScaleAt (factor);
        // All comparisons are made in the window's coordinates: getLocalArea brings the buttons'
        // bounds through the transforms of their parents, and the bar's strip is taken across the
        // full width at the height for this factor.
        const auto barArea = juce::Rectangle<float> (0.0f, 0.0f, (float) scaled.getWidth(),
                                                     (float) pelm::ScaledEditor::barHeightAt (factor));
        const auto sizeButton = scaled.getLocalArea (&scaled.scaleButton, scaled.scaleButton.getLocalBounds().toFloat());

        // Empty for the first button, and an empty rectangle intersects nothing. After that it
        // holds the left-hand neighbour, so the overlap check compares buttons next to each other
        // in the list.
        juce::Rectangle<float> last;
        for (auto* b : { &bar.previous, &bar.presetButton, &bar.next, &bar.aButton, &bar.bButton, &bar.copyAtoB,
                         &bar.copyBtoA, &bar.undoButton, &bar.redoButton })
        {
            const auto inWindow = scaled.getLocalArea (b, b->getLocalBounds().toFloat());
            EXPECT_TRUE (b->isVisible());
            EXPECT_TRUE (barArea.contains (inWindow)) << percent << " " << b->getTooltip() << inWindow.toString();
            EXPECT_FALSE (inWindow.intersects (sizeButton)) << percent << " " << b->getTooltip();
            EXPECT_FALSE (inWindow.intersects (last)) << percent << " " << b->getTooltip();
            // The height follows the bar's own scale and not the window's factor, hence barScaleAt
            // above.
            EXPECT_NEAR (inWindow.getHeight(), 18.0f * barScale, 0.01f) << percent;
            last = inWindow;
        }

        if (percent == 100)
        {
            EXPECT_LE (scaled.getHeight(), 1000);
        }
    }

    // the plain program menu gives way to the browser
    EXPECT_FALSE (scaled.programBox.isVisible());
}

TEST_F (BarFixture, SaveListLoadAndTheMark)
{
    EXPECT_EQ (shown(), "Default");
    // With a factory program current there is no user file to act on, so Save, Rename and Delete
    // are disabled while Save As stays open. "Factory" and "User" are headings, listed by the
    // helper like ordinary items.
    EXPECT_EQ (
        items (bar.presetMenu()).joinIntoString ("|"),
        "Factory|Default [x]|Punchier drums|Tighter room|Snappier snare|Softer attack|Longer tails|"
        "Multiband punch|Parallel punch|User|(none saved yet) (off)|--|Save (off)|Save As...|Rename... (off)|Delete "
        "(off)|--|Import...|Export...");

    set ("attack", 33.0f);
    EXPECT_EQ (shown(), "Default *");
    bar.saveAs ("My kick");
    EXPECT_EQ (shown(), "My kick");
    EXPECT_TRUE (bar.store.folder.getChildFile ("My kick.pelmpreset").existsAsFile());

    // the mark for a user preset, as for a program
    set ("sustain", -12.0f);
    // The mark comes from comparing values, not from remembering that something moved: putting
    // sustain back to 0 in the next step takes it away again.
    EXPECT_EQ (shown(), "My kick *");
    set ("sustain", 0.0f);
    EXPECT_EQ (shown(), "My kick");
    set ("bypass", 1.0f);
    EXPECT_EQ (shown(), "My kick") << "bypass is the session's";
    set ("bypass", 0.0f);

    // Save puts the changed settings into the preset
    set ("mix", 70.0f);
    bar.save();
    EXPECT_EQ (shown(), "My kick");
    // Reads the file rather than the bar, to prove that Save wrote the new mix to disk and did not
    // just clear the mark.
    EXPECT_FLOAT_EQ (*presets::readPresetFile (bar.store.folder.getChildFile ("My kick.pelmpreset")).preset.find ("mix"),
                     70.0f);

    // files another instance or the user adds show at the next opening of the menu, categories
    // as submenus
    presets::Store other;
    // A second Store in the same home works on the same folder, so it stands in for another
    // running instance.
    presets::Preset room;
    room.name = "Room";
    room.values = { { "sustain", -60.0f } };
    ASSERT_TRUE (other.save (room, "Drums").ok());
    // Characters that file names cannot carry everywhere must still come back unchanged in the
    // menu. The expected list also puts this name ahead of "My kick", which plain character codes
    // would not do, since capital M sorts before small a.
    room.name = "a/b: odd?";
    ASSERT_TRUE (other.save (room).ok());

    EXPECT_EQ (
        items (bar.presetMenu()).joinIntoString ("|"),
        "Factory|Default|Punchier drums|Tighter room|Snappier snare|Softer attack|Longer tails|"
        "Multiband punch|Parallel punch|User|a/b: odd?|My kick [x]|Drums: Room|--|Save|Save As...|Rename...|Delete|--|"
        "Import...|Export...");

    choose ("Tighter room");
    EXPECT_EQ (shown(), "Tighter room");
    EXPECT_FLOAT_EQ (get ("sustain"), -70.0f);

    choose ("Room");
    EXPECT_EQ (shown(), "Room");
    EXPECT_FLOAT_EQ (get ("sustain"), -60.0f);
    // Room's file holds just a sustain value, yet after loading it mix must read 100 and not the
    // 70 saved in "My kick".
    EXPECT_FLOAT_EQ (get ("mix"), 100.0f) << "a preset sets all it holds";

    choose ("My kick");
    EXPECT_FLOAT_EQ (get ("attack"), 33.0f);
    EXPECT_FLOAT_EQ (get ("mix"), 70.0f);

    // a program chosen by the host replaces the user preset's name
    plugin.setCurrentProgram (1);
    EXPECT_EQ (shown(), "Punchier drums");
}

TEST_F (BarFixture, RenameDeleteImportExport)
{
    set ("attack", 20.0f);
    bar.saveAs ("First");
    // The shown name keeps its colon while the file name gets an underscore in its place. The old
    // file has to go as well, or the preset would be listed twice.
    bar.renameCurrent ("Second: better");
    EXPECT_EQ (shown(), "Second: better");
    EXPECT_FALSE (bar.store.folder.getChildFile ("First.pelmpreset").exists());
    EXPECT_TRUE (bar.store.folder.getChildFile ("Second_ better.pelmpreset").existsAsFile());

    // The "shared" folder is not created here, so exportTo has to make it before it can write.
    const auto outside = home.folder.getChildFile ("shared/Second.pelmpreset");
    bar.exportTo (outside);
    EXPECT_EQ (presets::readPresetFile (outside).preset.name, "Second: better");

    bar.deleteCurrent();
    EXPECT_FALSE (bar.store.folder.getChildFile ("Second_ better.pelmpreset").exists());
    EXPECT_EQ (shown(), "Default *") << "the settings stay, marked against the program they came from";
    EXPECT_FLOAT_EQ (get ("attack"), 20.0f);

    // Attack goes back to 0 first; otherwise the 20 left over from before the delete would make
    // the check after the import pass by itself.
    set ("attack", 0.0f);
    bar.importFrom (outside);
    EXPECT_EQ (shown(), "Second: better");
    EXPECT_FLOAT_EQ (get ("attack"), 20.0f);
    // Importing also puts a copy into the store. The delete above had emptied it, so exactly one
    // entry is expected.
    EXPECT_EQ (bar.store.list().size(), 1u);
}

TEST_F (BarFixture, ABadFileSaysWhyAndLeavesTheSoundAlone)
{
    // Chosen away from the default of 0, so that both a partial load and a reset to defaults would
    // be noticed.
    set ("attack", 45.0f);
    const auto bad = home.folder.getChildFile ("bad.pelmpreset");
    // The document breaks off inside its first PARAM tag, as a half-copied file would.
    ASSERT_TRUE (bad.replaceWithText ("<PelmTransientPreset version=\"1\"><PARAM id=\"attack\""));

    bar.importFrom (bad);
    EXPECT_EQ (shown(), "The preset is damaged or cut short.");
    EXPECT_FLOAT_EQ (get ("attack"), 45.0f);
    EXPECT_TRUE (bar.store.list().empty());

    // a listed file that turns out bad when loaded
    ASSERT_TRUE (bar.store.folder.createDirectory());
    // Listing goes by the files present, so one with unreadable content still gets a menu item
    // under its file name, and the error appears when it is loaded.
    ASSERT_TRUE (bar.store.folder.getChildFile ("Broken.pelmpreset").replaceWithText ("not xml"));
    choose ("Broken");
    EXPECT_TRUE (bar.message.contains ("not an XML document")) << bar.message;
    EXPECT_FLOAT_EQ (get ("attack"), 45.0f);
    EXPECT_FALSE (plugin.getHistory().canUndo()) << "nothing happened, so nothing to undo";

    // a save that fails says so
    ASSERT_TRUE (bar.store.folder.getChildFile ("Blocked.pelmpreset").getChildFile ("x").create().wasOk());
    bar.saveAs ("Blocked");
    EXPECT_TRUE (bar.message.contains ("could not be saved")) << bar.message;
}

TEST_F (BarFixture, PreviousAndNextGoThroughProgramsThenUserPresets)
{
    presets::Preset p;
    p.values = { { "attack", 5.0f } };
    p.name = "Mine";
    ASSERT_TRUE (bar.store.save (p).ok());

    // The list runs through eight programs and then "Mine", and wraps at both ends. Next goes from
    // Default to Punchier drums; two steps back pass Default and wrap to "Mine"; one more reaches
    // the last program, Parallel punch; two forward pass "Mine" and wrap to Default.
    bar.next.onClick();
    EXPECT_EQ (shown(), "Punchier drums");
    bar.previous.onClick();
    bar.previous.onClick();
    EXPECT_EQ (shown(), "Mine");
    EXPECT_FLOAT_EQ (get ("attack"), 5.0f);
    bar.previous.onClick();
    EXPECT_EQ (shown(), "Parallel punch");
    bar.next.onClick();
    bar.next.onClick();
    EXPECT_EQ (shown(), "Default");
}

TEST_F (BarFixture, ABAndCopy)
{
    EXPECT_TRUE (bar.aButton.getToggleState());
    set ("attack", 50.0f);
    bar.bButton.onClick();
    EXPECT_TRUE (bar.bButton.getToggleState());
    EXPECT_FALSE (bar.aButton.getToggleState());
    // B still holds the defaults, because the attack of 50 was set while A was active.
    EXPECT_FLOAT_EQ (get ("attack"), 0.0f);

    set ("sustain", 30.0f);
    bar.aButton.onClick();
    EXPECT_FLOAT_EQ (get ("attack"), 50.0f);
    EXPECT_FLOAT_EQ (get ("sustain"), 0.0f);

    // Copying while A is active overwrites the stored B, so the sustain of 30 set there is gone
    // when B is opened next.
    bar.copyAtoB.onClick();
    bar.bButton.onClick();
    EXPECT_FLOAT_EQ (get ("attack"), 50.0f);
    EXPECT_FLOAT_EQ (get ("sustain"), 0.0f);

    set ("mix", 40.0f);
    bar.copyBtoA.onClick();
    bar.aButton.onClick();
    EXPECT_FLOAT_EQ (get ("mix"), 40.0f);

    // each switch and copy is one step: six of them, and before them A as it was
    int steps = 0;
    // The six are: to B, to A, copy A to B, to B, copy B to A, to A. The values given through set
    // are not among them.
    while (plugin.getHistory().canUndo())
    {
        bar.undo();
        ++steps;
    }
    EXPECT_EQ (steps, 6);
    EXPECT_TRUE (bar.aButton.getToggleState());
    EXPECT_FLOAT_EQ (get ("attack"), 50.0f);
    EXPECT_FLOAT_EQ (get ("mix"), 40.0f) << "set by automation, which is no step, it stays";
    // Redoes the first of the six, the switch to B, which brings back B as it was then, with
    // attack at 0.
    bar.redo();
    EXPECT_TRUE (bar.bButton.getToggleState());
    EXPECT_FLOAT_EQ (get ("attack"), 0.0f);
}

TEST_F (BarFixture, AKnobDragAndACrossoverDragAreOneStepEach)
{
    EXPECT_FALSE (bar.undoButton.isEnabled());
    dragKnob (pelmids::kAttack, 60.0f);
    const auto dragged = get ("attack");
    // Guards the later checks: if the drag had done nothing, undo and redo would compare equal
    // values and prove nothing.
    EXPECT_GT (dragged, 5.0f);
    // A drag on a knob does not go through the bar, so the bar needs a refresh before its buttons
    // are read. The undo and redo clicks further down are checked without one.
    bar.refresh();
    EXPECT_TRUE (bar.undoButton.isEnabled());
    EXPECT_FALSE (bar.redoButton.isEnabled());

    set ("bands", 1.0f);
    // The positions below are computed from the screen's width, so the width is fixed before
    // plotWidth is asked for.
    product.screen.setSize (product.getWidth(), TrEditor::kScreenHeight);
    const auto pw = TrScreen::plotWidth ((float) product.screen.getWidth());
    auto& screen = product.screen;
    // The low crossover starts at 200 Hz, so pressing at that frequency's x takes hold of it.
    const juce::Point<float> grab (TrScreen::xForFreq (200.0f, pw), 60.0f);
    screen.mouseDown (edtest::mouseAt (screen, grab));
    for (float hz : { 250.0f, 320.0f, 400.0f })
        screen.mouseDrag (edtest::mouseAt (screen, { TrScreen::xForFreq (hz, pw), 60.0f }, true));
    screen.mouseUp (edtest::mouseAt (screen, { TrScreen::xForFreq (400.0f, pw), 60.0f }, true));
    EXPECT_NEAR (get ("xlow"), 400.0f, 2.0f);

    bar.undoButton.onClick();
    // The latest step goes first: the crossover returns while the knob keeps its dragged value. A
    // second undo reaches the knob, and then nothing is left, which shows that turning the bands
    // on through set made no step.
    EXPECT_FLOAT_EQ (get ("xlow"), 200.0f);
    EXPECT_FLOAT_EQ (get ("attack"), dragged);
    bar.undoButton.onClick();
    EXPECT_FLOAT_EQ (get ("attack"), 0.0f);
    EXPECT_FALSE (bar.undoButton.isEnabled());

    bar.redoButton.onClick();
    EXPECT_FLOAT_EQ (get ("attack"), dragged);
    EXPECT_TRUE (bar.undoButton.getTooltip().contains ("Attack")) << bar.undoButton.getTooltip();
}

TEST_F (BarFixture, Shortcuts)
{
    using juce::KeyPress;
    using juce::ModifierKeys;
    const auto ctrl = ModifierKeys::commandModifier;

    EXPECT_TRUE (scaled.getWantsKeyboardFocus());
    dragKnob (pelmids::kSustain, 40.0f);
    const auto dragged = get ("sustain");
    ASSERT_NE (dragged, 0.0f);

    struct Case
    {
        KeyPress key;
        bool used;
        float sustain;
    };

    // The rows run in order on one history of a single step, so each expected sustain depends on
    // the row before: undo to 0, redo, undo, redo by the other key, then three keys that must do
    // nothing and be reported as unused.
    for (const auto& c : { Case { KeyPress ('z', ModifierKeys (ctrl), 'z'), true, 0.0f },
                           Case { KeyPress ('z', ModifierKeys (ctrl | ModifierKeys::shiftModifier), 'Z'), true, dragged },
                           Case { KeyPress ('z', ModifierKeys (ctrl), 'z'), true, 0.0f },
                           Case { KeyPress ('y', ModifierKeys (ctrl), 'y'), true, dragged },
                           Case { KeyPress ('z', ModifierKeys(), 'z'), false, dragged },
                           Case { KeyPress ('z', ModifierKeys (ctrl | ModifierKeys::altModifier), 0), false, dragged },
                           Case { KeyPress ('x', ModifierKeys (ctrl), 'x'), false, dragged } })
    {
        EXPECT_EQ (scaled.keyPressed (c.key), c.used) << c.key.getTextDescription();
        EXPECT_FLOAT_EQ (get ("sustain"), c.sustain) << c.key.getTextDescription();
    }
}

// Save As, Rename and Delete ask in a box inside the window; a name another preset has is
// replaced only when the user says so.
TEST_F (BarFixture, CommandsAskInsideTheWindow)
{
    // Button 1 presses ok and anything else cancel. A yes-or-no question has no name field, so the
    // text is filled in just where there is one. The message loop then runs for 50 ms, so that
    // work posted by the click is done before the caller checks the result.
    auto answer = [this] (int button, const juce::String& name = {}) {
        ASSERT_NE (bar.asking, nullptr);
        EXPECT_EQ (bar.asking->getParentComponent(), &scaled);
        if (bar.asking->name != nullptr)
            bar.asking->name->setText (name);
        (button == 1 ? bar.asking->ok : bar.asking->cancel).onClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    };

    set ("attack", 30.0f);
    bar.chooseMenuItem (TopBar::saveAsId);
    answer (1, "Typed / name");
    EXPECT_EQ (bar.asking, nullptr);
    EXPECT_EQ (shown(), "Typed / name");

    // from another program, the same name: asked, and kept on Cancel
    choose ("Default");
    bar.chooseMenuItem (TopBar::saveAsId);
    // The first answer leads to a second box, this time without a name field, so asking is set
    // again where the earlier save had left it null.
    answer (1, "Typed / name");
    ASSERT_NE (bar.asking, nullptr) << "asked whether to replace";
    EXPECT_EQ (bar.asking->name, nullptr);
    answer (0);
    // Default has attack at 0, so finding 30 in the file proves that Cancel left the older preset
    // as it was.
    EXPECT_FLOAT_EQ (*presets::readPresetFile (bar.store.fileFor ("Typed / name")).preset.find ("attack"), 30.0f);
    EXPECT_EQ (shown(), "Default");

    choose ("Typed / name");
    bar.chooseMenuItem (TopBar::renameId);
    EXPECT_EQ (bar.asking->name->getText(), "Typed / name");
    // The new text is in the field when cancel is pressed, so this checks that typed text is
    // dropped.
    answer (0, "Not this");
    EXPECT_EQ (shown(), "Typed / name");
    bar.chooseMenuItem (TopBar::renameId);
    answer (1, "Renamed");
    EXPECT_EQ (shown(), "Renamed");

    bar.chooseMenuItem (TopBar::deleteId);
    answer (0);
    EXPECT_TRUE (bar.store.fileFor ("Renamed").existsAsFile());
    bar.chooseMenuItem (TopBar::deleteId);
    answer (1);
    EXPECT_FALSE (bar.store.fileFor ("Renamed").exists());
    EXPECT_TRUE (bar.store.list().empty());
}

// The user preset a session was on is shown again when the session opens, by its place in the
// presets folder; one that is gone, or a place outside the folder, shows none.
TEST_F (BarFixture, TheUserPresetReopensWithTheSession)
{
    // Restores the state before making the editor, as a host opening a session does. The new
    // plugin uses the same home and so sees the same presets. The window is declared after the
    // plugin and is therefore destroyed before it.
    auto reopened = [] (const juce::MemoryBlock& state) {
        TransientPlugin again;
        again.setStateInformation (state.getData(), (int) state.getSize());
        std::unique_ptr<juce::AudioProcessorEditor> w (again.createEditor());
        auto* b = dynamic_cast<TopBar*> (dynamic_cast<pelm::ScaledEditor*> (w.get())->getBar());
        b->refresh();
        return b->presetButton.getButtonText();
    };
    auto saved = [this] {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        return state;
    };

    set ("attack", 33.0f);
    bar.saveAs ("Kept");
    EXPECT_EQ (reopened (saved()), "Kept");
    set ("sustain", 10.0f);
    // The mark is worked out again after reopening, from the restored sustain of 10 against the 0
    // in the file.
    EXPECT_EQ (reopened (saved()), "Kept *");

    presets::Preset room;
    room.name = "Room";
    room.values = { { "sustain", -60.0f } };
    ASSERT_TRUE (bar.store.save (room, "Drums").ok());
    choose ("Room");
    const auto inFolder = saved();
    EXPECT_EQ (reopened (inFolder), "Room");

    // the text the state holds: the place, not the whole path
    auto xml = juce::AudioProcessor::getXmlFromBinary (inFolder.getData(), (int) inFolder.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("preset"), "Drums/Room.pelmpreset");

    // Paths that climb out of the folder, an absolute path, a backslash as separator, no text and
    // a file that is not there. The parameters in the state are still Room's, so the name falls
    // back to the program and carries the mark for sustain at -60.
    for (const auto* place : { "../Room.pelmpreset", "Drums/../../x.pelmpreset", "/etc/passwd",
                               "Drums\\Room.pelmpreset", "", "Missing.pelmpreset" })
    {
        xml->setAttribute ("preset", place);
        juce::MemoryBlock crafted;
        juce::AudioProcessor::copyXmlToBinary (*xml, crafted);
        EXPECT_EQ (reopened (crafted), "Default *") << place;
    }

    // The state itself is untouched this time; its place is well formed but the file has gone
    // since.
    bar.store.fileFor ("Room", "Drums").deleteFile();
    EXPECT_EQ (reopened (inFolder), "Default *");
}
