// The product editor: the display above the configured control editor, knob colours, the
// band-mode enable rules, the output meter and the window the host receives.

#include "EditorTestSupport.h"

#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/Params.h"
#include "plugin/TrEditor.h"
#include "tests/TestUtil.h"

namespace
{
struct EditorFixture : ::testing::Test
{
    // Members are built from top to bottom and destroyed in reverse, so the scoped home is in
    // place before the processor exists and the editor goes before the processor it was made from.
    edtest::ScopedHome home;
    TransientProcessor processor;
    // The caller owns what createEditor returns. The cast gives null for another editor type, and
    // the ASSERT in SetUp then keeps the test body from running on it.
    std::unique_ptr<TrEditor> trEditor { dynamic_cast<TrEditor*> (processor.createEditor()) };

    void SetUp() override { ASSERT_NE (trEditor, nullptr); }

    pelm::Editor& controls() { return *trEditor->editor; }

    pelm::Editor::Control* control (const juce::String& id)
    {
        for (auto* c : controls().controls)
            if (c->paramId == id)
                return c;
        return nullptr;
    }

    void setBands (bool on)
    {
        auto* p = processor.getState().getParameter (pelmids::kBands);
        p->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }
};
} // namespace

TEST_F (EditorFixture, DisplayOnTopOfTheControlEditor)
{
    EXPECT_EQ (trEditor->getWidth(), 1092);
    EXPECT_EQ (trEditor->getHeight(), 970);
    EXPECT_EQ (trEditor->screen.getBounds(), juce::Rectangle<int> (0, 0, 1092, 260));
    EXPECT_EQ (controls().getBounds(), juce::Rectangle<int> (0, 260, 1092, 710));

    // both children, the display above the controls in z-order
    EXPECT_EQ (trEditor->getIndexOfChildComponent (&controls()), 0);
    EXPECT_EQ (trEditor->getIndexOfChildComponent (&trEditor->screen), 1);
    EXPECT_TRUE (controls().isVisible());
    EXPECT_TRUE (trEditor->screen.isVisible());

    // a wider container widens only the display
    trEditor->setSize (1000, 900);
    EXPECT_EQ (trEditor->screen.getBounds(), juce::Rectangle<int> (0, 0, 1000, 260));
    EXPECT_EQ (controls().getBounds(), juce::Rectangle<int> (0, 260, 1092, 710));
}

TEST_F (EditorFixture, ControlEditorConfiguration)
{
    EXPECT_EQ (controls().title, "Transient");
    EXPECT_EQ (controls().outCaption, "Out");
    EXPECT_FLOAT_EQ (controls().outFullScale, 60.0f);
    EXPECT_TRUE (controls().outFromBottom);
    EXPECT_EQ (controls().columns, 8);
    ASSERT_NE (controls().powerButton, nullptr);

    juce::StringArray sections, ids;
    for (auto& s : controls().sections)
        sections.add (s.title);
    for (auto* c : controls().controls)
        ids.add (c->paramId);

    EXPECT_EQ (sections.joinIntoString (","), "All,Level,Bands,Listen,Stereo,Per band,Detector,Key");
    EXPECT_EQ (ids.joinIntoString (","),
               "attack,sustain,speed,clip,mix,out,autogain,ceiling,bands,xlow,xhigh,solo,delta,stereo,side,lattack,"
               "lsustain,mattack,msustain,hattack,hsustain,lookahead,clean,oversampling,key,keyhp,keylp,keylisten");

    // three rows hold several sections each: the whole signal's six columns and the output's level,
    // the bands' four, delta and the stereo mode's, the detector's three and the key's four; the
    // last of a row reaches its end
    struct Place
    {
        int section, row, column, span;
    };
    for (const auto& [section, row, column, span] :
         { Place { 0, 0, 0, 6 }, Place { 1, 0, 6, 2 }, Place { 2, 1, 0, 4 }, Place { 3, 1, 4, 1 }, Place { 4, 1, 5, 3 },
           Place { 6, 3, 0, 3 }, Place { 7, 3, 3, 5 } })
    {
        const auto& s = controls().sections[(size_t) section];
        const auto& first = controls().sections[(size_t) (row == 0 ? 0 : (row == 1 ? 2 : 6))];
        EXPECT_EQ (s.y, first.y) << s.title;
        EXPECT_EQ (s.column, column) << s.title;
        EXPECT_EQ (s.span, span) << s.title;
    }
}

// A parameter without a cell can only be reached through the host: every one of the table has
// exactly one control of its own, and the layout names nothing the table does not have.
TEST (EditorLayout, EveryParameterHasOneCell)
{
    const auto ids = pelm::Editor::parameterIds (TrEditor::layout());

    for (const auto& def : pelmparams::kTable)
    {
        SCOPED_TRACE (def.id);
        const auto cells = std::count (ids.begin(), ids.end(), juce::String (def.id));
        EXPECT_EQ (cells, 1) << (cells == 0 ? "no cell in the editor's layout" : "more than one cell");
    }

    for (const auto& id : ids)
        EXPECT_GE (pelmparams::indexOf (id.toRawUTF8()), 0) << id << " is no parameter";
}

TEST_F (EditorFixture, KnobAndCaptionColours)
{
    struct Case
    {
        const char* id;
        juce::uint32 colour;
    };

    for (auto c : { Case { "attack", 0xff7ee081 }, Case { "sustain", 0xffc77dff }, Case { "lattack", 0xff6fb8ff },
                    Case { "lsustain", 0xff6fb8ff }, Case { "mattack", 0xffffd166 }, Case { "msustain", 0xffffd166 },
                    Case { "hattack", 0xffff6fb5 }, Case { "hsustain", 0xffff6fb5 } })
    {
        auto* ctl = control (c.id);
        ASSERT_NE (ctl, nullptr) << c.id;
        ASSERT_NE (ctl->knob, nullptr) << c.id;
        EXPECT_EQ (ctl->knob->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (c.colour)) << c.id;
        EXPECT_EQ (ctl->label.findColour (juce::Label::textColourId), juce::Colour (c.colour)) << c.id;
    }

    for (auto* id : { "speed", "clip", "mix", "out", "bands", "xlow", "xhigh" })
    {
        auto* ctl = control (id);
        ASSERT_NE (ctl, nullptr) << id;
        // isColourSpecified asks for a colour set on the component itself, so a default from the
        // look and feel does not count as an override.
        EXPECT_FALSE (ctl->label.isColourSpecified (juce::Label::textColourId)) << id;
        if (ctl->knob != nullptr)
        {
            EXPECT_FALSE (ctl->knob->isColourSpecified (juce::Slider::rotarySliderFillColourId)) << id;
        }
    }
}

TEST_F (EditorFixture, BandModeEnableRules)
{
    const char* single[] = { "attack", "sustain" };
    const char* banded[] = { "xlow", "xhigh", "lattack", "lsustain", "mattack", "msustain", "hattack", "hsustain" };
    const char* always[] = { "speed", "mix", "out" };

    auto expectLive = [this] (const char* id, bool live, const char* when) {
        auto* c = control (id);
        ASSERT_NE (c, nullptr) << id;
        EXPECT_EQ (c->knob->isEnabled(), live) << id << " " << when;
        // a component keeps its alpha in eight bits
        EXPECT_NEAR (c->knob->getAlpha(), live ? 1.0f : 0.3f, 0.003f) << id << " " << when;
        EXPECT_NEAR (c->label.getAlpha(), live ? 1.0f : 0.45f, 0.003f) << id << " " << when;
    };

    EXPECT_EQ (controls().enableRules.size(), 12u);

    struct Step
    {
        const char* when;
        float rawBands;
        bool bandMode;
    };

    for (auto s : { Step { "bands off", 0.0f, false }, Step { "bands on", 1.0f, true },
                    Step { "bands exactly 0.5", 0.5f, false } })
    {
        // the raw value as the engine sees it; 0.5 is not "on"
        processor.getState().getRawParameterValue (pelmids::kBands)->store (s.rawBands);
        controls().timerCallback();

        for (auto* id : single)
            expectLive (id, ! s.bandMode, s.when);
        for (auto* id : banded)
            expectLive (id, s.bandMode, s.when);
        for (auto* id : always)
            expectLive (id, true, s.when);

        // a band can be soloed only in band mode: the control shows only then
        auto* solo = control ("solo");
        ASSERT_NE (solo, nullptr);
        ASSERT_NE (solo->combo, nullptr);
        EXPECT_EQ (solo->combo->isVisible(), s.bandMode) << s.when;
        EXPECT_EQ (solo->label.isVisible(), s.bandMode) << s.when;
    }

    // switching through the parameter works the same way on the next tick
    setBands (true);
    controls().timerCallback();
    expectLive ("attack", false, "after switching bands on");
    expectLive ("hsustain", true, "after switching bands on");
}

// The stereo mode is live on a stereo bus and greyed out on a mono one; Side shows in Mid/Side only.
TEST_F (EditorFixture, StereoControlsFollowTheBusAndTheMode)
{
    auto* stereo = control (pelmids::kStereo);
    auto* side = control (pelmids::kSide);
    ASSERT_NE (stereo, nullptr);
    ASSERT_NE (side, nullptr);
    ASSERT_NE (stereo->combo, nullptr);
    ASSERT_NE (side->knob, nullptr);

    struct Step
    {
        const char* when;
        int channels;
        float mode;
        bool live, sideShown;
    };
    for (auto s : { Step { "stereo, linked", 2, 0.0f, true, false }, Step { "stereo, unlinked", 2, 1.0f, true, false },
                    Step { "stereo, mid/side", 2, 2.0f, true, true }, Step { "mono, mid/side", 1, 2.0f, false, true },
                    Step { "mono, linked", 1, 0.0f, false, false } })
    {
        const auto layout = s.channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        juce::AudioProcessor::BusesLayout buses = processor.getBusesLayout();
        buses.inputBuses.getReference (0) = layout;
        buses.outputBuses.getReference (0) = layout;
        ASSERT_TRUE (processor.setBusesLayout (buses)) << s.when;
        processor.getState().getRawParameterValue (pelmids::kStereo)->store (s.mode);
        controls().timerCallback();

        EXPECT_EQ (stereo->combo->isEnabled(), s.live) << s.when;
        EXPECT_EQ (side->knob->isVisible(), s.sideShown) << s.when;
        if (s.sideShown)
            EXPECT_EQ (side->knob->isEnabled(), s.live) << s.when;
    }
}

// the knobs show the parameters' own texts, and take them typed in
TEST_F (EditorFixture, KeyFilterKnobsReadOffAtTheirEndStops)
{
    struct Case
    {
        const char* id;
        double value;
        const char* text;
    };

    for (auto c : { Case { pelmids::kKeyHp, 20, "Off" }, Case { pelmids::kKeyHp, 200, "200" },
                    Case { pelmids::kKeyLp, 20000, "Off" }, Case { pelmids::kKeyLp, 4472, "4472" } })
    {
        auto* knob = control (c.id) != nullptr ? control (c.id)->knob.get() : nullptr;
        ASSERT_NE (knob, nullptr) << c.id;
        EXPECT_EQ (knob->getTextFromValue (c.value), c.text) << c.id;
        EXPECT_EQ (knob->getValueFromText (c.text), c.value) << c.id;
    }
}

TEST_F (EditorFixture, OutputMeterFollowsTheFeed)
{
    struct Case
    {
        float levelDb, meter;
        const char* readout;
    };

    // levels set through a feed of the test's own, given to controls made as the editor makes them
    EditorFeed feed;
    auto own = TrEditor::makeControls (processor, feed);

    for (auto c : { Case { -100, 0, "-inf dBTP" }, Case { -60, 0, "-inf dBTP" }, Case { -12, 48, "-12.0 dBTP" },
                    Case { -0.02f, 59.98f, "0.0 dBTP" }, Case { 0, 60, "0.0 dBTP" }, Case { 0.04f, 60.04f, "0.0 dBTP" },
                    Case { 3, 63, "OVER 3.0" } })
    {
        feed.outLevelDb = c.levelDb;
        EXPECT_FLOAT_EQ (own->outSource(), c.meter) << c.levelDb;

        // the readout names the level the bar shows once it has settled there
        own->outValue = c.meter;
        ASSERT_TRUE (own->outText != nullptr);
        EXPECT_EQ (own->outText(), c.readout) << c.levelDb;
    }

    // past the ceiling the readout says so, and with Auto Gain on the caption is its gain
    testutil::set (processor, pelmids::kCeiling, -1.0f);
    testutil::set (processor, pelmids::kAutoGain, 1.0f);
    feed.autoGainDb = -2.34f;
    for (auto c : { Case { -1.0f, 59.0f, "-1.0 dBTP\nAG -2.3 dB" }, Case { -0.8f, 59.2f, "OVER -0.8\nAG -2.3 dB" } })
    {
        own->outValue = c.meter;
        EXPECT_EQ (own->outText(), c.readout) << c.levelDb;
    }
    feed.autoGainDb = 1.25f;
    own->outValue = 50.0f;
    EXPECT_EQ (own->outText(), "-10.0 dBTP\nAG +1.3 dB");
    testutil::set (processor, pelmids::kCeiling, 0.1f);
    testutil::set (processor, pelmids::kAutoGain, 0.0f);

    // the editor the host opens reads the processor's own feed: a full-scale sample reads 0 dB
    EXPECT_FLOAT_EQ (controls().outSource(), 0.0f);
    processor.getState().getParameter (pelmids::kClip)->setValueNotifyingHost (0.0f);
    processor.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> click (2, 64);
    click.clear();
    click.setSample (0, 10, 1.0f);
    click.setSample (1, 10, 1.0f);
    juce::MidiBuffer midi;
    processor.processBlock (click, midi);
    EXPECT_FLOAT_EQ (controls().outSource(), 60.0f);
}

TEST_F (EditorFixture, ClosingTheEditorLeavesTheProcessorRunning)
{
    trEditor.reset();

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.prepareToPlay (48000.0, 256);
    // Nothing is asserted on the audio: the block only has to run through with the editor gone,
    // and prepareToPlay must come before it.
    processor.processBlock (buffer, midi);

    // a fresh editor opens on the same processor
    std::unique_ptr<juce::AudioProcessorEditor> again (processor.createEditor());
    EXPECT_NE (dynamic_cast<TrEditor*> (again.get()), nullptr);
}

TEST (ProductWindow, SizesAtEachScale)
{
    edtest::ScopedHome home;
    TransientPlugin plugin;

    struct Case
    {
        int percent;
        int width, height;
    };

    std::unique_ptr<juce::AudioProcessorEditor> host (plugin.createEditor());
    auto* scaled = dynamic_cast<pelm::ScaledEditor*> (host.get());
    ASSERT_NE (scaled, nullptr);
    ASSERT_NE (dynamic_cast<TrEditor*> (scaled->content.get()), nullptr);
    EXPECT_FLOAT_EQ (scaled->scale, 1.0f);

    for (auto c : { Case { 85, 928, 851 }, Case { 75, 819, 754 }, Case { 125, 1365, 1246 }, Case { 150, 1638, 1494 },
                    Case { 200, 2184, 1992 }, Case { 100, 1092, 996 } })
    {
        scaled->chooseSize (c.percent);
        EXPECT_EQ (scaled->getWidth(), c.width) << c.percent;
        EXPECT_EQ (scaled->getHeight(), c.height) << c.percent;
    }
}
