#include <gtest/gtest.h>

#include "dsp/Exact.h"
#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/Params.h"
#include "plugin/Presets.h"
#include "plugin/Processor.h"
#include "plugin/TopBar.h"
#include "tests/EditorTestSupport.h"
#include "tests/IdleThreads.h"
#include "tests/TestUtil.h"
#include "tests/clap/ClapHost.h"
#include "tools/validate/AllocCounter.h"

#include <iostream>
#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <set>

// The built CLAP, from our build folder only, through the small host in ClapHost.h; where the
// formats must agree, the built VST3 through the framework's hosting classes is the reference.
namespace
{
constexpr const char* kId = "audio.pelm.transient";

claphost::Module& module()
{
    return claphost::Module::get (PELM_CLAP_BINARY);
}

template <typename Extension> const Extension* extension (const clap_plugin* plugin, const char* id)
{
    return static_cast<const Extension*> (plugin->get_extension (plugin, id));
}

// One instance, created and initialised on the main thread.
struct Instance
{
    // A failed creation or init leaves the extension pointers null, which ready() reports; a
    // constructor cannot use the fatal assertions itself.
    explicit Instance (claphost::Host& h) : host (h)
    {
        plugin = module().factory->create_plugin (module().factory, host.get(), kId);
        if (plugin == nullptr || ! plugin->init (plugin))
            return;
        params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
        latency = extension<clap_plugin_latency> (plugin, CLAP_EXT_LATENCY);
        state = extension<clap_plugin_state> (plugin, CLAP_EXT_STATE);

        // An index is only a position in the list, while events and queries need the id, so the
        // names are mapped to ids once here.
        for (uint32_t i = 0; params != nullptr && i < params->count (plugin); ++i)
        {
            clap_param_info info {};
            params->get_info (plugin, i, &info);
            ids[info.name] = info.id;
        }
    }

    // An active plug-in has to be stopped and deactivated before it is destroyed. One whose init
    // failed was still created, so it is destroyed too.
    ~Instance()
    {
        if (plugin == nullptr)
            return;
        if (active)
            deactivate();
        plugin->destroy (plugin);
    }

    bool ready() const { return plugin != nullptr && params != nullptr && latency != nullptr && state != nullptr; }

    // Activation belongs to the main thread and start_processing to the audio thread. Rate and
    // block size are kept so that a restart can repeat them. If activation fails, the assertion
    // returns early and active stays false, so the destructor does not try to deactivate.
    void activate (double rate, uint32_t maxFrames)
    {
        ASSERT_TRUE (plugin->activate (plugin, rate, 1, maxFrames));
        sampleRate = rate;
        maxBlock = maxFrames;
        active = true;
        host.audio.run ([this] { ASSERT_TRUE (plugin->start_processing (plugin)); });
    }

    // The reverse of activate: processing stops on the audio thread before the main thread
    // deactivates.
    void deactivate()
    {
        host.audio.run ([this] { plugin->stop_processing (plugin); });
        plugin->deactivate (plugin);
        active = false;
    }

    // The plug-in's requests, served as a DAW's main loop does: a restart is a deactivation and
    // an activation with the same settings.
    void serviceRequests()
    {
        // Callbacks and timers go first, because a plug-in may ask for its restart from within
        // them; the flag is read after that.
        host.idle (plugin);
        // The exchange comes before the test of active, so a request made while inactive is
        // consumed without a restart, and a later activation does not trigger a second one.
        if (host.restartRequested.exchange (false) && active)
        {
            deactivate();
            activate (sampleRate, maxBlock);
        }
    }

    // Values off the audio path: on the main thread while inactive, on the audio thread while active.
    void flush (claphost::InputEvents& events)
    {
        claphost::OutputEvents out;
        // Capturing locals by reference holds up because run() returns only once the job has
        // finished.
        auto job = [&] { params->flush (plugin, &events.list, &out.list); };
        if (active)
            host.audio.run (job);
        else
            job();
    }

    void set (const std::map<std::string, double>& values)
    {
        // All events share time 0. A name the plug-in does not have makes at() throw, so a
        // misspelt name fails the test rather than being skipped.
        claphost::InputEvents events;
        for (const auto& [name, value] : values)
            events.add (ids.at (name), value);
        flush (events);
    }

    // One block on the audio thread; `allocations` (when given) receives what process allocated.
    void process (claphost::Buffers& in, claphost::Buffers& out, uint32_t frames, claphost::InputEvents& events,
                  long long* allocations = nullptr)
    {
        claphost::OutputEvents outEvents;
        auto p = claphost::processOf (in, out, frames, steadyTime, events, outEvents);

        host.audio.run ([&] {
            if (allocations != nullptr)
            {
                alloccount::setCountingThisThread (true);
                const auto before = alloccount::count();
                plugin->process (plugin, &p);
                *allocations = alloccount::count() - before;
                alloccount::setCountingThisThread (false);
            }
            else
            {
                plugin->process (plugin, &p);
            }
        });
        steadyTime += frames;
        serviceRequests();
    }

    double value (const std::string& name) const
    {
        // Lies outside the 0 to 1 range, so a query the plug-in does not answer cannot pass for a
        // real value.
        double v = -1.0;
        params->get_value (plugin, ids.at (name), &v);
        return v;
    }

    std::vector<uint8_t> save() const
    {
        std::vector<uint8_t> bytes;
        clap_ostream out { &bytes, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                              auto& b = *static_cast<std::vector<uint8_t>*> (s->ctx);
                              b.insert (b.end(), static_cast<const uint8_t*> (data),
                                        static_cast<const uint8_t*> (data) + size);
                              return (int64_t) size;
                          } };
        EXPECT_TRUE (state->save (plugin, &out));
        return bytes;
    }

    bool load (const std::vector<uint8_t>& bytes)
    {
        struct Reader
        {
            const std::vector<uint8_t>& bytes;
            size_t pos = 0;
        } reader { bytes };
        // a host may hand the state over in pieces
        clap_istream in { &reader, [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
                             auto& r = *static_cast<Reader*> (s->ctx);
                             // Gives at most 7 bytes per call, whatever was asked for. A state of
                             // 20 bytes arrives as 7, 7 and 6, and the next read returns 0, which
                             // marks the end of the stream.
                             const auto n = std::min<uint64_t> ({ size, 7, r.bytes.size() - r.pos });
                             std::memcpy (buffer, r.bytes.data() + r.pos, n);
                             r.pos += n;
                             return (int64_t) n;
                         } };
        return state->load (plugin, &in);
    }

    // Not owned, and it has to outlive the instance.
    claphost::Host& host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_state* state = nullptr;
    std::map<std::string, clap_id> ids;
    double sampleRate = 0.0;
    uint32_t maxBlock = 0;
    bool active = false;
    int64_t steadyTime = 0;
};

// The built VST3, as in tests/hosts_test.cpp.
std::unique_ptr<juce::AudioPluginInstance> createVst3 (double rate, int block)
{
    // Returns null both when no plug-in is found at the path and when it cannot be created. The
    // error text is dropped, so callers assert on the pointer.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File (PELM_VST3_PATH).getFullPathName());
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*found.getFirst(), rate, block, error);
}

// Finds the first parameter of that name, which lets one table of names and values drive both
// formats; null if there is none.
juce::AudioProcessorParameter* vst3Named (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Drum hits on the left, a different pattern on the right: something for every detector.
float inputSample (int channel, long long i)
{
    // The wrap keeps the position within int for any length. It falls on a hit boundary on the
    // left, as 100000 is 25 periods of 4000, but cuts a hit short on the right.
    return testutil::drumHit ((int) (i % 100000), channel == 0 ? 4000 : 2900, channel == 0 ? 0.8f : 0.5f);
}

float slowSine (long long i)
{
    return 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) i / 48000.0);
}
} // namespace

TEST (Clap, ScanFindsOneDescribedPluginInOurBuild)
{
    ASSERT_NE (module().factory, nullptr) << module().error;

    // the module mapped is our build's, not a copy installed somewhere else
    const auto library = juce::File (PELM_CLAP_BINARY).getLinkedTarget().getFullPathName();
    EXPECT_TRUE (juce::File ("/proc/self/maps").loadFileAsString().contains (library));

    ASSERT_EQ (module().factory->get_plugin_count (module().factory), 1u);
    const auto* d = module().factory->get_plugin_descriptor (module().factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_STREQ (d->id, kId);
    EXPECT_STREQ (d->name, "Pelm Transient");
    EXPECT_STREQ (d->vendor, "Pelm");
    EXPECT_STREQ (d->version, JucePlugin_VersionString);

    std::set<std::string> features;
    for (auto* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.insert (*f);
    EXPECT_EQ (features, (std::set<std::string> { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, "transient-shaper",
                                                  CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO }));

    claphost::Host host;
    EXPECT_EQ (module().factory->create_plugin (module().factory, host.get(), "audio.pelm.other"), nullptr);
}

// The ports are the processor's buses: the first input is the main one, any further input is a
// side-chain beside it.
TEST (Clap, AudioPortsAreTheProcessorsBuses)
{
    claphost::Host host;
    Instance clap (host);
    ASSERT_TRUE (clap.ready());
    const auto* ports = extension<clap_plugin_audio_ports> (clap.plugin, CLAP_EXT_AUDIO_PORTS);
    ASSERT_NE (ports, nullptr);

    TransientProcessor reference;
    for (const bool isInput : { true, false })
    {
        ASSERT_EQ ((int) ports->count (clap.plugin, isInput), reference.getBusCount (isInput));
        std::set<clap_id> portIds;
        for (int i = 0; i < reference.getBusCount (isInput); ++i)
        {
            const auto where = testing::Message() << (isInput ? "input " : "output ") << i;
            clap_audio_port_info info {};
            ASSERT_TRUE (ports->get (clap.plugin, (uint32_t) i, isInput, &info)) << where;
            auto* bus = reference.getBus (isInput, i);
            EXPECT_EQ (juce::String (info.name), bus->getName()) << where;
            EXPECT_EQ ((int) info.channel_count, bus->getDefaultLayout().size()) << where;
            EXPECT_STREQ (info.port_type,
                          bus->getDefaultLayout() == juce::AudioChannelSet::mono() ? CLAP_PORT_MONO : CLAP_PORT_STEREO)
                << where;
            EXPECT_EQ ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, i == 0) << where;
            EXPECT_TRUE (portIds.insert (info.id).second) << where;
        }
    }
}

// Every parameter as the VST3 shows it: the same name, default and range, each id the same hash
// of the parameter's identifier (the framework's VST3 clears its top bit, for a host that reads
// ids as signed), the same text for its default, automatable alike, and the one bypass.
TEST (Clap, ParametersMatchTheVst3s)
{
    claphost::Host host;
    Instance clap (host);
    ASSERT_TRUE (clap.ready());
    auto vst3 = createVst3 (48000.0, 512);
    ASSERT_NE (vst3, nullptr);

    // Keyed by the numeric id, so the two lists are matched without relying on their order.
    std::map<juce::int64, juce::AudioProcessorParameter*> vst3ById;
    for (auto* p : vst3->getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            vst3ById[withId->getParameterID().getLargeIntValue()] = p;

    TransientProcessor reference;
    const auto count = clap.params->count (clap.plugin);
    // The loop below looks up each CLAP parameter in the VST3; comparing the count with the
    // processor's catches any that the CLAP leaves out.
    ASSERT_EQ ((int) count, reference.getParameters().size());

    int bypasses = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        clap_param_info info {};
        ASSERT_TRUE (clap.params->get_info (clap.plugin, i, &info));
        SCOPED_TRACE (info.name);

        // Clears the top bit to match the VST3's ids: 0x80000005 is looked up as 5, and an id
        // without that bit is unchanged.
        const auto found = vst3ById.find ((juce::int64) (info.id & 0x7fffffffu));
        ASSERT_NE (found, vst3ById.end());
        auto* v = found->second;

        EXPECT_EQ (juce::String (info.name), v->getName (CLAP_NAME_SIZE));
        // The CLAP exposes normalised values, which is why the tests can send the same 0 to 1
        // figures to both formats.
        EXPECT_EQ (info.min_value, 0.0);
        EXPECT_EQ (info.max_value, 1.0);
        EXPECT_EQ ((float) info.default_value, v->getDefaultValue());
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, v->isAutomatable());

        char text[256] = {};
        ASSERT_TRUE (clap.params->value_to_text (clap.plugin, info.id, info.default_value, text, sizeof (text)));
        EXPECT_EQ (juce::String (text), v->getText (v->getDefaultValue(), 256));

        double current = -1.0;
        ASSERT_TRUE (clap.params->get_value (clap.plugin, info.id, &current));
        // A new instance must stand exactly at the default it advertises.
        EXPECT_EQ (current, info.default_value);

        const bool isBypass = (info.flags & CLAP_PARAM_IS_BYPASS) != 0;
        // Checked in both directions: the bypass must carry the flag, and no other parameter may.
        EXPECT_EQ (isBypass, v == vst3->getBypassParameter());
        if (isBypass)
        {
            ++bypasses;
            EXPECT_NE (info.flags & CLAP_PARAM_IS_STEPPED, 0u);
        }
    }
    EXPECT_EQ (bypasses, 1);
}

// A table of settings, rates and block sizes: the CLAP's output is the VST3's, bit for bit.
TEST (Clap, OutputEqualsTheVst3sBitForBit)
{
    struct Case
    {
        double rate;
        int block;
        std::map<std::string, double> values; // normalised, by name
    };

    const Case cases[] = {
        { 48000.0, 512, {} },
        { 44100.0, 64, { { "Attack", 0.9 }, { "Sustain", 0.2 }, { "Speed", 0.7 }, { "Output", 0.6 } } },
        { 96000.0,
          480,
          { { "Bands", 1.0 }, { "Low Attack", 0.9 }, { "Mid Sustain", 0.1 }, { "High Attack", 0.3 }, { "Low / Mid", 0.3 } } },
        { 48000.0, 1024, { { "Bands", 1.0 }, { "Lookahead", 0.75 }, { "Clip", 1.0 }, { "Mix", 0.6 }, { "Attack", 0.8 } } },
        { 88200.0, 128, { { "Attack", 1.0 }, { "Delta", 1.0 }, { "Lookahead", 1.0 } } },
        { 44100.0, 333, { { "Bands", 1.0 }, { "Solo", 2.0 / 3.0 }, { "Mid Attack", 1.0 }, { "Bypass", 1.0 } } },
    };

    claphost::Host host;
    for (const auto& c : cases)
    {
        const auto where = testing::Message()
                        << c.rate << " Hz, blocks of " << c.block << ", " << c.values.size() << " settings";
        constexpr int kBlocks = 40;

        auto vst3 = createVst3 (c.rate, c.block);
        ASSERT_NE (vst3, nullptr);
        vst3->setPlayConfigDetails (2, 2, c.rate, c.block);
        vst3->prepareToPlay (c.rate, c.block);
        for (const auto& [name, value] : c.values)
        {
            auto* p = vst3Named (*vst3, name);
            ASSERT_NE (p, nullptr) << name;
            p->setValueNotifyingHost ((float) value);
        }

        Instance clap (host);
        ASSERT_TRUE (clap.ready());
        clap.set (c.values);
        clap.activate (c.rate, (uint32_t) c.block);

        // side-chain ports (if any) stay silent
        claphost::Buffers in (clap.plugin, true, (uint32_t) c.block), out (clap.plugin, false, (uint32_t) c.block);
        ASSERT_FALSE (in.channels.empty());
        ASSERT_EQ (in.channels[0].size(), 2u);

        juce::AudioBuffer<float> buffer (2, c.block);
        juce::MidiBuffer midi;
        long long differing = 0, firstDiffering = -1;
        for (int b = 0; b < kBlocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                {
                    const auto x = inputSample (ch, (long long) b * c.block + i);
                    buffer.setSample (ch, i, x);
                    in.channels[0][(size_t) ch][(size_t) i] = x;
                }

            vst3->processBlock (buffer, midi);
            claphost::InputEvents none;
            clap.process (in, out, (uint32_t) c.block, none);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    if (buffer.getSample (ch, i) != out.channels[0][(size_t) ch][(size_t) i])
                    {
                        if (differing++ == 0)
                            firstDiffering = (long long) b * c.block + i;
                    }
        }
        EXPECT_EQ (differing, 0) << where << ": first at sample " << firstDiffering;

        // and it was not silence
        EXPECT_GT (buffer.getMagnitude (0, c.block), 0.0f) << where;
    }
}

// Changes arriving as events inside a block glide: a steady tone never steps from one sample to
// the next by more than its own slope at the highest gain allows, while each change is heard.
TEST (Clap, ParameterEventsInsideABlockDoNotClick)
{
    claphost::Host host;
    Instance clap (host);
    ASSERT_TRUE (clap.ready());
    constexpr uint32_t kBlock = 512;
    clap.activate (48000.0, kBlock);
    claphost::Buffers in (clap.plugin, true, kBlock), out (clap.plugin, false, kBlock);

    struct Change
    {
        std::map<std::string, double> values;
        uint32_t time;
    };
    // The rows build on each other: each starts from the settings the earlier ones left. Each must
    // also change the loudness, or the test for being heard fails.
    const Change changes[] = {
        { { { "Output", 1.0 } }, 200 }, // +12 dB
        { { { "Bypass", 1.0 } }, 311 },
        { { { "Bypass", 0.0 }, { "Bands", 1.0 } }, 7 },
        { { { "Mix", 0.0 }, { "Output", 0.5 } }, 480 },
        { { { "Mix", 1.0 }, { "Output", 0.0 }, { "Bands", 0.0 } }, 100 },
    };

    // a 220 Hz tone's largest step between samples, at the most gain the changes reach (+12 dB)
    const float slope = 4.0f * 0.25f * juce::MathConstants<float>::twoPi * 220.0f / 48000.0f;
    long long pos = 0;
    // Lives outside the lambda so that the step from the last sample of one block to the first of
    // the next is measured too.
    float last = 0.0f;
    // Plays one block of the tone and returns the largest step between neighbouring samples and
    // the peak, both from the left output.
    auto block = [&] (claphost::InputEvents& events) {
        for (uint32_t i = 0; i < kBlock; ++i)
            for (auto& c : in.channels[0])
                c[i] = slowSine (pos + i);
        pos += kBlock;
        clap.process (in, out, kBlock, events);

        float worstStep = 0.0f, peak = 0.0f;
        for (uint32_t i = 0; i < kBlock; ++i)
        {
            const auto y = out.channels[0][0][i];
            worstStep = std::max (worstStep, std::abs (y - last));
            peak = std::max (peak, std::abs (y));
            last = y;
        }
        return std::make_pair (worstStep, peak);
    };

    claphost::InputEvents none;
    // Ends as the tenth block's peak, after the start-up has died away. A period is about 218
    // samples, so a block of 512 holds more than two and its peak shows the tone's level.
    float settled = 0.0f;
    for (int b = 0; b < 10; ++b)
        settled = block (none).second;

    for (const auto& change : changes)
    {
        claphost::InputEvents events;
        for (const auto& [name, value] : change.values)
            events.add (clap.ids.at (name), value, change.time);

        const auto what = testing::Message() << change.values.begin()->first << " at sample " << change.time;
        // The slope is about 0.0288, so with the tenth of margin a step may reach about 0.0317. A
        // gain jump made in one sample near the tone's crest would go well past that.
        EXPECT_LE (block (events).first, 1.1f * slope) << what;
        float peak = 0.0f;
        for (int b = 0; b < 12; ++b)
        {
            const auto [step, blockPeak] = block (none);
            EXPECT_LE (step, 1.1f * slope) << what << ", block " << b << " after";
            // Overwritten on each pass, so the level compared below is the twelfth block's, 6144
            // samples on, when the glide should be over.
            peak = blockPeak;
        }
        EXPECT_GT (std::abs (peak - settled), 0.1f * settled) << what << ": not heard";
        settled = peak;
    }
}

// Every parameter off its default, saved through the state extension, loaded into a fresh
// instance: the same values, and the same state saved again; a broken state is refused.
TEST (Clap, StateRoundTrip)
{
    claphost::Host host;
    Instance first (host);
    ASSERT_TRUE (first.ready());

    std::map<std::string, double> values;
    for (uint32_t i = 0; i < first.params->count (first.plugin); ++i)
    {
        clap_param_info info {};
        first.params->get_info (first.plugin, i, &info);
        // Lands at least 0.3 away from any default: 0.5 becomes 0.2, and 0 becomes 0.8.
        values[info.name] = info.default_value < 0.5 ? 0.8 : 0.2;
    }
    first.set (values);
    first.activate (48000.0, 256);
    const auto saved = first.save();
    ASSERT_FALSE (saved.empty());

    // fresh is never changed and supplies the defaults for the comparisons below.
    Instance fresh (host), second (host);
    ASSERT_TRUE (second.ready());
    ASSERT_TRUE (second.load (saved));
    for (const auto& [name, value] : values)
    {
        // Compared with what the first instance reports, not with the figure sent, since a stepped
        // parameter may settle on a nearby step.
        EXPECT_EQ (second.value (name), first.value (name)) << name;
        EXPECT_NE (second.value (name), fresh.value (name)) << name << " kept its default";
    }
    // Byte for byte, so saving a loaded state must not reorder or reformat it.
    EXPECT_EQ (second.save(), saved);

    // loaded while active, as a host's undo or preset recall does
    Instance third (host);
    third.activate (44100.0, 512);
    ASSERT_TRUE (third.load (saved));
    EXPECT_EQ (third.save(), saved);

    Instance fourth (host);
    auto broken = saved;
    // Half of a valid state begins correctly and then breaks off, so a load that applied values as
    // it read them would show up as changed parameters.
    broken.resize (broken.size() / 2);
    fourth.load (broken);
    for (const auto& [name, value] : values)
        EXPECT_EQ (fourth.value (name), fresh.value (name)) << name << ": a broken state changed it";
}

// The lookahead reaches the host as latency: the change, made while playing, asks for a restart;
// after it (a deactivation and an activation) the latency is the lookahead's at the current rate,
// also across a change of sample rate.
TEST (Clap, LookaheadIsReportedAsLatencyAcrossRestartsAndRates)
{
    claphost::Host host;
    Instance clap (host);
    ASSERT_TRUE (clap.ready());
    constexpr uint32_t kBlock = 512;

    for (const double rate : { 44100.0, 96000.0 })
    {
        if (clap.active)
            clap.deactivate();
        clap.activate (rate, kBlock);
        claphost::Buffers in (clap.plugin, true, kBlock), out (clap.plugin, false, kBlock);

        for (int k = 0; k < (int) std::size (pelmids::kLookaheadMs); ++k)
        {
            const auto expected = (uint32_t) std::lround (pelmids::kLookaheadMs[k] * rate / 1000.0);
            const auto where = testing::Message() << rate << " Hz, " << pelmids::kLookaheadMs[k] << " ms";

            const auto changesBefore = host.latencyChanges.load();
            claphost::InputEvents events;
            events.add (clap.ids.at ("Lookahead"), (double) k / 4.0, 17);
            clap.process (in, out, kBlock, events);
            claphost::InputEvents none;
            clap.process (in, out, kBlock, none);

            EXPECT_EQ (clap.latency->get (clap.plugin), expected) << where;
            if (k > 0)
            {
                EXPECT_GT (host.latencyChanges.load(), changesBefore) << where << ": the host was not told";
            }

            // the audio is late by exactly that
            for (auto& c : in.channels[0])
                std::fill (c.begin(), c.end(), 0.0f);
            for (int b = 0; b < 8; ++b)
                clap.process (in, out, kBlock, none);
            for (auto& c : in.channels[0])
                c[10] = 0.5f;
            clap.process (in, out, kBlock, none);
            for (auto& c : in.channels[0])
                c[10] = 0.0f;
            const auto& left = out.channels[0][0];
            const auto peakAt = std::max_element (left.begin(), left.end(),
                                                  [] (float a, float b) { return std::abs (a) < std::abs (b); })
                              - left.begin();
            EXPECT_EQ (peakAt, 10 + (long) expected) << where;
        }
    }
    EXPECT_TRUE (host.errors.empty()) << host.errors.front();
}

// Nothing in process allocates, whatever the settings, the events in the block, or the lookahead.
TEST (Clap, ProcessDoesNotAllocate)
{
    if (! alloccount::available())
        GTEST_SKIP() << "a sanitizer owns the allocator";

    claphost::Host host;
    Instance clap (host);
    ASSERT_TRUE (clap.ready());
    constexpr uint32_t kBlock = 512;
    clap.activate (48000.0, kBlock);
    claphost::Buffers in (clap.plugin, true, kBlock), out (clap.plugin, false, kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        for (int ch = 0; ch < 2; ++ch)
            in.channels[0][(size_t) ch][i] = inputSample (ch, i);

    const std::vector<std::map<std::string, double>> steps = {
        { { "Attack", 0.9 } },
        { { "Bands", 1.0 }, { "Low / Mid", 0.2 } },
        { { "Bypass", 1.0 } },
        { { "Bypass", 0.0 }, { "Mix", 0.4 } },
        { { "Delta", 1.0 }, { "Solo", 1.0 } },
        { { "Lookahead", 1.0 } },
        { { "Bands", 0.0 }, { "Lookahead", 0.0 } },
    };

    // a first block outside the count: the framework's first-call setup happens on any thread
    claphost::InputEvents none;
    clap.process (in, out, kBlock, none);

    for (const auto& step : steps)
    {
        claphost::InputEvents events;
        for (const auto& [name, value] : step)
            events.add (clap.ids.at (name), value, 100);
        events.values.reserve (1);

        long long allocations = 0, total = 0;
        clap.process (in, out, kBlock, events, &allocations);
        total += allocations;
        for (int b = 0; b < 10; ++b)
        {
            clap.process (in, out, kBlock, none, &allocations);
            total += allocations;
        }
        EXPECT_EQ (total, 0) << "after setting " << step.begin()->first;
    }
}

// A user preset saved in the window loads through CLAP's preset-load extension as the window
// loads it: while playing, the CLAP's output equals, bit for bit, the VST3's given the same values
// through its parameters and the processor's whose window loaded the file; the host is told.
// A file the reader refuses is refused here too, with its message, and changes nothing.
TEST (Clap, UserPresetFileLoadsAsInTheWindow)
{
    edtest::ScopedHome home;
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;

    // saved from the window
    TransientPlugin window;
    std::unique_ptr<juce::AudioProcessorEditor> editor (window.createEditor());
    auto* bar = dynamic_cast<TopBar*> (dynamic_cast<pelm::ScaledEditor*> (editor.get())->getBar());
    ASSERT_NE (bar, nullptr);
    for (const auto& [id, value] : std::map<const char*, float> { { pelmids::kAttack, 70.0f },
                                                                  { pelmids::kSustain, -45.0f },
                                                                  { pelmids::kBands, 1.0f },
                                                                  { pelmids::kMidAttack, 60.0f },
                                                                  { pelmids::kXLow, 150.0f },
                                                                  { pelmids::kClean, 1.0f } })
        testutil::set (window, id, value);
    bar->saveAs ("Across formats");
    const auto file = bar->store.fileFor ("Across formats");
    ASSERT_TRUE (file.existsAsFile());
    const auto preset = presets::capture (window, {});

    // the window's processor back at its defaults, to load the file again while playing
    TransientPlugin reference;
    std::unique_ptr<juce::AudioProcessorEditor> referenceEditor (reference.createEditor());
    auto* referenceBar = dynamic_cast<TopBar*> (dynamic_cast<pelm::ScaledEditor*> (referenceEditor.get())->getBar());
    reference.setPlayConfigDetails (2, 2, kRate, kBlock);
    reference.prepareToPlay (kRate, kBlock);

    auto vst3 = createVst3 (kRate, kBlock);
    ASSERT_NE (vst3, nullptr);
    vst3->setPlayConfigDetails (2, 2, kRate, kBlock);
    vst3->prepareToPlay (kRate, kBlock);

    claphost::Host host;
    Instance clap (host);
    ASSERT_TRUE (clap.ready());
    const auto* presetLoad = extension<clap_plugin_preset_load> (clap.plugin, CLAP_EXT_PRESET_LOAD);
    ASSERT_NE (presetLoad, nullptr);
    clap.activate (kRate, (uint32_t) kBlock);

    claphost::Buffers in (clap.plugin, true, (uint32_t) kBlock), out (clap.plugin, false, (uint32_t) kBlock);
    juce::AudioBuffer<float> vst3Buffer (2, kBlock), referenceBuffer (2, kBlock);
    juce::MidiBuffer midi;
    long long differing = 0;

    for (int b = 0; b < 60; ++b)
    {
        if (b == 10)
        {
            EXPECT_TRUE (presetLoad->from_location (clap.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                                    file.getFullPathName().toRawUTF8(), nullptr));
            referenceBar->loadUserPreset (file);
            for (const auto& [id, value] : preset.values)
            {
                auto* param = reference.getState().getParameter (id);
                auto* hosted = vst3Named (*vst3, param->getName (100));
                ASSERT_NE (hosted, nullptr) << id;
                hosted->setValueNotifyingHost (param->getValue());
            }
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const auto x = inputSample (ch, (long long) b * kBlock + i);
                vst3Buffer.setSample (ch, i, x);
                referenceBuffer.setSample (ch, i, x);
                in.channels[0][(size_t) ch][(size_t) i] = x;
            }

        vst3->processBlock (vst3Buffer, midi);
        reference.processBlock (referenceBuffer, midi);
        claphost::InputEvents none;
        clap.process (in, out, (uint32_t) kBlock, none);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const auto y = out.channels[0][(size_t) ch][(size_t) i];
                differing += pelmdsp::exactlyEqual (y, vst3Buffer.getSample (ch, i))
                                  && pelmdsp::exactlyEqual (y, referenceBuffer.getSample (ch, i))
                               ? 0
                               : 1;
            }
    }

    EXPECT_EQ (differing, 0);
    ASSERT_EQ (host.presetsLoaded.size(), 1u);
    EXPECT_EQ (host.presetsLoaded[0], file.getFullPathName().toStdString());
    EXPECT_TRUE (presets::matches (preset, reference));
    EXPECT_EQ (clap.value ("Attack"), (double) reference.getState().getParameter (pelmids::kAttack)->getValue());

    // refused: a damaged file, a location that is no file
    const auto before = clap.save();
    const auto damaged = home.folder.getChildFile ("damaged.pelmpreset");
    ASSERT_TRUE (damaged.replaceWithText ("<PelmTransientPreset version=\"1\"><PARAM id=\"attack\" val"));
    EXPECT_FALSE (presetLoad->from_location (clap.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE,
                                             damaged.getFullPathName().toRawUTF8(), nullptr));
    EXPECT_FALSE (presetLoad->from_location (clap.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "x"));
    EXPECT_FALSE (
        presetLoad->from_location (clap.plugin, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "relative.pelmpreset", nullptr));
    ASSERT_EQ (host.presetErrors.size(), 3u);
    EXPECT_NE (host.presetErrors[0].find ("damaged or cut short"), std::string::npos) << host.presetErrors[0];
    EXPECT_EQ (clap.save(), before);
}

// Instances with no editor and no audio cost nothing, the host's main loop turning as a DAW's does
// (the plug-in's callbacks and timers): reported, as for the other formats (Hosts tests), with a
// bound far above what an idle thread does and far below a polling loop's.
TEST (Clap, IdleInstancesLeaveTheirThreadsAsleep)
{
    constexpr int kInstances = 4;
    constexpr double kMostWakeUpsPerSecond = 100.0;

    claphost::Host host;
    std::vector<std::unique_ptr<Instance>> instances;
    for (int i = 0; i < kInstances; ++i)
    {
        instances.push_back (std::make_unique<Instance> (host));
        ASSERT_TRUE (instances.back()->ready());
    }

    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const auto figures = idlethreads::measure (3.0, [&] {
        for (auto& instance : instances)
            host.idle (instance->plugin);
    });

    // every thread but this one (left out of the figures): the framework's, and the host's audio
    // thread, which waits for work
    juce::StringArray own;
    for (const auto& [name, f] : figures)
        own.add (name);
    const auto report = idlethreads::describe (figures, kInstances, own);
    std::cout << "CLAP, idle:\n" << report;
    for (const auto& [name, f] : figures)
    {
        RecordProperty (("CLAP " + name + " wake-ups per second").toStdString(), (int) (f.wakeUpsPerSecond / f.threads));
        EXPECT_LT (f.wakeUpsPerSecond / f.threads, kMostWakeUpsPerSecond) << name << "\n" << report;
    }
}
