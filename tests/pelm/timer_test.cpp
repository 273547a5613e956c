/*
 * Checks what one tick of the editor does by calling timerCallback() directly, so no test waits
 * for the real timer. Each test builds a processor and an editor, changes a captured local or one
 * of the editor's fields, ticks, and reads the resulting component state. The captured locals
 * stand in for live sources that are read again on the next tick. Repaint tests compare the areas
 * recorded by a watcher, and call renderOwn() where the editor has to count as painted. State
 * carries over from tick to tick within a test, so the order of the steps matters.
 */
#include "EditorFixture.h"

// The 33 ms tick: enable rules, output meter ballistics, repaints, live texts and statuses, and
// the components that follow controls.
namespace
{
using namespace pelmtest;
using R = juce::Rectangle<int>;

TEST (PelmTimer, RunsEvery33Milliseconds)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, {});
    // The other tests here call timerCallback() themselves, so only this one notices if the timer
    // is never started.
    EXPECT_TRUE (e->isTimerRunning());
    EXPECT_EQ (e->getTimerInterval(), 33);
}

TEST (PelmTimer, EnableRulesApplyOnTheFirstTickAndThenOnlyOnChange)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount", "depth>bypass", "clip", "gain" });
    bool live = false;
    e->setEnabledWhen ("amount", [&live] { return live; });
    e->setEnabledWhen ("depth", [&live] { return live; });
    e->setEnabledWhen ("clip", [] { return false; });
    e->setEnabledWhen ("gain", [] { return true; });
    // No control has this key. The rule must still be kept and evaluated without reaching for a
    // control.
    e->setEnabledWhen ("nope", [] { return true; });
    EXPECT_EQ (e->enableRules[0].lastState, -1); // nothing evaluated yet

    auto& amount = *findControl (*e, "amount");
    auto& depth = *findControl (*e, "depth");
    auto& clip = *findControl (*e, "clip");
    auto& gain = *findControl (*e, "gain");
    // Starts away from 1.0, so that the first tick's write is visible even though the rule is true
    // from the beginning.
    gain.knob->setAlpha (0.5f);

    e->timerCallback();
    EXPECT_FALSE (amount.knob->isEnabled());
    // The tolerance covers JUCE's storage of alpha in 8 bits: 0.3 * 255 = 76.5 becomes 76 or 77,
    // which reads back as about 0.298 or 0.302.
    EXPECT_NEAR (amount.knob->getAlpha(), 0.3f, 0.003);
    EXPECT_NEAR (amount.label.getAlpha(), 0.45f, 0.003);
    EXPECT_TRUE (amount.label.isEnabled());
    EXPECT_FALSE (depth.button->isEnabled());
    EXPECT_NEAR (depth.button->getAlpha(), 0.3f, 0.003);
    EXPECT_TRUE (clip.button->isEnabled()); // rules leave controls without a knob alone
    EXPECT_NEAR (clip.button->getAlpha(), 1.0f, 0.003);
    EXPECT_NEAR (gain.knob->getAlpha(), 1.0f, 0.003); // true from the start still applies once
    EXPECT_EQ (e->enableRules[4].lastState, 1);

    // unchanged results never touch the control again
    amount.knob->setAlpha (0.7f);
    e->timerCallback();
    // No rule writes 0.7, only 0.3 or 1.0, so its survival shows that the tick left the knob
    // alone.
    EXPECT_NEAR (amount.knob->getAlpha(), 0.7f, 0.003);

    // a flip and back between two ticks is not seen
    live = true;
    live = false;
    e->timerCallback();
    EXPECT_NEAR (amount.knob->getAlpha(), 0.7f, 0.003);

    live = true;
    e->timerCallback();
    EXPECT_TRUE (amount.knob->isEnabled());
    EXPECT_NEAR (amount.knob->getAlpha(), 1.0f, 0.003);
    EXPECT_NEAR (amount.label.getAlpha(), 1.0f, 0.003);
    EXPECT_TRUE (depth.button->isEnabled());
    EXPECT_NEAR (depth.button->getAlpha(), 1.0f, 0.003);
}

TEST (PelmTimer, OutputMeterRisesAtOnceAndFallsSmoothly)
{
    TestProcessor p;
    float level = 0.0f;
    auto e = makeEditor (p, p.apvts, { "amount" }, [&level] { return level; });

    level = 30.0f;
    e->timerCallback();
    EXPECT_FLOAT_EQ (e->outValue, 30.0f);

    level = 0.0f;
    e->timerCallback();
    // A falling meter keeps 0.8 of its value per tick: 30 * 0.8 = 24.
    EXPECT_FLOAT_EQ (e->outValue, 24.0f);
    // Starts at 1 because one falling tick has already run. Ten in all leave 0.8^10, about 0.107
    // of the peak.
    for (int i = 1; i < 10; ++i)
        e->timerCallback();
    EXPECT_NEAR (e->outValue / 30.0f, 0.107, 0.001);

    level = 10.0f; // rises at once above the falling value...
    e->timerCallback();
    EXPECT_FLOAT_EQ (e->outValue, 10.0f);
    level = -5.0f; // ...and negative readings count as 0
    e->timerCallback();
    // With -5 taken as 0, the meter falls from 10 to 10 * 0.8 = 8.
    EXPECT_FLOAT_EQ (e->outValue, 8.0f);

    // bipolar meters show the source as it is
    e->outRange = [] { return 12.0f; };
    e->timerCallback();
    // Once outRange is set there is neither decay nor a floor at 0; with them this tick would give
    // 6.4.
    EXPECT_FLOAT_EQ (e->outValue, -5.0f);
}

TEST (PelmTimer, RepaintsTheOutputMeterOrEverything)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount" });
    auto repaints = watchRepaints (*e);
    const auto b = e->outBounds;
    renderOwn (*e); // paint() records the latency shown

    repaints->clear();
    e->timerCallback();
    // Wider than the meter, because the scale on its left and the texts above and below are drawn
    // outside its bounds.
    const auto meterArea = R (b.getX() - 30, b.getY() - 22, b.getWidth() + 60, b.getHeight() + 44);
    EXPECT_EQ (*repaints, (std::vector<R> { meterArea.getIntersection (e->getLocalBounds()) }));

    e->knobLevels.push_back ({});
    repaints->clear();
    e->timerCallback();
    // A single entry in knobLevels, even a default one, makes the tick repaint the whole editor,
    // recorded as this rectangle of size -1.
    EXPECT_EQ (*repaints, (std::vector<R> { R (0, 0, -1, -1) }));
}

TEST (PelmTimer, HeaderIsRepaintedUntilTheNewLatencyWasPainted)
{
    ShaperProcessor p;
    auto e = makeShaperEditor (p);
    auto repaints = watchRepaints (*e);
    const R header (0, 0, 884, 48);
    const auto headerRepainted = [&] {
        // Clearing first ties the answer to this one tick. The list is then searched, not
        // compared, as the meter's area may be in it too.
        repaints->clear();
        e->timerCallback();
        return std::find (repaints->begin(), repaints->end(), header) != repaints->end();
    };

    EXPECT_TRUE (headerRepainted()); // nothing painted yet
    renderOwn (*e);
    EXPECT_FALSE (headerRepainted());

    p.setLatencySamples (64);
    EXPECT_TRUE (headerRepainted());
    // Asking for a repaint does not settle the matter; only a paint that reaches the readout does,
    // so the request is repeated.
    EXPECT_TRUE (headerRepainted());
    renderOwn (*e);
    EXPECT_EQ (e->lastLatency, 64);
    EXPECT_FALSE (headerRepainted());

    // a control's repaint paints the editor clipped to the control: the readout was not redrawn
    p.setLatencySamples (96);
    juce::Image image (juce::Image::ARGB, e->getWidth(), e->getHeight(), true);
    {
        juce::Graphics g (image);
        // This area lies wholly below the 48-pixel header. If paint() recorded the latency
        // regardless of the clip, the old readout would stay on screen.
        g.reduceClipRegion (R (200, 300, 80, 40));
        e->paint (g);
    }
    EXPECT_TRUE (headerRepainted());
    renderOwn (*e);
    EXPECT_FALSE (headerRepainted());
}

TEST (PelmTimer, ButtonStatusesShowTextsAndBlinkAlerts)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "clip", "amount" });
    auto& button = *findControl (*e, "clip")->button;
    const auto ownBackground = juce::Colour (0xff223344);
    button.setColour (juce::TextButton::buttonColourId, ownBackground);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::yellow);
    const auto ownTextOff = button.findColour (juce::TextButton::textColourOffId);

    juce::String status = "!Clipping";
    e->buttonStatuses.push_back ({ "clip", [&status] { return status; } });
    e->buttonStatuses.push_back ({ "amount", [] { return juce::String ("!x"); } }); // no button: ignored

    // ticks until one falls inside a single 400 ms blink phase
    const auto tickInPhase = [&] {
        // A tick that straddles a phase change is repeated, since its colour could belong to
        // either side. Odd phases are the dim ones: a counter of 1000 gives phase 2, bright, and
        // 1300 gives phase 3, dim.
        for (;;)
        {
            const auto before = juce::Time::getMillisecondCounter() / 400;
            e->timerCallback();
            if (juce::Time::getMillisecondCounter() / 400 == before)
                return before % 2 == 1;
        }
    };

    const auto dim = tickInPhase();
    const auto alertColour = pelm::kOrange.withMultipliedBrightness (dim ? 0.45f : 1.0f);
    EXPECT_EQ (button.getButtonText(), "Clipping");
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), alertColour);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), alertColour);
    // During an alert the text takes the button's own "on" text colour, set to yellow above.
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), juce::Colours::yellow);
    EXPECT_TRUE (e->buttonStatuses[0].lastAlert);
    EXPECT_TRUE (e->buttonStatuses[0].coloursSaved);

    // the colour follows the phase
    juce::Thread::sleep (400);
    // The sleep may last longer than 400 ms, so the phase is read again, not assumed to be the
    // opposite one.
    const auto dimNow = tickInPhase();
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId),
               pelm::kOrange.withMultipliedBrightness (dimNow ? 0.45f : 1.0f));

    // "!" alone keeps the text; the end of the alert restores the button's own colours
    status = "!";
    tickInPhase();
    EXPECT_EQ (button.getButtonText(), "Clipping");
    status = "Fine";
    tickInPhase();
    EXPECT_EQ (button.getButtonText(), "Fine");
    // Several alert ticks have passed by now. Had each of them saved the current colours, orange
    // would come back here.
    EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), ownBackground);
    EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), ownTextOff);
    EXPECT_EQ (button.findColour (juce::TextButton::buttonOnColourId), pelm::kCyan);
    EXPECT_FALSE (e->buttonStatuses[0].lastAlert);

    // an empty status leaves the text
    status = "";
    tickInPhase();
    EXPECT_EQ (button.getButtonText(), "Fine");
}

TEST (PelmTimer, LiveLabelTexts)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount", "depth" });
    int calls = 0;
    e->labelTexts.push_back ({ "amount", [&calls] {
                                  ++calls;
                                  return juce::String ("Live");
                              } });
    e->labelTexts.push_back ({ "nope", [] { return juce::String ("x"); } });
    e->timerCallback();
    EXPECT_EQ (findControl (*e, "amount")->label.getText(), "Live");
    EXPECT_EQ (findControl (*e, "depth")->label.getText(), "Depth");
    // One tick asks each source once, so a costly text function is not run twice.
    EXPECT_EQ (calls, 1);
}

TEST (PelmTimer, MiniButtonsSitBesideTheCaption)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount", "depth" });
    auto* owner = findControl (*e, "amount");
    const auto lb = owner->label.getBounds();
    const auto half = pelm::Editor::textWidth (owner->label.getFont(), owner->label.getText()) / 2;
    const auto cx = lb.getX() + lb.getWidth() / 2;

    for (auto text : { "A", "ABCD", "ABCDE" })
    {
        auto mini = std::make_unique<juce::TextButton> (text);
        // addChildComponent() leaves the button invisible, so its visibility further down is the
        // tick's doing.
        e->addChildComponent (*mini);
        e->minis.push_back ({ std::move (mini), nullptr, owner });
    }

    e->timerCallback();
    const auto bounds = [&e] (int i) { return e->minis[(size_t) i].mini->getBounds(); };
    // The first button goes right of the caption. It ends 4 pixels past the label, or starts 4
    // pixels after the text if a long caption needs that room.
    EXPECT_EQ (bounds (0), R (juce::jmax (lb.getRight() + 4 - 18, cx + half + 4), lb.getY() + 2, 18, 14));
    // The second mirrors this on the left, with a width of 32 for four characters.
    EXPECT_EQ (bounds (1), R (juce::jmin (cx - half - 4 - 32, lb.getX() - 4), lb.getY() + 2, 32, 14));
    EXPECT_EQ (bounds (2).getWidth(), 40);
    EXPECT_EQ (bounds (2).getRight(), bounds (1).getRight()); // a third lands on the second's place
    EXPECT_TRUE (e->minis[0].mini->isVisible());

    e->customPage = true;
    e->timerCallback();
    EXPECT_FALSE (e->minis[0].mini->isVisible());
}

TEST (PelmTimer, RingsFollowTheirKnobAndSmoothTheirValue)
{
    TestProcessor p;
    auto e = makeEditor (p, p.apvts, { "amount" });
    auto* owner = findControl (*e, "amount");
    float value = 6.0f;
    auto ring = std::make_unique<pelm::Editor::Ring>();
    ring->value = [&value] { return value; };
    ring->fullScale = 12.0f;
    e->addChildComponent (*ring);
    e->rings.push_back ({ std::move (ring), owner });
    // Taken from the editor's list because the local pointer is empty after the move.
    auto& r = *e->rings[0].ring;

    e->timerCallback();
    EXPECT_EQ (r.getBounds(), owner->knob->getBounds().expanded (4));
    EXPECT_TRUE (r.isVisible());
    // The first reading shows at once: 6 / 12 = 0.5. The fall to 0 then gives 0.5 * 0.8 = 0.4, and
    // 100 / 12 is limited to 1.
    EXPECT_FLOAT_EQ (r.smoothed, 0.5f);

    value = 0.0f;
    e->timerCallback();
    EXPECT_FLOAT_EQ (r.smoothed, 0.4f);
    value = 100.0f;
    e->timerCallback();
    EXPECT_FLOAT_EQ (r.smoothed, 1.0f);

    owner->knob->setVisible (false);
    e->timerCallback();
    EXPECT_FALSE (r.isVisible());
}
} // namespace
