// The LV2's entry point: the framework's descriptor, with its state restore behind a check of the
// saved text. The framework decodes that text as "<size>.<base 64>" and allocates the size it
// reads before looking at the rest, so that a session holding "99999999999.x" (or a negative
// size) would have the plug-in ask for gigabytes, or exabytes, and take the host down.
// The framework's own lv2_descriptor is renamed for this one (cmake/Plugin.cmake).
#undef lv2_descriptor

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" const LV2_Descriptor* pelm_framework_lv2_descriptor (uint32_t index);

namespace
{
const LV2_Descriptor* framework()
{
    return pelm_framework_lv2_descriptor (0);
}

// the URIDs each live instance's host gave the saved text's key and type, found at instantiation
// (restore is handed no map); touched on the host's main or worker thread, never in run()
struct Keys
{
    LV2_Handle instance;
    LV2_URID stateKey, stringType;
};

std::mutex keysLock;
std::vector<Keys> keys;

// Whether the framework can decode the text without asking for more than it holds: the size
// before the dot is plain digits and at most what the characters after it carry, six bits each.
// A text without a dot decodes to nothing and is left to the framework.
bool sizeFits (const char* text, size_t length)
{
    length = (size_t) (std::find (text, text + length, '\0') - text);
    const auto* dot = std::find (text, text + length, '.');
    if (dot == text + length)
        return true;

    unsigned long long size = 0;
    for (const auto* c = text; c != dot; ++c)
    {
        if (*c < '0' || *c > '9' || size > (1ull << 40))
            return false;
        size = size * 10 + (unsigned long long) (*c - '0');
    }

    const auto carried = (unsigned long long) (text + length - (dot + 1));
    return size * 8 <= carried * 6;
}

struct GuardedRetrieve
{
    LV2_State_Retrieve_Function retrieve;
    LV2_State_Handle handle;
    Keys keys;

    static const void* call (LV2_State_Handle self, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        const auto& g = *static_cast<GuardedRetrieve*> (self);
        const auto* value = g.retrieve (g.handle, key, size, type, flags);

        if (value != nullptr && key == g.keys.stateKey && *type == g.keys.stringType
            && ! sizeFits (static_cast<const char*> (value), *size))
        {
            std::fputs ("Pelm Transient: the saved state's text gives a size larger than the text holds; "
                        "the state is not loaded and the settings stay as they are\n",
                        stderr);
            return nullptr;
        }
        return value;
    }
};

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char* bundle, const LV2_Feature* const* features)
{
    auto* instance = framework()->instantiate (framework(), rate, bundle, features);
    if (instance == nullptr)
        return nullptr;

    // the framework has refused an instance without the map, so it is there
    const LV2_URID_Map* map = nullptr;
    for (auto* const* f = features; *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*f)->data);

    const std::lock_guard<std::mutex> guard (keysLock);
    keys.push_back ({ instance, map->map (map->handle, JucePlugin_LV2URI ":StateString"),
                      map->map (map->handle, LV2_ATOM_PREFIX "String") });
    return instance;
}

void cleanup (LV2_Handle instance)
{
    {
        const std::lock_guard<std::mutex> guard (keysLock);
        keys.erase (std::remove_if (keys.begin(), keys.end(),
                                    [instance] (const Keys& k) { return k.instance == instance; }),
                    keys.end());
    }
    framework()->cleanup (instance);
}

LV2_State_Status restore (LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                          uint32_t flags, const LV2_Feature* const* features)
{
    GuardedRetrieve guarded { retrieve, handle, {} };
    {
        const std::lock_guard<std::mutex> guard (keysLock);
        const auto it = std::find_if (keys.begin(), keys.end(),
                                      [instance] (const Keys& k) { return k.instance == instance; });
        if (it == keys.end())
            return LV2_STATE_ERR_UNKNOWN;
        guarded.keys = *it;
    }

    const auto* state = static_cast<const LV2_State_Interface*> (framework()->extension_data (LV2_STATE__interface));
    return state->restore (instance, GuardedRetrieve::call, &guarded, flags, features);
}

const void* extensionData (const char* uri)
{
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
    {
        const auto* own = static_cast<const LV2_State_Interface*> (framework()->extension_data (uri));
        static const LV2_State_Interface guarded { own->save, restore };
        return &guarded;
    }
    return framework()->extension_data (uri);
}
} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = [] {
        auto d = *framework();
        d.instantiate = instantiate;
        d.cleanup = cleanup;
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}
