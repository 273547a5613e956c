/*
 * Checks what the built plug-in binaries offer from outside. The Audio Unit entry library is
 * loaded at run time and its factories are taken through creation, lookup, calls and release; on
 * Linux the ELF symbol tables of the shipped binaries are parsed and compared with the expected
 * exports; the embedded logo is checked against its source file's size and its own header bytes.
 * The tests share no state, and PELM_AU_ENTRY_PATH and JUCE_LINUX decide which are built.
 */
#include <gtest/gtest.h>

#include "BinaryData.h"
#include "plugin/au/AUEntry.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>

#if JUCE_LINUX
 #include <elf.h>
#endif

#include <set>

#ifdef PELM_AU_ENTRY_PATH
TEST (Entry, AudioUnitFactoriesCreateAndDestroyInstances)
{
    // RTLD_NOW resolves function references at load, so a missing one fails here with dlerror's
    // text rather than at the first call.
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

        // lookup hands out a generic pointer that has to be cast to the signature of its selector
        // before the call; the record goes in as the first argument.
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
        // destruct ends the instance but not the record, which is read once more and then passed
        // to close with a null instance.
        record->destruct (record);
        EXPECT_EQ (record->instance, nullptr);
        record->close (record);
    }

    dlclose (lib);
}
#endif

#if JUCE_LINUX
namespace
{
struct Symbols
{
    // Set only once every section has been walked, so a file that could not be parsed is not
    // mistaken for one without exports.
    bool readable = false;
    std::set<std::string> exported; // defined, global or weak, in the dynamic table
    std::set<std::string> all;      // every name in the static and dynamic tables
};

// Reads the symbol tables of a 64-bit ELF file, as `nm` and `nm -D` would list them.
Symbols readSymbols (const char* path)
{
    Symbols result;
    juce::MemoryBlock file;

    if (! juce::File (path).loadFileAsData (file) || file.getSize() < sizeof (Elf64_Ehdr))
        return result;

    const auto* base = static_cast<const char*> (file.getData());
    const auto size = file.getSize();
    Elf64_Ehdr header;
    std::memcpy (&header, base, sizeof (header));

    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_shentsize != sizeof (Elf64_Shdr) || header.e_shoff + header.e_shnum * sizeof (Elf64_Shdr) > size)
        return result;

    std::vector<Elf64_Shdr> sections (header.e_shnum);
    std::memcpy (sections.data(), base + header.e_shoff, sections.size() * sizeof (Elf64_Shdr));

    for (const auto& section : sections)
    {
        if (section.sh_type != SHT_DYNSYM && section.sh_type != SHT_SYMTAB)
            continue;

        // sh_link of a symbol table is the index of the string table that holds its names.
        if (section.sh_link >= sections.size() || section.sh_offset + section.sh_size > size)
            return result;

        const auto& strings = sections[section.sh_link];

        for (size_t offset = 0; offset + sizeof (Elf64_Sym) <= section.sh_size; offset += sizeof (Elf64_Sym))
        {
            Elf64_Sym symbol;
            std::memcpy (&symbol, base + section.sh_offset + offset, sizeof (symbol));

            // st_name is a byte offset into that string table; 0 means the symbol has no name.
            if (symbol.st_name == 0 || symbol.st_name >= strings.sh_size)
                continue;

            // strnlen ends the name at the table's end if no terminator comes first.
            const std::string name (base + strings.sh_offset + symbol.st_name,
                                    strnlen (base + strings.sh_offset + symbol.st_name, strings.sh_size - symbol.st_name));
            result.all.insert (name);

            const auto binding = ELF64_ST_BIND (symbol.st_info);

            // An entry with SHN_UNDEF is an import, such as a C library function, so it counts in
            // all but not as exported. The binding is the upper half of st_info: 0x12 gives 1,
            // STB_GLOBAL.
            if (section.sh_type == SHT_DYNSYM && symbol.st_shndx != SHN_UNDEF
                && (binding == STB_GLOBAL || binding == STB_WEAK))
                result.exported.insert (name);
        }
    }

    result.readable = true;
    return result;
}
} // namespace

// The shipped binaries offer a host their entry points and nothing else, and carry none of the
// hosting code that the tests and tools link.
TEST (Entry, ShippedBinariesExportOnlyTheirEntryPoints)
{
    struct Case
    {
        const char* path;
        std::set<std::string> entryPoints;
    };

    // The sets are compared whole: an extra export fails as much as a missing one, so a new entry
    // point has to be added here too.
    const Case cases[] = {
        { PELM_VST3_BINARY, { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
        { PELM_LV2_BINARY, { "lv2_descriptor", "lv2ui_descriptor" } },
 #ifdef PELM_CLAP_BINARY
        { PELM_CLAP_BINARY, { "clap_entry" } },
 #endif
 #ifdef PELM_AU_ENTRY_PATH
        { PELM_AU_ENTRY_PATH, { "JuceAUFactory", "Pelm_TransientAUFactory" } },
 #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // Hosting names are searched as substrings, so they also match inside mangled names such
        // as _ZN4juce16VST3PluginFormat.
        const auto symbols = readSymbols (c.path);
        ASSERT_TRUE (symbols.readable);
        EXPECT_EQ (symbols.exported, c.entryPoints);

        // names from the plug-in hosting formats and the LV2 host libraries
        for (const auto& name : symbols.all)
            for (const char* hosting : { "VST3PluginFormat", "LV2PluginFormat", "lilv_", "serd_", "sord_", "sratom_" })
                EXPECT_EQ (name.find (hosting), std::string::npos) << name;
    }
}
#endif

TEST (Entry, LogoResource)
{
    int size = -1;
    const auto* data = BinaryData::getNamedResource ("logo_png", size);
    ASSERT_NE (data, nullptr);

    const auto file = juce::File (PELM_SOURCE_DIR "/resources/logo.png");
    EXPECT_EQ ((juce::int64) size, file.getSize());
    EXPECT_EQ (std::string (data, 8), std::string ("\x89PNG\r\n\x1a\n", 8));

    // 720 x 720, 8-bit RGBA, not interlaced: shown 166 pixels wide, it needs 664 at a 200 %
    // window on a screen of scale 2
    const auto* b = reinterpret_cast<const unsigned char*> (data);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 16), 720u);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (b + 20), 720u);
    EXPECT_EQ (b[24], 8);
    EXPECT_EQ (b[25], 6);
    EXPECT_EQ (b[28], 0);

    for (const char* other : { "logo", "logo_PNG", "", (const char*) nullptr })
    {
        // Reset to -1 so that the 0 below proves a failed lookup writes size.
        size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (other, size), nullptr);
        EXPECT_EQ (size, 0);
    }

    EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename ("logo_png"), "logo.png");
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("logo.png"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
    // Stops the test on any other count, as the next line indexes the list.
    ASSERT_EQ (BinaryData::namedResourceListSize, 1);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "logo_png");
}
