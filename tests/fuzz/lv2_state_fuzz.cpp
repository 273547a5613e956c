// libFuzzer target: any state an LV2 host may hand back, through the built LV2's own state
// interface. The wrapper reads a property of its own before the processor sees anything: a program
// number (taken when it is an Int of four bytes), else a string it decodes from base 64.
//
// The first byte says what the host holds: bit 0 a program property, whose value is the next
// (bits 1-3) bytes, typed Int when bit 4 is set and String otherwise; the rest is the state
// property, typed String unless bit 5 is set (then Int).
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// the URIs the host maps, each to its position in the list plus one
struct UridMap
{
    std::mutex lock;
    std::vector<std::string> uris;

    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& self = *static_cast<UridMap*> (handle);
        const std::lock_guard<std::mutex> guard (self.lock);
        const auto it = std::find (self.uris.begin(), self.uris.end(), uri);
        if (it != self.uris.end())
            return (LV2_URID) (it - self.uris.begin()) + 1;
        self.uris.emplace_back (uri);
        return (LV2_URID) self.uris.size();
    }
};

struct Property
{
    LV2_URID key = 0;
    LV2_URID type = 0;
    std::vector<uint8_t> value;
    bool present = false;
};

struct Host
{
    UridMap uridMap;
    LV2_URID_Map map { &uridMap, UridMap::map };
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle instance = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_URID intType = 0, stringType = 0;
    Property program, saved;

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& self = *static_cast<Host*> (handle);
        for (const auto* p : { &self.program, &self.saved })
        {
            if (p->present && p->key == key)
            {
                *size = p->value.size();
                *type = p->type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                // a host's buffer holds exactly the property: the sanitizer sees any read past it
                return p->value.data();
            }
        }
        return nullptr;
    }
};

Host& host()
{
    // never destroyed: the plug-in's framework statics may be gone by the time exit handlers run
    static Host* h = [] {
        auto* made = new Host();
        // PELM_FUZZ_LV2 names another copy of the module, for a long run beside a build
        const auto* path = std::getenv ("PELM_FUZZ_LV2");
        auto* module = dlopen (path != nullptr ? path : PELM_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            __builtin_trap();
        auto entry = (LV2_Descriptor_Function) dlsym (module, "lv2_descriptor");
        if (entry == nullptr || (made->descriptor = entry (0)) == nullptr)
            __builtin_trap();

        auto& map = made->map;
        made->intType = map.map (map.handle, "http://lv2plug.in/ns/ext/atom#Int");
        made->stringType = map.map (map.handle, "http://lv2plug.in/ns/ext/atom#String");
        static const int32_t maxBlock = 512;
        static const LV2_Options_Option options[] {
            { LV2_OPTIONS_INSTANCE, 0, map.map (map.handle, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
              made->intType, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        static const LV2_Feature mapFeature { LV2_URID__map, &made->map };
        static const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        static const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
        static const LV2_Feature* features[] { &mapFeature, &bounded, &optionsFeature, nullptr };

        made->instance = made->descriptor->instantiate (made->descriptor, 48000.0, PELM_LV2_BUNDLE, features);
        made->state = (const LV2_State_Interface*) made->descriptor->extension_data (LV2_STATE__interface);
        if (made->instance == nullptr || made->state == nullptr)
            __builtin_trap();

        made->program.key = map.map (map.handle, PELM_LV2_URI ":Program");
        made->saved.key = map.map (map.handle, PELM_LV2_URI ":StateString");
        return made;
    }();
    return *h;
}
} // namespace

// libFuzzer calls these by name
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // loaded before the first input, so that libFuzzer counts the module's coverage from the start
    host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    auto& h = host();
    const auto head = data[0];
    const auto* rest = data + 1;
    auto left = size - 1;

    h.program.present = (head & 1) != 0;
    if (h.program.present)
    {
        const auto length = std::min<size_t> ((head >> 1) & 7, left);
        h.program.type = (head & 0x10) != 0 ? h.intType : h.stringType;
        h.program.value.assign (rest, rest + length);
        rest += length;
        left -= length;
    }

    h.saved.present = true;
    h.saved.type = (head & 0x20) != 0 ? h.intType : h.stringType;
    h.saved.value.assign (rest, rest + left);

    h.state->restore (h.instance, Host::retrieve, &h, 0, nullptr);
    return 0;
}
