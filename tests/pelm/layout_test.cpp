/*
 * Checks how a list of layout strings is parsed and placed on an editor's grid. Expected results
 * are plain data in LayoutCase, and expectLayout compares one such record with a built editor, so
 * the shaper test and the table of placement rules share one comparison. The later tests build
 * small lists to check how prefixes and suffixes are stripped from items, which parameters a list
 * binds and how child components are ordered. The last one covers an environment variable that is
 * read while an editor is built.
 */
#include "EditorFixture.h"

#include <cstdlib>

// Layout lists become columns, sections, cells, groups and the editor's size.
namespace
{
using namespace pelmtest;

// Expected place of one control. Since grouped defaults to false, a cell outside a group can be
// written with three numbers.
struct Cell
{
    int x, y, height;
    bool grouped = false;
};

// Filled by position in the table below, so moving or inserting a member changes what each
// initialiser means.
struct LayoutCase
{
    const char* name;
    juce::StringArray layout;
    int columns;
    // One y per section in list order; sections that share a row repeat it, as in { 0, 0 }.
    std::vector<int> sectionYs;
    std::vector<Cell> cells;
    // First and last index into controls, both inclusive: { 0, 0 } is a group of one cell.
    std::vector<std::pair<int, int>> groups;
    int width, height;
};

void expectLayout (pelm::Editor& e, const LayoutCase& c)
{
    SCOPED_TRACE (c.name);
    EXPECT_EQ (e.columns, c.columns);

    std::vector<int> ys;
    for (const auto& s : e.sections)
        ys.push_back (s.y);
    EXPECT_EQ (ys, c.sectionYs);

    // The loop reads both lists with the same index, so a different count has to stop here. A
    // fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_EQ (e.controls.size(), (int) c.cells.size());
    for (int i = 0; i < e.controls.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& got = *e.controls[i];
        const auto& want = c.cells[(size_t) i];
        EXPECT_EQ (got.x, want.x);
        EXPECT_EQ (got.y, want.y);
        EXPECT_EQ (got.height, want.height);
        EXPECT_EQ (got.grouped, want.grouped);
    }

    EXPECT_EQ (e.groups, c.groups);
    EXPECT_EQ (e.getWidth(), c.width);
    EXPECT_EQ (e.getHeight(), c.height);
}

TEST (PelmLayout, ShaperListGivesSixColumnsThreeSectionsAnd884By544)
{
    ShaperProcessor p;
    auto e = makeShaperEditor (p);

    // Each section takes a 30-pixel header, a 126-pixel row and a 10-pixel gap, so the next starts
    // 166 lower: sections at 0, 166 and 332, their cells at 30, 196 and 362.
    std::vector<Cell> cells;
    for (int i = 0; i < 6; ++i)
        cells.push_back ({ i * 104, 30, 122 });
    for (int i = 0; i < 3; ++i)
        cells.push_back ({ i * 104, 196, 122 });
    for (int i = 0; i < 6; ++i)
        cells.push_back ({ i * 104, 362, 122 });

    // The layout stays empty because expectLayout never reads it; the list under test comes with
    // makeShaperEditor.
    expectLayout (*e, { "shaper", {}, 6, { 0, 166, 332 }, cells, {}, 884, 544 });

    ASSERT_EQ (e->sections.size(), 3u);
    EXPECT_EQ (e->sections[0].title, "All");
    EXPECT_EQ (e->sections[2].title, "Per band");
    EXPECT_EQ (e->controls[0]->paramId, "attack");
    EXPECT_EQ (e->controls[14]->paramId, "hsustain");
    ASSERT_NE (e->powerButton, nullptr);
}

TEST (PelmLayout, PlacementRules)
{
    // seven cells on six columns: the seventh wraps into a second row
    const juce::StringArray seven { "amount", "depth", "gain", "flag", "clip", "mode", "mute" };
    std::vector<Cell> sevenCells;
    for (int i = 0; i < 6; ++i)
        sevenCells.push_back ({ i * 104, 0, 122 });
    sevenCells.push_back ({ 0, 126, 122 });

    // Only the "|depth" cell grows, to 206: its 210-pixel row less the 4 pixels between rows. Its
    // neighbours keep 122, and the wrapped seventh cell moves down from 126 to 210.
    auto tall = sevenCells;
    tall[1].height = 206;
    tall[6].y = 210;

    // A group marks its cells without moving them; the 7 extra pixels show only in the editor's
    // height, 315 against 308.
    auto grouped = sevenCells;
    grouped[0].grouped = grouped[1].grouped = true;

    // Every item not starting with # or ! counts towards the columns, from 1 up to 6, so "#A",
    // "amount", "depth", "#B", "gain" gives 3 although no row holds more than 2. Width is 260 +
    // 104 per column: 364 for one, 884 for six. Height is the rows plus 56, but at least 220: two
    // rows give 252 + 56 = 308, while one row's 182 is raised to 220.
    const std::vector<LayoutCase> cases {
        { "empty list", {}, 1, {}, {}, {}, 364, 220 },
        { "# and ! do not count",
          { "!bypass", "#A", "amount", "depth" },
          2,
          { 0 },
          { { 0, 30, 122 }, { 104, 30, 122 } },
          {},
          468,
          220 },
        { "_ takes a position", { "amount", "_", "depth" }, 3, {}, { { 0, 0, 122 }, { 208, 0, 122 } }, {}, 572, 220 },
        { "seven items wrap", seven, 6, {}, sevenCells, {}, 884, 308 },
        { "section closes a partial row",
          { "#A", "amount", "depth", "#B", "gain" },
          3,
          { 0, 166 },
          { { 0, 30, 122 }, { 104, 30, 122 }, { 0, 196, 122 } },
          {},
          572,
          378 },
        { "#+ shares the row of the section before",
          { "#A", "amount", "depth", "#+B", "gain" },
          3,
          { 0, 0 },
          { { 0, 30, 122 }, { 104, 30, 122 }, { 208, 30, 122 } },
          {},
          572,
          220 },
        { "#+ after a full row starts one",
          { "#A", "amount", "depth", "gain", "flag", "clip", "mode", "#+B", "mute" },
          6,
          { 0, 166 },
          { { 0, 30, 122 },
            { 104, 30, 122 },
            { 208, 30, 122 },
            { 312, 30, 122 },
            { 416, 30, 122 },
            { 520, 30, 122 },
            { 0, 196, 122 } },
          {},
          884,
          378 },
        { "| makes its row 210 high", { "amount", "|depth", "gain", "flag", "clip", "mode", "mute" }, 6, {}, tall, {}, 884, 392 },
        { "closed group adds 7",
          { "[amount", "depth]", "gain", "flag", "clip", "mode", "mute" },
          6,
          {},
          grouped,
          { { 0, 1 } },
          884,
          315 },
        { "[ and ] on one cell", { "[amount]", "depth" }, 2, {}, { { 0, 0, 122, true }, { 104, 0, 122 } }, { { 0, 0 } }, 468, 220 },
        { "open group runs to the end, reset cells stay out",
          { "amount", "[depth", "gain", "*Reset:amount", "flag" },
          5,
          {},
          { { 0, 0, 122 }, { 104, 0, 122, true }, { 208, 0, 122, true }, { 312, 0, 122 }, { 416, 0, 122, true } },
          { { 1, 4 } },
          780,
          220 },
        { "two groups",
          { "[amount]", "[depth", "gain]", "flag" },
          4,
          {},
          { { 0, 0, 122, true }, { 104, 0, 122, true }, { 208, 0, 122, true }, { 312, 0, 122 } },
          { { 0, 0 }, { 1, 2 } },
          676,
          220 },
        { "unknown identifiers leave empty cells",
          { "amount", "nope", "[missing", "|absent", "depth]" },
          5,
          {},
          { { 0, 0, 122 }, { 416, 0, 122 } },
          {},
          780,
          220 },
    };

    // Declared before the editors, so it outlives each one built on it.
    TestProcessor p;
    for (const auto& c : cases)
    {
        auto e = makeEditor (p, p.apvts, c.layout);
        expectLayout (*e, c);
    }

    // a section beside another takes the columns from where it starts; the one before keeps the rest
    auto e = makeEditor (p, p.apvts, { "#A", "amount", "depth", "#+B", "gain" });
    ASSERT_EQ (e->sections.size(), 2u);
    EXPECT_EQ (e->sections[0].column, 0);
    EXPECT_EQ (e->sections[0].span, 2);
    EXPECT_EQ (e->sections[1].column, 2);
    EXPECT_EQ (e->sections[1].span, 1);
    EXPECT_EQ (e->sections[1].title, "B");
}

TEST (PelmLayout, ItemDecorationsAreTakenApart)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "[~clip", "amount>bypass]", "?depth", "*Reset all:amount, depth", "#Main" });

    // "#Main" adds a section but no control, even with nothing after it.
    ASSERT_EQ (e->controls.size(), 4);
    EXPECT_EQ (e->controls[0]->paramId, "clip");
    EXPECT_EQ (e->controls[1]->paramId, "amount");
    // Compares pointers: the part after > must resolve to the processor's own parameter object.
    EXPECT_EQ (e->controls[1]->miniParam, p.apvts.getParameter ("bypass"));
    EXPECT_TRUE (e->controls[2]->dormant);
    // A reset cell has a button but binds no parameter, so its identifier is empty.
    EXPECT_EQ (e->controls[3]->paramId, "");
    EXPECT_EQ (e->controls[3]->button->getButtonText(), "Reset all");
    EXPECT_EQ (e->sections[0].title, "Main");
    EXPECT_EQ (e->sections[0].y, 136); // after the closed row and a 10-pixel gap
}

// what a product's test checks its parameters against: each item's bound parameters, the
// decorations taken off, reset buttons, sections and gaps binding none
TEST (PelmLayout, ParameterIdsAreWhatTheItemsBind)
{
    const juce::StringArray layout { "!bypass", "#Main", "[~clip", "amount>flag]", "=mode",
                                     "|depth",  "?gain", "_",      "#+Side",       "*Reset all:amount, depth",
                                     "shape" };
    // Works from the list alone, in list order. "!bypass" counts although it makes no cell, and
    // "amount>flag]" yields two identifiers, the main one first.
    EXPECT_EQ (pelm::Editor::parameterIds (layout),
               juce::StringArray ({ "bypass", "clip", "amount", "flag", "mode", "depth", "gain", "shape" }));
    EXPECT_TRUE (pelm::Editor::parameterIds ({ "#Only", "_", "*Reset:gain" }).isEmpty());
}

TEST (PelmLayout, ChildOrderFollowsTheList)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount>bypass", "!clip", "mode" });
    auto& a = *e->controls[0];
    // "!clip" becomes the power button and not a control, so "mode" is the second control.
    auto& m = *e->controls[1];

    const auto index = [&e] (juce::Component* c) { return e->getIndexOfChildComponent (c); };
    EXPECT_LT (index (&a.label), index (a.knob.get()));
    EXPECT_LT (index (a.knob.get()), index (a.button.get()));
    EXPECT_LT (index (a.button.get()), index (e->powerButton.get()));
    EXPECT_LT (index (e->powerButton.get()), index (&m.label));
    EXPECT_LT (index (&m.label), index (m.combo.get()));
}

TEST (PelmLayout, NeonVariableInstallsTheBackdropEvenWhenEmpty)
{
    TestProcessor p;
    ::unsetenv ("PELM_NEON");
    // Cleared first, so a value inherited from the shell cannot install a backdrop here.
    EXPECT_EQ (makeEditor (p, p.apvts, {})->backdrop, nullptr);

    ::setenv ("PELM_NEON", "", 1);
    // The editor has to be built while the variable is set; it is removed straight afterwards so
    // that later tests in this process do not see it.
    auto e = makeEditor (p, p.apvts, {});
    ::unsetenv ("PELM_NEON");
    EXPECT_NE (e->backdrop, nullptr);
    EXPECT_FALSE (e->backdropCache.isValid());
}
} // namespace
