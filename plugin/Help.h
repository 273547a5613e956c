#pragma once

#include "pelm/Editor.h"

// What the window tells a user about its controls: a one-line tooltip per parameter, the title a
// screen reader gives each control (its name and its section), and the manual.
namespace pelmhelp
{
// The parameter's line in a user's words, shown under a knob's value while hovering and given to
// screen readers as the control's description; nullptr for a parameter that has none.
const char* tooltipFor (const juce::String& paramId);

// The section a control sits in ("Per band"), from the section title bands above it.
juce::String sectionOf (const pelm::Editor& editor, const pelm::Editor::Control& control);

// A control's accessible title: "Low Attack, Per band".
juce::String titleOf (const pelm::Editor& editor, const pelm::Editor::Control& control);

// Gives every control of the editor its tooltip, title and description, and puts the header's
// toggle and then the controls, section by section and row by row, into the Tab order from
// `firstOrder` on. Returns the next free place.
int describeControls (pelm::Editor& editor, int firstOrder);

// The manual's HTML page: the installed one, or the one the build made next to the plug-ins when
// there is none; a file that does not exist when neither is there.
juce::File manualFile();

// Opens the manual in the user's browser; false when it is not there or no browser opened.
bool openManual();
} // namespace pelmhelp
