// Side-by-side speed of our processor and Calf's Transient Designer (LV2, hosted through the
// framework's LV2 hosting classes) on the same generated drum material: 48 kHz stereo,
// 512-frame blocks and the 64- and 32-frame blocks of low-latency sessions (each against the
// peer at the same block size), attack and sustain non-zero. The contenders take turns round
// by round, so that a noisy machine slows them alike; the report gives per-round medians and
// the median of the per-round speed ratios.
//
//   pelm_peer_bench [--seconds N] [--rounds N] [--list]
//
// --list prints the peer's parameters and exits. When calf-plugins is not installed the peer
// is skipped and only our own figures are printed.
#include "plugin/Processor.h"
#include "tools/render/DemoLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr const char* kCalfUri = "http://calf.sourceforge.net/plugins/TransientDesigner";
constexpr const char* kCalfBundle = "/usr/lib/lv2/calf.lv2";

void set (TransientProcessor& p, const char* id, float v)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}

std::unique_ptr<juce::AudioPluginInstance> loadCalf (juce::LV2PluginFormat& format)
{
    if (! juce::File (kCalfBundle).isDirectory())
        return nullptr;

    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, kCalfUri);

    if (found.isEmpty())
    {
        // the framework's LV2 host ignores LV2_PATH: hand it the bundle's folder to search
        format.searchPathsForPlugins (juce::FileSearchPath (
                                          juce::File (kCalfBundle).getParentDirectory().getFullPathName()),
                                      false, false);
        format.findAllTypesForFile (found, kCalfUri);
    }

    if (found.isEmpty())
        return nullptr;

    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], kRate, kBlock, error);
    if (instance == nullptr)
        std::fprintf (stderr, "peer: %s\n", error.toRawUTF8());
    return instance;
}

// Sets a hosted parameter by its name to a value in the parameter's own units.
bool setByName (juce::AudioPluginInstance& p, const juce::String& name, float value)
{
    for (auto* param : p.getParameters())
    {
        if (param->getName (100).compareIgnoreCase (name) != 0)
            continue;

        // find the normalised value whose text reads closest to the wanted one
        float best = 0.0f, bestErr = 1.0e30f;
        for (int i = 0; i <= 4000; ++i)
        {
            const auto v = (float) i / 4000.0f;
            const auto err = std::abs (param->getText (v, 100).getFloatValue() - value);
            if (err < bestErr)
            {
                bestErr = err;
                best = v;
            }
        }
        param->setValueNotifyingHost (best);
        std::printf ("  peer %-16s = %s\n", name.toRawUTF8(), param->getText (param->getValue(), 100).toRawUTF8());
        return true;
    }

    std::printf ("  peer has no parameter \"%s\"\n", name.toRawUTF8());
    return false;
}

struct Contender
{
    const char* name;
    juce::AudioProcessor* processor;
    juce::AudioBuffer<float> work;
    std::vector<double> nsPerFrame;
    int channels = 2; // four: the key input's too, fed the same loop
    int block = kBlock;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// Runs the whole material through a contender in its blocks; returns ns per frame.
double runOnce (Contender& c, const juce::AudioBuffer<float>& source)
{
    for (int ch = 0; ch < c.channels; ++ch)
        c.work.copyFrom (ch, 0, source, ch % 2, 0, source.getNumSamples());

    juce::MidiBuffer midi;
    const auto total = source.getNumSamples();
    const auto start = std::chrono::steady_clock::now();

    for (int pos = 0; pos + c.block <= total; pos += c.block)
    {
        juce::AudioBuffer<float> view (c.work.getArrayOfWritePointers(), c.channels, pos, c.block);
        c.processor->processBlock (view, midi);
    }

    const auto ns = std::chrono::duration<double, std::nano> (std::chrono::steady_clock::now() - start).count();
    return ns / (double) (total / c.block * c.block);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    double seconds = 20.0;
    int rounds = 11;
    bool listOnly = false;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (arg == "--list")
            listOnly = true;
        else
        {
            std::fprintf (stderr, "usage: pelm_peer_bench [--seconds N] [--rounds N] [--list]\n");
            return 2;
        }
    }

    juce::LV2PluginFormat lv2;
    auto calf = loadCalf (lv2);

    if (listOnly)
    {
        if (calf == nullptr)
        {
            std::printf ("calf-plugins is not installed (no %s): nothing to list\n", kCalfBundle);
            return 1;
        }
        for (auto* param : calf->getParameters())
            std::printf ("%-24s %s\n", param->getName (100).toRawUTF8(),
                         param->getText (param->getValue(), 100).toRawUTF8());
        return 0;
    }

    // the material: the built-in drum loop, repeated to the requested length
    const auto loop = demo::makeDrumLoop (kRate, 4);
    const auto frames = std::max (kBlock, (int) (seconds * kRate) / kBlock * kBlock);
    juce::AudioBuffer<float> source (2, frames);
    for (int pos = 0; pos < frames; pos += loop.getNumSamples())
        for (int ch = 0; ch < 2; ++ch)
            source.copyFrom (ch, pos, loop, ch, 0, std::min (loop.getNumSamples(), frames - pos));

    std::printf ("material: %.1f s of drum loop, 48 kHz stereo, %d-frame blocks (and 64, 32), %d rounds\n",
                 frames / kRate, kBlock, rounds);

    // ours at 512-frame blocks, and the two modes again at the small block sizes
    constexpr int kSmallBlocks[] = { 64, 32 };
    TransientProcessor bandsOff, bandsOn, bypass, lookaheadOff, lookaheadOn, keyOff, keyOn, keyOnLookahead;
    TransientProcessor smallOff[2], smallOn[2];
    // Clean in both modes, and the clip (on, as by default) oversampled 2, 4 and 8 times
    TransientProcessor cleanOff, cleanOn, oversampled[3];
    // Unlinked and Mid/Side (side at -50 %), both modes; Auto Gain and the ceiling (-1 dBTP, the
    // output driven 6 dB into it), alone and together
    TransientProcessor unlinkedOff, unlinkedOn, midSideOff, midSideOn, autoGain, ceiling, both;
    for (auto* p : { &bandsOff,   &bandsOn,        &bypass,         &lookaheadOff,   &lookaheadOn,    &keyOff,
                     &keyOn,      &keyOnLookahead, &smallOff[0],    &smallOn[0],     &smallOff[1],    &smallOn[1],
                     &cleanOff,   &cleanOn,        &oversampled[0], &oversampled[1], &oversampled[2], &unlinkedOff,
                     &unlinkedOn, &midSideOff,     &midSideOn,      &autoGain,       &ceiling,        &both })
    {
        p->setPlayConfigDetails (2, 2, kRate, kBlock);
        p->prepareToPlay (kRate, kBlock);
        set (*p, "attack", 60.0f);
        set (*p, "sustain", -40.0f);
        for (const char* id : { "lattack", "lsustain", "mattack", "msustain", "hattack", "hsustain" })
            set (*p, id, id[1] == 'a' ? 50.0f : -30.0f);
    }
    set (bandsOn, "bands", 1.0f);
    set (smallOn[0], "bands", 1.0f);
    set (smallOn[1], "bands", 1.0f);
    set (bypass, "bypass", 1.0f);
    // lookahead 5 ms (its last choice), both modes
    set (lookaheadOff, "lookahead", 4.0f);
    set (lookaheadOn, "lookahead", 4.0f);
    set (lookaheadOn, "bands", 1.0f);
    // the key input (the same loop) through a 100 Hz high-pass, both modes, and with the lookahead
    for (auto* p : { &keyOff, &keyOn, &keyOnLookahead })
    {
        p->enableAllBuses();
        p->prepareToPlay (kRate, kBlock);
        set (*p, "key", 1.0f);
        set (*p, "keyhp", 100.0f);
    }
    set (keyOn, "bands", 1.0f);
    set (keyOnLookahead, "bands", 1.0f);
    set (keyOnLookahead, "lookahead", 4.0f);
    set (cleanOff, "clean", 1.0f);
    set (cleanOn, "clean", 1.0f);
    set (cleanOn, "bands", 1.0f);
    for (int k = 0; k < 3; ++k)
        set (oversampled[k], "oversampling", (float) (k + 1));
    for (auto* p : { &unlinkedOff, &unlinkedOn })
        set (*p, "stereo", 1.0f);
    for (auto* p : { &midSideOff, &midSideOn })
    {
        set (*p, "stereo", 2.0f);
        set (*p, "side", -50.0f);
    }
    set (unlinkedOn, "bands", 1.0f);
    set (midSideOn, "bands", 1.0f);
    set (autoGain, "autogain", 1.0f);
    set (both, "autogain", 1.0f);
    for (auto* p : { &ceiling, &both })
    {
        set (*p, "ceiling", -1.0f);
        set (*p, "out", 6.0f);
    }

    std::vector<Contender> contenders;
    // the peer once per block size, each instance only ever given blocks of its size
    std::unique_ptr<juce::AudioPluginInstance> smallCalf[2];

    const auto addCalf = [&] (juce::AudioPluginInstance& peer, const char* name, int block) {
        peer.setPlayConfigDetails (2, 2, kRate, block);
        peer.prepareToPlay (kRate, block);
        // default settings apart from a non-zero attack boost and sustain (release) boost
        setByName (peer, "Attack Boost", 0.6f);
        setByName (peer, "Release Boost", -0.4f);
        contenders.push_back ({ name, &peer, {}, {}, 2, block });
    };

    if (calf != nullptr)
        addCalf (*calf, "calf", kBlock);
    else
        std::printf ("calf-plugins is not installed (no %s): the peer is skipped\n", kCalfBundle);

    contenders.push_back ({ "bands_off", &bandsOff, {}, {} });
    contenders.push_back ({ "bands_on", &bandsOn, {}, {} });
    contenders.push_back ({ "bypass", &bypass, {}, {} });
    contenders.push_back ({ "bands_off_la5", &lookaheadOff, {}, {} });
    contenders.push_back ({ "bands_on_la5", &lookaheadOn, {}, {} });
    contenders.push_back ({ "bands_off_key", &keyOff, {}, {}, 4 });
    contenders.push_back ({ "bands_on_key", &keyOn, {}, {}, 4 });
    contenders.push_back ({ "bands_on_key_la5", &keyOnLookahead, {}, {}, 4 });
    contenders.push_back ({ "clean_bands_off", &cleanOff, {}, {} });
    contenders.push_back ({ "clean_bands_on", &cleanOn, {}, {} });
    contenders.push_back ({ "bands_off_os2x", &oversampled[0], {}, {} });
    contenders.push_back ({ "bands_off_os4x", &oversampled[1], {}, {} });
    contenders.push_back ({ "bands_off_os8x", &oversampled[2], {}, {} });
    contenders.push_back ({ "unlinked_bands_off", &unlinkedOff, {}, {} });
    contenders.push_back ({ "unlinked_bands_on", &unlinkedOn, {}, {} });
    contenders.push_back ({ "midside_bands_off", &midSideOff, {}, {} });
    contenders.push_back ({ "midside_bands_on", &midSideOn, {}, {} });
    contenders.push_back ({ "bands_off_autogain", &autoGain, {}, {} });
    contenders.push_back ({ "bands_off_ceiling", &ceiling, {}, {} });
    contenders.push_back ({ "bands_off_ag_ceiling", &both, {}, {} });

    static const char* const kSmallNames[2][3] = { { "calf_64", "bands_off_64", "bands_on_64" },
                                                   { "calf_32", "bands_off_32", "bands_on_32" } };
    for (int k = 0; k < 2; ++k)
    {
        if (calf != nullptr && (smallCalf[k] = loadCalf (lv2)) != nullptr)
            addCalf (*smallCalf[k], kSmallNames[k][0], kSmallBlocks[k]);
        contenders.push_back ({ kSmallNames[k][1], &smallOff[k], {}, {}, 2, kSmallBlocks[k] });
        contenders.push_back ({ kSmallNames[k][2], &smallOn[k], {}, {}, 2, kSmallBlocks[k] });
    }

    for (auto& c : contenders)
    {
        c.work.setSize (c.channels, frames);
        runOnce (c, source); // warm-up: caches, lazily built tables, settled envelopes
    }

    for (int r = 0; r < rounds; ++r)
        for (auto& c : contenders)
            c.nsPerFrame.push_back (runOnce (c, source));

    // each of ours against the peer at its block size
    const auto peerOf = [&] (const Contender& c) -> const Contender* {
        for (const auto& p : contenders)
            if (p.block == c.block && juce::String (p.name).startsWith ("calf"))
                return &p;
        return nullptr;
    };

    std::printf ("\n%-19s %6s %12s %12s %14s\n", "case", "block", "ns/frame", "x realtime", "x calf");
    for (auto& c : contenders)
    {
        const auto ns = median (c.nsPerFrame);
        juce::String ratio = "-";

        if (const auto* peer = peerOf (c))
        {
            std::vector<double> ratios;
            for (size_t r = 0; r < c.nsPerFrame.size(); ++r)
                ratios.push_back (peer->nsPerFrame[r] / c.nsPerFrame[r]);
            ratio = juce::String (median (ratios), 2);
        }

        std::printf ("%-19s %6d %12.2f %12.0f %14s\n", c.name, c.block, ns, 1.0e9 / (ns * kRate), ratio.toRawUTF8());
    }

    for (auto& c : contenders)
        c.processor->releaseResources();

    return 0;
}
