// User presets: what they hold, the document read back, bad files refused with a message and the
// sound untouched, safe file names, and the folder's store (save, list, rename, delete, import,
// export, failed and simultaneous saves). HOME points at a fresh folder in every test.

#include "EditorTestSupport.h"

#include "dsp/Exact.h"
#include "plugin/Params.h"
#include "plugin/Presets.h"
#include "plugin/Processor.h"
#include "plugin/Programs.h"

#include <thread>

namespace
{
// Takes the value in the parameter's own unit and converts it to the 0 to 1 range that hosts use,
// so a test can write 40 or -3.5. The id must name an existing parameter, since the pointer is
// used unchecked; the reference cast throws for any processor that is not a TransientProcessor.
void set (juce::AudioProcessor& p, const char* id, float value)
{
    auto* param = dynamic_cast<TransientProcessor&> (p).getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Reverses the conversion in set. The value has been through the 0 to 1 range, so callers compare
// it with a float tolerance.
float get (const juce::AudioProcessor& p, const char* id)
{
    auto* param = dynamic_cast<const TransientProcessor&> (p).getState().getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}

// Normalised values in the processor's own parameter order; two snapshots of one processor are
// equal only if every parameter has the same value in both.
std::vector<float> allValues (const juce::AudioProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// The size goes along with the bytes, so a zero byte in the middle reaches the reader instead of
// ending the text there.
presets::ReadResult read (const std::string& text)
{
    return presets::readPresetXml (text.data(), text.size());
}

// Wraps a body in the XML declaration and the root tag. Cases about the version or the name pass
// their own root attributes in place of the default ones.
std::string doc (const std::string& body, const std::string& rootAttributes = "version=\"1\" name=\"Test\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PelmTransientPreset " + rootAttributes + ">" + body
         + "</PelmTransientPreset>\n";
}

struct PresetFixture : ::testing::Test
{
    // Must stay declared before the store: members are built in this order and destroyed in
    // reverse, so the store lives entirely within the time of the fresh home folder.
    edtest::ScopedHome home;
    presets::Store store;
};
} // namespace

// Ties what a preset holds to what the factory programs set, with Clean as the one addition. The
// loop runs over the whole parameter table, so a new parameter fails here until both sides agree
// on it.
TEST (Presets, HoldWhatProgramsSetAndClean)
{
    for (const auto& def : pelmparams::kTable)
        EXPECT_EQ (presets::holds (def.id), programs::setsId (def.id) || juce::String (def.id) == pelmids::kClean)
            << def.id;

    // the session's switches stay as they are when a preset loads
    for (auto* id : { pelmids::kBypass, pelmids::kLookahead, pelmids::kOversampling, pelmids::kDelta, pelmids::kSolo,
                      pelmids::kKey, pelmids::kKeyHp, pelmids::kKeyLp, pelmids::kKeyListen })
        EXPECT_FALSE (presets::holds (id)) << id;
    EXPECT_TRUE (presets::holds (pelmids::kClean));
    EXPECT_FALSE (presets::holds ("nonsense"));
}

// Takes a preset the whole way: captured from one processor, written as XML, parsed, and applied
// to a second processor with settings of its own. Held values must arrive as the source had them,
// and the rest must stay as the target had them.
TEST (Presets, ADocumentReadsBackAndLoadsLeavingTheSessionAlone)
{
    TransientProcessor source;
    set (source, pelmids::kAttack, 40.0f);
    set (source, pelmids::kXLow, 150.0f);
    set (source, pelmids::kOut, -3.5f);
    set (source, pelmids::kBands, 1.0f);
    set (source, pelmids::kClean, 1.0f);
    // Set in the source although presets do not hold it: if capture took it along, find would
    // return an entry below and the target's lookahead would end at 3 instead of 0.
    set (source, pelmids::kLookahead, 3.0f);

    // The ampersand, angle brackets and quotes mean something in XML itself, so the name comes
    // back equal only if writing escapes them and reading undoes it.
    const auto saved = presets::capture (source, "Kick & <snare> \"room\"");
    const auto text = presets::toXml (saved).toStdString();
    EXPECT_NE (text.find ("version=\"1\""), std::string::npos) << text;

    const auto back = read (text);
    ASSERT_TRUE (back.ok) << back.error;
    EXPECT_EQ (back.preset.name, "Kick & <snare> \"room\"");
    EXPECT_EQ (back.ignored, 0);
    EXPECT_EQ (back.clamped, 0);
    EXPECT_EQ (back.preset.find (pelmids::kLookahead), nullptr) << "the lookahead is the session's";

    TransientProcessor target;
    // Bypass, oversampling, solo and the key's high-pass are not held and must read the same after
    // apply. Sustain is held, so its 70 must give way to the source's untouched 0.
    set (target, pelmids::kBypass, 1.0f);
    set (target, pelmids::kOversampling, 2.0f);
    set (target, pelmids::kSolo, 2.0f);
    set (target, pelmids::kKeyHp, 300.0f);
    set (target, pelmids::kSustain, 70.0f);
    // Checked before apply as well, since a comparison that said yes to any target would pass the
    // check that follows it.
    EXPECT_FALSE (presets::matches (back.preset, target));

    presets::apply (back.preset, target);
    EXPECT_TRUE (presets::matches (back.preset, target));

    // Goes through the parameters one by one, so a held value lost in capture, in the XML or in
    // apply is reported with its id.
    for (auto* param : target.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (param)->getParameterID();
        if (presets::holds (id))
        {
            EXPECT_FLOAT_EQ (param->getValue(), source.getState().getParameter (id)->getValue()) << id;
        }
    }

    EXPECT_FLOAT_EQ (get (target, pelmids::kBypass), 1.0f);
    EXPECT_FLOAT_EQ (get (target, pelmids::kOversampling), 2.0f);
    EXPECT_FLOAT_EQ (get (target, pelmids::kSolo), 2.0f);
    EXPECT_FLOAT_EQ (get (target, pelmids::kKeyHp), 300.0f);
    EXPECT_FLOAT_EQ (get (target, pelmids::kLookahead), 0.0f);
    EXPECT_FLOAT_EQ (get (target, pelmids::kSustain), 0.0f) << "a preset sets every value it holds";
}

// Every kind of bad file: refused with a message for the user, or (unknown names, values out of
// range, names a preset does not hold) read with the rest; a refused file changes nothing.
TEST (Presets, BadInputs)
{
    // The readable base document. Several rows below cut it, alter it or put something around it,
    // so a refusal there comes from that one change.
    const auto good = doc ("<PARAM id=\"attack\" value=\"40\"/><PARAM id=\"out\" value=\"-3\"/>");
    // The filler alone is as long as the limit, so the document with its tags is over it whatever
    // kMaxFileBytes is. Apart from its size it is well-formed.
    std::string huge = doc ("<!--" + std::string (presets::kMaxFileBytes, 'x') + "-->");
    std::string withNul = good;
    // Overwrites the first letter of the id, putting the zero inside an attribute value. The
    // std::string keeps its full length, so the reader gets the bytes after the zero too.
    withNul[withNul.find ("attack")] = '\0';

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* error; // a part of the message, or null where the file reads
        // Compared only in rows whose error is null; a refused row leaves both at 0 and they are
        // not looked at.
        int ignored = 0, clamped = 0;
    };

    // The binary row gives its length because a C string would end at its first byte. The cut at
    // 70 falls inside the root tag: 39 bytes of declaration and line break, 21 of tag name and
    // space, then 10 that end before the version's closing quote. 1e999 is more than a double can
    // hold and is refused like NaN. Of the unknown names, both the warp entry and the FOO element
    // count as ignored. Clean at 0.6 lies between two choices and counts as clamped, like bands at
    // 7.
    const Case cases[] = {
        { "empty", "", "not an XML document" },
        { "not XML", "attack=40 sustain=-20\n", "not an XML document" },
        { "binary", std::string ("\x00\x01\x02\xff\xfe", 5), "not an XML document" },
        { "truncated", good.substr (0, good.size() / 2), "damaged or cut short" },
        { "truncated in its root tag", good.substr (0, 70), "damaged or cut short" },
        { "a zero byte inside", withNul, "damaged or cut short" },
        { "another plug-in's",
          "<?xml version=\"1.0\"?><VST3PluginState><PARAM id=\"attack\" value=\"1\"/></VST3PluginState>",
          "another program's" },
        { "a host state of ours", "<PelmTransient><PARAM id=\"attack\" value=\"1\"/></PelmTransient>",
          "another program's" },
        { "over 1 MB", huge, "larger than a preset" },
        { "invalid UTF-8", doc ("<PARAM id=\"attack\" value=\"40\"/>", "version=\"1\" name=\"\xc3\x28\""),
          "damaged or cut short" },
        { "a document type", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + good, "damaged or cut short" },
        { "no version", doc ("<PARAM id=\"attack\" value=\"40\"/>", "name=\"x\""), "no version" },
        { "a version that is no number", doc ("", "version=\"one\""), "no version" },
        { "version zero", doc ("", "version=\"0\""), "no version" },
        { "a value that is no number", doc ("<PARAM id=\"attack\" value=\"loud\"/>"), "Attack is not a number" },
        { "NaN", doc ("<PARAM id=\"sustain\" value=\"nan\"/>"), "Sustain is not a number" },
        { "infinite", doc ("<PARAM id=\"out\" value=\"1e999\"/>"), "Output is not a number" },
        { "a value missing", doc ("<PARAM id=\"mix\"/>"), "Mix is not a number" },
        // read with the rest
        { "unknown names", doc ("<PARAM id=\"attack\" value=\"40\"/><PARAM id=\"warp\" value=\"9\"/><FOO/>"), nullptr, 2 },
        { "the session's switches", doc ("<PARAM id=\"bypass\" value=\"1\"/><PARAM id=\"lookahead\" value=\"4\"/>"),
          nullptr, 2 },
        { "out of range", doc ("<PARAM id=\"attack\" value=\"400\"/><PARAM id=\"out\" value=\"-100\"/>"), nullptr, 0, 2 },
        { "a choice past its last", doc ("<PARAM id=\"bands\" value=\"7\"/><PARAM id=\"clean\" value=\"0.6\"/>"),
          nullptr, 0, 2 },
        { "a later version",
          doc ("<PARAM id=\"attack\" value=\"40\"/><PARAM id=\"future\" value=\"1\"/>", "version=\"7\""), nullptr, 1 },
        { "comments and white space", "\xef\xbb\xbf<!-- mine -->\n" + good + "\n<!-- end -->\n", nullptr },
    };

    for (const auto& c : cases)
    {
        TransientProcessor p;
        // Moved off its default of 0, so a processor that was reset would differ from the snapshot
        // taken next.
        set (p, pelmids::kSustain, 33.0f);
        const auto before = allValues (p);

        const auto r = read (c.bytes);

        if (c.error != nullptr)
        {
            EXPECT_FALSE (r.ok) << c.what;
            EXPECT_TRUE (r.error.contains (c.error)) << c.what << ": " << r.error;
            // Entries that stood before the fault must not come back either, as in a file cut off
            // halfway.
            EXPECT_TRUE (r.preset.values.empty()) << c.what;
        }
        else
        {
            ASSERT_TRUE (r.ok) << c.what << ": " << r.error;
            EXPECT_EQ (r.ignored, c.ignored) << c.what;
            EXPECT_EQ (r.clamped, c.clamped) << c.what;
            // Only for files that read. Applying an empty preset is not harmless: held parameters
            // missing from it go to their defaults, so sustain would lose its 33.
            presets::apply (r.preset, p);
        }

        if (! r.ok)
        {
            EXPECT_EQ (allValues (p), before) << c.what;
        }

        // whatever was read lies within every parameter's range
        for (const auto& [id, value] : r.preset.values)
        {
            // Preset values are in the parameter's unit, as the table's start and end are, so they
            // compare without conversion: attack at 400 must be 100 by now. NaN would fail both
            // comparisons.
            const auto& def = pelmparams::kTable[pelmparams::indexOf (id.toRawUTF8())];
            EXPECT_TRUE (value >= def.start && value <= def.end) << c.what << " " << id;
        }
    }

    // Shows where clamping ends up, which the counts above do not: 400 becomes attack's upper end,
    // 100, and bands at 7 becomes its last choice, 1.
    EXPECT_FLOAT_EQ (read (doc ("<PARAM id=\"attack\" value=\"400\"/>")).preset.values[0].second, 100.0f);
    EXPECT_FLOAT_EQ (read (doc ("<PARAM id=\"bands\" value=\"7\"/>")).preset.values[0].second, 1.0f);
    // the first of two entries of the same name counts, as in a saved state
    EXPECT_FLOAT_EQ (read (doc ("<PARAM id=\"mix\" value=\"20\"/><PARAM id=\"mix\" value=\"80\"/>")).preset.values[0].second,
                     20.0f);
}

// Held parameters the document lacks are set to their defaults, not left alone: Clean goes from 1
// to 0 and speed from 90 to 50. Otherwise the sound of an older preset would depend on what was
// loaded before it.
TEST (Presets, AnOlderPresetLoadsWhatItLacksAtItsDefault)
{
    // written before Clean existed
    const auto r = read (doc ("<PARAM id=\"attack\" value=\"40\"/>"));
    ASSERT_TRUE (r.ok);

    TransientProcessor p;
    set (p, pelmids::kClean, 1.0f);
    set (p, pelmids::kSpeed, 90.0f);
    presets::apply (r.preset, p);
    EXPECT_FLOAT_EQ (get (p, pelmids::kAttack), 40.0f);
    EXPECT_FLOAT_EQ (get (p, pelmids::kClean), 0.0f);
    EXPECT_FLOAT_EQ (get (p, pelmids::kSpeed), 50.0f);
}

TEST (Presets, SafeFileNames)
{
    struct Case
    {
        juce::String typed, file;
    };

    // Separators, control characters and characters that Windows forbids become one underscore
    // each. A Windows device name gets an underscore in front, in any case and also before a dot,
    // while CONSOLE only begins like one and stays. Trailing dots and spaces go, and a name with
    // nothing left becomes Untitled. The cut for length comes at 100 characters.
    for (const auto& c :
         { Case { "Punchy kick", "Punchy kick" }, Case { "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j" },
           Case { "CON", "_CON" }, Case { "nul", "_nul" }, Case { "Com1.kick", "_Com1.kick" }, Case { "LPT9", "_LPT9" },
           Case { "CONSOLE", "CONSOLE" }, Case { "", "Untitled" }, Case { "   ", "Untitled" },
           Case { "...", "Untitled" }, Case { "trailing. ", "trailing" }, Case { "tab\there", "tab_here" },
           Case { juce::String::repeatedString ("x", 150), juce::String::repeatedString ("x", 100) },
           Case { juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                          "e"),
                  juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                          "e") } })
        EXPECT_EQ (presets::safeFileName (c.typed), c.file) << c.typed;

    // characters that take several bytes each are cut to what every file system takes
    const auto wide = presets::safeFileName (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"), 120));
    // 120 characters of three bytes are 360 bytes, and the cut at 100 characters would still leave
    // 300. A limit in bytes has to apply as well, which leaves room for at most 66 of them.
    EXPECT_LE (wide.getNumBytesAsUTF8(), 200u);
    EXPECT_GT (wide.length(), 0);
}

TEST_F (PresetFixture, TheFolderIsInTheSettingsFolder)
{
    EXPECT_EQ (store.folder, home.folder.getChildFile (".config/Tarnwick/Pelm Transient/Presets"));
    // Runs before anything is saved, so list has to answer for a folder that is not there. The
    // check for the folder must come after it to notice one that list made.
    EXPECT_TRUE (store.list().empty());
    EXPECT_FALSE (store.folder.exists()) << "listing creates nothing";
}

// One sequence on one folder: the expected list, the renames and the final count all build on the
// files made before them, so a preset added here changes the results further down.
TEST_F (PresetFixture, SaveListRenameDelete)
{
    TransientProcessor p;
    set (p, pelmids::kAttack, 25.0f);

    for (auto* name : { "Zeta", "alpha", "Beta 10", "Beta 9", "CON", "a/b" })
        ASSERT_TRUE (store.save (presets::capture (p, name)).ok()) << name;
    // The second argument is the category. Its slash comes back in the list as written, and a
    // category may share its name with a preset, as Bus does.
    ASSERT_TRUE (store.save (presets::capture (p, "Kick one"), "Drums/Kick").ok());
    ASSERT_TRUE (store.save (presets::capture (p, "Bus"), "Bus").ok());

    // a file put there by hand, and one that is not a preset, both listed
    ASSERT_TRUE (store.folder.getChildFile ("Hand made.pelmpreset")
                     .replaceWithText (doc ("<PARAM id=\"attack\" value=\"1\"/>", "version=\"1\" name=\"By hand\"")));
    ASSERT_TRUE (store.folder.getChildFile ("broken.pelmpreset").replaceWithText ("garbage"));
    ASSERT_TRUE (store.folder.getChildFile ("notes.txt").replaceWithText ("not listed"));

    juce::StringArray shown;
    for (const auto& e : store.list())
        shown.add ((e.category.isEmpty() ? "" : e.category + ": ") + e.name);

    // Presets without a category come first, then the categories in order. Names sort without
    // regard to case and with numbers by value, so Beta 9 stands before Beta 10 and CON after By
    // hand. The hand-made file shows the name in its document, not its file name; the broken one
    // has no readable name and shows its file name.
    EXPECT_EQ (shown.joinIntoString (" | "),
               "a/b | alpha | Beta 9 | Beta 10 | broken | By hand | CON | Zeta | Bus: Bus | Drums/Kick: Kick one");
    EXPECT_TRUE (store.folder.getChildFile ("_CON.pelmpreset").existsAsFile());
    EXPECT_TRUE (store.folder.getChildFile ("a_b.pelmpreset").existsAsFile());

    // renamed: the old file goes, the new one holds the same values under the new name
    const auto zeta = store.folder.getChildFile ("Zeta.pelmpreset");
    const auto renamed = store.rename (zeta, "Omega: last?");
    ASSERT_TRUE (renamed.ok()) << renamed.error;
    EXPECT_FALSE (zeta.exists());
    // Only the file name has the colon and question mark replaced; the document keeps the name as
    // typed, which the next lines read back.
    EXPECT_EQ (renamed.file.getFileName(), "Omega_ last_.pelmpreset");
    const auto back = presets::readPresetFile (renamed.file);
    EXPECT_EQ (back.preset.name, "Omega: last?");
    EXPECT_FLOAT_EQ (*back.preset.find (pelmids::kAttack), 25.0f);

    // onto another preset's name: refused, both kept
    const auto clash = store.rename (renamed.file, "alpha");
    EXPECT_FALSE (clash.ok());
    EXPECT_TRUE (clash.error.contains ("exists already")) << clash.error;
    EXPECT_TRUE (renamed.file.existsAsFile());
    // a change only of case is the same file
    EXPECT_TRUE (store.rename (store.folder.getChildFile ("alpha.pelmpreset"), "Alpha").ok());

    // Returns a message, so an empty string means success. exportTo works the same way, while
    // save, rename and importFile return a result with ok, error and file.
    EXPECT_TRUE (store.remove (renamed.file).isEmpty());
    EXPECT_FALSE (renamed.file.exists());
    EXPECT_FALSE (store.remove (renamed.file).isEmpty()) << "gone already";
    EXPECT_FALSE (store.remove (home.folder.getChildFile ("elsewhere.pelmpreset")).isEmpty());
    // Eight saved and two written by hand make ten. The renames add none, and removing the former
    // Zeta leaves nine; notes.txt does not count.
    EXPECT_EQ (store.list().size(), 9u);
}

TEST_F (PresetFixture, ImportAndExport)
{
    TransientProcessor p;
    set (p, pelmids::kSustain, -60.0f);
    const auto outside = home.folder.getChildFile ("Downloads/shared room.pelmpreset");

    // Static, as it writes to any path and needs no store. Nothing in this test makes the
    // Downloads folder beforehand, and the bad file further down is written into it too.
    EXPECT_TRUE (presets::Store::exportTo (presets::capture (p, "Shared room"), outside).isEmpty());
    ASSERT_TRUE (outside.existsAsFile());

    const auto imported = store.importFile (outside);
    ASSERT_TRUE (imported.ok()) << imported.error;
    EXPECT_TRUE (imported.file.isAChildOf (store.folder));
    EXPECT_EQ (store.list().at (0).name, "Shared room");

    // a bad file is not imported, and says why
    const auto bad = home.folder.getChildFile ("Downloads/bad.pelmpreset");
    ASSERT_TRUE (bad.replaceWithText ("<nope"));
    const auto refused = store.importFile (bad);
    EXPECT_FALSE (refused.ok());
    EXPECT_TRUE (refused.error.contains ("not an XML document")) << refused.error;
    EXPECT_FALSE (store.importFile (home.folder.getChildFile ("missing.pelmpreset")).ok());
    // The list also shows files that cannot be read, as broken did in the test above, so a bad
    // file copied in before it was checked would raise this to 2.
    EXPECT_EQ (store.list().size(), 1u);
}

TEST_F (PresetFixture, AFailedSaveKeepsTheOldPresetAndSaysSo)
{
    TransientProcessor p;
    set (p, pelmids::kAttack, 10.0f);
    const auto first = store.save (presets::capture (p, "Keep"));
    ASSERT_TRUE (first.ok());
    const auto original = first.file.loadFileAsString();

    // the name's file cannot be replaced: a folder stands where it would go
    const auto blocked = store.folder.getChildFile ("Blocked.pelmpreset");
    // An empty folder might be deleted to make way for the file. With something inside it, the
    // replacement has to fail.
    ASSERT_TRUE (blocked.getChildFile ("inside").create().wasOk());
    const auto r = store.save (presets::capture (p, "Blocked"));
    EXPECT_FALSE (r.ok());
    EXPECT_TRUE (r.error.contains ("could not be saved")) << r.error;

    // a category whose folder cannot be made
    ASSERT_TRUE (store.folder.getChildFile ("Plain").replaceWithText ("a file"));
    // Plain now exists as an ordinary file, so no folder of that name can be made for the
    // category.
    const auto r2 = store.save (presets::capture (p, "Keep"), "Plain");
    EXPECT_FALSE (r2.ok());
    EXPECT_TRUE (r2.error.contains ("cannot be made")) << r2.error;

    EXPECT_EQ (first.file.loadFileAsString(), original);

    // no temporary file is left behind
    for (const auto& entry : juce::RangedDirectoryIterator (store.folder, true, "*", juce::File::findFiles))
        EXPECT_FALSE (entry.getFile().getFileName().endsWith (".tmp")) << entry.getFile().getFullPathName();
}

// Either save may win, but the file must hold one of them whole: attack is 11 or 99, and a mixture
// of two writes would not parse or would give another value.
TEST_F (PresetFixture, TwoSavesOfOneNameAtOnceLeaveOneWholeFile)
{
    TransientProcessor a, b;
    set (a, pelmids::kAttack, 11.0f);
    set (b, pelmids::kAttack, 99.0f);
    // Captured before any thread starts, so the threads share the store and two constant presets
    // but never touch a processor.
    const auto presetA = presets::capture (a, "Same"), presetB = presets::capture (b, "Same");

    // Repeated because one round may happen not to overlap. From the second round on, the saves
    // also replace a file that is already there.
    for (int round = 0; round < 20; ++round)
    {
        std::thread one ([&] { store.save (presetA); });
        std::thread two ([&] { store.save (presetB); });
        one.join();
        two.join();

        const auto r = presets::readPresetFile (store.folder.getChildFile ("Same.pelmpreset"));
        ASSERT_TRUE (r.ok) << r.error;
        const auto attack = *r.preset.find (pelmids::kAttack);
        EXPECT_TRUE (pelmdsp::exactlyEqual (attack, 11.0f) || pelmdsp::exactlyEqual (attack, 99.0f)) << attack;
    }

    // Forty saves under one name end in one file, with no numbered copy or half-written preset
    // listed beside it.
    EXPECT_EQ (store.list().size(), 1u);
}

// The fuzzer's seeds, and what it finds later: each file is taken or refused with a message.
TEST (Presets, FuzzCorpus)
{
    // Fails the test when the folder is empty; the loop would then check nothing and pass.
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (PELM_SOURCE_DIR "/tests/fuzz/corpus/preset"),
                                                            false, "*", juce::File::findFiles))
    {
        const auto r = presets::readPresetFile (entry.getFile());
        // Exactly one of the two must hold. A refusal without a message fails, and so does a
        // success that carries one.
        EXPECT_NE (r.ok, r.error.isNotEmpty()) << entry.getFile().getFileName();
        ++count;
    }

    EXPECT_GT (count, 0);
}
