#pragma once

#include <gtest/gtest.h>

#include "pelm/Editor.h"

#include <atomic>
#include <memory>

// A small processor with every parameter kind the generic editor treats differently, one laid out
// like a whole plug-in's, and helpers to build editors, watch repaints and probe rendered pixels.
namespace pelmtest
{
class TestProcessor : public juce::AudioProcessor
{
public:
    explicit TestProcessor (juce::AudioProcessorValueTreeState::ParameterLayout parameters = layout())
        : juce::AudioProcessor (BusesProperties()), apvts (*this, nullptr, "Test", std::move (parameters))
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        using namespace juce;
        AudioProcessorValueTreeState::ParameterLayout l;
        const auto choice = [&l] (const char* id, const char* name, StringArray choices, int def) {
            l.add (std::make_unique<AudioParameterChoice> (ParameterID { id, 1 }, name, choices, def));
        };
        const auto real = [&l] (const char* id, const char* name, float lo, float hi, float step, float def) {
            l.add (std::make_unique<AudioParameterFloat> (ParameterID { id, 1 }, name,
                                                          NormalisableRange<float> (lo, hi, step), def));
        };

        choice ("clip", "Clip", { "Off", "On" }, 0);
        choice ("bypass", "Bypass", { "Active", "Bypass" }, 0);
        choice ("mute", "Mute", { "On", "Off" }, 0);
        choice ("mode", "Mode", { "Low", "Mid", "High" }, 0);
        choice ("gate", "Gate", { "Off", "Soft", "Hard" }, 0);
        choice ("shape", "Shape", { "A", "B", "C", "D" }, 0);
        l.add (std::make_unique<AudioParameterBool> (ParameterID { "flag", 1 }, "Flag", false));
        real ("gain", "Gain", -24.0f, 12.0f, 0.1f, 0.0f);
        real ("amount", "Amount", 0.0f, 100.0f, 1.0f, 50.0f);
        real ("depth", "Depth", 0.0f, 100.0f, 1.0f, 25.0f);
        return l;
    }

    const juce::String getName() const override { return "Test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // in the parameter's own units
    void set (const juce::String& id, float value)
    {
        auto* p = apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    float get (const juce::String& id) const
    {
        auto* p = apvts.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }

    juce::AudioProcessorValueTreeState apvts;
};

// A transient shaper's parameters, to lay out and paint an editor of a whole plug-in's size: the
// kinds, ranges, defaults and names a product gives them, and an output level for its meter.
class ShaperProcessor : public TestProcessor
{
public:
    ShaperProcessor() : TestProcessor (shaperLayout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout shaperLayout()
    {
        using namespace juce;
        AudioProcessorValueTreeState::ParameterLayout l;
        const auto onOff = [&l] (const char* id, const char* name, StringArray choices, int def) {
            l.add (std::make_unique<AudioParameterChoice> (ParameterID { id, 1 }, name, choices, def));
        };
        const auto real = [&l] (const char* id, const char* name, float lo, float hi, float step, float def,
                                const char* label, float centre = 0.0f) {
            NormalisableRange<float> range (lo, hi, step);
            if (centre > 0.0f)
                range.setSkewForCentre (centre);
            l.add (std::make_unique<AudioParameterFloat> (ParameterID { id, 1 }, name, range, def,
                                                          AudioParameterFloatAttributes().withLabel (label)));
        };

        onOff ("bypass", "Bypass", { "Active", "Bypass" }, 0);
        real ("attack", "Attack", -100.0f, 100.0f, 1.0f, 0.0f, "%");
        real ("sustain", "Sustain", -100.0f, 100.0f, 1.0f, 0.0f, "%");
        real ("speed", "Speed", 0.0f, 100.0f, 1.0f, 50.0f, "%");
        onOff ("clip", "Clip", { "Off", "On" }, 1);
        real ("mix", "Mix", 0.0f, 100.0f, 1.0f, 100.0f, "%");
        real ("out", "Output", -24.0f, 12.0f, 0.1f, 0.0f, "dB");
        onOff ("bands", "Bands", { "Off", "On" }, 0);
        real ("xlow", "Low / Mid", 40.0f, 1000.0f, 1.0f, 200.0f, "Hz", 200.0f);
        real ("xhigh", "Mid / High", 1000.0f, 12000.0f, 1.0f, 3000.0f, "Hz", 3500.0f);
        for (const auto* band : { "Low", "Mid", "High" })
        {
            const auto prefix = String (band).substring (0, 1).toLowerCase();
            const auto attack = prefix + "attack", sustain = prefix + "sustain";
            const auto attackName = String (band) + " Attack", sustainName = String (band) + " Sustain";
            real (attack.toRawUTF8(), attackName.toRawUTF8(), -100.0f, 100.0f, 1.0f, 0.0f, "%");
            real (sustain.toRawUTF8(), sustainName.toRawUTF8(), -100.0f, 100.0f, 1.0f, 0.0f, "%");
        }
        return l;
    }

    juce::AudioProcessorValueTreeState& getState() noexcept { return apvts; }

    std::atomic<float> outLevelDb { -100.0f };
};

// Any picture for the header's logo column: the one in the source tree.
inline juce::Image testLogo()
{
    return juce::ImageCache::getFromFile (juce::File (PELM_SOURCE_DIR "/resources/logo.png"));
}

inline std::unique_ptr<pelm::Editor> makeEditor (
    juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& state, juce::StringArray layout,
    std::function<float()> source = [] { return 0.0f; }, juce::String title = "Test")
{
    auto e = std::make_unique<pelm::Editor> (p, state, layout, std::move (title), "Out", std::move (source), 60.0f,
                                             nullptr);
    e->logo = testLogo();
    return e;
}

// A whole plug-in's layout list: a power toggle and three sections of knobs and toggles.
inline juce::StringArray shaperLayout()
{
    return { "!bypass",  "#All",    "attack",   "sustain", "speed",   "clip",      "mix",
             "out",      "#Bands",  "bands",    "xlow",    "xhigh",   "#Per band", "lattack",
             "lsustain", "mattack", "msustain", "hattack", "hsustain" };
}

// The shaper's editor, its output meter on a 60 dB scale from the bottom, reading the processor's
// output level.
inline std::unique_ptr<pelm::Editor> makeShaperEditor (ShaperProcessor& p)
{
    auto e = makeEditor (
        p, p.getState(), shaperLayout(), [&p] { return juce::jmax (0.0f, p.outLevelDb.load() + 60.0f); }, "Transient");
    e->outFromBottom = true;
    return e;
}

inline pelm::Editor::Control* findControl (pelm::Editor& e, const juce::String& id)
{
    for (auto* c : e.controls)
        if (c->paramId == id)
            return c;
    return nullptr;
}

// Records the areas a component asks to repaint ({0, 0, -1, -1} for the whole component). The
// component is made visible, which is all repaint() needs; it is never put on the screen.
using RepaintLog = std::shared_ptr<std::vector<juce::Rectangle<int>>>;

struct RepaintSpy : public juce::CachedComponentImage
{
    RepaintLog log;
    explicit RepaintSpy (RepaintLog l) : log (std::move (l)) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        log->push_back ({ 0, 0, -1, -1 });
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        log->push_back (area);
        return true;
    }
    void releaseResources() override {}
};

inline RepaintLog watchRepaints (juce::Component& c)
{
    auto log = std::make_shared<std::vector<juce::Rectangle<int>>>();
    c.setVisible (true);
    c.setCachedComponentImage (new RepaintSpy (log));
    return log;
}

// Counts change gestures and value changes of one parameter.
struct GestureCounter : public juce::AudioProcessorParameter::Listener
{
    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0;
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
};

// A mouse event at a position of an editor, as the editor itself receives it.
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> pos, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             pos.toFloat(),
             {},
             1.0f,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &c,
             &c,
             now,
             pos.toFloat(),
             now,
             1,
             dragged };
}

// Clicks a button the way the framework does it and lets its asynchronous click message run.
inline void click (juce::Button& b)
{
    b.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

inline juce::Image render (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Only the editor's own painting, without its children.
inline juce::Image renderOwn (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    c.paint (g);
    return image;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

// Counts pixels in an area that are close to a colour.
inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                ++n;
    return n;
}

// ARGB opaque colour of a pre-composited pixel on the background
inline juce::Colour over (juce::Colour background, juce::Colour top)
{
    return background.overlaidWith (top);
}
} // namespace pelmtest
