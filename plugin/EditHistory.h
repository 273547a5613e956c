#pragma once

#include "plugin/AbSlots.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <vector>

// Undo and redo of what is done in the window. A change the window makes is a gesture of the
// parameters it changes (a knob or crossover dragged, a switch clicked), and each whole gesture
// is one step; a preset loaded, an A/B switch or copy is one step through perform(). Host
// automation and state loads make no gestures, and are no steps. Steps are taken on the message
// thread only; an undone step puts back only the values it changed, gliding as any change.
class EditHistory : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int kMinSteps = 100;

    EditHistory (juce::AudioProcessor& processor, AbSlots& slots);
    ~EditHistory() override;

    // Runs a change of several parameters as one step; the gestures inside it are not steps.
    void perform (const juce::String& name, const std::function<void()>& change);
    // Runs a change that is no step (a host's program change, a state load).
    void withoutSteps (const std::function<void()>& change);

    bool canUndo() const { return manager.canUndo(); }
    bool canRedo() const { return manager.canRedo(); }
    bool undo();
    bool redo();
    void clear() { manager.clearUndoHistory(); }

    juce::String undoName() const { return manager.getUndoDescription(); }
    juce::String redoName() const { return manager.getRedoDescription(); }

    // Every parameter's value and both A/B slots.
    struct Snapshot
    {
        std::vector<float> values;
        AbSlots::Kept slots;
    };
    Snapshot snapshot() const;
    void restore (const Snapshot& to, const Snapshot& from);

private:
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void add (const juce::String& name, Snapshot before);

    juce::AudioProcessor& processor;
    AbSlots& slots;
    juce::UndoManager manager;
    int quiet = 0;        // changes are running that are no steps of their own
    int openGestures = 0; // of the window's, on the message thread
    Snapshot beforeGesture;
    juce::String gestureName;
};
