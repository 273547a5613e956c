#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/Entry.h"
#include "plugin/Presets.h"

#include <vector>

// The window's top bar: the preset browser (previous, the menu of factory programs and the
// user's presets with Save, Save As, Rename, Delete, Import and Export, next), A/B with copy
// either way, and undo and redo. Laid out in the bar's 100 % units; the window scales it.
class TopBar : public juce::Component, private juce::Timer
{
public:
    explicit TopBar (TransientPlugin& processor, presets::Store store = presets::Store());
    ~TopBar() override;

    void resized() override;

    // The name shown: the factory program or user preset in effect, marked while the settings
    // differ from it.
    juce::String shownName() const;

    // The menu the name opens, read afresh from the presets folder.
    juce::PopupMenu presetMenu();
    void chooseMenuItem (int id);

    // What the menu's commands do once a name or a file has been asked for.
    void loadProgram (int index);
    void loadUserPreset (const juce::File& file);
    void save();
    void saveAs (const juce::String& name);
    void renameCurrent (const juce::String& name);
    void deleteCurrent();
    void importFrom (const juce::File& file);
    void exportTo (const juce::File& file);
    // The previous (-1) or next (+1) entry of the menu, round from either end.
    void step (int direction);

    void switchSlot (int slot);
    void copySlot (int from, int to);
    void undo();
    void redo();
    // Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y (Cmd on macOS); true when the key was one of them.
    bool handleKey (const juce::KeyPress&);

    // A message for the user (a refused file, a failed save), shown in the bar for a while.
    void showMessage (const juce::String& text);
    juce::String message;

    // A question in a box inside the window (the framework's alert windows measure the screen,
    // and a host's window may hide one on the desktop): a name to type when asked for one,
    // OK and Cancel, Return and Escape.
    struct Prompt : juce::Component
    {
        Prompt (const juce::String& title, const juce::String& text, const juce::String* initialName);
        void paint (juce::Graphics&) override;
        void resized() override;

        juce::Label title, text;
        std::unique_ptr<juce::TextEditor> name;
        juce::TextButton ok { "OK" }, cancel { "Cancel" };
        std::function<void (bool)> onDone;
    };

    // Asks; then runs with the name typed, once OK is chosen.
    void ask (const juce::String& title, const juce::String& text, const juce::String* initialName,
              std::function<void (const juce::String&)> then);
    std::unique_ptr<Prompt> asking;

    // Brings the buttons' texts and states up to date; run on a timer.
    void refresh();

    static constexpr int kFirstUserId = 1000;
    enum Command
    {
        saveId = 900,
        saveAsId,
        renameId,
        deleteId,
        importId,
        exportId
    };

    TransientPlugin& processor;
    presets::Store store;
    juce::TextButton previous { "<" }, presetButton, next { ">" };
    juce::TextButton aButton { "A" }, bButton { "B" }, copyAtoB, copyBtoA;
    juce::TextButton undoButton { "Undo" }, redoButton { "Redo" };
    // the manual, in the system's browser
    juce::TextButton helpButton { "?" };

private:
    void timerCallback() override;
    void showPresetMenu();

    std::vector<presets::Store::Entry> listed; // the user presets the menu was made with
    int seenProgram = -1;
    juce::uint32 messageUntil = 0;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopBar)
};
