#include <gtest/gtest.h>

#include "plugin/Processor.h"
#include "tests/TestUtil.h"

namespace
{
// Saved states, sessions and hosts' automation know the parameters by these: every value is
// compared bit for bit, the skews included.
struct ParamRow
{
    const char* id;
    const char* name;
    bool isChoice;
    float lo, hi, step, skew, def;
    const char* label;
    const char* defaultText; // as a host shows the default value
    const char* choices;     // joined with "|"
    bool automatable = true;
};

const ParamRow kTable[] = {
    { "bypass", "Bypass", true, 0, 1, 1, 1, 0, "", "Active", "Active|Bypass" },
    { "attack", "Attack", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "sustain", "Sustain", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "speed", "Speed", false, 0, 100, 1, 1, 50, "%", "50", "" },
    { "clip", "Clip", true, 0, 1, 1, 1, 1, "", "On", "Off|On" },
    { "mix", "Mix", false, 0, 100, 1, 1, 100, "%", "100", "" },
    { "out", "Output", false, -24, 12, 0.1f, 1, 0, "dB", "0.0", "" },
    { "bands", "Bands", true, 0, 1, 1, 1, 0, "", "Off", "Off|On" },
    { "xlow", "Low / Mid", false, 40, 1000, 1, 0.38685280084609985f, 200, "Hz", "200", "" },
    { "xhigh", "Mid / High", false, 1000, 12000, 1, 0.46783551573753357f, 3000, "Hz", "3000", "" },
    { "lattack", "Low Attack", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "lsustain", "Low Sustain", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "mattack", "Mid Attack", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "msustain", "Mid Sustain", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "hattack", "High Attack", false, -100, 100, 1, 1, 0, "%", "0", "" },
    { "hsustain", "High Sustain", false, -100, 100, 1, 1, 0, "%", "0", "" },
    // appended: states saved before them load with them at these defaults
    { "lookahead", "Lookahead", true, 0, 4, 1, 1, 0, "", "Off", "Off|0.5 ms|1 ms|2 ms|5 ms", false },
    { "delta", "Delta", true, 0, 1, 1, 1, 0, "", "Off", "Off|On" },
    { "solo", "Solo", true, 0, 3, 1, 1, 0, "", "Off", "Off|Low|Mid|High" },
    { "key", "Key", true, 0, 1, 1, 1, 0, "", "Internal", "Internal|External" },
    { "keyhp", "Key HP", false, 20, 2000, 1, 0.28906482458114624f, 20, "Hz", "Off", "" },
    { "keylp", "Key LP", false, 1000, 20000, 1, 0.40781301259994507f, 20000, "Hz", "Off", "" },
    { "keylisten", "Key Listen", true, 0, 1, 1, 1, 0, "", "Off", "Off|On" },
    { "clean", "Clean", true, 0, 1, 1, 1, 0, "", "Off", "Off|On" },
    { "oversampling", "Oversampling", true, 0, 3, 1, 1, 0, "", "Off", "Off|2x|4x|8x", false },
    { "stereo", "Stereo", true, 0, 2, 1, 1, 0, "", "Linked", "Linked|Unlinked|Mid/Side" },
    { "side", "Side", false, -100, 100, 1, 1, 100, "%", "100", "" },
    { "autogain", "Auto Gain", true, 0, 1, 1, 1, 0, "", "Off", "Off|On" },
    // "Off" above 0 dBTP, at its end stop
    { "ceiling", "Ceiling", false, -12, 0.1f, 0.1f, 1, 0.1f, "dBTP", "Off", "" },
};
} // namespace

TEST (Parameters, TableAsTheHostSeesIt)
{
    TransientProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), (int) std::size (kTable));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = kTable[i];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);

        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.label);
        EXPECT_EQ (param->isAutomatable(), row.automatable);
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (param) != nullptr, row.isChoice);

        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, row.lo);
        EXPECT_EQ (range.end, row.hi);
        EXPECT_EQ (range.interval, row.step);
        EXPECT_EQ (range.skew, row.skew);
        EXPECT_FALSE (range.symmetricSkew);

        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.def);
        EXPECT_EQ (param->convertFrom0to1 (param->getValue()), row.def);

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        {
            EXPECT_EQ (choice->choices.joinIntoString ("|"), row.choices);
        }
        EXPECT_EQ (param->getCurrentValueAsText(), row.defaultText);
        // the raw value may come through the normalised one (JUCE 8 gives 200.00002 for "xlow")
        EXPECT_FLOAT_EQ (p.getState().getRawParameterValue (row.id)->load(), row.def);
    }
}

TEST (Parameters, CrossoverSkewsCentreTheTravel)
{
    TransientProcessor p;
    auto* xlow = p.getState().getParameter ("xlow");
    auto* xhigh = p.getState().getParameter ("xhigh");

    EXPECT_FLOAT_EQ (xlow->getNormalisableRange().skew, 0.38685280084609985f);
    EXPECT_FLOAT_EQ (xhigh->getNormalisableRange().skew, 0.46783551573753357f);
    EXPECT_NEAR (xlow->convertFrom0to1 (0.5f), 200.0f, 0.5f);
    EXPECT_NEAR (xhigh->convertFrom0to1 (0.5f), 3500.0f, 0.5f);

    // the default of "xhigh" is not its centre
    EXPECT_NE (xhigh->getDefaultValue(), 0.5f);
}

TEST (Parameters, ValueTextsAndSteps)
{
    TransientProcessor p;
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { "out", -3.5f, "-3.5" },      { "out", 12.0f, "12.0" },        { "attack", -37.0f, "-37" },
        { "bypass", 1.0f, "Bypass" },  { "clip", 0.0f, "Off" },         { "bands", 1.0f, "On" },
        { "lookahead", 4.0f, "5 ms" }, { "lookahead", 1.0f, "0.5 ms" }, { "solo", 2.0f, "Mid" },
        { "delta", 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        auto* param = p.getState().getParameter (c.id);
        param->setValueNotifyingHost (param->convertTo0to1 (c.value));
        EXPECT_EQ (param->getCurrentValueAsText(), c.text) << c.id;
        EXPECT_FLOAT_EQ (p.getState().getRawParameterValue (c.id)->load(), c.value) << c.id;
    }

    // "xhigh" keeps a value below 1.5 x "xlow"; the engine applies its own bound
    auto* xhigh = p.getState().getParameter ("xhigh");
    xhigh->setValueNotifyingHost (xhigh->convertTo0to1 (1000.0f));
    EXPECT_FLOAT_EQ (p.getState().getRawParameterValue ("xhigh")->load(), 1000.0f);
}

// At the end stop where the engine takes a key filter out of the path its value reads "Off",
// and "Off" typed in goes there; every other value reads and parses as the number it is.
TEST (Parameters, KeyFiltersReadOffAtTheirEndStops)
{
    TransientProcessor p;
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { "keyhp", 20.0f, "Off" },    { "keyhp", 21.0f, "21" },     { "keyhp", 200.0f, "200" },
        { "keyhp", 2000.0f, "2000" }, { "keylp", 20000.0f, "Off" }, { "keylp", 19999.0f, "19999" },
        { "keylp", 4472.0f, "4472" }, { "keylp", 1000.0f, "1000" },
    };

    for (const auto& c : cases)
    {
        auto* param = p.getState().getParameter (c.id);
        const auto normalised = param->convertTo0to1 (c.value);
        EXPECT_EQ (param->getText (normalised, 0), c.text) << c.id << " " << c.value;
        EXPECT_EQ (param->convertFrom0to1 (param->getValueForText (c.text)), c.value) << c.id << " " << c.text;

        param->setValueNotifyingHost (normalised);
        EXPECT_EQ (param->getCurrentValueAsText(), c.text) << c.id;
    }

    // "Off" as hosts and users may type it
    for (const auto* text : { "off", " OFF ", "Off" })
    {
        EXPECT_EQ (p.getState().getParameter ("keyhp")->getValueForText (text), 0.0f) << text;
        EXPECT_EQ (p.getState().getParameter ("keylp")->getValueForText (text), 1.0f) << text;
    }

    // a host's short field: cut as the framework cuts numbers
    EXPECT_EQ (p.getState().getParameter ("keyhp")->getText (0.0f, 2), "Of");
    EXPECT_EQ (p.getState().getParameter ("keylp")->getText (0.0f, 3), "100");

    // every step of both travels reads back to itself, "Off" only at the one stop
    for (const auto* id : { "keyhp", "keylp" })
    {
        auto* param = p.getState().getParameter (id);
        const auto& range = param->getNormalisableRange();
        int offs = 0;

        for (auto hz = range.start; hz <= range.end; hz += 1.0f)
        {
            const auto text = param->getText (param->convertTo0to1 (hz), 0);
            offs += text == "Off" ? 1 : 0;
            ASSERT_EQ (param->convertFrom0to1 (param->getValueForText (text)), hz) << id << " " << text;
        }

        EXPECT_EQ (offs, 1) << id;
    }

    // a crossover at its end stop is still a frequency
    EXPECT_EQ (p.getState().getParameter ("xlow")->getText (0.0f, 0), "40");
}

// Each parameter reaches its own setting of the engine and no other: every one is moved to a
// value of its own and the settings read back, field by field.
TEST (Parameters, EachReachesItsEngineSetting)
{
    const auto fields = [] (const pelmdsp::Params& s) {
        return std::vector<float> { (float) s.bypass,
                                    s.attack,
                                    s.sustain,
                                    s.speed,
                                    (float) s.clip,
                                    s.mix,
                                    s.outDb,
                                    (float) s.bands,
                                    s.xLow,
                                    s.xHigh,
                                    s.bandAttack[0],
                                    s.bandSustain[0],
                                    s.bandAttack[1],
                                    s.bandSustain[1],
                                    s.bandAttack[2],
                                    s.bandSustain[2],
                                    s.lookaheadMs,
                                    (float) s.delta,
                                    (float) s.solo,
                                    (float) s.externalKey,
                                    s.keyHp,
                                    s.keyLp,
                                    (float) s.keyListen };
    };

    // at their defaults the parameters give the engine's own defaults (within the rounding of a
    // raw value through the normalised one, as some framework versions keep them)
    TransientProcessor p;
    const auto atDefaults = fields (p.readParams()), engineDefaults = fields (pelmdsp::Params {});
    for (size_t i = 0; i < engineDefaults.size(); ++i)
        EXPECT_FLOAT_EQ (atDefaults[i], engineDefaults[i]) << "field " << i;

    struct Case
    {
        const char* id;
        float value;
    };
    const Case moved[] = {
        { "bypass", 1 },     { "attack", 11 },    { "sustain", -12 }, { "speed", 13 },     { "clip", 0 },
        { "mix", 14 },       { "out", -3 },       { "bands", 1 },     { "xlow", 150 },     { "xhigh", 5000 },
        { "lattack", 21 },   { "lsustain", -22 }, { "mattack", 23 },  { "msustain", -24 }, { "hattack", 25 },
        { "hsustain", -26 }, { "lookahead", 3 },  { "delta", 1 },     { "solo", 2 },       { "key", 1 },
        { "keyhp", 300 },    { "keylp", 8000 },   { "keylisten", 1 },
    };
    // in the order of the fields above; the lookahead's third choice is 2 ms
    const std::vector<float> expected { 1,  11,  -12, 13,  0, 14, -3, 1, 150, 5000, 21, -22,
                                        23, -24, 25,  -26, 2, 1,  2,  1, 300, 8000, 1 };

    for (const auto& c : moved)
        testutil::set (p, c.id, c.value);

    const auto read = fields (p.readParams());
    ASSERT_EQ (read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_FLOAT_EQ (read[i], expected[i]) << moved[i].id;
}
