// What the editor's timers cost while audio plays: the display's tick at 100 % and 200 %, the
// generic editor's repaint, a full window repaint at each window size and one whole 33 ms frame. Everything is
// painted headless into images with the software renderer, as the Linux window would.
//
// The processor first runs a few seconds of the demo loop, so that the history, the meters and
// the band gains hold real material. Repaint requests are caught on the host window (the size
// wrapper a host receives from createEditor) in window coordinates, the way its window would
// collect them before painting.
#include <benchmark/benchmark.h>

#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/TrEditor.h"
#include "tests/TestUtil.h"
#include "tools/render/DemoLoop.h"

#include <memory>

namespace
{
using testutil::set;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Collects the areas the window is asked to repaint. Only a child's cached image is used when
// painting; the window's own is consulted solely for invalidation.
struct RepaintCollector : public juce::CachedComponentImage
{
    juce::Component& owner;
    juce::RectangleList<int> dirty;

    explicit RepaintCollector (juce::Component& c) : owner (c) {}
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        dirty.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        dirty.add (area);
        return true;
    }
    void releaseResources() override {}
};

// The plug-in after a few seconds of the demo loop, with the editor a host would open.
struct Window
{
    TransientPlugin plugin;
    std::unique_ptr<juce::AudioProcessorEditor> host;
    pelm::ScaledEditor* scaled = nullptr;
    TrEditor* product = nullptr;
    RepaintCollector* collector = nullptr;
    juce::Image canvas;

    Window (bool bands, int percent)
    {
        set (plugin, "attack", 60.0f);
        set (plugin, "sustain", -40.0f);
        for (const char* id : { "lattack", "lsustain", "mattack", "msustain", "hattack", "hsustain" })
            set (plugin, id, id[1] == 'a' ? 50.0f : -30.0f);
        set (plugin, "bands", bands ? 1.0f : 0.0f);
        play (4.0);

        host.reset (plugin.createEditor());
        scaled = dynamic_cast<pelm::ScaledEditor*> (host.get());
        product = scaled != nullptr ? dynamic_cast<TrEditor*> (scaled->content.get()) : nullptr;

        if (product == nullptr)
            return;

        // set directly: a click would overwrite the user's remembered window size
        scaled->scale = (float) percent / 100.0f;
        scaled->apply();
        scaled->setVisible (true);
        collector = new RepaintCollector (*scaled);
        scaled->setCachedComponentImage (collector);

        // a few ticks and a first paint settle the meters, the enable rules and the header
        for (int i = 0; i < 4; ++i)
            tick();
        paintAll();
        tick();
    }

    bool ok() const { return product != nullptr; }

    void play (double seconds)
    {
        plugin.setPlayConfigDetails (2, 2, kRate, kBlock);
        plugin.prepareToPlay (kRate, kBlock);

        const auto loop = demo::makeDrumLoop (kRate, 2);
        juce::AudioBuffer<float> block (2, kBlock);
        juce::MidiBuffer midi;

        for (int done = 0, pos = 0; done < (int) (seconds * kRate); done += kBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (ch, i, loop.getSample (ch, (pos + i) % loop.getNumSamples()));

            pos = (pos + kBlock) % loop.getNumSamples();
            plugin.processBlock (block, midi);
        }
    }

    // Both timers of the window, as one 33 ms frame runs them; returns what they marked dirty.
    juce::RectangleList<int> tick()
    {
        collector->dirty.clear();
        product->screen.timerCallback();
        product->editor->timerCallback();
        return collector->dirty;
    }

    // Paints the areas as the window does: one pass over their bounds, clipped to the list.
    void paintDirty (const juce::RectangleList<int>& dirty)
    {
        const auto total = dirty.getBounds();
        if (total.isEmpty())
            return;

        if (! canvas.isValid() || canvas.getWidth() < total.getWidth() || canvas.getHeight() < total.getHeight())
            canvas = juce::Image (juce::Image::ARGB, total.getWidth(), total.getHeight(), true);

        auto adjusted = dirty;
        adjusted.offsetAll (-total.getX(), -total.getY());

        for (auto& r : dirty)
            canvas.clear (r - total.getPosition());

        juce::LowLevelGraphicsSoftwareRenderer context (canvas, -total.getPosition(), adjusted);
        juce::Graphics g (context);
        scaled->paintEntireComponent (g, true);
    }

    void paintAll()
    {
        if (canvas.getWidth() != scaled->getWidth() || canvas.getHeight() != scaled->getHeight())
            canvas = juce::Image (juce::Image::ARGB, scaled->getWidth(), scaled->getHeight(), true);

        juce::Graphics g (canvas);
        scaled->paintEntireComponent (g, true);
    }
};

// 1. The display's tick at a window size: its timer, then the window paints what that marked
// dirty, everything under the display included, at the window's physical resolution.
void displayTick (benchmark::State& state, bool bands)
{
    Window w (bands, (int) state.range (0));
    if (! w.ok())
        return state.SkipWithError ("no editor");

    juce::RectangleList<int> dirty;

    for (auto _ : state)
    {
        w.collector->dirty.clear();
        w.product->screen.timerCallback();
        dirty = w.collector->dirty;
        w.paintDirty (dirty);
    }

    state.counters["dirty_px"] = (double) dirty.getBounds().getWidth() * dirty.getBounds().getHeight();
}

// 2. The generic editor's tick: its timer and the areas that marks dirty, in the editor's own
// coordinates, painted by the editor and its children.
void controlsTick (benchmark::State& state)
{
    Window w (false, 100);
    if (! w.ok())
        return state.SkipWithError ("no editor");

    auto& editor = *w.product->editor;
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    juce::RectangleList<int> area;

    for (auto _ : state)
    {
        w.collector->dirty.clear();
        editor.timerCallback();

        area.clear();
        for (auto& r : w.collector->dirty)
            area.add (editor.getLocalArea (w.scaled, r));

        juce::Graphics g (image);
        g.reduceClipRegion (area.getBounds());
        editor.paintEntireComponent (g, true);
    }

    state.counters["dirty_px"] = (double) area.getBounds().getWidth() * area.getBounds().getHeight();
}

// 3. The whole window, as after opening it or changing its size.
void fullWindow (benchmark::State& state, bool bands)
{
    Window w (bands, (int) state.range (0));
    if (! w.ok())
        return state.SkipWithError ("no editor");

    for (auto _ : state)
        w.paintAll();
}

// 4. One frame while audio plays: both timers, then the window paints what they marked dirty.
void frameTick (benchmark::State& state, bool bands)
{
    Window w (bands, 100);
    if (! w.ok())
        return state.SkipWithError ("no editor");

    for (auto _ : state)
        w.paintDirty (w.tick());
}
} // namespace

BENCHMARK_CAPTURE (displayTick, bands_off, false)->ArgName ("scale")->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (displayTick, bands_on, true)->ArgName ("scale")->Arg (100)->Arg (200)->Unit (benchmark::kMicrosecond);
BENCHMARK (controlsTick)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (fullWindow, bands_off, false)
    ->ArgName ("scale")
    ->Arg (100)
    ->Arg (85)
    ->Arg (75)
    ->Arg (125)
    ->Arg (150)
    ->Arg (200)
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (fullWindow, bands_on, true)->ArgName ("scale")->Arg (100)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (frameTick, bands_off, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (frameTick, bands_on, true)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // components need the framework's message manager and fonts, but no display
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
