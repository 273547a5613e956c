#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// User presets: one small XML document each, in the user's settings folder, the same on every
// system and in every format. A preset holds what a factory program sets, and Clean; loading one
// leaves alone what programs leave alone (bypass, lookahead, oversampling, what the user listens
// to, the key's routing).
namespace presets
{
inline constexpr int kVersion = 1;
inline constexpr const char* kRootTag = "PelmTransientPreset";
inline constexpr const char* kExtension = ".pelmpreset";
// far above what we write (about 2 kB), small enough to read at once
inline constexpr std::size_t kMaxFileBytes = 1 << 20;
// a file name's length in characters before its extension; the shown name is kept whole
inline constexpr int kMaxFileNameLength = 100;

// Whether presets hold this parameter.
bool holds (const juce::String& id);

// A value of a parameter presets hold, in its own units, brought into its range (a choice to
// one of its indices).
float clampedValue (const juce::String& id, float value);

struct Preset
{
    juce::String name;
    // the values in the parameters' own units, each within its range; a parameter left out
    // (a preset from a version without it) loads at its default
    std::vector<std::pair<juce::String, float>> values;

    const float* find (const juce::String& id) const;
};

struct ReadResult
{
    bool ok = false;
    Preset preset;
    juce::String error; // for the user: what is wrong, when not ok
    int ignored = 0;    // entries with names that are not ours, or not a preset's
    int clamped = 0;    // values brought into their parameter's range
};

// Reads a preset document. Anything but one of ours, whole, is refused with a message: over
// kMaxFileBytes, not UTF-8, not well-formed XML (a file cut short), another program's document,
// no version, a value that is not a number. Unknown names are ignored, values clamped.
ReadResult readPresetXml (const void* data, std::size_t size);
ReadResult readPresetFile (const juce::File& file);

// The document for a preset.
juce::String toXml (const Preset& preset);

// The preset of a processor's current settings.
Preset capture (const juce::AudioProcessor& processor, const juce::String& name);

// Sets every parameter a preset holds, each inside its own change gesture, as programs do.
void apply (const Preset& preset, juce::AudioProcessor& processor);

// The same for a host's load of a preset file, through the parameters alone and without the
// gestures with which a window's changes become undo steps.
void applyToParameters (const Preset& preset, const juce::Array<juce::AudioProcessorParameter*>& parameters);

// Whether the processor's settings equal the preset's.
bool matches (const Preset& preset, const juce::AudioProcessor& processor);

// A file name (without extension) for a shown name that every system accepts: the characters
// Windows refuses replaced, no reserved device name (CON, NUL, COM1, ...), no trailing dot or
// space, not empty, at most kMaxFileNameLength characters.
juce::String safeFileName (const juce::String& name);

// Writes text to a file through a temporary file beside it and a rename, so that a failed write
// (disk full, read-only folder) leaves what was there whole, and two writers at once leave one
// whole file. Returns a message for the user, empty on success.
juce::String writeAtomically (const juce::File& target, const juce::String& text);

// The user presets in their folder: files added or removed by hand or by another instance are
// seen at the next list().
class Store
{
public:
    // $settings/Pelm Transient/Presets
    static juce::File defaultFolder();

    explicit Store (juce::File folder = defaultFolder());

    struct Entry
    {
        juce::File file;
        juce::String name;     // as typed; the file's name when it cannot be read
        juce::String category; // the subfolder, "" for the folder itself; nested with '/'
    };

    // Every preset file, by category (the folder itself first) and then name.
    std::vector<Entry> list() const;

    struct Result
    {
        juce::File file;
        juce::String error; // empty on success
        bool ok() const { return error.isEmpty(); }
    };

    // Saves under the preset's name in a category, replacing a preset of the same file name.
    Result save (const Preset& preset, const juce::String& category = {}) const;
    // Gives a saved preset another name; refuses a name another preset's file has.
    Result rename (const juce::File& file, const juce::String& newName) const;
    juce::String remove (const juce::File& file) const;
    // A preset file from anywhere, checked and saved here under its own name.
    Result importFile (const juce::File& from) const;
    // A preset written to a file anywhere.
    static juce::String exportTo (const Preset& preset, const juce::File& to);

    // Where a preset of that name is saved.
    juce::File fileFor (const juce::String& name, const juce::String& category = {}) const;

    const juce::File folder;
};
} // namespace presets
