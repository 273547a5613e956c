#include <gtest/gtest.h>

#include "BinaryData.h"
#include "plugin/au/AUEntry.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>

TEST (Entry, AudioUnitFactoriesCreateAndDestroyInstances)
{
    void* lib = dlopen (PELM_AU_ENTRY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (lib, nullptr) << dlerror();

    for (const char* symbol : { "JuceAUFactory", "Pelm_TransientAUFactory" })
    {
        SCOPED_TRACE (symbol);
        auto factory = reinterpret_cast<PelmAUFactoryFunction> (dlsym (lib, symbol));
        ASSERT_NE (factory, nullptr);

        using NameFn = int32_t (*) (void*, char*, int32_t);
        using InitFn = int32_t (*) (void*);

        // open / close
        auto* record = factory (nullptr);
        ASSERT_NE (record, nullptr);
        EXPECT_EQ (record->open (record, nullptr), 0);
        ASSERT_NE (record->instance, nullptr);

        auto getName = reinterpret_cast<NameFn> (record->lookup (kPelmAUGetNameSelect));
        ASSERT_NE (getName, nullptr);
        char name[64] = {};
        EXPECT_EQ (getName (record, name, (int32_t) sizeof (name)), 0);
        EXPECT_STREQ (name, "Pelm Transient");

        auto init = reinterpret_cast<InitFn> (record->lookup (kPelmAUInitializeSelect));
        ASSERT_NE (init, nullptr);
        EXPECT_EQ (init (record), 0);
        EXPECT_NE (record->lookup (kPelmAUUninitializeSelect), nullptr);
        EXPECT_NE (record->lookup (kPelmAUResetSelect), nullptr);

        for (int16_t unknown : { 0, 3, 4, 14, 0x7f01, -1 })
            EXPECT_EQ (record->lookup (unknown), nullptr) << unknown;

        EXPECT_EQ (record->close (record), 0);

        // construct / destruct on a fresh record, then release it
        record = factory (nullptr);
        EXPECT_EQ (record->construct (record, nullptr), record);
        EXPECT_NE (record->instance, nullptr);
        record->destruct (record);
        EXPECT_EQ (record->instance, nullptr);
        record->close (record);
    }

    dlclose (lib);
}

TEST (Entry, LogoResource)
{
    int size = -1;
    const auto* data = BinaryData::getNamedResource ("logo_png", size);
    ASSERT_NE (data, nullptr);

    const auto file = juce::File (PELM_SOURCE_DIR "/resources/logo.png");
    EXPECT_EQ ((juce::int64) size, file.getSize());
    EXPECT_EQ (std::string (data, 8), std::string ("\x89PNG\r\n\x1a\n", 8));

    // 360 x 360, 8-bit RGBA, not interlaced
    const auto* b = reinterpret_cast<const unsigned char*> (data);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 16), 360u);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 20), 360u);
    EXPECT_EQ (b[24], 8);
    EXPECT_EQ (b[25], 6);
    EXPECT_EQ (b[28], 0);

    for (const char* other : { "logo", "logo_PNG", "", (const char*) nullptr })
    {
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("logo_png"), "logo.png");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("logo.png"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
    ASSERT_EQ (BinaryData::namedResourceListSize, 1);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "logo_png");
}
