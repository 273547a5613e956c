#include "plugin/TrEditor.h"

#include "BinaryData.h"
#include "pelm/Palette.h"
#include "plugin/Help.h"
#include "plugin/Params.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The control grid: the bypass power toggle in the header, then seven sections in four rows of
// eight. The output's level (Auto Gain, the ceiling) sits beside the whole signal's controls; what
// the user listens to beside the bands and how the two channels are shaped; the detector's kind,
// how far ahead it runs and the clip's oversampling beside what the detectors hear and Key Listen.
const char* const kLayout[] = {
    "!bypass",  "#All",     "attack",   "sustain",  "speed",     "clip",      "mix",     "out",
    "#+Level",  "autogain", "ceiling",  "#Bands",   "bands",     "xlow",      "xhigh",   "solo",
    "#+Listen", "delta",    "#+Stereo", "stereo",   "side",      "#Per band", "lattack", "lsustain",
    "mattack",  "msustain", "hattack",  "hsustain", "#Detector", "lookahead", "clean",   "oversampling",
    "#+Key",    "key",      "keyhp",    "keylp",    "keylisten",
};

// eight columns, so that four rows hold every control and the window stays within 1000 px high
constexpr int kColumns = 8;
constexpr float kMeterRangeDb = 60.0f;

const juce::Colour kSustainViolet { 0xffc77dff };

void colourKnobs (pelm::Editor& editor, const juce::String& paramId, juce::Colour colour)
{
    // every knob of the parameter; toggles and combo boxes keep their look
    for (auto* c : editor.controls)
    {
        if (c->paramId != paramId || c->knob == nullptr)
            continue;

        c->knob->setColour (juce::Slider::rotarySliderFillColourId, colour);
        c->label.setColour (juce::Label::textColourId, colour);
        c->knob->repaint();
    }
}

// The readout above the meter shows the level the bar shows, in dBFS, rather than the distance
// from the bottom of the scale.
// The readout above the meter shows the true peak the bar shows, in dBTP, rather than the
// distance from the bottom of the scale, and "OVER" past the ceiling (past 0 dBTP with the
// ceiling off); below the meter, with Auto Gain on, the gain it applies, so that bypass is
// compared at equal loudness.
void showOutputLevel (pelm::Editor& editor, TransientProcessor& processor, const EditorFeed& feed)
{
    auto* ceiling = processor.getState().getRawParameterValue (pelmids::kCeiling);
    auto* autoGain = processor.getState().getRawParameterValue (pelmids::kAutoGain);
    editor.outText = [e = &editor, &feed, ceiling, autoGain] {
        const auto level = e->outValue - kMeterRangeDb;
        // rounded first so that a level just under 0 dB does not read "-0.0"
        const auto tenths = [] (float db) { return std::round (db * 10.0f) / 10.0f + 0.0f; };

        juce::String text;
        if (level <= 0.05f - kMeterRangeDb)
            text = "-inf dBTP";
        else if (const auto limit = ceiling->load() < 0.05f ? ceiling->load() : 0.0f; tenths (level) > tenths (limit))
            text = "OVER " + juce::String (tenths (level), 1);
        else
            text = juce::String (tenths (level), 1) + " dBTP";

        if (autoGain->load() > 0.5f)
        {
            const auto gain = tenths (feed.autoGainDb.load (std::memory_order_relaxed));
            text << "\nAG " << (gain > 0.0f ? "+" : "") << juce::String (gain, 1) << " dB";
        }
        return text;
    };
}

void colourAmounts (pelm::Editor& editor)
{
    colourKnobs (editor, pelmids::kAttack, kAttackGreen);
    colourKnobs (editor, pelmids::kSustain, kSustainViolet);

    for (int b = 0; b < TransientProcessor::kNumBands; ++b)
    {
        colourKnobs (editor, pelmids::kBandAttack[b], juce::Colour (kBandCol[b]));
        colourKnobs (editor, pelmids::kBandSustain[b], juce::Colour (kBandCol[b]));
    }
}

// The whole-signal amounts act with band mode off, the crossovers and band amounts with it on.
void addBandModeRules (pelm::Editor& editor, TransientProcessor& processor)
{
    auto* bands = processor.getState().getRawParameterValue (pelmids::kBands);
    auto singleBand = [bands] { return ! (bands->load() > 0.5f); };
    auto bandMode = [bands] { return bands->load() > 0.5f; };

    editor.setEnabledWhen (pelmids::kAttack, singleBand);
    editor.setEnabledWhen (pelmids::kSustain, singleBand);
    editor.setEnabledWhen (pelmids::kXLow, bandMode);
    editor.setEnabledWhen (pelmids::kXHigh, bandMode);
    // soloing a band means nothing with bands off
    editor.setShownWhen (pelmids::kSolo, bandMode);

    for (int b = 0; b < TransientProcessor::kNumBands; ++b)
    {
        editor.setEnabledWhen (pelmids::kBandAttack[b], bandMode);
        editor.setEnabledWhen (pelmids::kBandSustain[b], bandMode);
    }
}

// The stereo mode means nothing on a mono bus; the side's share only in mid/side.
void addStereoRules (pelm::Editor& editor, TransientProcessor& processor)
{
    auto* stereo = processor.getState().getRawParameterValue (pelmids::kStereo);
    auto twoChannels = [&processor] { return processor.getMainBusNumInputChannels() > 1; };
    editor.setEnabledWhen (pelmids::kStereo, twoChannels);
    editor.setEnabledWhen (pelmids::kSide, twoChannels);
    editor.setShownWhen (pelmids::kSide, [stereo] { return stereo->load() > 1.5f; });
}

// The key input asked for and none given: the detectors hear the main input, and the switch says so.
void addKeyStatus (pelm::Editor& editor, TransientProcessor& processor, const EditorFeed& feed)
{
    auto* key = processor.getState().getRawParameterValue (pelmids::kKey);
    editor.buttonStatuses.push_back ({ pelmids::kKey, [&feed, key] {
                                          if (feed.keyMissing.load (std::memory_order_relaxed) && key->load() > 0.5f)
                                              return juce::String ("!No key");
                                          return juce::String (key->load() > 0.5f ? "External" : "Internal");
                                      } });
}
} // namespace

float TrEditor::outputMeterValue (const EditorFeed& feed)
{
    return std::max (0.0f, feed.outLevelDb.load() + kMeterRangeDb);
}

juce::StringArray TrEditor::layout()
{
    return juce::StringArray (kLayout, (int) std::size (kLayout));
}

std::unique_ptr<pelm::Editor> TrEditor::makeControls (TransientProcessor& processor, const EditorFeed& feed)
{
    auto editor = std::make_unique<pelm::Editor> (
        processor, processor.getState(), layout(), "Transient", "Out", [&feed] { return outputMeterValue (feed); },
        kMeterRangeDb, std::function<juce::String()>(), kColumns);

    editor->outFromBottom = true;

    // the image cache keeps the decoded logo, so later editors share it
    int logoSize = 0;
    if (const auto* data = BinaryData::getNamedResource ("logo_png", logoSize))
        editor->logo = juce::ImageCache::getFromMemory (data, logoSize);

    showOutputLevel (*editor, processor, feed);
    colourAmounts (*editor);
    addBandModeRules (*editor, processor);
    addKeyStatus (*editor, processor, feed);
    addStereoRules (*editor, processor);
    pelmhelp::describeControls (*editor, 1);
    return editor;
}

TrEditor::TrEditor (TransientProcessor& owner, const EditorFeed& feed, std::unique_ptr<pelm::Editor> controls)
    : juce::AudioProcessorEditor (owner), editor (std::move (controls)), screen (owner, feed), watched (feed)
{
    watched.watchers.fetch_add (1, std::memory_order_relaxed);
    addAndMakeVisible (*editor);
    addAndMakeVisible (screen);
    displayAccess = std::make_unique<DisplayAccess> (screen, *this, 1);
    // after the display's handles, which take the first places
    editor->setExplicitFocusOrder (3);
    addAndMakeVisible (focusRing);
    setOpaque (true); // paint fills the whole area
    setSize (editor->getWidth(), editor->getHeight() + kScreenHeight);
}

TrEditor::~TrEditor()
{
    watched.watchers.fetch_sub (1, std::memory_order_relaxed);
}

void TrEditor::paint (juce::Graphics& g)
{
    g.fillAll (pelm::kBg);
}

void TrEditor::resized()
{
    screen.setBounds (0, 0, getWidth(), kScreenHeight);
    // the controls keep the size they gave themselves
    editor->setTopLeftPosition (0, kScreenHeight);
    displayAccess->place();
    focusRing.setBounds (getLocalBounds());
    focusRing.toFront (false);
}
