#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace pelm
{
// The keys a control with a value answers, as a knob does: the arrows step it (Shift: fine),
// Page Up/Down step coarsely, Home/End go to its ends and Enter opens its value for typing. With
// Ctrl, Cmd or Alt a key is a shortcut of the host's or the system's and is left to them. Steps
// are fractions of the travel.
struct ValueKey
{
    static constexpr double kStep = 0.01;
    static constexpr double kFineStep = 0.001;
    static constexpr double kCoarseStep = 0.1;

    enum class Action
    {
        none,
        step,
        toStart,
        toEnd,
        enter
    };
    Action action = Action::none;
    double step = 0.0; // (for Action::step, signed)

    static ValueKey of (const juce::KeyPress& key) noexcept
    {
        const auto mods = key.getModifiers();
        if (mods.isCommandDown() || mods.isCtrlDown() || mods.isAltDown())
            return {};

        const auto fine = mods.isShiftDown();
        const auto step = fine ? kFineStep : kStep;
        const auto code = key.getKeyCode();
        if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
            return { Action::step, step };
        if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
            return { Action::step, -step };
        if (code == juce::KeyPress::pageUpKey)
            return { Action::step, kCoarseStep };
        if (code == juce::KeyPress::pageDownKey)
            return { Action::step, -kCoarseStep };
        if (code == juce::KeyPress::homeKey)
            return { Action::toStart };
        if (code == juce::KeyPress::endKey)
            return { Action::toEnd };
        if (code == juce::KeyPress::returnKey && ! fine)
            return { Action::enter };
        return {};
    }
};
} // namespace pelm
