#include "pelm/Editor.h"

// The editor's 33 ms heartbeat: polls the product's callbacks, keeps the small per-control
// components in place, applies enable rules, blinks alerts and drives the output meter.
namespace pelm
{
namespace
{
int miniWidth (const juce::String& text)
{
    const auto n = text.length();
    return n < 2 ? 18 : n <= 4 ? 32 : 40;
}
} // namespace

void Editor::timerCallback()
{
    repaintHeaderForLatency();
    placeRingsAndMinis();
    applyEnableRules();
    applyShowRules();
    updateLabelTexts();
    smoothRings();
    updateButtonStatuses();
    updateOutputMeter();

    // strips and rings smooth while painting, so they need the whole editor
    if (! meters.empty() || ! knobLevels.empty() || ! knobThresholds.empty() || ! knobMeters.empty())
        repaint();
    else
        repaint (outBounds.getX() - 30, outBounds.getY() - 22, juce::jmax (0, outBounds.getWidth() + 60),
                 juce::jmax (0, outBounds.getHeight() + 44));
}

void Editor::repaintHeaderForLatency()
{
    // paint() records the latency it showed, so this repeats until the header was redrawn
    const auto width = getWidth(), height = getHeight();

    if (processor.getLatencySamples() != lastLatency && width > 0 && height > 0)
        repaint (0, 0, width, juce::jmin (height, kHeaderHeight));
}

void Editor::placeRingsAndMinis()
{
    // rings hug their knobs
    for (auto& r : rings)
    {
        const auto& knob = *r.owner->knob;
        r.ring->setBounds (knob.getBounds().expanded (4));
        r.ring->setVisible (knob.isVisible() && ! customPage);
    }

    // mini buttons beside the caption: the first one right of it, later ones left of it
    std::vector<const Control*> placed;
    for (auto& m : minis)
    {
        const auto& label = m.owner->label;
        const auto lb = label.getBounds();
        const auto w = miniWidth (m.mini->getButtonText());
        const auto half = textWidth (label.getFont(), label.getText()) / 2;
        const auto cx = lb.getX() + lb.getWidth() / 2;

        const auto first = std::find (placed.begin(), placed.end(), m.owner) == placed.end();
        const auto x = first ? juce::jmax (lb.getRight() + 4 - w, cx + half + 4)
                             : juce::jmin (cx - half - 4 - w, lb.getX() - 4);
        if (first)
            placed.push_back (m.owner);

        m.mini->setBounds (x, lb.getY() + 2, w, 14);
        m.mini->setVisible (label.isVisible() && ! customPage);
    }
}

// Rules act only when their result changes, so other code may change the controls in between.
bool Editor::ruleChanged (EnableWhen& rule)
{
    const auto now = (int) rule.predicate();
    const auto differs = now != rule.lastState;
    rule.lastState = now;
    return differs;
}

void Editor::applyEnableRules()
{
    for (auto& rule : enableRules)
    {
        if (! ruleChanged (rule))
            continue;

        const auto enabled = rule.lastState == 1;
        for (auto* c : controls)
        {
            if (c->paramId != rule.paramId)
                continue;

            const auto alpha = enabled ? 1.0f : 0.3f;
            // a choice's box is greyed as a knob is; a toggle alone is left as it is
            if (c->knob == nullptr && c->combo != nullptr)
            {
                c->combo->setEnabled (enabled);
                c->combo->setAlpha (alpha);
                c->label.setAlpha (enabled ? 1.0f : 0.45f);
            }
            if (c->knob == nullptr)
                continue;

            c->knob->setEnabled (enabled);
            c->knob->setAlpha (alpha);
            c->label.setAlpha (enabled ? 1.0f : 0.45f);

            if (c->button != nullptr)
            {
                c->button->setEnabled (enabled);
                c->button->setAlpha (alpha);
            }
        }
    }
}

void Editor::applyShowRules()
{
    for (auto& rule : showRules)
    {
        if (! ruleChanged (rule))
            continue;

        const auto shown = rule.lastState == 1;
        for (auto* c : controls)
        {
            if (c->paramId != rule.paramId)
                continue;

            c->label.setVisible (shown);
            for (juce::Component* part : { (juce::Component*) c->knob.get(), (juce::Component*) c->combo.get(),
                                           (juce::Component*) c->button.get() })
                if (part != nullptr)
                    part->setVisible (shown);
        }
    }
}

void Editor::updateLabelTexts()
{
    for (auto& [id, text] : labelTexts)
    {
        for (auto* c : controls)
        {
            if (c->paramId != id)
                continue;

            const auto t = text();
            if (t != c->label.getText())
                c->label.setText (t, juce::dontSendNotification);
        }
    }
}

void Editor::smoothRings()
{
    // rings rise at once and fall smoothly
    for (auto& r : rings)
    {
        auto& ring = *r.ring;
        const auto q = juce::jlimit (0.0f, 1.0f, ring.value() / ring.fullScale);
        ring.smoothed = q > ring.smoothed ? q : 0.8f * ring.smoothed + 0.2f * q;
        ring.repaint();
    }
}

void Editor::updateButtonStatuses()
{
    for (auto& st : buttonStatuses)
        for (auto* c : controls)
            if (c->paramId == st.paramId && c->button != nullptr)
                showButtonStatus (st, *c->button);
}

void Editor::showButtonStatus (ButtonStatus& st, juce::TextButton& button)
{
    auto s = st.status();
    const auto alert = s.startsWithChar ('!');
    if (alert)
        s = s.substring (1);

    if (s.isNotEmpty() && s != button.getButtonText())
        button.setButtonText (s);

    // an alert blinks orange in 400 ms phases
    const auto phase = (juce::Time::getMillisecondCounter() / 400) % 2 == 1;
    const auto recolour = alert ? (! st.lastAlert || phase != st.lastPhase) : st.lastAlert;
    if (! recolour)
        return;

    if (! st.coloursSaved)
    {
        st.savedButton = button.findColour (juce::TextButton::buttonColourId);
        st.savedTextOff = button.findColour (juce::TextButton::textColourOffId);
        st.coloursSaved = true;
    }

    st.lastAlert = alert;
    st.lastPhase = phase;

    const auto alertColour = kOrange.withMultipliedBrightness (phase ? 0.45f : 1.0f);
    button.setColour (juce::TextButton::buttonOnColourId, alert ? alertColour : kCyan);
    button.setColour (juce::TextButton::buttonColourId, alert ? alertColour : st.savedButton);
    button.setColour (juce::TextButton::textColourOffId,
                      alert ? button.findColour (juce::TextButton::textColourOnId) : st.savedTextOff);
    button.repaint();
}

void Editor::updateOutputMeter()
{
    // instant rise, falls to 0.8 of the distance per tick (about 148 ms)
    if (outRange != nullptr)
    {
        outValue = outSource();
    }
    else
    {
        const auto v = juce::jmax (0.0f, outSource());
        outValue = v > outValue ? v : 0.8f * outValue + 0.2f * v;
    }
}
} // namespace pelm
