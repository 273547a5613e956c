#pragma once

#include "plugin/Presets.h"

// Two settings slots to compare, A and B. The parameters always hold the slot in effect; the
// other slot is kept here as a preset would keep it (what programs set, and Clean), so that
// switching, like loading a preset, leaves the session's switches alone and reaches the engine
// as any change of the parameters does, gliding. The message thread switches and copies; a host
// may save the state on another thread, so the stored slot is read under a lock.
class AbSlots
{
public:
    explicit AbSlots (juce::AudioProcessor& processorToUse) : processor (processorToUse) {}

    int current() const;
    // Makes a slot the one in effect: the parameters take its settings, and the other slot
    // keeps those they had.
    void switchTo (int slot);
    // Copies one slot's settings over the other's; the slot in effect stays in effect.
    void copy (int from, int to);

    // Both slots as they are kept in a state: the slot in effect and the other slot's values.
    struct Kept
    {
        int current = 0;
        presets::Preset other;
    };
    Kept kept() const;
    void restore (const Kept&);
    // After a state without slots: both slots hold what the parameters hold.
    void resetToCurrent();

    // The state's elements: ("ab", slot in effect) and ("ab.<id>", value) for the other slot.
    static constexpr const char* kCurrentId = "ab";
    static constexpr const char* kOtherPrefix = "ab.";

private:
    juce::AudioProcessor& processor;
    mutable juce::CriticalSection lock;
    int slot = 0;
    presets::Preset other;
};
