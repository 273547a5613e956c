/*
 * Gives the editor's controls their help and finds the manual. describeControls() walks the
 * controls once, building each title from the parameter's name and the section found by position,
 * looking up its line by parameter id, and numbering the components for the Tab order as it goes.
 * Knobs, buttons and combo boxes get the same title and line, though each takes its tooltip in its
 * own way. Apart from that, manualFile() gathers the places where the manual may lie, and
 * openManual() launches the one found.
 */
#include "plugin/Help.h"

#include "pelm/Accessibility.h"
#include "pelm/KnobBehaviour.h"
#include "plugin/Params.h"

#include <utility>

namespace pelmhelp
{
namespace
{
// One line each, keyed by parameter id: kept apart from the parameter table so that a
// parameter's declaration stays one row. Every parameter needs one (tests check it).
const std::pair<const char*, const char*> kTooltips[] = {
    { pelmids::kBypass, "Passes the signal through untouched, with the same latency, to compare" },
    { pelmids::kAttack, "Raises or lowers the onset of each hit: up for punch, down to soften" },
    { pelmids::kSustain, "Raises or lowers what rings on after each hit: up for body and room, down for tight" },
    { pelmids::kSpeed, "How quickly the shaping follows the hits: high for fast, snappy parts, low for slow swells" },
    { pelmids::kClip, "Catches the peaks a raised attack makes, so the output never goes over 0 dB" },
    { pelmids::kMix, "Blends the shaped signal with the untouched one: 100 % is fully shaped" },
    { pelmids::kOut, "The output level after the shaping, to match the loudness when comparing" },
    { pelmids::kBands, "Shapes low, mid and high frequencies apart, each with its own attack and sustain" },
    { pelmids::kXLow, "Where the low band ends and the mid band begins" },
    { pelmids::kXHigh, "Where the mid band ends and the high band begins" },
    { pelmids::kLowAttack, "The onset of each hit in the low band: the kick's thump, the tom's body" },
    { pelmids::kLowSustain, "What rings on in the low band: the boom and tail of the low drums" },
    { pelmids::kMidAttack, "The onset of each hit in the mid band: the snare's crack, the stick" },
    { pelmids::kMidSustain, "What rings on in the mid band: the snare's body and the room" },
    { pelmids::kHighAttack, "The onset of each hit in the high band: clicks, beaters and hats" },
    { pelmids::kHighSustain, "What rings on in the high band: cymbal wash and air" },
    { pelmids::kLookahead, "Lets the detector hear each hit a little early, so the very first edge is shaped too" },
    { pelmids::kDelta, "Plays only what the shaping adds or takes away, to hear what it does" },
    { pelmids::kSolo, "Plays one band alone, to hear where the crossovers sit" },
    { pelmids::kKey, "Which signal the detector follows: this track, or a side-chain input from another" },
    { pelmids::kKeyHp, "Keeps low frequencies out of what the detector hears, so bass does not trigger it" },
    { pelmids::kKeyLp, "Keeps high frequencies out of what the detector hears, so hats and cymbals do not trigger it" },
    { pelmids::kKeyListen, "Plays what the detector hears, to set the key filters" },
    { pelmids::kClean, "A detector that leaves low notes free of distortion, at a little more processing" },
    { pelmids::kOversampling, "Runs the clip at a higher rate, so clipped peaks do not fold back as harsh tones" },
    { pelmids::kStereo, "Shapes both channels as one, each on its own, or the centre and the sides apart" },
    { pelmids::kSide, "In Mid/Side, how much of the shaping the sides get: 0 % leaves the room alone" },
    { pelmids::kAutoGain, "Keeps the output as loud as the input, so that bypass compares sound, not level" },
    { pelmids::kCeiling, "A true-peak limiter last in the chain: the output never passes this level" },
};

void setHelp (juce::Component& component, const juce::String& title, const juce::String& line)
{
    component.setTitle (title);
    component.setDescription (line);
}
} // namespace

// Compares the id's text with each row in turn. The result points to a string literal, so callers
// may keep it and must not free it.
const char* tooltipFor (const juce::String& paramId)
{
    for (const auto& [id, line] : kTooltips)
        if (paramId == id)
            return line;

    return nullptr;
}

juce::String sectionOf (const pelm::Editor& editor, const pelm::Editor::Control& control)
{
    // The control's x in column widths, the unit in which sections give their column and span.
    const auto column = control.x / pelm::Editor::kColumnWidth;
    const pelm::Editor::Section* best = nullptr;

    // Of the titles at or above the control whose columns cover it, the lowest wins. With titles
    // at y 0 and 200, a control at y 250 belongs to the second and one at y 150 to the first. A
    // section at column 2 with a span of 3 covers columns 2, 3 and 4.
    for (const auto& s : editor.sections)
        if (s.y <= control.y && column >= s.column && column < s.column + s.span && (best == nullptr || s.y > best->y))
            best = &s;

    return best != nullptr ? best->title : juce::String();
}

juce::String titleOf (const pelm::Editor& editor, const pelm::Editor::Control& control)
{
    juce::String name;
    if (auto* param = editor.state.getParameter (control.paramId))
        name = param->getName (64);

    // The name comes first and the comma follows it: describeControls() cuts the title at its
    // first comma to get the name back.
    const auto section = sectionOf (editor, control);
    return section.isEmpty() ? name : name + ", " + section;
}

int describeControls (pelm::Editor& editor, int firstOrder)
{
    // Should start at 1 or more, since the framework takes an explicit order of 0 as none. It goes
    // up only for components that exist, so the places have no gaps: from 1, a power button and
    // four single-component controls take 1 to 5, and 6 is returned.
    auto order = firstOrder;

    if (editor.powerButton != nullptr)
    {
        // The bypass parameter has to be in the editor's state, as its name is read without a
        // check.
        const juce::String id (pelmids::kBypass);
        setHelp (*editor.powerButton, editor.state.getParameter (id)->getName (64), tooltipFor (id));
        editor.powerButton->setTooltip (tooltipFor (id));
        editor.powerButton->setExplicitFocusOrder (order++);
    }

    // the controls are in the layout's reading order: section by section, row by row
    for (auto* c : editor.controls)
    {
        const auto title = titleOf (editor, *c);
        // A parameter without a line gets an empty description instead of a null pointer.
        const juce::String line = tooltipFor (c->paramId) != nullptr ? tooltipFor (c->paramId) : "";

        if (auto* knob = dynamic_cast<pelm::Knob*> (c->knob.get()))
        {
            setHelp (*knob, title, line);
            knob->setHelp (line);
            knob->setExplicitFocusOrder (order++);
        }

        // The casts give both pointers one type, which the braced list needs; a control may lack
        // either of them.
        for (juce::Component* other : { (juce::Component*) c->button.get(), (juce::Component*) c->combo.get() })
        {
            if (other == nullptr)
                continue;

            setHelp (*other, title, line);
            // Not every component can carry a tooltip, hence the cast. The section is left out
            // here: "Low Attack, Per band" becomes "Low Attack" before the colon, and a title
            // without a comma stays whole.
            if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (other))
                client->setTooltip (title.upToFirstOccurrenceOf (",", false, false) + ": " + line);
            other->setExplicitFocusOrder (order++);
        }

        // a caption says what its control says: a screen reader hears it once, with the control
        c->label.setAccessible (false);
    }

    return order;
}

// The order of the candidates is their priority, as the first existing file is returned. The
// build's copy is added last, so an installed manual is preferred to it.
juce::File manualFile()
{
    const auto page = [] (const juce::File& folder) { return folder.getChildFile ("manual/index.html"); };
    juce::Array<juce::File> candidates;

#if JUCE_WINDOWS
    // The path ends in a backslash, which asks for the key's default value; it is empty when the
    // key is absent.
    const auto installed = juce::WindowsRegistry::getValue ("HKEY_LOCAL_MACHINE\\Software\\Pelm\\Pelm Transient\\");
    if (installed.isNotEmpty())
        candidates.add (page (juce::File (installed)));
    // Added whether or not the registry named a folder, so the list has at least one entry on
    // Windows too.
    candidates.add (
        page (juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory).getChildFile ("Pelm Transient")));
#else
    for (const auto* prefix : { "/usr", "/usr/local" })
        candidates.add (page (juce::File (prefix).getChildFile ("share/doc/pelm-transient")));
#endif

    // a build: the plug-in's or the app's binary lies below the build folder, which holds the manual
    for (auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
         dir != dir.getParentDirectory(); dir = dir.getParentDirectory())
        if (page (dir).existsAsFile())
        {
            // The search climbs from the binary's folder and stops at the nearest one that holds a
            // manual, or at the root, whose parent is the root itself.
            candidates.add (page (dir));
            break;
        }

    for (const auto& f : candidates)
        if (f.existsAsFile())
            return f;

    // Nothing exists at this point, so the caller gets the likeliest path and has to test it, as
    // openManual() does.
    return candidates.getFirst();
}

bool openManual()
{
    const auto file = manualFile();
    // The browser is not asked for a missing file, as the test before it already gives false.
    return file.existsAsFile() && juce::URL (file).launchInDefaultBrowser();
}
} // namespace pelmhelp
