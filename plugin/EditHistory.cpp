/*
 * Records changes made in the window as undoable steps, each holding the parameter values and
 * slots from before and after the change. Steps come in two ways, both ending in add(): a gesture
 * heard as a parameter listener, or a change run through perform(). Undo and redo pass through the
 * manager to Step, which calls restore() with the two snapshots in one order or the other. While
 * `quiet` is above zero gestures are ignored, so putting values back records nothing new.
 */
#include "plugin/EditHistory.h"

#include "dsp/Exact.h"

namespace
{
bool sameSlots (const AbSlots::Kept& a, const AbSlots::Kept& b)
{
    if (a.current != b.current || a.other.values.size() != b.other.values.size())
        return false;

    // The sizes are known to be equal here, so one index serves both lists.
    for (size_t i = 0; i < a.other.values.size(); ++i)
        if (a.other.values[i] != b.other.values[i])
            return false;

    return true;
}

struct Step : juce::UndoableAction
{
    Step (EditHistory& h, EditHistory::Snapshot b, EditHistory::Snapshot a)
        : history (h), before (std::move (b)), after (std::move (a))
    {
    }

    // the change has been made when the step is added
    bool perform() override
    {
        // The manager calls this once as it takes the step in; only later calls are redos and
        // write values.
        if (! done)
        {
            done = true;
            return true;
        }

        history.restore (after, before);
        return true;
    }

    bool undo() override
    {
        history.restore (before, after);
        return true;
    }

    EditHistory& history;
    EditHistory::Snapshot before, after;
    bool done = false;
};
} // namespace

EditHistory::EditHistory (juce::AudioProcessor& p, AbSlots& s)
    // a step is one unit, so that the history keeps far more than the least it promises
    : processor (p), slots (s), manager (100 * kMinSteps, kMinSteps)
{
    for (auto* param : processor.getParameters())
        param->addListener (this);
}

EditHistory::~EditHistory()
{
    // The parameters hold plain pointers to their listeners, so the processor has to outlive this
    // object.
    for (auto* param : processor.getParameters())
        param->removeListener (this);
}

EditHistory::Snapshot EditHistory::snapshot() const
{
    Snapshot s;
    for (auto* param : processor.getParameters())
        s.values.push_back (param->getValue());
    s.slots = slots.kept();
    return s;
}

void EditHistory::restore (const Snapshot& to, const Snapshot& from)
{
    const juce::ScopedValueSetter<int> inside (quiet, quiet + 1);
    const auto& params = processor.getParameters();

    // only what the step changed: automation of other parameters since then stays
    for (int i = 0; i < params.size() && (size_t) i < to.values.size(); ++i)
    {
        // Undoing a step that moved a parameter from 0.5 to 0.7 finds the two different and writes
        // 0.5.
        if (! pelmdsp::exactlyEqual (to.values[(size_t) i], from.values[(size_t) i]))
        {
            params[i]->beginChangeGesture();
            params[i]->setValueNotifyingHost (to.values[(size_t) i]);
            params[i]->endChangeGesture();
        }
    }

    if (! sameSlots (to.slots, from.slots))
        slots.restore (to.slots);
}

void EditHistory::add (const juce::String& name, Snapshot before)
{
    auto after = snapshot();
    // A gesture that ends where it began adds no step, and so leaves what can still be redone in
    // place.
    if (after.values == before.values && sameSlots (after.slots, before.slots))
        return;

    // Without a new transaction the manager would join this step to the last one, and a single
    // undo would take back both.
    manager.beginNewTransaction (name);
    manager.perform (new Step (*this, std::move (before), std::move (after)));
}

void EditHistory::perform (const juce::String& name, const std::function<void()>& change)
{
    auto before = snapshot();
    {
        const juce::ScopedValueSetter<int> inside (quiet, quiet + 1);
        change();
    }
    add (name, std::move (before));
}

void EditHistory::withoutSteps (const std::function<void()>& change)
{
    const juce::ScopedValueSetter<int> inside (quiet, quiet + 1);
    change();
}

bool EditHistory::undo()
{
    return manager.undo();
}

bool EditHistory::redo()
{
    return manager.redo();
}

void EditHistory::parameterGestureChanged (int parameterIndex, bool starting)
{
    // a host's or another thread's gesture is none of the window's
    if (quiet > 0 || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    if (starting)
    {
        // the snapshot is taken as the first of overlapping gestures begins, before its change
        if (openGestures++ == 0)
        {
            beforeGesture = snapshot();
            gestureName = processor.getParameters()[parameterIndex]->getName (64);
        }
        return;
    }

    // An end whose start was ignored, as one that came while `quiet` was raised, must not take the
    // count below zero.
    if (openGestures == 0)
        return;

    // Two overlapping gestures count 1, 2, 1, 0 and make one step, named after the first.
    if (--openGestures == 0)
        add ("Change " + gestureName, std::move (beforeGesture));
}
