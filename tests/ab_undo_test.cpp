// A/B slots and the window's undo history on the processor: what a switch and a copy do, both
// slots through a saved state (and older states), steps made of gestures, what is no step, and
// switches and undos while playing gliding exactly as the same values set as controls do.

#include <gtest/gtest.h>

#include "plugin/Params.h"
#include "plugin/Presets.h"
#include "plugin/Processor.h"
#include "tests/TestUtil.h"

namespace
{
using testutil::set;

float get (TransientProcessor& p, const char* id)
{
    auto* param = p.getState().getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

juce::MemoryBlock save (TransientProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A drag as the window makes it: one gesture round several values.
void drag (TransientProcessor& p, const char* id, std::initializer_list<float> values)
{
    auto* param = p.getState().getParameter (id);
    param->beginChangeGesture();
    for (auto v : values)
        param->setValueNotifyingHost (param->convertTo0to1 (v));
    param->endChangeGesture();
}
} // namespace

TEST (AbSlots, SwitchAndCopyLeaveTheSessionAlone)
{
    TransientProcessor p;
    auto& ab = p.getAbSlots();
    EXPECT_EQ (ab.current(), 0);

    set (p, "attack", 40.0f);
    set (p, "lookahead", 2.0f);
    ab.switchTo (1); // B starts as a fresh instance's settings
    EXPECT_EQ (ab.current(), 1);
    EXPECT_FLOAT_EQ (get (p, "attack"), 0.0f);
    EXPECT_FLOAT_EQ (get (p, "lookahead"), 2.0f);

    set (p, "sustain", -30.0f);
    set (p, "bypass", 1.0f);
    ab.switchTo (0);
    EXPECT_FLOAT_EQ (get (p, "attack"), 40.0f);
    EXPECT_FLOAT_EQ (get (p, "sustain"), 0.0f);
    EXPECT_FLOAT_EQ (get (p, "bypass"), 1.0f) << "bypass is the session's";
    ab.switchTo (0); // already in effect: nothing happens
    EXPECT_FLOAT_EQ (get (p, "attack"), 40.0f);

    // A over B while on A: B now holds A, and A stays in effect
    ab.copy (0, 1);
    EXPECT_EQ (ab.current(), 0);
    ab.switchTo (1);
    EXPECT_FLOAT_EQ (get (p, "attack"), 40.0f);
    EXPECT_FLOAT_EQ (get (p, "sustain"), 0.0f);

    // A over B while on B: the parameters take A's settings
    set (p, "mix", 30.0f);
    ab.copy (0, 1);
    EXPECT_FLOAT_EQ (get (p, "mix"), 100.0f);

    // B over A while on B: A takes what is in effect
    set (p, "speed", 80.0f);
    ab.copy (1, 0);
    ab.switchTo (0);
    EXPECT_FLOAT_EQ (get (p, "speed"), 80.0f);
}

TEST (AbSlots, BothSlotsReopenWithTheSessionAndOlderStatesLoadWithBEqualToA)
{
    TransientProcessor p;
    set (p, "attack", 40.0f);
    p.getAbSlots().switchTo (1);
    set (p, "sustain", -50.0f);
    set (p, "clean", 1.0f);
    const auto state = save (p);

    TransientProcessor reopened;
    ASSERT_TRUE (reopened.loadState (state.getData(), (int) state.getSize()));
    EXPECT_EQ (reopened.getAbSlots().current(), 1);
    EXPECT_FLOAT_EQ (get (reopened, "sustain"), -50.0f);
    EXPECT_FLOAT_EQ (get (reopened, "clean"), 1.0f);
    reopened.getAbSlots().switchTo (0);
    EXPECT_FLOAT_EQ (get (reopened, "attack"), 40.0f);
    EXPECT_FLOAT_EQ (get (reopened, "sustain"), 0.0f);

    // a state of the previous version: the parameters alone
    const auto older = testutil::stateBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PelmTransient><PARAM "
                                             "id=\"attack\" value=\"25\"/><PARAM id=\"mix\" value=\"60\"/>"
                                             "</PelmTransient>");
    TransientProcessor old;
    set (old, "sustain", 70.0f);
    old.getAbSlots().switchTo (1);
    ASSERT_TRUE (old.loadState (older.getData(), (int) older.getSize()));
    EXPECT_EQ (old.getAbSlots().current(), 0);
    old.getAbSlots().switchTo (1);
    EXPECT_FLOAT_EQ (get (old, "attack"), 25.0f);
    EXPECT_FLOAT_EQ (get (old, "mix"), 60.0f);
    EXPECT_FLOAT_EQ (get (old, "sustain"), 0.0f);

    // the other slot's values out of range are clamped, names not ours ignored
    const auto odd = testutil::stateBlock (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PelmTransient><PARAM id=\"ab\" value=\"0\"/><PARAM "
        "id=\"ab.attack\" value=\"900\"/><PARAM id=\"ab.bypass\" value=\"1\"/><PARAM id=\"ab.warp\" value=\"1\"/>"
        "</PelmTransient>");
    TransientProcessor clamped;
    ASSERT_TRUE (clamped.loadState (odd.getData(), (int) odd.getSize()));
    clamped.getAbSlots().switchTo (1);
    EXPECT_FLOAT_EQ (get (clamped, "attack"), 100.0f);
    EXPECT_FLOAT_EQ (get (clamped, "bypass"), 0.0f);
}

TEST (EditHistory, AGestureIsOneStepAndUndoRedoPutItBack)
{
    TransientProcessor p;
    auto& h = p.getHistory();
    EXPECT_FALSE (h.canUndo());

    drag (p, "attack", { 5.0f, 12.0f, 30.0f, 44.0f });
    drag (p, "xlow", { 250.0f, 400.0f });
    EXPECT_EQ (h.undoName(), "Change Low / Mid");

    ASSERT_TRUE (h.undo());
    EXPECT_FLOAT_EQ (get (p, "xlow"), 200.0f);
    EXPECT_FLOAT_EQ (get (p, "attack"), 44.0f);
    ASSERT_TRUE (h.undo());
    EXPECT_FLOAT_EQ (get (p, "attack"), 0.0f) << "the whole drag, not its last move";
    EXPECT_FALSE (h.canUndo());

    ASSERT_TRUE (h.redo());
    EXPECT_FLOAT_EQ (get (p, "attack"), 44.0f);
    ASSERT_TRUE (h.redo());
    EXPECT_FLOAT_EQ (get (p, "xlow"), 400.0f);
    EXPECT_FALSE (h.canRedo());

    // a gesture that ends where it began is no step
    drag (p, "mix", { 50.0f, 100.0f });
    EXPECT_EQ (h.undoName(), "Change Low / Mid");
}

TEST (EditHistory, WhatIsNoStep)
{
    TransientProcessor p;
    auto& h = p.getHistory();

    // automation: values without gestures
    set (p, "attack", 40.0f);
    // a host's program change and a host's state load
    p.setCurrentProgram (2);
    const auto state = save (p);
    p.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FALSE (h.canUndo());

    // an undone step puts back only what it changed: automation of the others since stays
    drag (p, "sustain", { -10.0f, -20.0f });
    set (p, "out", -6.0f);
    ASSERT_TRUE (h.undo());
    EXPECT_FLOAT_EQ (get (p, "sustain"), -70.0f);
    EXPECT_FLOAT_EQ (get (p, "out"), -6.0f);
}

TEST (EditHistory, PresetLoadsAndABAreOneStepEach)
{
    TransientProcessor p;
    auto& h = p.getHistory();
    set (p, "attack", 10.0f);

    presets::Preset preset;
    preset.values = { { "attack", 60.0f }, { "mix", 40.0f } };
    h.perform ("Load preset", [&] { presets::apply (preset, p); });
    h.perform ("Switch to B", [&] { p.getAbSlots().switchTo (1); });
    set (p, "speed", 90.0f);
    drag (p, "speed", { 90.0f, 20.0f });
    h.perform ("Copy B to A", [&] { p.getAbSlots().copy (1, 0); });

    ASSERT_TRUE (h.undo()); // the copy
    ASSERT_TRUE (h.undo()); // the drag
    EXPECT_FLOAT_EQ (get (p, "speed"), 90.0f);
    ASSERT_TRUE (h.undo()); // the switch: back on A, with A's settings
    EXPECT_EQ (p.getAbSlots().current(), 0);
    EXPECT_FLOAT_EQ (get (p, "attack"), 60.0f);
    ASSERT_TRUE (h.undo()); // the load
    EXPECT_FLOAT_EQ (get (p, "attack"), 10.0f);
    EXPECT_FLOAT_EQ (get (p, "mix"), 100.0f);
    EXPECT_FALSE (h.canUndo());

    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (h.redo()) << i;
    p.getAbSlots().switchTo (0);
    EXPECT_FLOAT_EQ (get (p, "speed"), 20.0f) << "B copied over A";
}

TEST (EditHistory, KeepsAtLeastAHundredSteps)
{
    TransientProcessor p;
    auto& h = p.getHistory();

    for (int i = 1; i <= 150; ++i)
        drag (p, "mix", { (float) (i % 100) });

    int undone = 0;
    while (h.undo())
        ++undone;

    EXPECT_GE (undone, EditHistory::kMinSteps);
}

// The change table for A/B and undo: a switch, a copy or an undo while playing reaches the
// engine as the same values set as controls, bit for bit, so it glides where they glide.
TEST (AbSlots, SwitchesAndUndosWhilePlayingGlideLikeControls)
{
    struct Case
    {
        const char* name;
        std::function<void (TransientProcessor&)> from, to;
    };
    const Case cases[] = {
        { "output 0 / -18 dB", [] (auto&) {}, [] (auto& p) { set (p, "out", -18.0f); } },
        { "bands off / on", [] (auto& p) { set (p, "attack", 60.0f); },
          [] (auto& p) {
              set (p, "bands", 1.0f);
              set (p, "mattack", 80.0f);
          } },
        { "clean and clip", [] (auto& p) { set (p, "clip", 0.0f); },
          [] (auto& p) {
              set (p, "clean", 1.0f);
              set (p, "attack", 70.0f);
              set (p, "sustain", -50.0f);
          } },
    };

    enum class How
    {
        abSwitch,
        abCopy,
        undo
    };

    const auto tone = [] (int c, int i) { return 0.5f * std::sin (0.0288f * (float) i + 0.7f * (float) c); };
    const double fs = 48000.0;
    const int length = 4800;
    const auto before = testutil::makeBuffer (2, length, tone);
    const auto after = testutil::makeBuffer (2, length, [&] (int c, int i) { return tone (c, i + length); });

    for (const auto& c : cases)
    {
        for (auto how : { How::abSwitch, How::abCopy, How::undo })
        {
            TransientProcessor target, start;
            c.to (target);
            c.from (start);

            const auto controlsOf = [] (TransientProcessor& from, TransientProcessor& p) {
                for (auto* param : from.getParameters())
                    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                        ranged != nullptr && presets::holds (ranged->getParameterID()))
                        p.getState().getParameter (ranged->getParameterID())->setValueNotifyingHost (ranged->getValue());
            };

            TransientProcessor changed, moved;
            for (auto* p : { &changed, &moved })
            {
                c.from (*p);
                p->prepareToPlay (fs, 512);
            }

            // to undo, the step is taken first
            if (how == How::undo)
            {
                changed.getHistory().perform ("x", [&] { controlsOf (target, changed); });
                controlsOf (target, moved);
            }
            else
                changed.getAbSlots().restore ({ 0, presets::capture (target, {}) });

            for (auto* p : { &changed, &moved })
            {
                auto first = before;
                testutil::processInBlocks (*p, first, { 256 });
            }

            if (how == How::abSwitch)
                changed.getAbSlots().switchTo (1);
            else if (how == How::abCopy)
                changed.getAbSlots().copy (1, 0);
            else
                changed.getHistory().undo();

            controlsOf (how == How::undo ? start : target, moved);

            juce::AudioBuffer<float> out[2] = { after, after };
            testutil::processInBlocks (changed, out[0], { 256 });
            testutil::processInBlocks (moved, out[1], { 256 });

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (out[0].getSample (ch, i), out[1].getSample (ch, i))
                        << c.name << " " << (int) how << " ch " << ch << " at " << i;
        }
    }
}
