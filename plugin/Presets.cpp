/*
 * Turns preset documents into parameter values and back, and keeps them as files in a folder tree.
 * A file read from disk is parsed into a Preset that holds only ids this code accepts, with values
 * already inside their ranges, and is then pushed through the processor's normalised parameters,
 * with defaults filling the gaps. In the other direction the current settings are captured,
 * written as XML, and put in place by a temporary file and a rename. Store derives its paths from
 * the shown names and keeps no index, so a listing reads the folder afresh on each call. Failures
 * come back as messages for the user, and an empty message means success.
 */
#include "plugin/Presets.h"

#include "dsp/Exact.h"
#include "pelm/ScaledEditor.h"
#include "plugin/Params.h"
#include "plugin/Programs.h"
#include "plugin/StateXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace presets
{
namespace
{
// Further apart than a value's round trip through text moves it, closer than any step of a knob.
constexpr float kSameValue = 1.0e-5f;

// The pointer leads into the constant table, so it stays valid for the whole run; an id without a
// row gives null.
const pelmparams::Def* defOf (const juce::String& id)
{
    for (const auto& def : pelmparams::kTable)
        if (id == def.id)
            return &def;

    return nullptr;
}

// A value brought into its parameter's range; a choice to one of its indices.
float clampTo (const pelmparams::Def& def, float value)
{
    // Rounding comes before the limit, so a choice ends on a whole index: 1.6 for Clip rounds to 2
    // and is then limited to 1, the last of its two choices. A real value is limited but not
    // snapped to its step.
    if (def.kind == pelmparams::Kind::choice)
        value = std::round (value);

    return juce::jlimit (def.start, def.end, value);
}

juce::String nameOf (const pelmparams::Def& def)
{
    return def.name;
}

// What a name keeps of what was typed: control characters cannot be written into a document
// every reader takes, and white space at the ends is not seen.
juce::String shownName (const juce::String& typed)
{
    juce::String out;
    // A control character becomes a space instead of vanishing, so words parted by a tab stay
    // apart. The trim comes last and also takes the spaces made this way at the ends.
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
        out += (*p < 0x20 || *p == 0x7f) ? juce::juce_wchar (' ') : *p;

    return out.trim();
}

// Both paths must be on one volume, as neither call copies across volumes. The callers keep to
// this by using names within one folder. On failure the source stays where it was, so a caller
// that made a temporary file has to delete it.
bool renameOver (const juce::File& from, const juce::File& to)
{
#if JUCE_WINDOWS
    return MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
#else
    // rename replaces the target in one step: a reader sees the old file or the new, whole
    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
#endif
}
} // namespace

bool holds (const juce::String& id)
{
    // Clean is a session row in the table, so it is let in by its id. The table lookup comes
    // first, which means that any id accepted here has a definition, and readPresetXml relies on
    // that when it dereferences defOf.
    return defOf (id) != nullptr && (programs::setsId (id) || id == pelmids::kClean);
}

float clampedValue (const juce::String& id, float value)
{
    const auto* def = defOf (id);
    // An id without a row has no range, so its value comes back unchanged.
    return def != nullptr ? clampTo (*def, value) : value;
}

// The pointer leads into the values vector and is invalid once an entry is added or the preset is
// replaced.
const float* Preset::find (const juce::String& id) const
{
    for (const auto& v : values)
        if (v.first == id)
            return &v.second;

    return nullptr;
}

ReadResult readPresetXml (const void* data, std::size_t size)
{
    ReadResult result;

    if (size > kMaxFileBytes)
    {
        result.error = "The file is larger than a preset can be (1 MB).";
        return result;
    }

    // only our own names are built, whatever else the file holds
    static const statexml::Schema schema { kRootTag, "PARAM", { "id", "value" }, { "version", "name" }, "other" };

    const auto* text = static_cast<const char*> (data);
    // Empty or null input skips the parser and takes the same error path as a document that fails
    // to parse.
    auto xml = size == 0 || data == nullptr ? nullptr : statexml::parse (text, size, &schema);

    if (xml == nullptr)
    {
        // Our root tag anywhere in the raw bytes tells a damaged preset from a foreign file, so
        // one cut off halfway is reported as damaged. The pointer arithmetic is reached only for
        // data that is neither null nor empty.
        const auto looksOurs = size > 0 && data != nullptr
                            && std::search (text, text + size, kRootTag, kRootTag + std::strlen (kRootTag))
                                   != text + size;
        result.error = looksOurs ? "The preset is damaged or cut short."
                                 : "The file is not a preset: it is not an XML document, or it is cut short.";
        return result;
    }

    if (! xml->hasTagName (kRootTag))
    {
        result.error = "The file is not a Pelm Transient preset: it is another program's document.";
        return result;
    }

    const auto version = xml->getStringAttribute ("version").trim();
    // Six digits at most keep the number well within an int. "0" and "1.0" are refused, while a
    // number above kVersion is accepted, since the two are not compared.
    if (version.isEmpty() || ! version.containsOnly ("0123456789") || version.length() > 6 || version.getIntValue() < 1)
    {
        result.error = "The preset has no version this plug-in can read.";
        return result;
    }

    result.preset.name = shownName (xml->getStringAttribute ("name"));

    for (auto* child : xml->getChildIterator())
    {
        const auto id = child->getStringAttribute ("id");

        if (! holds (id))
        {
            // An unknown entry is counted and skipped, so it doesn't cost the user the rest of the
            // preset.
            ++result.ignored;
            continue;
        }

        // This comes before the value is looked at, so a malformed number in a repeated entry does
        // not refuse the file. Repeats are not counted as ignored.
        if (result.preset.find (id) != nullptr) // the first of the same name counts, as in a state
            continue;

        const auto* def = defOf (id);
        const auto valueText = child->getStringAttribute ("value");

        if (! statexml::isPlainNumber (valueText))
        {
            result.error = "The preset's value for " + nameOf (*def) + " is not a number.";
            // Entries read so far are dropped, so a refused document never hands back half a
            // preset.
            result.preset = {};
            return result;
        }

        const auto value = (float) valueText.getDoubleValue();
        const auto clamped = clampTo (*def, value);
        // Counts every value that changed: a Mix of 150 becomes 100, and a choice of 0.6 becomes
        // 1.
        if (! pelmdsp::exactlyEqual (clamped, value))
            ++result.clamped;

        result.preset.values.emplace_back (id, clamped);
    }

    result.ok = true;
    return result;
}

ReadResult readPresetFile (const juce::File& file)
{
    ReadResult result;

    if (! file.existsAsFile())
    {
        result.error = "The preset file " + file.getFileName().quoted() + " does not exist.";
        return result;
    }

    // the size is checked before anything is read, and again by what is read: the file may
    // grow in between
    if (file.getSize() > (juce::int64) kMaxFileBytes)
    {
        result.error = "The file is larger than a preset can be (1 MB).";
        return result;
    }

    juce::FileInputStream in (file);
    juce::MemoryBlock bytes;

    if (! in.openedOk())
    {
        result.error = "The preset file " + file.getFileName().quoted() + " cannot be read.";
        return result;
    }

    // Asking for one byte more than the limit makes an oversized file visible: if it grew after
    // the size check, 1048577 bytes arrive and readPresetXml refuses them.
    in.readIntoMemoryBlock (bytes, (ssize_t) kMaxFileBytes + 1);
    return readPresetXml (bytes.getData(), bytes.getSize());
}

juce::String toXml (const Preset& preset)
{
    juce::XmlElement root (kRootTag);
    root.setAttribute ("version", kVersion);
    // The name is cleaned again here because a Preset can be filled in without passing through
    // capture or the reader.
    root.setAttribute ("name", shownName (preset.name));

    for (const auto& [id, value] : preset.values)
    {
        auto* e = root.createNewChildElement ("PARAM");
        e->setAttribute ("id", id);
        e->setAttribute ("value", (double) value);
    }

    return root.toString();
}

Preset capture (const juce::AudioProcessor& processor, const juce::String& name)
{
    Preset preset;
    preset.name = shownName (name);

    // Parameters hold normalised values from 0 to 1, while a preset stores the parameter's own
    // units, hence the conversion. Entries follow the processor's parameter order.
    for (auto* p : processor.getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            param != nullptr && holds (param->getParameterID()))
            preset.values.emplace_back (param->getParameterID(), param->convertFrom0to1 (param->getValue()));

    return preset;
}

namespace
{
float normalisedValue (const Preset& preset, const juce::RangedAudioParameter& param)
{
    if (const auto* v = preset.find (param.getParameterID()))
        return param.convertTo0to1 (*v);

    // The default is already normalised, so it needs no conversion. A parameter missing from the
    // preset is therefore reset, not left at its current setting.
    return param.getDefaultValue();
}
} // namespace

void apply (const Preset& preset, juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            param != nullptr && holds (param->getParameterID()))
        {
            // Each begin needs its matching end, and the value must be set between them for the
            // host to see one complete change.
            param->beginChangeGesture();
            param->setValueNotifyingHost (normalisedValue (preset, *param));
            param->endChangeGesture();
        }
    }
}

void applyToParameters (const Preset& preset, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    for (auto* p : parameters)
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            param != nullptr && holds (param->getParameterID()))
            param->setValueNotifyingHost (normalisedValue (preset, *param));
}

bool matches (const Preset& preset, const juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p);
            param != nullptr && holds (param->getParameterID()))
            if (std::abs (param->getValue() - normalisedValue (preset, *param)) > kSameValue)
                return false;

    return true;
}

juce::String safeFileName (const juce::String& name)
{
    juce::String out;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Characters are replaced one for one, so different names can meet in one file name: "a/b"
        // and "a:b" both give "a_b".
        out += (c < 0x20 || c == 0x7f || juce::String ("/\\:*?\"<>|").containsChar (c)) ? juce::juce_wchar ('_') : c;
    }

    // at most so many characters, and never more bytes than a file name may have anywhere
    out = out.substring (0, kMaxFileNameLength);
    // Whole characters are dropped, so no multi-byte sequence is split: 100 characters of three
    // bytes each shrink to 66, which is 198 bytes.
    while (out.getNumBytesAsUTF8() > 200)
        out = out.dropLastCharacters (1);

    // Windows drops trailing dots and spaces, so two names would share a file
    out = out.trim();
    // Removing a dot can bare a space and then another dot, so both are stripped in turn: "a. ."
    // becomes "a. ", then "a.", then "a".
    while (out.endsWithChar ('.'))
        out = out.dropLastCharacters (1).trimEnd();

    // Reached by names made only of dots and spaces.
    if (out.isEmpty())
        return "Untitled";

    // a device name is reserved with any extension too: "nul.txt" is the device
    static const juce::StringArray reserved { "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                              "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                              "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    // Only the part before the first dot is compared, ignoring case, so "nul.v2" becomes
    // "_nul.v2".
    if (reserved.contains (out.upToFirstOccurrenceOf (".", false, false).trimEnd(), true))
        out = "_" + out;

    return out;
}

juce::String writeAtomically (const juce::File& target, const juce::String& text)
{
    const auto folder = target.getParentDirectory();
    // Makes missing parent folders too, and succeeds if the folder is already there.
    const auto result = folder.createDirectory();
    if (result.failed())
        return "The folder " + folder.getFullPathName().quoted() + " cannot be made: " + result.getErrorMessage();

    // a name of its own for every writer, hidden, and not one a list takes for a preset
    const auto temp = folder.getChildFile ("." + target.getFileName() + "." + juce::Uuid().toString() + ".tmp");
    bool written = false;
    {
        // The inner block closes the stream before the file is moved or deleted, since Windows can
        // refuse both while it is open.
        juce::FileOutputStream out (temp);
        if (out.openedOk())
        {
            const auto bytes = text.toUTF8();
            // The size includes the terminating zero, which must not end up in the document.
            written = out.write (bytes.getAddress(), bytes.sizeInBytes() - 1);
            // Output is buffered, so a full disk may show only at the flush; the status is read
            // after it for that reason.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    if (! written)
    {
        temp.deleteFile();
        return "The preset could not be written in " + folder.getFullPathName().quoted()
             + " (the disk may be full or the folder read-only); nothing was changed.";
    }

    if (! renameOver (temp, target))
    {
        temp.deleteFile();
        return "The preset could not be saved as " + target.getFullPathName().quoted() + "; nothing was changed.";
    }

    return {};
}

//==============================================================================
juce::File Store::defaultFolder()
{
    return pelm::settingsFolder().getChildFile ("Pelm Transient").getChildFile ("Presets");
}

Store::Store (juce::File f) : folder (std::move (f)) {}

juce::File Store::fileFor (const juce::String& name, const juce::String& category) const
{
    auto dir = folder;
    // "Drums/Kicks" gives two nested folders. Each part is turned into a file name by itself, so a
    // part of ".." becomes "Untitled" instead of leading to the parent folder.
    for (const auto& part : juce::StringArray::fromTokens (category, "/", ""))
        if (part.isNotEmpty())
            dir = dir.getChildFile (safeFileName (part));

    return dir.getChildFile (safeFileName (name) + kExtension);
}

std::vector<Store::Entry> Store::list() const
{
    std::vector<Entry> entries;

    // The folder is first made by a save, so its absence just means there are no presets yet.
    if (! folder.isDirectory())
        return entries;

    for (const auto& item :
         juce::RangedDirectoryIterator (folder, true, juce::String ("*") + kExtension, juce::File::findFiles))
    {
        const auto file = item.getFile();
        if (file.getFileName().startsWithChar ('.'))
            continue;

        Entry e;
        e.file = file;
        // Windows gives the relative path with backslashes; turning them into '/' yields a
        // category that fileFor can split again. A file directly in the folder gives ".", which is
        // mapped to the empty category below.
        e.category = file.getParentDirectory().getRelativePathFrom (folder).replaceCharacter ('\\', '/');
        if (e.category == ".")
            e.category = {};

        const auto read = readPresetFile (file);
        // A file that cannot be read is still listed, under its file name, so it can be seen and
        // removed.
        e.name = read.ok && read.preset.name.isNotEmpty() ? read.preset.name : file.getFileNameWithoutExtension();
        entries.push_back (e);
    }

    std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) {
        // The empty category sorts before all others. Natural comparison puts "Kick 2" before
        // "Kick 10".
        if (a.category != b.category)
            return a.category.isEmpty() || (! b.category.isEmpty() && a.category.compareNatural (b.category) < 0);
        return a.name.compareNatural (b.name) < 0;
    });

    return entries;
}

Store::Result Store::save (const Preset& preset, const juce::String& category) const
{
    Result r;
    // The path is filled in even when writing fails, so callers must check the error before using
    // it.
    r.file = fileFor (preset.name, category);
    r.error = writeAtomically (r.file, toXml (preset));
    return r;
}

Store::Result Store::rename (const juce::File& file, const juce::String& newName) const
{
    Result r;
    auto read = readPresetFile (file);

    if (! read.ok)
    {
        r.error = read.error;
        return r;
    }

    read.preset.name = shownName (newName);
    // The target is a sibling of the old file, so a rename keeps the category.
    r.file = file.getSiblingFile (safeFileName (newName) + kExtension);

    // the same file under another name only in case is the same preset on some systems
    if (r.file != file && r.file.exists() && ! r.file.getFullPathName().equalsIgnoreCase (file.getFullPathName()))
    {
        r.error = "A preset named " + shownName (newName).quoted() + " exists already.";
        return r;
    }

    // the new name is written into the old file, which is then moved: a change of case alone
    // is a move on every system, where a delete of the old name could take the new one with it
    r.error = writeAtomically (file, toXml (read.preset));

    // No move is needed when both names give the same file name, as with "a:b" and "a?b": only the
    // name inside the document changes.
    if (r.ok() && r.file != file && ! renameOver (file, r.file))
        r.error = "The preset could not be renamed to " + r.file.getFileName().quoted() + ".";

    return r;
}

juce::String Store::remove (const juce::File& file) const
{
    // Only existing files below the presets folder are deleted, whatever path the caller passes.
    if (! file.isAChildOf (folder) || ! file.existsAsFile())
        return "The preset " + file.getFileNameWithoutExtension().quoted() + " is not in the presets folder.";

    return file.deleteFile() ? juce::String()
                             : "The preset " + file.getFileNameWithoutExtension().quoted() + " could not be deleted.";
}

Store::Result Store::importFile (const juce::File& from) const
{
    Result r;
    auto read = readPresetFile (from);

    if (! read.ok)
    {
        r.error = read.error;
        return r;
    }

    // Without this, a document with no name would be saved as "Untitled".
    if (read.preset.name.isEmpty())
        read.preset.name = from.getFileNameWithoutExtension();

    // The copy is written from the parsed preset, not from the original bytes, so ignored entries
    // are gone and values are already clamped. It lands in the top folder and replaces a preset of
    // the same file name.
    return save (read.preset);
}

juce::String Store::exportTo (const Preset& preset, const juce::File& to)
{
    // The path is used as given: no extension is added and the name is not altered.
    return writeAtomically (to, toXml (preset));
}
} // namespace presets
