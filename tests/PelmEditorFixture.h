#pragma once

#include <gtest/gtest.h>

#include "pelm/Editor.h"
#include "plugin/Processor.h"

#include <memory>

// A small processor with every parameter kind the generic editor treats differently, and helpers
// to build editors, watch repaints and probe rendered pixels.
namespace pelmtest
{
class TestProcessor : public juce::AudioProcessor
{
public:
    TestProcessor() : juce::AudioProcessor (BusesProperties()), apvts (*this, nullptr, "Test", layout()) {}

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

inline std::unique_ptr<pelm::Editor> makeEditor (
    juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& state, juce::StringArray layout,
    std::function<float()> source = [] { return 0.0f; }, juce::String title = "Test")
{
    return std::make_unique<pelm::Editor> (p, state, std::move (layout), std::move (title), "Out", std::move (source),
                                           60.0f, nullptr, 0, 0);
}

// The transient product's layout list.
inline juce::StringArray productLayout()
{
    return { "!bypass",  "#All",    "attack",   "sustain", "speed",   "clip",      "mix",
             "out",      "#Bands",  "bands",    "xlow",    "xhigh",   "#Per band", "lattack",
             "lsustain", "mattack", "msustain", "hattack", "hsustain" };
}

// The product's generic editor as the transient editor configures it, its meter reading the
// given feed (a test's own, to set levels) or the processor's.
inline std::unique_ptr<pelm::Editor> makeProductEditor (TransientProcessor& p, const DisplayFeed& feed)
{
    auto e = std::make_unique<pelm::Editor> (
        p, p.getState(), productLayout(), "Transient", "Out",
        [&feed] { return juce::jmax (0.0f, feed.outLevelDb.load() + 60.0f); }, 60.0f, nullptr, 0, 0);
    e->outFromBottom = true;
    return e;
}

inline std::unique_ptr<pelm::Editor> makeProductEditor (TransientProcessor& p)
{
    return makeProductEditor (p, p.getDisplayFeed());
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
