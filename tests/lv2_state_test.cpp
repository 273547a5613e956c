// The built LV2's state interface as a host drives it: a saved text whose size field is larger
// than the text holds is refused, and the settings stay as they were.
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace
{
struct Lv2StateHost
{
    std::vector<std::string> uris;
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                          auto& u = static_cast<Lv2StateHost*> (h)->uris;
                          const auto it = std::find (u.begin(), u.end(), uri);
                          if (it != u.end())
                              return (LV2_URID) (it - u.begin()) + 1;
                          u.emplace_back (uri);
                          return (LV2_URID) u.size();
                      } };

    const LV2_URID intType = map.map (this, LV2_ATOM__Int);
    const LV2_URID stringType = map.map (this, LV2_ATOM__String);
    const LV2_URID programKey = map.map (this, JucePlugin_LV2URI ":Program");
    const LV2_URID stateKey = map.map (this, JucePlugin_LV2URI ":StateString");

    void* module = dlopen (PELM_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle instance = nullptr;

    // what the host holds for the next restore
    LV2_URID heldKey = 0, heldType = 0;
    std::vector<char> held;

    Lv2StateHost()
    {
        if (module == nullptr)
            return;
        const auto entry = (LV2_Descriptor_Function) dlsym (module, "lv2_descriptor");
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor == nullptr)
            return;

        static const int32_t maxBlock = 512;
        const LV2_Options_Option options[] {
            { LV2_OPTIONS_INSTANCE, 0, map.map (this, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType,
              &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature mapFeature { LV2_URID__map, &map };
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, (void*) options };
        const LV2_Feature* features[] { &mapFeature, &bounded, &optionsFeature, nullptr };
        instance = descriptor->instantiate (descriptor, 48000.0, PELM_LV2_PATH "/", features);
        state = (const LV2_State_Interface*) descriptor->extension_data (LV2_STATE__interface);
    }

    ~Lv2StateHost()
    {
        if (instance != nullptr)
            descriptor->cleanup (instance);
        // the module stays loaded: its framework's threads may still be winding down
    }

    LV2_State_Status restore (LV2_URID key, LV2_URID type, const void* data, size_t size)
    {
        heldKey = key;
        heldType = type;
        held.assign ((const char*) data, (const char*) data + size);
        return state->restore (
            instance,
            [] (LV2_State_Handle h, uint32_t k, size_t* s, uint32_t* t, uint32_t* flags) -> const void* {
                auto& self = *static_cast<Lv2StateHost*> (h);
                if (k != self.heldKey)
                    return nullptr;
                *s = self.held.size();
                *t = self.heldType;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return self.held.data();
            },
            this, 0, nullptr);
    }

    std::string save()
    {
        std::string text;
        state->save (
            instance,
            [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t, uint32_t) -> LV2_State_Status {
                static_cast<std::string*> (h)->assign ((const char*) value, size);
                return LV2_STATE_SUCCESS;
            },
            &text, 0, nullptr);
        return text;
    }
};
} // namespace

TEST (Lv2State, TextWhoseSizeFieldOutgrowsItIsRefusedAndTheSettingsStay)
{
    Lv2StateHost host;
    ASSERT_NE (host.module, nullptr) << dlerror();
    ASSERT_NE (host.instance, nullptr);
    ASSERT_NE (host.state, nullptr);

    const auto defaults = host.save();
    ASSERT_FALSE (defaults.empty());

    // a factory program moves the settings away from the defaults, so that a change shows
    const int32_t program = 2;
    ASSERT_EQ (host.restore (host.programKey, host.intType, &program, sizeof (program)), LV2_STATE_SUCCESS);
    const auto chosen = host.save();
    ASSERT_NE (chosen, defaults);

    // the framework would allocate the size before the dot; "4." with four characters carries
    // three bytes, one fewer than it says
    for (const std::string text : { "377777777777.:Fa", "-1.AAAA", "4.abcd", "99999999999999999999.x", "1e9.AAAA" })
    {
        SCOPED_TRACE (text);
        EXPECT_NE (host.restore (host.stateKey, host.stringType, text.c_str(), text.size() + 1), LV2_STATE_SUCCESS);
        EXPECT_EQ (host.save(), chosen);
    }

    // the saved text itself, whose characters carry exactly the size it gives, still loads
    ASSERT_EQ (host.restore (host.stateKey, host.stringType, defaults.c_str(), defaults.size()), LV2_STATE_SUCCESS);
    EXPECT_EQ (host.save(), defaults);
}
