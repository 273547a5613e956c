/*
 * Keeps the idle slot beside the live parameters and swaps or overwrites it through
 * presets::capture and presets::apply. The slot number and the stored preset are read and written
 * under the lock; capturing and applying run outside it, so a thread calling kept() waits only for
 * short copies.
 */
#include "plugin/AbSlots.h"

int AbSlots::current() const
{
    const juce::ScopedLock sl (lock);
    return slot;
}

void AbSlots::switchTo (int newSlot)
{
    if (newSlot != 0 && newSlot != 1)
        return;

    presets::Preset shown;
    {
        const juce::ScopedLock sl (lock);
        if (newSlot == slot)
            return;
        shown = other;
    }

    // Captured before the new settings go in, or the slot being left would store the incoming
    // values.
    auto leaving = presets::capture (processor, {});
    presets::apply (shown, processor);

    const juce::ScopedLock sl (lock);
    other = std::move (leaving);
    slot = newSlot;
}

void AbSlots::copy (int from, int to)
{
    if (from == to || (from != 0 && from != 1) || (to != 0 && to != 1))
        return;

    // The slot in effect lives in the parameters, so copying onto it means applying the stored
    // one.
    if (to == current())
    {
        presets::Preset source;
        {
            const juce::ScopedLock sl (lock);
            source = other;
        }
        presets::apply (source, processor);
    }
    else
    {
        auto source = presets::capture (processor, {});
        const juce::ScopedLock sl (lock);
        other = std::move (source);
    }
}

AbSlots::Kept AbSlots::kept() const
{
    const juce::ScopedLock sl (lock);
    return { slot, other };
}

void AbSlots::restore (const Kept& k)
{
    const juce::ScopedLock sl (lock);
    // Anything but 1 counts as slot 0. The parameters are not touched here.
    slot = k.current == 1 ? 1 : 0;
    other = k.other;
}

void AbSlots::resetToCurrent()
{
    auto now = presets::capture (processor, {});
    const juce::ScopedLock sl (lock);
    slot = 0;
    other = std::move (now);
}
