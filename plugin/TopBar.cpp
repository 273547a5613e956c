/*
 * Runs the strip of controls for presets, the A/B slots and undo, and keeps its display in step
 * with the processor. The processor holds the settings, the user preset in effect, the slots and
 * the history; the bar polls them on a timer and redraws its labels in refresh. Clicks that change
 * settings go through the history's perform, so they can be undone, and then refresh at once. Menu
 * items refer to positions in the list of presets last read from the store. Questions and file
 * choosers answer later, so their callbacks first check that the bar still exists.
 */
#include "plugin/TopBar.h"

#include "pelm/Look.h"
#include "pelm/Palette.h"
#include "pelm/ScaledEditor.h"
#include "plugin/Help.h"
#include "plugin/Programs.h"

#include <map>

namespace
{
const juce::Colour kMessageOrange { 0xffff9f43 };

#if JUCE_MAC
// Used only as text in the tooltips. The keys themselves are recognised in handleKey, so a change
// has to be made in both places.
constexpr const char* kUndoKey = "Cmd+Z";
constexpr const char* kRedoKey = "Cmd+Shift+Z";
#else
constexpr const char* kUndoKey = "Ctrl+Z";
constexpr const char* kRedoKey = "Ctrl+Shift+Z";
#endif

void style (juce::TextButton& b)
{
    b.setColour (juce::TextButton::buttonColourId, pelm::kPanel);
    b.setColour (juce::TextButton::buttonOnColourId, pelm::kCyan.withAlpha ((juce::uint8) 0x55));
    b.setColour (juce::TextButton::textColourOffId, pelm::kCream.withAlpha ((juce::uint8) 0xb2));
    b.setColour (juce::TextButton::textColourOnId, pelm::kCream);
}
} // namespace

TopBar::TopBar (TransientPlugin& p, presets::Store s) : processor (p), store (std::move (s))
{
    // The literal is split because a hex escape takes every hex digit that follows, and 'B' is
    // one. The same holds for the 'A' in the next label.
    copyAtoB.setButtonText (juce::CharPointer_UTF8 ("A\xe2\x86\x92"
                                                    "B"));
    copyBtoA.setButtonText (juce::CharPointer_UTF8 ("B\xe2\x86\x92"
                                                    "A"));

    for (auto* b : { &previous, &presetButton, &next, &aButton, &bButton, &copyAtoB, &copyBtoA, &undoButton,
                     &redoButton, &helpButton })
    {
        style (*b);
        addAndMakeVisible (*b);
    }

    // Tooltips must be set before the titles below are made from them. Titles are made once, so
    // the tooltips that refresh changes later don't alter what a screen reader calls the button.
    previous.setTooltip ("Previous preset");
    next.setTooltip ("Next preset");
    presetButton.setTooltip ("Presets");
    aButton.setTooltip ("Settings A");
    bButton.setTooltip ("Settings B");
    copyAtoB.setTooltip ("Copy A to B");
    copyBtoA.setTooltip ("Copy B to A");
    undoButton.setTooltip ("Undo the last change made in the window");
    redoButton.setTooltip ("Redo what was undone");
    helpButton.setTooltip ("Open the manual");
    // what a screen reader calls each: its tooltip, the bar's name after it
    for (auto* b : { &previous, &presetButton, &next, &aButton, &bButton, &copyAtoB, &copyBtoA, &undoButton,
                     &redoButton, &helpButton })
        b->setTitle (b->getTooltip() + ", Top bar");

    previous.onClick = [this] { step (-1); };
    next.onClick = [this] { step (1); };
    presetButton.onClick = [this] { showPresetMenu(); };
    aButton.onClick = [this] { switchSlot (0); };
    bButton.onClick = [this] { switchSlot (1); };
    copyAtoB.onClick = [this] { copySlot (0, 1); };
    copyBtoA.onClick = [this] { copySlot (1, 0); };
    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    helpButton.onClick = [this] {
        if (! pelmhelp::openManual())
            showMessage ("The manual is not installed here");
    };

    // Must come before the first refresh, which would otherwise see a changed program and drop a
    // user preset that the processor already holds.
    seenProgram = processor.getCurrentProgram();
    refresh();
    // parameters change on any thread; the bar looks at them a few times a second
    startTimer (150);
}

TopBar::~TopBar()
{
    stopTimer();
}

// Lays the buttons out from the left at fixed widths, so presetButton starts at x = 22 and next at
// x = 224. The row takes 522 units in all, and room beyond that stays empty on the right.
void TopBar::resized()
{
    auto area = getLocalBounds();
    auto place = [&area] (juce::Component& c, int width, int gapAfter) {
        c.setBounds (area.removeFromLeft (width));
        area.removeFromLeft (gapAfter);
    };

    place (previous, 20, 2);
    place (presetButton, 200, 2);
    place (next, 20, 12);
    place (aButton, 24, 2);
    place (bButton, 24, 4);
    place (copyAtoB, 38, 2);
    place (copyBtoA, 38, 12);
    place (undoButton, 44, 2);
    place (redoButton, 44, 12);
    place (helpButton, 20, 0);
}

// Works out the name from the settings each time rather than from a stored flag, so editing a
// value back to its loaded state removes the modified mark.
juce::String TopBar::shownName() const
{
    if (const auto user = processor.getUserPreset())
    {
        const auto& u = *user;
        // A preset without a name of its own is shown under its file's name.
        const auto name = u.preset.name.isNotEmpty() ? u.preset.name : u.file.getFileNameWithoutExtension();
        return name + (presets::matches (u.preset, processor) ? "" : pelm::ScaledEditor::kModifiedMark);
    }

    // The current program is tried before the others, so its name wins if several programs have
    // equal settings.
    const auto index = processor.getCurrentProgram();
    if (processor.settingsMatchProgram (index))
        return processor.getProgramName (index);

    // settings loaded from a saved state that equal a factory program are that program
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.settingsMatchProgram (i))
            return processor.getProgramName (i);

    return processor.getProgramName (index) + pelm::ScaledEditor::kModifiedMark;
}

// Brings the whole bar in line with the processor. It runs on each timer tick and directly after
// the bar's own actions, so it must cost little and be harmless to repeat.
void TopBar::refresh()
{
    // a host's choice of program replaces a user preset in effect
    if (processor.getCurrentProgram() != seenProgram)
    {
        seenProgram = processor.getCurrentProgram();
        processor.setUserPreset ({});
    }

    // An expired message is cleared here, and the preset button goes back to showing the name. No
    // other timer is involved.
    const auto showing = message.isNotEmpty() && juce::Time::getMillisecondCounter() < messageUntil;
    if (! showing)
        message.clear();

    presetButton.setButtonText (showing ? message : shownName());
    presetButton.setTooltip (showing ? message : "Presets");
    presetButton.setColour (juce::TextButton::textColourOffId,
                            showing ? kMessageOrange : pelm::kCream.withAlpha ((juce::uint8) 0xb2));

    const auto slot = processor.getAbSlots().current();
    // Without dontSendNotification, setting the toggle state would count as a click and run
    // switchSlot.
    aButton.setToggleState (slot == 0, juce::dontSendNotification);
    bButton.setToggleState (slot == 1, juce::dontSendNotification);

    auto& history = processor.getHistory();
    // The names of the next undo and redo steps change with the history, so these tooltips are
    // rebuilt on each refresh.
    undoButton.setEnabled (history.canUndo());
    redoButton.setEnabled (history.canRedo());
    undoButton.setTooltip ((history.canUndo() ? "Undo " + history.undoName() : juce::String ("Undo")) + " (" + kUndoKey
                           + ")");
    redoButton.setTooltip ((history.canRedo() ? "Redo " + history.redoName() : juce::String ("Redo")) + " (" + kRedoKey
                           + ")");
}

void TopBar::timerCallback()
{
    refresh();
}

// Shows the text on the preset button for six seconds. A newer message replaces the old one and
// starts the time again.
void TopBar::showMessage (const juce::String& text)
{
    message = text;
    messageUntil = juce::Time::getMillisecondCounter() + 6000;
    refresh();
}

//==============================================================================
juce::PopupMenu TopBar::presetMenu()
{
    // The list is kept as a member because chooseMenuItem turns an item's id back into an index in
    // it.
    listed = store.list();
    juce::PopupMenu menu;
    const auto inEffect = processor.getUserPreset();
    const auto user = inEffect.has_value();

    menu.addSectionHeader ("Factory");
    // Ids start at 1 because the menu reports 0 when it is dismissed. Program 0 has id 1, and
    // chooseMenuItem subtracts the 1 again.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        menu.addItem (i + 1, processor.getProgramName (i), true, ! user && processor.getCurrentProgram() == i);

    menu.addSectionHeader ("User");
    // The placeholder is disabled, so it can't be chosen and its id needs no handling.
    if (listed.empty())
        menu.addItem (-1, "(none saved yet)", false);

    std::map<juce::String, juce::PopupMenu> categories;
    // The map sorts its keys, so this list separately keeps the order in which categories first
    // appear.
    juce::StringArray order;

    for (size_t i = 0; i < listed.size(); ++i)
    {
        const auto& e = listed[i];
        // The tick goes by file rather than by name, so two presets of the same name in different
        // folders aren't both ticked.
        const auto ticked = user && inEffect->file == e.file;
        const auto id = kFirstUserId + (int) i;

        if (e.category.isEmpty())
        {
            menu.addItem (id, e.name, true, ticked);
        }
        else
        {
            order.addIfNotAlreadyThere (e.category);
            categories[e.category].addItem (id, e.name, true, ticked);
        }
    }

    for (const auto& c : order)
        menu.addSubMenu (c, categories[c]);

    menu.addSeparator();
    // Save, Rename and Delete act on the user preset in effect, so they are enabled only when
    // there is one.
    menu.addItem (saveId, "Save", user);
    menu.addItem (saveAsId, "Save As...");
    menu.addItem (renameId, "Rename...", user);
    menu.addItem (deleteId, "Delete", user);
    menu.addSeparator();
    menu.addItem (importId, "Import...");
    menu.addItem (exportId, "Export...");
    return menu;
}

void TopBar::showPresetMenu()
{
    // The menu returns at once and answers later, by which time the window may have closed. The
    // safe pointer is null in that case.
    presetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                                [safe = juce::Component::SafePointer<TopBar> (this)] (int chosen) {
                                    if (safe != nullptr && chosen != 0)
                                        safe->chooseMenuItem (chosen);
                                });
}

// Serves as a name prompt or, when initialName is null, as a plain question without a text field.
// The string is copied into the field, so the pointer needs to be valid only during construction.
TopBar::Prompt::Prompt (const juce::String& titleText, const juce::String& message, const juce::String* initialName)
{
    title.setText (titleText, juce::dontSendNotification);
    title.setFont (pelm::font (15.0f, juce::Font::bold));
    text.setText (message, juce::dontSendNotification);
    text.setFont (pelm::font (13.0f));
    for (auto* l : { &title, &text })
    {
        l->setColour (juce::Label::textColourId, pelm::kCream);
        addAndMakeVisible (*l);
    }

    if (initialName != nullptr)
    {
        name = std::make_unique<juce::TextEditor>();
        name->setText (*initialName, false);
        name->selectAll();
        // Return and Escape go through the buttons, so both ways of answering end in the same
        // onDone call.
        name->onReturnKey = [this] { ok.triggerClick(); };
        name->onEscapeKey = [this] { cancel.triggerClick(); };
        addAndMakeVisible (*name);
    }

    for (auto* b : { &ok, &cancel })
    {
        style (*b);
        addAndMakeVisible (*b);
    }

    // onDone is empty until ask sets it after construction, hence the test.
    ok.onClick = [this] {
        if (onDone != nullptr)
            onDone (true);
    };
    cancel.onClick = [this] {
        if (onDone != nullptr)
            onDone (false);
    };
    // Comes last because setting the size triggers resized, which needs to know whether the name
    // field exists. The field accounts for the extra height.
    setSize (320, name != nullptr ? 142 : 112);
}

void TopBar::Prompt::paint (juce::Graphics& g)
{
    // The half-unit inset keeps the outline, one unit wide and centred on its path, inside the
    // component's bounds.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (pelm::kBg.overlaidWith (pelm::kPanel));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (pelm::kCyan.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (area, 8.0f, 1.0f);
}

void TopBar::Prompt::resized()
{
    auto area = getLocalBounds().reduced (14, 10);
    title.setBounds (area.removeFromTop (24));
    text.setBounds (area.removeFromTop (26));
    if (name != nullptr)
        name->setBounds (area.removeFromTop (26).reduced (2, 0));
    // The buttons are taken from the bottom of what is left, cancel first because the row is
    // filled from the right. Spare height collects above them.
    auto buttons = area.removeFromBottom (24);
    cancel.setBounds (buttons.removeFromRight (80));
    buttons.removeFromRight (8);
    ok.setBounds (buttons.removeFromRight (80));
}

// Shows a question over the window and returns at once; then runs later, and only if the user
// accepts. For a question without a field it receives an empty string.
void TopBar::ask (const juce::String& titleText, const juce::String& question, const juce::String* initialName,
                  std::function<void (const juce::String&)> then)
{
    auto* window = getTopLevelComponent();
    // Only one prompt exists at a time. A new one destroys a prompt still open, and that one's
    // action doesn't run.
    asking = std::make_unique<Prompt> (titleText, question, initialName);
    window->addAndMakeVisible (*asking);

    // drawn at the bar's scale, so that at 200 % it reads as the rest does
    const auto* scaled = dynamic_cast<pelm::ScaledEditor*> (window);
    const auto factor = scaled != nullptr ? pelm::ScaledEditor::barScaleAt (scaled->scale) : 1.0f;
    // The transform scales positions as well as sizes, so the centre is divided by the factor
    // first. At factor 2, a window centre of 500 is set as 250 and drawn at 500.
    asking->setCentrePosition ((window->getLocalBounds().getCentre().toFloat() / factor).roundToInt());
    asking->setTransform (juce::AffineTransform::scale (factor));
    // A component can take the keyboard focus only while it is showing.
    if (asking->name != nullptr && asking->isShowing())
        asking->name->grabKeyboardFocus();

    // the box goes once its button's click is over
    asking->onDone = [safe = juce::Component::SafePointer<TopBar> (this), then = std::move (then)] (bool accepted) {
        // Destroying the prompt right here would delete the button whose click is still running,
        // and this callback with it. The delayed call also tests asking again, so a second queued
        // answer finds it gone and does nothing.
        juce::MessageManager::callAsync ([safe, then, accepted] {
            if (safe == nullptr || safe->asking == nullptr)
                return;
            // The name must be read before the prompt that holds the field is destroyed.
            const auto name = safe->asking->name != nullptr ? safe->asking->name->getText() : juce::String();
            // The prompt is removed before the action runs because the action may ask again, as
            // the replace question does. A reset afterwards would destroy the new prompt.
            safe->asking.reset();
            if (accepted)
                then (name);
        });
    };
}

// Decodes an id from presetMenu: first the factory programs, then the user presets, then the fixed
// commands. The ranges must not overlap, since the first match wins.
void TopBar::chooseMenuItem (int id)
{
    if (id >= 1 && id <= processor.getNumPrograms())
        return loadProgram (id - 1);

    if (id >= kFirstUserId && id < kFirstUserId + (int) listed.size())
        return loadUserPreset (listed[(size_t) (id - kFirstUserId)].file);

    const auto inEffect = processor.getUserPreset();
    const auto current = inEffect.has_value() ? inEffect->preset.name : juce::String();
    const auto filter = juce::String ("*") + presets::kExtension;

    switch (id)
    {
    case saveId: save(); break;
    case saveAsId:
        // The preset in effect is captured by value, as it was when the item was chosen. The bare
        // this is enough because ask runs the action only while the bar exists.
        ask ("Save preset as", "Name:", &current, [this, inEffect] (const juce::String& name) {
            // another preset's file is replaced only when the user says so
            const auto file = store.fileFor (name);
            // Saving under the name of the preset in effect overwrites its own file without
            // asking.
            const auto isCurrent = inEffect.has_value() && inEffect->file == file;
            if (! file.existsAsFile() || isCurrent)
                return saveAs (name);
            ask ("Replace preset", "A preset named " + name.quoted() + " exists already. Replace it?", nullptr,
                 [this, name] (const juce::String&) { saveAs (name); });
        });
        break;
    case renameId:
        ask ("Rename preset", "Name:", &current, [this] (const juce::String& name) { renameCurrent (name); });
        break;
    case deleteId:
        ask ("Delete preset", "Delete the preset " + current.quoted() + "?", nullptr,
             [this] (const juce::String&) { deleteCurrent(); });
        break;
    case importId:
    case exportId:
    {
        const auto saving = id == exportId;
        // Held in a member because the chooser must stay alive until its asynchronous answer
        // arrives.
        chooser = std::make_unique<juce::FileChooser> (saving ? "Export preset" : "Import preset",
                                                       juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       filter);
        const auto mode = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                 : juce::FileBrowserComponent::openMode;
        chooser->launchAsync (mode | juce::FileBrowserComponent::canSelectFiles,
                              [safe = juce::Component::SafePointer<TopBar> (this), saving] (const juce::FileChooser& fc) {
                                  const auto file = fc.getResult();
                                  // An empty file means that the user cancelled.
                                  if (safe == nullptr || file == juce::File())
                                      return;
                                  // Exports get the preset extension in place of any other the
                                  // user typed. Imports use the file as chosen.
                                  if (saving)
                                      safe->exportTo (file.withFileExtension (presets::kExtension));
                                  else
                                      safe->importFrom (file);
                              });
        break;
    }
    default: break;
    }
}

//==============================================================================
void TopBar::loadProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, processor.getNumPrograms()))
        return;

    // The action captures by reference and the lines after it read its result, so this relies on
    // perform running it before returning. The other perform calls here capture in the same way.
    processor.getHistory().perform ("Load " + processor.getProgramName (index),
                                    [&] { processor.setCurrentProgram (index); });
    // Noted at once so that the refresh below doesn't take the bar's own choice for one made by
    // the host.
    seenProgram = processor.getCurrentProgram();
    processor.setUserPreset ({});
    refresh();
}

void TopBar::loadUserPreset (const juce::File& file)
{
    // a file that cannot be taken says why and changes nothing
    const auto read = presets::readPresetFile (file);
    if (! read.ok)
        return showMessage (read.error);

    processor.getHistory().perform ("Load " + read.preset.name, [&] { presets::apply (read.preset, processor); });
    // The preset is kept along with its file, because shownName compares the live settings with it
    // to decide on the modified mark.
    processor.setUserPreset (TransientPlugin::UserPreset { file, read.preset });
    refresh();
}

// Writes the current settings under the name and category of the preset in effect. On failure that
// preset stays as it was and the error is shown.
void TopBar::save()
{
    const auto user = processor.getUserPreset();
    if (! user.has_value())
        return;

    // The category is the preset's folder relative to the store's: a file in the subfolder Drums
    // gives "Drums". A file directly in the store gives "." and one outside it starts with "..",
    // and both are saved with no category.
    const auto category = user->file.getParentDirectory().getRelativePathFrom (store.folder).replaceCharacter ('\\', '/');
    auto preset = presets::capture (processor, user->preset.name);
    const auto r = store.save (preset, category == "." || category.startsWith ("..") ? juce::String() : category);

    if (! r.ok())
        return showMessage (r.error);

    processor.setUserPreset (TransientPlugin::UserPreset { r.file, preset });
    refresh();
}

// Doesn't ask about replacing an existing file; chooseMenuItem does that before calling. The new
// preset becomes the one in effect only once it has been written.
void TopBar::saveAs (const juce::String& name)
{
    auto preset = presets::capture (processor, name);
    const auto r = store.save (preset);

    if (! r.ok())
        return showMessage (r.error);

    processor.setUserPreset (TransientPlugin::UserPreset { r.file, preset });
    refresh();
}

void TopBar::renameCurrent (const juce::String& name)
{
    auto user = processor.getUserPreset();
    if (! user.has_value())
        return;

    const auto r = store.rename (user->file, name);
    if (! r.ok())
        return showMessage (r.error);

    user->file = r.file;
    // The name is read back from the renamed file rather than taken from what was typed, so the
    // bar shows what the file holds. The remembered settings stay, so edits not yet saved still
    // count as changes.
    user->preset.name = presets::readPresetFile (r.file).preset.name;
    processor.setUserPreset (user);
    refresh();
}

void TopBar::deleteCurrent()
{
    const auto user = processor.getUserPreset();
    if (! user.has_value())
        return;

    // If the file can't be removed, the preset stays in effect.
    if (const auto error = store.remove (user->file); error.isNotEmpty())
        return showMessage (error);

    // the settings stay as they are, now those of the program they came from, marked
    processor.setUserPreset ({});
    refresh();
}

void TopBar::importFrom (const juce::File& file)
{
    const auto r = store.importFile (file);
    if (! r.ok())
        return showMessage (r.error);

    // Loads the file the store returned, not the one the user picked, so later saves and renames
    // act on the store's file.
    loadUserPreset (r.file);
}

// Exports the settings as they are now, including edits not saved to the preset. The preset in
// effect doesn't change, and without one the file's name becomes the preset's.
void TopBar::exportTo (const juce::File& file)
{
    const auto user = processor.getUserPreset();
    const auto name = user.has_value() ? user->preset.name : file.getFileNameWithoutExtension();
    if (const auto error = presets::Store::exportTo (presets::capture (processor, name), file); error.isNotEmpty())
        showMessage (error);
}

// Treats the factory programs and the user presets after them as one ring. The list is read
// afresh, so files added or removed since the last menu are taken into account.
void TopBar::step (int direction)
{
    listed = store.list();
    const auto numPrograms = processor.getNumPrograms();
    const auto total = numPrograms + (int) listed.size();
    // This stays the starting point if no user preset is in effect or its file is no longer
    // listed.
    int at = processor.getCurrentProgram();

    if (const auto user = processor.getUserPreset())
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i].file == user->file)
                at = numPrograms + (int) i;

    // The remainder of a negative number is negative in C++, so total is added before the second
    // one. With 16 programs and 3 presets, going back from 0 gives 18, which is the last preset at
    // index 2.
    const auto to = ((at + direction) % total + total) % total;

    if (to < numPrograms)
        loadProgram (to);
    else
        loadUserPreset (listed[(size_t) (to - numPrograms)].file);
}

//==============================================================================
void TopBar::switchSlot (int slot)
{
    // Clicking the slot already in use must not add a step to the history.
    if (slot == processor.getAbSlots().current())
        return;

    processor.getHistory().perform (slot == 0 ? "Switch to A" : "Switch to B",
                                    [&] { processor.getAbSlots().switchTo (slot); });
    refresh();
}

void TopBar::copySlot (int from, int to)
{
    processor.getHistory().perform (from == 0 ? "Copy A to B" : "Copy B to A",
                                    [&] { processor.getAbSlots().copy (from, to); });
    refresh();
}

// Called directly and not through perform, since moving through the history is not itself a new
// step.
void TopBar::undo()
{
    processor.getHistory().undo();
    refresh();
}

void TopBar::redo()
{
    processor.getHistory().redo();
    refresh();
}

// Returns true only for the keys it acts on, so the caller can pass other keys on. The command
// modifier is Cmd on macOS and Ctrl elsewhere, matching the key names in the tooltips.
bool TopBar::handleKey (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    // Letter key codes may arrive in upper case, so they are lowered before the comparison and
    // Shift is judged by the modifiers alone.
    const auto c = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());

    if (c == 'z' && ! mods.isShiftDown())
        undo();
    else if ((c == 'z' && mods.isShiftDown()) || (c == 'y' && ! mods.isShiftDown()))
        redo();
    else
        return false;

    return true;
}
