// pelm-validate: drives a built VST3 or LV2 of the plug-in the way hosts do and checks that it
// survives them: any rate and block size, automation, state from other threads, editors opened
// while playing, garbage state, non-finite input, and no allocation on the audio thread.
#include "tools/validate/AllocCounter.h"
#include "tools/validate/Lv2Host.h"

#include "pelm/ScaledEditor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

namespace
{
using Instance = juce::AudioPluginInstance;

// The plug-in's processing entry, looked up in its module's symbol table.
constexpr const char* kProcessSymbol =
    "_ZN18TransientProcessor12processBlockERN4juce11AudioBufferIfEERNS0_10MidiBufferE";

// The defaults run every check at full length with seed 1; a non-empty corpus names a folder of
// extra malformed states.
struct Options
{
    juce::String plugin;
    juce::String corpus;
    unsigned seed = 1;
    bool quick = false;
    juce::Array<int> only; // check numbers to run; empty runs all
};

//==============================================================================
// The format host of the plug-in under test: the framework's VST3 host, or its LV2 host made to
// find the bundle under test in place of the user's plug-ins (Lv2Host.h).
struct Host
{
    std::unique_ptr<juce::VST3PluginFormat> vst3;
    std::unique_ptr<OwnLv2Host> lv2;
    // Points into whichever of the two hosts above was created, and so is valid only as long as
    // that one lives.
    juce::AudioPluginFormat* format = nullptr;
};

// One host for the whole run, filled by findDescription() and used by create(), so a description
// has to be found before an instance is made. main() empties it before the framework shuts down.
Host& host()
{
    static Host h;
    return h;
}

std::unique_ptr<juce::PluginDescription> findDescription (const juce::String& path)
{
    const juce::File file (path);
    auto& h = host();

    if (file.getFileExtension() == ".lv2")
    {
        h.lv2 = std::make_unique<OwnLv2Host> (file);
        h.format = &h.lv2->getFormat();
        return h.lv2->describe();
    }

    h.vst3 = std::make_unique<juce::VST3PluginFormat>();
    h.format = h.vst3.get();

    juce::OwnedArray<juce::PluginDescription> found;
    h.vst3->findAllTypesForFile (found, file.getFullPathName());

    // A file may describe several plug-ins: the one with the expected name is taken, or the only
    // one there is whatever its name. The description is copied because the array deletes its own.
    for (auto* d : found)
        if (d->name == "Pelm Transient" || found.size() == 1)
            return std::make_unique<juce::PluginDescription> (*d);

    return nullptr;
}

std::unique_ptr<Instance> create (const juce::PluginDescription& d, double rate, int block)
{
    juce::String error;
    // The framework's error text is dropped; a failure shows as a null pointer.
    return host().format->createInstanceFromDescription (d, rate, block, error);
}

//==============================================================================
// Test material: drum-like bursts, loud enough to drive the clipper.
void fillDrums (juce::AudioBuffer<float>& b, long long& position, double rate, float level)
{
    for (int i = 0; i < b.getNumSamples(); ++i, ++position)
    {
        const auto period = (long long) (rate * 0.25);
        const auto t = (double) (position % period) / rate;
        const auto env = std::exp (-t * 18.0);
        const auto v = (float) (level * env * std::sin ((double) position * 0.7311)
                                * std::sin ((double) position * 0.0137 + 0.4));
        for (int c = 0; c < b.getNumChannels(); ++c)
            b.setSample (c, i, c == 0 ? v : 0.9f * v);
    }
}

// The host's bypass where it is a parameter of the host's beside the plug-in's own "Bypass"
// (the framework's LV2 host shows the "enabled" port so, under the same name); nullptr where the
// host's bypass is the plug-in's own (VST3).
juce::AudioProcessorParameter* separateHostBypass (Instance& p)
{
    auto* hostBypass = p.getBypassParameter();
    if (hostBypass == nullptr)
        return nullptr;

    // A second parameter with the same name shows that the host added its own. Where the host's
    // bypass is the plug-in's, no other parameter shares the name.
    for (auto* param : p.getParameters())
        if (param != hostBypass && param->getName (100) == hostBypass->getName (100))
            return hostBypass;

    return nullptr;
}

// The plug-in's parameter of that name, never the host's bypass beside it.
juce::AudioProcessorParameter* paramNamed (Instance& p, const juce::String& name)
{
    auto* hostBypass = separateHostBypass (p);

    for (auto* param : p.getParameters())
        if (param != hostBypass && param->getName (100) == name)
            return param;
    return nullptr;
}

// Parameters that belong to the plug-in (formats may add a host bypass of their own).
juce::Array<juce::AudioProcessorParameter*> ownParameters (Instance& p)
{
    static const juce::StringArray names { "Bypass",     "Attack",      "Sustain",     "Speed",
                                           "Clip",       "Mix",         "Output",      "Bands",
                                           "Low / Mid",  "Mid / High",  "Low Attack",  "Low Sustain",
                                           "Mid Attack", "Mid Sustain", "High Attack", "High Sustain" };
    juce::Array<juce::AudioProcessorParameter*> result;
    for (const auto& n : names)
        if (auto* param = paramNamed (p, n))
            result.add (param);
    return result;
}

void setPlain (Instance& p, const juce::String& name, float normalised)
{
    // The value is in the range 0 to 1, not in the parameter's units. An unknown name is ignored.
    if (auto* param = paramNamed (p, name))
        param->setValueNotifyingHost (normalised);
}

juce::String describeParameters (Instance& p)
{
    juce::StringArray parts;
    for (auto* param : ownParameters (p))
        parts.add (param->getName (100) + "=" + param->getCurrentValueAsText());
    return parts.joinIntoString (", ");
}

// Restored values may differ from what was set by up to the parameter's step: the plug-in
// snaps to its step, while some hosting wrappers show the value as it was sent.
bool sameWithinStep (juce::AudioProcessorParameter& a, juce::AudioProcessorParameter& b)
{
    const auto ta = a.getCurrentValueAsText().trim(), tb = b.getCurrentValueAsText().trim();
    if (ta == tb)
        return true;

    // Only texts made purely of number characters are compared as numbers. "On" against "Off"
    // therefore stays a difference.
    const auto numeric = [] (const juce::String& t) { return t.isNotEmpty() && t.containsOnly ("0123456789+-.eE"); };
    if (! numeric (ta) || ! numeric (tb))
        return false;

    const auto step = a.getName (100) == "Output" ? 0.1 : 1.0;
    // The small extra absorbs binary rounding: -3.5 and -3.6 are one step of 0.1 apart, but their
    // difference as doubles comes out slightly above 0.1.
    return std::abs (ta.getDoubleValue() - tb.getDoubleValue()) <= step + 1.0e-6;
}

// The peak covers finite samples only, so it has a meaning even when finite is false.
struct BufferCheck
{
    bool finite = true, subnormal = false;
    float peak = 0.0f;
};

// The first `channels` channels of a buffer (all of them by default): after a block, the outputs.
BufferCheck inspect (const juce::AudioBuffer<float>& b, int channels = -1)
{
    BufferCheck r;
    // A negative number selects all channels, and a number larger than the buffer's is cut to it.
    for (int c = 0; c < (channels < 0 ? b.getNumChannels() : std::min (channels, b.getNumChannels())); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
        {
            const auto v = b.getSample (c, i);
            r.finite = r.finite && std::isfinite (v);
            r.subnormal = r.subnormal || std::fpclassify (v) == FP_SUBNORMAL;
            if (std::isfinite (v))
                r.peak = std::max (r.peak, std::abs (v));
        }
    return r;
}

//==============================================================================
class Validator
{
public:
    // The generator is seeded from the member, since the parameter has been moved from by then;
    // this needs opts to be declared before rng.
    explicit Validator (Options o) : opts (std::move (o)), rng (opts.seed) {}

    int run()
    {
        description = findDescription (opts.plugin);
        if (description == nullptr)
        {
            std::cout << "cannot load " << opts.plugin << " as a VST3 or LV2 plug-in" << std::endl;
            std::cout << "0 passed, 1 failed" << std::endl;
            return 1;
        }

        std::cout << "validating " << description->name << " (" << description->pluginFormatName << ", " << opts.plugin
                  << "), seed " << (int) opts.seed << (opts.quick ? ", quick" : "") << std::endl;

        check (1, "rates and block sizes", [this] { return ratesAndBlockSizes(); });
        check (2, "automation", [this] { return automation(); });
        check (3, "saved state", [this] { return savedState(); });
        check (4, "concurrent parameter changes", [this] { return concurrentParameters(); });
        check (5, "editor while playing", [this] { return editors(); });
        check (6, "prepare twice and bus layouts", [this] { return lifecycleAndLayouts(); });
        check (7, "no allocation while processing", [this] { return noAllocation(); });
        check (8, "non-finite input", [this] { return nonFiniteInput(); });

        std::cout << passed << " passed, " << failed << " failed" << std::endl;
        return failed == 0 ? 0 : 1;
    }

private:
    // A check returns an empty string on success and its first failure (with what was fed) otherwise.
    void check (int number, const char* name, const std::function<juce::String()>& body)
    {
        if (! opts.only.isEmpty() && ! opts.only.contains (number))
            return;

        details.clear();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto failure = body();
        const auto ms = juce::Time::getMillisecondCounterHiRes() - start;

        if (failure.isEmpty())
        {
            ++passed;
            std::cout << "PASS " << name << " (" << details << ", " << juce::String (ms / 1000.0, 1) << " s)"
                      << std::endl;
        }
        else
        {
            ++failed;
            std::cout << "FAIL " << name << ": " << failure << " [replay: --seed " << (int) opts.seed << "]" << std::endl;
        }
    }

    // Gives an instance that is ready to process, or nullptr if none could be created. The layout
    // is set before prepareToPlay(), because it decides the channels the plug-in prepares for.
    std::unique_ptr<Instance> make (double rate, int block, int channels = 2)
    {
        auto p = create (*description, rate, block);
        if (p == nullptr)
            return nullptr;
        // the main buses as asked; the key input stays as the format has it (an LV2 host always
        // connects its ports)
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (0) = set;
        layout.outputBuses.getReference (0) = set;
        p->setBusesLayout (layout);
        p->setRateAndBufferSizeDetails (rate, block);
        p->prepareToPlay (rate, block);
        return p;
    }

    // The channels a host's buffer has for an instance: every connected input and output.
    static int width (const juce::AudioProcessor& p)
    {
        // Inputs and outputs share one buffer, so it needs the larger of the two totals. A stereo
        // main input with a stereo key input and a stereo output would need 4 channels.
        return std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels());
    }

    bool oversizedBlocksAllowed() const { return description->pluginFormatName != "VST3"; }

    float uniform() { return std::uniform_real_distribution<float> (0.0f, 1.0f) (rng); }

    //==============================================================================
    juce::String ratesAndBlockSizes()
    {
        const double rates[] = { 8000, 22050, 44100, 48000, 88200, 96000, 192000 };
        const std::vector<std::vector<int>> blockPlans = {
            { 1 }, { 16 }, { 64 }, { 256 }, { 512 }, { 1024 }, { 4096 }, { 13, 0, 700, 1, 255, 2048, 0, 97 }
        };
        const double seconds = opts.quick ? 0.1 : 0.3;
        int combinations = 0, oversized = 0;
        long long samples = 0;

        for (const auto rate : rates)
        {
            for (const auto& plan : blockPlans)
            {
                const auto announced = *std::max_element (plan.begin(), plan.end());
                auto p = make (rate, announced);
                if (p == nullptr)
                    return "could not create an instance at " + juce::String (rate);

                // clip on, not bypassed, hot settings; bands on for every other combination
                setPlain (*p, "Bypass", 0.0f);
                setPlain (*p, "Clip", 1.0f);
                setPlain (*p, "Bands", combinations % 2 == 0 ? 0.0f : 1.0f);
                for (const char* n : { "Attack", "Sustain", "Low Attack", "Mid Attack", "High Attack", "High Sustain" })
                    setPlain (*p, n, uniform());
                setPlain (*p, "Output", 1.0f);
                setPlain (*p, "Mix", uniform());
                setPlain (*p, "Mid / High", 1.0f);

                long long pos = 0;
                size_t k = 0;
                juce::MidiBuffer midi;

                while (pos < (long long) (rate * seconds))
                {
                    const auto n = plan[k++ % plan.size()];
                    juce::AudioBuffer<float> b (width (*p), n);
                    fillDrums (b, pos, rate, 1.5f);
                    p->processBlock (b, midi);
                    samples += n;

                    const auto r = inspect (b, p->getTotalNumOutputChannels());
                    const auto where = "rate " + juce::String (rate) + ", block " + juce::String (n) + " at sample "
                                     + juce::String (pos) + ", parameters: " + describeParameters (*p);
                    if (! r.finite)
                        return "non-finite output; " + where;
                    if (r.subnormal)
                        return "subnormal output; " + where;
                    if (r.peak >= 1.0f)
                        return "clipped output reached " + juce::String (r.peak) + "; " + where;
                }

                // A block larger than announced. VST3 forbids it (the framework's wrapper copies
                // into buffers of the announced size), so only formats that allow it get one.
                if (oversizedBlocksAllowed())
                {
                    juce::AudioBuffer<float> big (width (*p), announced * 2 + 17);
                    fillDrums (big, pos, rate, 1.5f);
                    p->processBlock (big, midi);
                    const auto r = inspect (big, p->getTotalNumOutputChannels());
                    if (! r.finite || r.peak >= 1.0f)
                        return "a block larger than announced went wrong at rate " + juce::String (rate);
                    ++oversized;
                }

                p->releaseResources();
                ++combinations;
            }
        }

        details << combinations << " rate/block combinations, " << samples << " samples, zero-length blocks, "
                << oversized << " blocks larger than announced";
        return {};
    }

    //==============================================================================
    juce::String automation()
    {
        const double rate = 48000.0;
        const int block = 32;
        const int steps = opts.quick ? 3000 : 12000;
        int bypassedBlocks = 0;

        for (const bool bands : { false, true })
        {
            auto p = make (rate, 512);
            auto params = ownParameters (*p);
            if (params.size() != 16)
                return "found " + juce::String (params.size()) + " of the 16 parameters";

            long long pos = 0;
            juce::MidiBuffer midi;
            // Bypass fades in and out, so it stays on or off for stretches of about 30 blocks;
            // once on for longer than any fade the output must be the input, bit for bit. Where
            // the host has a bypass of its own beside the plug-in's (LV2), both switch at random
            // and either one bypasses.
            constexpr int kBypassSettled = 1200; // samples: 25 ms at this rate
            auto* hostBypass = separateHostBypass (*p);
            bool own = false, hostOff = false, bypass = false;
            int bypassedFor = 0;

            for (int s = 0; s < steps; ++s)
            {
                for (auto* param : params)
                    param->setValueNotifyingHost (uniform());

                if (uniform() < 0.035f)
                    own = ! own;
                if (hostBypass != nullptr && uniform() < 0.035f)
                    hostOff = ! hostOff;
                if ((own || hostOff) != bypass)
                {
                    bypass = own || hostOff;
                    bypassedFor = 0;
                }
                setPlain (*p, "Bypass", own ? 1.0f : 0.0f);
                if (hostBypass != nullptr)
                    hostBypass->setValueNotifyingHost (hostOff ? 1.0f : 0.0f);
                setPlain (*p, "Bands", bands ? 1.0f : 0.0f);

                juce::AudioBuffer<float> b (width (*p), block);
                fillDrums (b, pos, rate, 1.0f);
                const auto input = b;
                p->processBlock (b, midi);

                const auto where = "step " + juce::String (s) + " (bands " + (bands ? "on" : "off")
                                 + (hostOff ? ", host bypass on" : "") + "), parameters: " + describeParameters (*p);
                if (! inspect (b).finite)
                    return "non-finite output at " + where;

                const bool settled = bypass && bypassedFor >= kBypassSettled;
                bypassedFor += block;

                if (settled)
                {
                    ++bypassedBlocks;
                    for (int c = 0; c < 2; ++c)
                        if (std::memcmp (b.getReadPointer (c), input.getReadPointer (c), (size_t) block * sizeof (float))
                            != 0)
                            return "bypassed block not bit-exact at " + where;
                }
            }
        }

        details << 2 * steps << " automation steps of 16 parameters every " << block << " samples, " << bypassedBlocks
                << " bypassed blocks after the fade";
        return {};
    }

    //==============================================================================
    juce::String savedState()
    {
        auto a = make (48000.0, 512);
        auto b = make (48000.0, 512);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (width (*a), 512);
        long long pos = 0;
        int roundTrips = 0;

        for (int round = 0; round < (opts.quick ? 5 : 20); ++round)
        {
            for (auto* param : ownParameters (*a))
                param->setValueNotifyingHost (uniform());
            fillDrums (buffer, pos, 48000.0, 0.5f);
            a->processBlock (buffer, midi);

            juce::MemoryBlock saved, again;
            a->getStateInformation (saved);
            b->setStateInformation (saved.getData(), (int) saved.getSize());
            fillDrums (buffer, pos, 48000.0, 0.5f);
            b->processBlock (buffer, midi);
            b->getStateInformation (again);

            auto pa = ownParameters (*a), pb = ownParameters (*b);
            for (int i = 0; i < pa.size(); ++i)
                if (! sameWithinStep (*pa[i], *pb[i]))
                    return "restored " + pb[i]->getName (100) + " as " + pb[i]->getCurrentValueAsText() + " instead of "
                         + pa[i]->getCurrentValueAsText() + "; parameters: " + describeParameters (*a);
            if (saved != again)
                return "saving the restored state gave different bytes; parameters: " + describeParameters (*a);
            ++roundTrips;
        }

        // state set from another thread while the audio thread processes
        std::atomic<bool> stop { false }, bad { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (width (*a), 256);
            long long p2 = 0;
            juce::MidiBuffer m;
            while (! stop)
            {
                fillDrums (block, p2, 48000.0, 0.8f);
                a->processBlock (block, m);
                if (! inspect (block).finite)
                    bad = true;
            }
        });

        juce::MemoryBlock s1, s2;
        a->getStateInformation (s1);
        for (auto* param : ownParameters (*b))
            param->setValueNotifyingHost (uniform());
        b->getStateInformation (s2);
        const int swaps = opts.quick ? 100 : 400;
        std::atomic<bool> loaded { false };
        std::thread loader ([&] {
            for (int i = 0; i < swaps; ++i)
            {
                const auto& s = (i % 2 == 0) ? s1 : s2;
                a->setStateInformation (s.getData(), (int) s.getSize());
            }
            loaded = true;
        });

        // hosting wrappers may need the message thread while state loads elsewhere: keep it running
        while (! loaded)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        loader.join();
        stop = true;
        audio.join();
        if (bad)
            return "non-finite output while state was loaded from another thread";

        // malformed blocks leave every parameter as it was
        auto garbage = malformedBlocks (s1);
        for (const auto& block : garbage)
        {
            const auto before = describeParameters (*b);
            const auto sent = wrapForHost (*b, block);
            if (sent.isEmpty())
                return "the host's saved state holds no block of the plug-in's to put the malformed one in";
            b->setStateInformation (sent.getData(), (int) sent.getSize());
            b->processBlock (buffer, midi);
            if (describeParameters (*b) != before)
                return "a malformed state block of " + juce::String ((int) block.getSize()) + " bytes ("
                     + juce::String::toHexString (block.getData(), (int) std::min ((size_t) 32, block.getSize()))
                     + ") changed the parameters from " + before + " to " + describeParameters (*b);
        }

        details << roundTrips << " round trips, " << swaps << " loads from another thread while processing, "
                << garbage.size() << " malformed blocks";
        return {};
    }

    // A host's saved state around the plug-in's block, so that the bytes reach the plug-in's
    // reader rather than the host's parser. The framework's VST3 host keeps the block inside an
    // XML document of its own. Its LV2 host keeps a Turtle document, the block base64-encoded in
    // one string property of the plug-in's state: the plug-in's current state is saved and that
    // string replaced, so the rest (the port values among it) leaves every parameter as it is.
    // Empty when the saved state holds no such string.
    juce::MemoryBlock wrapForHost (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& pluginState) const
    {
        if (description->pluginFormatName == "VST3")
        {
            juce::XmlElement state ("VST3PluginState");
            state.createNewChildElement ("IComponent")->addTextElement (pluginState.toBase64Encoding());
            juce::MemoryBlock wrapped;
            juce::AudioProcessor::copyXmlToBinary (state, wrapped);
            return wrapped;
        }

        if (description->pluginFormatName != "LV2")
            return pluginState;

        juce::MemoryBlock saved;
        plugin.getStateInformation (saved);
        const auto turtle = saved.toString();
        const juce::String property ("StateString>");
        const auto at = turtle.indexOf (property);
        const auto open = turtle.indexOfChar (at + property.length(), '"');
        const auto close = turtle.indexOfChar (open + 1, '"');
        if (at < 0 || open < 0 || close < 0)
            return {};

        // the framework's base64 alphabet needs no escape in a Turtle string
        const auto replaced = turtle.substring (0, open + 1) + pluginState.toBase64Encoding() + turtle.substring (close);
        return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    }

    std::vector<juce::MemoryBlock> malformedBlocks (const juce::MemoryBlock& valid)
    {
        std::vector<juce::MemoryBlock> blocks;

        if (opts.corpus.isNotEmpty())
            for (const auto& entry :
                 juce::RangedDirectoryIterator (juce::File (opts.corpus), false, "*", juce::File::findFiles))
                if (! entry.getFile().getFileName().startsWith ("valid"))
                {
                    juce::MemoryBlock m;
                    entry.getFile().loadFileAsData (m);
                    blocks.push_back (m);
                }

        // truncations lose the root's closing tag; random bytes keep the header or not
        for (int i = 0; i < 40; ++i)
        {
            const auto cut = 1 + (size_t) (uniform() * (float) (valid.getSize() - 3));
            blocks.emplace_back (valid.getData(), cut);
        }
        for (int i = 0; i < 40; ++i)
        {
            juce::MemoryBlock m ((size_t) (1 + uniform() * 300));
            for (size_t k = 0; k < m.getSize(); ++k)
                m[k] = (char) (rng() & 0xff);
            if (i % 2 == 0 && m.getSize() > 8)
                m.copyFrom (valid.getData(), 0, 8);
            blocks.push_back (m);
        }
        return blocks;
    }

    //==============================================================================
    juce::String concurrentParameters()
    {
        auto p = make (48000.0, 256);
        auto params = ownParameters (*p);
        std::atomic<bool> stop { false }, bad { false };
        std::atomic<int> audioSets { 0 };

        std::thread audio ([&] {
            // The thread has its own generator: rng is used by uniform() in the loop below at the
            // same time, and a standard generator must not be shared without a lock.
            std::mt19937 local (opts.seed + 7);
            juce::AudioBuffer<float> block (width (*p), 256);
            long long pos = 0;
            juce::MidiBuffer midi;
            while (! stop)
            {
                // automation arriving on the audio thread, as some hosts deliver it
                auto* param = params[(int) (local() % (unsigned) params.size())];
                // setValue() changes the parameter without notifying listeners, unlike the calls
                // from the message thread. The divisor 999 lets the value reach both 0 and 1.
                param->setValue ((float) (local() % 1000) / 999.0f);
                ++audioSets;
                fillDrums (block, pos, 48000.0, 0.8f);
                p->processBlock (block, midi);
                if (! inspect (block).finite)
                    bad = true;
            }
        });

        const int messageSets = opts.quick ? 5000 : 20000;
        // Goes round the parameters in turn, so each gets the same number of changes to within
        // one.
        for (int i = 0; i < messageSets; ++i)
            params[i % params.size()]->setValueNotifyingHost (uniform());

        stop = true;
        audio.join();
        if (bad)
            return "non-finite output while parameters changed from two threads";

        details << messageSets << " changes from the message thread, " << audioSets.load() << " from the audio thread";
        return {};
    }

    //==============================================================================
    juce::String editors()
    {
        auto p = make (48000.0, 256);
        if (! p->hasEditor())
            return "the plug-in reports no editor";

        // The framework's LV2 host embeds the plug-in's window through XEmbed: it needs a real X
        // display and, on a virtual one, aborts in its own X calls. The editor is the same code in
        // every format, so the VST3 run covers it.
        if (description->pluginFormatName == "LV2")
        {
            details << "skipped for LV2: the hosting side needs a real X display; the VST3 run opens the same editor";
            return {};
        }

        std::atomic<bool> stop { false };
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (width (*p), 256);
            long long pos = 0;
            juce::MidiBuffer midi;
            while (! stop)
            {
                fillDrums (block, pos, 48000.0, 0.8f);
                p->processBlock (block, midi);
            }
        });

        juce::String failure;
        int cycles = 0;

        for (int i = 0; i < 20 && failure.isEmpty(); ++i, ++cycles)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
            if (editor == nullptr)
                failure = "no editor on cycle " + juce::String (i);
            else if (editor->getWidth() <= 0 || editor->getHeight() <= 0)
                failure = "empty editor on cycle " + juce::String (i);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        stop = true;
        audio.join();

        // the window size the user chose last time is honoured by every editor opened later
        juce::StringArray sizes;
        const auto file = pelm::uiScaleFile();
        const auto previous = file.existsAsFile() ? std::optional<juce::String> (file.loadFileAsString()) : std::nullopt;

        int widthAt100 = 0;
        for (const char* percent : { "100", "85", "75" })
        {
            file.getParentDirectory().createDirectory();
            file.replaceWithText (percent);
            std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
            if (editor == nullptr)
                continue;
            const auto w = editor->getWidth();
            if (juce::String (percent) == "100")
                widthAt100 = w;
            else if (widthAt100 > 0
                     && std::abs (w - juce::roundToInt (widthAt100 * juce::String (percent).getIntValue() / 100.0)) > 2)
                failure = "editor width " + juce::String (w) + " at " + percent + " % (100 % is "
                        + juce::String (widthAt100) + ")";
            sizes.add (juce::String (percent) + "%: " + juce::String (w) + "x" + juce::String (editor->getHeight()));
        }

        if (previous)
            file.replaceWithText (*previous);
        else
            file.deleteFile();

        if (failure.isNotEmpty())
            return failure;

        details << cycles << " editors opened and closed while processing; sizes " << sizes.joinIntoString (", ");
        return {};
    }

    //==============================================================================
    juce::String lifecycleAndLayouts()
    {
        auto p = make (44100.0, 512);
        p->prepareToPlay (96000.0, 128);
        p->prepareToPlay (96000.0, 128);

        juce::AudioBuffer<float> block (width (*p), 128);
        long long pos = 0;
        juce::MidiBuffer midi;
        for (int i = 0; i < 50; ++i)
        {
            fillDrums (block, pos, 96000.0, 0.8f);
            p->processBlock (block, midi);
            if (! inspect (block).finite)
                return "non-finite output after preparing twice";
        }
        p->releaseResources();

        using Set = juce::AudioChannelSet;
        struct Case
        {
            Set in, out;
            bool ok;
        };
        // an LV2 plug-in's ports are fixed when it is described, so only its stereo layout exists there
        const bool monoExists = description->pluginFormatName != "LV2";
        const Case cases[] = { { Set::stereo(), Set::stereo(), true },
                               { Set::mono(), Set::mono(), monoExists },
                               { Set::mono(), Set::stereo(), false },
                               { Set::stereo(), Set::mono(), false },
                               { Set::create5point1(), Set::create5point1(), false } };

        for (const auto& c : cases)
        {
            auto q = create (*description, 48000.0, 512);
            auto layout = q->getBusesLayout();
            layout.inputBuses.getReference (0) = c.in;
            layout.outputBuses.getReference (0) = c.out;
            const auto accepted = q->setBusesLayout (layout) && q->getBusesLayout() == layout;
            if (accepted != c.ok)
                return c.in.getDescription() + " -> " + c.out.getDescription() + (c.ok ? " refused" : " accepted");
        }

        // mono processing works once accepted
        if (monoExists)
        {
            auto mono = make (48000.0, 256, 1);
            juce::AudioBuffer<float> one (width (*mono), 256);
            fillDrums (one, pos, 48000.0, 0.8f);
            mono->processBlock (one, midi);
            if (! inspect (one).finite)
                return "non-finite mono output";
        }

        details << "prepared twice at a new rate; " << (int) std::size (cases) << " bus layouts";
        return {};
    }

    //==============================================================================
    juce::String noAllocation()
    {
        if (! alloccount::available())
        {
            details << "skipped: the allocator belongs to a sanitizer in this build";
            return {};
        }

        long long total = 0, fromPlugin = 0, fromProcessor = 0;
        bool processorFound = true;
        int blocks = 0;
        const auto module = juce::File (opts.plugin).getFileName().toStdString();

        for (const bool bands : { false, true })
        {
            auto p = make (48000.0, 512);
            setPlain (*p, "Bands", bands ? 1.0f : 0.0f);
            setPlain (*p, "Attack", 0.8f);
            setPlain (*p, "Low Attack", 0.8f);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (width (*p), 512);
            long long pos = 0;

            // warm up: the first blocks may settle host-side buffers
            for (int i = 0; i < 8; ++i)
            {
                fillDrums (block, pos, 48000.0, 0.8f);
                p->processBlock (block, midi);
            }

            std::thread audio ([&] {
                for (int i = 0; i < 200; ++i)
                {
                    fillDrums (block, pos, 48000.0, 0.8f);
                    alloccount::resetRecords();
                    alloccount::setCountingThisThread (true);
                    const auto before = alloccount::count();
                    p->processBlock (block, midi);
                    total += alloccount::count() - before;
                    alloccount::setCountingThisThread (false);

                    // allocations with the plug-in's module on the call stack are the plug-in's;
                    // those inside its processBlock are its own processing
                    fromPlugin += alloccount::recordedFromModule (module.c_str());
                    const auto inside = alloccount::recordedInside (module.c_str(), kProcessSymbol);
                    processorFound = processorFound && inside >= 0;
                    fromProcessor += std::max (0, inside);
                    ++blocks;
                }
            });
            audio.join();
        }

        // The plug-in's own processing must never allocate. The format wrapper around it is the
        // framework's: what it allocates is reported, so that a change there is seen.
        if (fromProcessor != 0 || (! processorFound && fromPlugin != 0))
            return juce::String (processorFound ? fromProcessor : fromPlugin)
                 + " allocations by the plug-in's processing in " + juce::String (blocks) + " blocks";

        details << blocks << " blocks in both modes, 0 allocations in the plug-in's processBlock; "
                << (fromPlugin - fromProcessor) << " in the format wrapper around it, " << (total - fromPlugin)
                << " on the hosting side";
        return {};
    }

    //==============================================================================
    juce::String nonFiniteInput()
    {
        for (const bool bands : { false, true })
        {
            auto p = make (48000.0, 256);
            setPlain (*p, "Bands", bands ? 1.0f : 0.0f);
            setPlain (*p, "Attack", 0.8f);
            setPlain (*p, "Mid Sustain", 0.8f);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> block (width (*p), 256);
            long long pos = 0;

            fillDrums (block, pos, 48000.0, 0.8f);
            for (int i = 0; i < 256; i += 7)
                block.setSample (i % 2, i,
                                 i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                            : (i % 3 == 1 ? std::numeric_limits<float>::infinity()
                                                          : -std::numeric_limits<float>::infinity()));
            p->processBlock (block, midi);

            for (int i = 0; i < 200; ++i)
            {
                fillDrums (block, pos, 48000.0, 0.8f);
                p->processBlock (block, midi);
                if (! inspect (block).finite)
                    return "output still non-finite " + juce::String (i + 1) + " blocks after the burst (bands "
                         + (bands ? "on" : "off") + ")";
            }
        }

        details << "NaN and infinity bursts in both modes, finite from the next block";
        return {};
    }

    Options opts;
    // One sequence runs through all checks, so what a check draws depends on the checks before it.
    // To repeat a failure, the same --checks and --quick are needed along with the seed.
    std::mt19937 rng;
    // Filled by run() before the first check; make() and the tests for the format read it without
    // asking whether it is there.
    std::unique_ptr<juce::PluginDescription> description;
    juce::String details;
    int passed = 0, failed = 0;
};
} // namespace

int main (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--seed" && i + 1 < argc)
            o.seed = (unsigned) juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--quick")
            o.quick = true;
        else if (arg == "--corpus" && i + 1 < argc)
            o.corpus = argv[++i];
        else if (arg == "--checks" && i + 1 < argc)
            for (const auto& n : juce::StringArray::fromTokens (argv[++i], ",", {}))
                o.only.add (n.getIntValue());
        else if (o.plugin.isEmpty() && ! arg.startsWith ("-"))
            o.plugin = arg;
        else
        {
            std::cerr << "usage: pelm-validate PLUGIN [--seed N] [--quick] [--corpus DIR] [--checks 1,2,...]"
                      << std::endl;
            return 2;
        }
    }

    if (o.plugin.isEmpty())
    {
        std::cerr << "usage: pelm-validate PLUGIN [--seed N] [--quick] [--corpus DIR] [--checks 1,2,...]" << std::endl;
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI init;
    const auto result = Validator (o).run();
    host() = {};
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
