// The CLAP's entry point. clap-juce-extensions' wrapper (its entry renamed pelmWrappedClapEntry
// when it is compiled) does the work; this layer in front of it, through CLAP's C interface only,
// adds what the wrapper leaves out:
// - the bypass parameter carries CLAP_PARAM_IS_BYPASS, so that hosts take it as their bypass
//   switch instead of adding one of their own beside it;
// - a latency that changes while the plug-in is inactive or being activated (the lookahead set
//   before playing, a new sample rate) is told to the host during activation, as CLAP asks. The
//   wrapper asks for a restart instead, which would make the host reset the plug-in once more
//   right after its first block. Only while active does a change need the restart.
//
// - user preset files load through CLAP's preset-load extension, as they do in the window.
//
// Each instance the host gets is a copy of the wrapper's clap_plugin with the same plugin_data,
// which is all the wrapper reads from the pointer it is called with, so every call but these
// two goes straight through.

#include "plugin/Params.h"
#include "plugin/Presets.h"

#include <clap/clap.h>
#include <clap-juce-extensions/clap-juce-extensions.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" const clap_plugin_entry_t pelmWrappedClapEntry;

namespace
{
struct Instance
{
    clap_plugin plugin; // first: the host's pointer is the instance's
    clap_host host;     // the host as the wrapper sees it (same host_data)
    const clap_host* realHost = nullptr;
    std::atomic<bool> active { false }, activating { false }, latencyChanged { false };
    const clap_plugin* wrapped = nullptr;
    const clap_plugin_params* wrappedParams = nullptr;
    clap_plugin_params params {};
    std::once_flag paramsMade; // hosts may ask for extensions from any thread
    clap_plugin_preset_load presetLoad {};
};

Instance& instanceOf (const clap_plugin* plugin)
{
    return *reinterpret_cast<Instance*> (const_cast<clap_plugin*> (plugin));
}

bool isBypass (const clap_param_info& info)
{
    // the wrapper's cookie is the parameter it describes
    const auto* variant = static_cast<const JUCEParameterVariant*> (info.cookie);
    const auto* withId = variant != nullptr
                           ? dynamic_cast<const juce::AudioProcessorParameterWithID*> (variant->processorParam)
                           : nullptr;
    return withId != nullptr && withId->getParameterID() == pelmids::kBypass;
}

bool paramsGetInfo (const clap_plugin* plugin, uint32_t index, clap_param_info* info)
{
    auto& self = instanceOf (plugin);
    if (! self.wrappedParams->get_info (plugin, index, info))
        return false;

    // its two values are "Active" and "Bypass"
    if (isBypass (*info))
        info->flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
    return true;
}

// A user preset file, read as the window reads it; what it refuses is told to the host. The
// parameters are the wrapper's, through the cookies its params extension hands out.
bool presetFromLocation (const clap_plugin* plugin, uint32_t kind, const char* location, const char* loadKey)
{
    auto& self = instanceOf (plugin);
    const auto* hostPresets = static_cast<const clap_host_preset_load*> (
        self.realHost->get_extension (self.realHost, CLAP_EXT_PRESET_LOAD));

    auto refuse = [&] (const juce::String& message) {
        if (hostPresets != nullptr && hostPresets->on_error != nullptr)
            hostPresets->on_error (self.realHost, kind, location, loadKey, 0, message.toRawUTF8());
        return false;
    };

    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_FILE || location == nullptr
        || ! juce::File::isAbsolutePath (juce::CharPointer_UTF8 (location)))
        return refuse ("Only preset files, by their full path, can be loaded.");

    const auto read = presets::readPresetFile (juce::File (juce::CharPointer_UTF8 (location)));
    if (! read.ok)
        return refuse (read.error);

    const auto* params = static_cast<const clap_plugin_params*> (self.wrapped->get_extension (plugin, CLAP_EXT_PARAMS));
    if (params == nullptr)
        return refuse ("The plug-in has no parameters to load into.");

    juce::Array<juce::AudioProcessorParameter*> parameters;
    for (uint32_t i = 0; i < params->count (plugin); ++i)
    {
        clap_param_info info {};
        if (params->get_info (plugin, i, &info) && info.cookie != nullptr)
            parameters.add (static_cast<const JUCEParameterVariant*> (info.cookie)->processorParam);
    }

    presets::applyToParameters (read.preset, parameters);

    if (hostPresets != nullptr && hostPresets->loaded != nullptr)
        hostPresets->loaded (self.realHost, kind, location, nullptr);
    return true;
}

const void* getExtension (const clap_plugin* plugin, const char* id)
{
    auto& self = instanceOf (plugin);

    if (std::strcmp (id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp (id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0)
    {
        self.presetLoad.from_location = presetFromLocation;
        return &self.presetLoad;
    }

    const auto* extension = self.wrapped->get_extension (plugin, id);
    if (extension == nullptr || std::strcmp (id, CLAP_EXT_PARAMS) != 0)
        return extension;

    std::call_once (self.paramsMade, [&] {
        self.wrappedParams = static_cast<const clap_plugin_params*> (extension);
        self.params = *self.wrappedParams;
        self.params.get_info = paramsGetInfo;
    });
    return &self.params;
}

Instance& instanceOfHost (const clap_host* host)
{
    return *reinterpret_cast<Instance*> (reinterpret_cast<char*> (const_cast<clap_host*> (host))
                                         - offsetof (Instance, host));
}

void requestRestart (const clap_host* host)
{
    auto& self = instanceOfHost (host);
    if (self.active && ! self.activating)
        self.realHost->request_restart (self.realHost);
    else
        self.latencyChanged = true; // told during the next activation
}

bool activate (const clap_plugin* plugin, double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    auto& self = instanceOf (plugin);
    self.activating = true;
    const auto ok = self.wrapped->activate (plugin, sampleRate, minFrames, maxFrames);
    self.activating = false;
    self.active = ok;

    if (ok && self.latencyChanged.exchange (false))
        if (const auto* latency = static_cast<const clap_host_latency*> (
                self.realHost->get_extension (self.realHost, CLAP_EXT_LATENCY)))
            latency->changed (self.realHost);
    return ok;
}

void deactivate (const clap_plugin* plugin)
{
    auto& self = instanceOf (plugin);
    self.wrapped->deactivate (plugin);
    self.active = false;
}

void destroy (const clap_plugin* plugin)
{
    auto* self = &instanceOf (plugin);
    self->wrapped->destroy (self->wrapped);
    delete self;
}

const clap_plugin_factory* wrappedFactory()
{
    return static_cast<const clap_plugin_factory*> (pelmWrappedClapEntry.get_factory (CLAP_PLUGIN_FACTORY_ID));
}

uint32_t getPluginCount (const clap_plugin_factory*)
{
    return wrappedFactory()->get_plugin_count (wrappedFactory());
}

const clap_plugin_descriptor* getPluginDescriptor (const clap_plugin_factory*, uint32_t index)
{
    return wrappedFactory()->get_plugin_descriptor (wrappedFactory(), index);
}

const clap_plugin* createPlugin (const clap_plugin_factory*, const clap_host* host, const char* pluginId)
{
    if (host == nullptr)
        return nullptr;

    auto self = std::make_unique<Instance>();
    self->realHost = host;
    self->host = *host;
    self->host.request_restart = requestRestart;

    const auto* wrapped = wrappedFactory()->create_plugin (wrappedFactory(), &self->host, pluginId);
    if (wrapped == nullptr)
        return nullptr;

    self->plugin = *wrapped;
    self->plugin.get_extension = getExtension;
    self->plugin.activate = activate;
    self->plugin.deactivate = deactivate;
    self->plugin.destroy = destroy;
    self->wrapped = wrapped;
    return &self.release()->plugin;
}

const clap_plugin_factory kFactory { getPluginCount, getPluginDescriptor, createPlugin };

bool init (const char* path)
{
    return pelmWrappedClapEntry.init (path);
}
void deinit()
{
    pelmWrappedClapEntry.deinit();
}

const void* getFactory (const char* id)
{
    if (std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &kFactory;
    return pelmWrappedClapEntry.get_factory (id);
}
} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry { CLAP_VERSION_INIT, init, deinit, getFactory };
