/*
 * Checks the factory programs from the entries of their table to what a host is told and what the
 * saved state contains. HostLog listens to a processor in the host's place and records changes and
 * gestures by parameter index. Before a program is selected, every parameter is moved off its
 * default, so one that the program fails to set, or sets without being meant to, shows in its
 * value. Whole states are compared as XML text.
 */
#include <gtest/gtest.h>

#include "plugin/Programs.h"
#include "tests/TestUtil.h"

#include <set>

namespace
{
// Records what a host would see of the processor's parameter changes.
struct HostLog : juce::AudioProcessorListener
{
    // Keeps the last value for each index, so count tells only whether a parameter changed.
    // Gestures are counted, so a second begin or a missing end is noticed.
    std::map<int, float> changed;
    std::map<int, int> begun, ended;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changed[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begun[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ended[index]; }
};

// Moves every parameter off its default, so that a program has to set each one.
void moveEverythingAway (TransientProcessor& p)
{
    // A default below 0.5 goes to 1 and any other to 0, so even a default of exactly 0.5 moves and
    // no parameter can stay where it was.
    for (auto* param : p.getParameters())
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
}

// Unwraps the binary block that a host would store. As text, two states compare in one step and a
// failure prints both.
juce::String stateText (TransientProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->toString();
}
} // namespace

TEST (Programs, TableIsNamedInRangeAndOnTheParametersSteps)
{
    TransientProcessor p;
    ASSERT_GE (p.getNumPrograms(), 6);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (programs::kFactory[0].values[0].id, nullptr) << "Default sets nothing of its own";

    std::set<juce::String> names;
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto name = p.getProgramName (i);
        EXPECT_TRUE (name.isNotEmpty()) << i;
        EXPECT_TRUE (names.insert (name).second) << name << " appears twice";

        // LV2 presets write the name into Turtle as is
        EXPECT_FALSE (name.containsAnyOf ("\"\\\n")) << name;

        std::set<juce::String> ids;
        for (const auto& v : programs::kFactory[i].values)
        {
            // Slots that a program does not use have a null id, as Default's first one does.
            if (v.id == nullptr)
                continue;

            auto* param = p.getState().getParameter (v.id);
            ASSERT_NE (param, nullptr) << name << ": " << v.id;
            EXPECT_TRUE (ids.insert (v.id).second) << name << ": " << v.id << " given twice";

            // a value the parameter can hold exactly, so hosts show what the program says
            const auto range = param->getNormalisableRange();
            // A value could shift in two ways, by snapping to the parameter's step and by the trip
            // through the 0 to 1 range; each must give back the table's number.
            EXPECT_FLOAT_EQ (range.snapToLegalValue (v.value), v.value) << name << ": " << v.id;
            EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->convertTo0to1 (v.value)), v.value) << name << ": " << v.id;
            // Parameters that a program does not list go to their defaults anyway, so an entry
            // equal to the default would have no effect.
            EXPECT_NE (param->convertTo0to1 (v.value), param->getDefaultValue())
                << name << ": " << v.id << " is its default";
            EXPECT_TRUE (programs::sets (*param)) << name << ": " << v.id << " is never set by a program";
        }

        if (i > 0)
        {
            EXPECT_FALSE (ids.empty()) << name;
        }
    }

    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (p.getNumPrograms()), "");
}

// Bypass is the user's and the host's switch, the lookahead a latency for the host to follow,
// delta and solo what the user listens to: a program leaves them as they were, unreported.
TEST (Programs, SelectingSetsEveryParameterButTheSessionsSwitchesInsideGesturesAndIsReported)
{
    TransientProcessor p;
    HostLog log;
    p.addListener (&log);

    for (int i = p.getNumPrograms(); --i >= 0;)
    {
        moveEverythingAway (p);
        // Cleared after the move, which is itself reported to the listener; from here the log
        // holds only what selecting the program causes.
        log.changed.clear();
        log.begun.clear();
        log.ended.clear();

        p.setCurrentProgram (i);
        EXPECT_EQ (p.getCurrentProgram(), i);

        const auto& program = programs::kFactory[i];
        for (auto* param : p.getParameters())
        {
            auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*param);
            const auto index = param->getParameterIndex();

            if (juce::StringArray { "bypass", "lookahead", "delta", "solo", "key", "keyhp", "keylp", "keylisten",
                                    "clean", "oversampling", "autogain", "ceiling" }
                    .contains (ranged.getParameterID()))
            {
                // For these ids the expected value is the far end they were moved to, not the
                // default, so a program that reset them would fail too.
                EXPECT_FALSE (programs::sets (ranged));
                EXPECT_EQ (param->getValue(), param->getDefaultValue() < 0.5f ? 1.0f : 0.0f)
                    << program.name << " changed " << ranged.getParameterID();
                EXPECT_EQ (log.changed.count (index), 0u) << program.name;
                // Indexing the maps adds a zero for a parameter without an entry, so the sum is 0
                // when no gesture was seen.
                EXPECT_EQ (log.begun[index] + log.ended[index], 0) << program.name;
                continue;
            }

            // Covers parameters the program does not list as well: they too must be set, reported
            // and wrapped in one gesture.
            EXPECT_FLOAT_EQ (param->getValue(), programs::normalisedValue (program, ranged))
                << program.name << ": " << ranged.getParameterID();
            EXPECT_EQ (log.changed.count (index), 1u)
                << program.name << ": the host did not see " << ranged.getParameterID();
            EXPECT_EQ (log.begun[index], 1) << program.name << ": " << ranged.getParameterID();
            EXPECT_EQ (log.ended[index], 1) << program.name << ": " << ranged.getParameterID();
        }
    }

    // "Default" is the fresh state exactly, the session's switches apart
    TransientProcessor fresh;
    // These are the far ends to which moveEverythingAway takes the twelve switches, written in
    // their own units, such as 4 for the lookahead and -12 for the ceiling. With them equal on
    // both sides, only a parameter that program 0 should have reset can make the texts differ.
    testutil::set (fresh, "bypass", 1.0f);
    testutil::set (fresh, "lookahead", 4.0f);
    testutil::set (fresh, "delta", 1.0f);
    testutil::set (fresh, "solo", 3.0f);
    testutil::set (fresh, "key", 1.0f);
    testutil::set (fresh, "keyhp", 2000.0f);
    testutil::set (fresh, "keylp", 1000.0f);
    testutil::set (fresh, "keylisten", 1.0f);
    testutil::set (fresh, "clean", 1.0f);
    testutil::set (fresh, "oversampling", 3.0f);
    testutil::set (fresh, "autogain", 1.0f);
    testutil::set (fresh, "ceiling", -12.0f);
    moveEverythingAway (p);
    p.setCurrentProgram (0);
    EXPECT_EQ (stateText (p), stateText (fresh));

    // The log is declared after the processor and so destroyed before it; without this the
    // processor would be left with a pointer to a listener that is gone.
    p.removeListener (&log);
}

TEST (Programs, OutOfRangeSelectionsChangeNothing)
{
    TransientProcessor p;
    p.setCurrentProgram (2);
    // An edit on top of program 2. A bad index must neither select the nearest program nor apply
    // the current one again, as both would overwrite it.
    testutil::set (p, "attack", 13.0f);
    const auto before = stateText (p);

    for (int index : { -1, p.getNumPrograms(), 1000 })
    {
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), 2) << index;
        EXPECT_EQ (stateText (p), before) << index;
    }

    // names are fixed
    p.changeProgramName (1, "Mine");
    EXPECT_EQ (p.getProgramName (1), programs::kFactory[1].name);
}

TEST (Programs, SavedStateHoldsOnlyTheParameters)
{
    TransientProcessor p;
    p.setCurrentProgram (p.getNumPrograms() - 1);

    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PelmTransient");
    // No attributes on the root and one child for each parameter leave no place for the number or
    // name of the program selected above.
    EXPECT_EQ (xml->getNumAttributes(), 0);
    EXPECT_EQ (xml->getNumChildElements(), p.getParameters().size());
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
    }
}
