/*
 * Checks that parameter values survive being saved to a state block and loaded again, and that bad
 * blocks change nothing. Most tests take a block from a processor or build one around hand-written
 * XML, load it with setStateInformation and compare parameter values before and after. The size
 * limits are tested on statexml::readBlock directly, against JUCE's own parser. One test compares
 * rendered audio instead, because a load during playback has to glide as control moves do.
 * Processors that should ignore a block are first moved off their defaults, so that a reset to
 * defaults also counts as a change.
 */
#include <gtest/gtest.h>

#include "plugin/Params.h"
#include "plugin/Presets.h"

#include "plugin/StateXml.h"
#include "tests/TestUtil.h"

#include <functional>

namespace
{
// Returns a block of its own, so a state can outlive its processor and two saves can be compared
// byte by byte.
juce::MemoryBlock save (TransientProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

using testutil::stateBlock;

// Normalised values in the processor's own parameter order. Two vectors can be compared because
// every instance lists its parameters in the same order.
std::vector<float> values (TransientProcessor& p)
{
    std::vector<float> v;
    for (auto* param : p.getParameters())
        v.push_back (param->getValue());
    return v;
}

// Changes a few parameters away from their defaults so that ignored loads are visible.
void moveAway (TransientProcessor& p)
{
    testutil::set (p, "attack", 40.0f);
    testutil::set (p, "out", -3.5f);
    testutil::set (p, "bands", 1.0f);
    testutil::set (p, "xhigh", 5000.0f);
}

// The declaration as the plug-in itself writes it, with no line break after it; HeaderAndDocument
// holds saves to this spelling.
const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
} // namespace

TEST (State, RoundTripRestoresEveryValueAndSavesTheSameBytes)
{
    TransientProcessor a;
    moveAway (a);
    testutil::set (a, "hsustain", -17.0f);
    testutil::set (a, "bypass", 1.0f);
    const auto saved = save (a);

    TransientProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    // Compared exactly, so the text has to carry enough digits to bring back the same float.
    EXPECT_EQ (values (a), values (b));
    EXPECT_EQ (save (b), saved);

    // fresh defaults survive a round trip too
    TransientProcessor fresh, other;
    // Without this step the second instance would already be at its defaults, and a load that did
    // nothing would pass.
    moveAway (other);
    const auto defaults = save (fresh);
    other.setStateInformation (defaults.getData(), (int) defaults.getSize());
    EXPECT_EQ (values (other), values (fresh));
}

TEST (State, HeaderAndDocument)
{
    TransientProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    const auto size = block.getSize();

    // The size is unsigned, so size - 9 below would wrap round for a shorter block. Stopping here
    // also keeps the byte reads inside the data.
    ASSERT_GT (size, 9u);
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    // Four bytes of magic, four of length and the closing zero make nine bytes around the text,
    // and the stored length counts the text alone.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) (size - 9));
    EXPECT_EQ (bytes[size - 1], 0);

    // Skips the eight header bytes and reads up to the closing zero.
    const juce::String text ((const char*) bytes + 8);
    EXPECT_TRUE (text.startsWith (kHeader));
    EXPECT_FALSE (text.containsChar ('\n'));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PelmTransient");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // the parameters, then the A/B slot in effect and the other slot's values
    int held = 0;
    // Counts the parameters a preset holds, since the other slot stores just those. The 1 in the
    // sum below is the element naming the slot in effect.
    for (const auto& def : pelmparams::kTable)
        held += presets::holds (def.id) ? 1 : 0;
    EXPECT_EQ (xml->getNumChildElements(), TransientProcessor().getParameters().size() + 1 + held);
    // The A/B elements go through this loop too, so they must have the same shape as the
    // parameters: a PARAM tag with an id and a value and nothing more.
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        EXPECT_TRUE (child->hasAttribute ("id") && child->hasAttribute ("value"));
    }
}

TEST (State, AcceptedVariants)
{
    // every valid document of the format loads, whatever its spelling
    const std::string body = "<PARAM id=\"attack\" value=\"25\"/><PARAM id='out' value='-6.5'/>";
    // Between them these vary the case of the root tag, the quotes, white space, comments, an
    // explicit closing tag, a byte order mark, character references and CDATA. The numbers vary
    // too: 2.5e1 has to read as 25, and spaces around -6.5 are allowed.
    const std::string docs[] = {
        kHeader + "<pelmtransient>" + body + "</pelmtransient>",
        kHeader + "\n<!-- saved -->\n<PELMTRANSIENT >\n  " + body + "\n</PELMTRANSIENT>\n",
        "<PelmTransient><PARAM id=\"attack\" value=\"2.5e1\"></PARAM><PARAM id=\"out\" value=\" -6.5 "
        "\"/></PelmTransient>",
        "\xef\xbb\xbf" + kHeader + "<PelmTransient note=\"&lt;caf&#233; &#x263A;&gt;\">" + body
            + "<![CDATA[x]]></PelmTransient>",
    };

    for (const auto& doc : docs)
    {
        TransientProcessor p;
        const auto block = stateBlock (doc);
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (p.getState().getRawParameterValue ("attack")->load(), 25.0f) << doc;
        EXPECT_FLOAT_EQ (p.getState().getRawParameterValue ("out")->load(), -6.5f) << doc;
    }

    // a stored length longer than the data is cut to what is there
    TransientProcessor p;
    // The second argument is added to the true text length, so the header claims 1000 bytes more
    // than follow it.
    const auto block = stateBlock (kHeader + "<PelmTransient>" + body + "</PelmTransient>", 1000);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (p.getState().getRawParameterValue ("attack")->load(), 25.0f);
}

namespace
{
// Malformed blocks: each must leave every parameter as it was.
std::vector<std::pair<std::string, juce::MemoryBlock>> malformedBlocks()
{
    // The attack is -80 here while moveAway sets 40, so a broken variant that got through would
    // show up in the values.
    const std::string good = kHeader + "<PelmTransient><PARAM id=\"attack\" value=\"-80\"/></PelmTransient>";
    std::vector<std::pair<std::string, juce::MemoryBlock>> v;
    auto add = [&] (const std::string& name, juce::MemoryBlock b) { v.emplace_back (name, std::move (b)); };
    // Makes a block from the bytes alone, without the header that stateBlock puts in front.
    auto raw = [] (const std::string& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()); };

    add ("empty", {});
    // A full header that promises five bytes of text, with none behind it. The explicit 8 is
    // needed because the literal contains zeros, at which a plain string constructor would stop.
    add ("eight bytes", raw (std::string ("VC2!\x05\0\0\0", 8)));
    // One more than the real magic number 0x21324356: the first stored byte becomes W instead of
    // V.
    add ("bad magic", stateBlock (good, 0, 0x21324357));
    // Adding minus the text's size brings the stored length to 0, and the next case takes it to
    // -5, though the text itself is present in both.
    add ("zero length", stateBlock (good, -(int) good.size()));
    add ("negative length", stateBlock (good, -(int) good.size() - 5));
    // The length of 1 keeps the zero byte in the string; without it the prefix would be empty and
    // the document valid.
    add ("text starts with zero", stateBlock (std::string ("\0", 1) + good));
    add ("truncated text", stateBlock (good.substr (0, good.size() - 10)));
    add ("other root tag", stateBlock (kHeader + "<Other><PARAM id=\"attack\" value=\"-80\"/></Other>"));
    add ("not xml", stateBlock ("hello world"));
    add ("unclosed element", stateBlock (kHeader + "<PelmTransient><PARAM id=\"attack\" value=\"-80\">"));
    add ("mismatched close", stateBlock (kHeader + "<PelmTransient><PARAM id=\"attack\" value=\"-80\"/></PelmTransien>"));
    add ("two roots", stateBlock (good + "<PelmTransient/>"));
    add ("duplicate attribute",
         stateBlock ("<PelmTransient><PARAM id=\"attack\" id=\"out\" value=\"-80\"/></PelmTransient>"));
    add ("unquoted attribute", stateBlock ("<PelmTransient><PARAM id=attack value=\"-80\"/></PelmTransient>"));
    add ("bad entity", stateBlock ("<PelmTransient><PARAM id=\"a&bogus;\" value=\"-80\"/></PelmTransient>"));
    // 1114112 is 0x110000, one past the last Unicode code point, 0x10FFFF.
    add ("char ref out of range",
         stateBlock ("<PelmTransient><PARAM id=\"&#1114112;\" value=\"-80\"/></PelmTransient>"));
    // The text ends right after the x, so a reader looking for digits or a semicolon meets the end
    // of the data.
    add ("hex ref at end", stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"-80\"/>&#x"));
    add ("doctype with entities", stateBlock ("<!DOCTYPE x [<!ENTITY a \"&a;&a;\">]><PelmTransient><PARAM "
                                              "id=\"attack\" value=\"&a;\"/></PelmTransient>"));
    add ("doctype with external file",
         stateBlock ("<!DOCTYPE x SYSTEM \"/etc/passwd\"><PelmTransient>&x;</PelmTransient>"));
    add ("invalid utf-8 lead", stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"-80\"/>\xf0</PelmTransient>"));
    add ("utf-8 cut at end",
         stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"-80\"/></PelmTransient>\xe2\x82"));
    // The bytes C0 AF spell a slash, 0x2F, in two bytes where UTF-8 allows only the one-byte form.
    add ("overlong utf-8",
         stateBlock ("<PelmTransient a=\"\xc0\xaf\"><PARAM id=\"attack\" value=\"-80\"/></PelmTransient>"));
    // ED A0 80 decodes to U+D800, a surrogate, which UTF-8 may not encode.
    add ("surrogate utf-8",
         stateBlock ("<PelmTransient a=\"\xed\xa0\x80\"><PARAM id=\"attack\" value=\"-80\"/></PelmTransient>"));
    add ("control character", stateBlock ("<PelmTransient>\x01<PARAM id=\"attack\" value=\"-80\"/></PelmTransient>"));
    add ("nan value", stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"nan\"/></PelmTransient>"));
    // 1e999 is beyond the largest double, about 1.8e308, so a plain conversion would give
    // infinity.
    add ("infinite value", stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"1e999\"/></PelmTransient>"));
    add ("huge exponent", stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"1e5555555555\"/></PelmTransient>"));
    // The tag is not a parameter's, yet the whole block must be refused: skipping just this
    // element would still reset the moved parameters to their defaults.
    add ("bad value under another tag",
         stateBlock ("<PelmTransient><OTHER id=\"attack\" value=\"1e5555555555\"/></PelmTransient>"));
    add ("word value", stateBlock ("<PelmTransient><PARAM id=\"attack\" value=\"loud\"/></PelmTransient>"));
    // The comment never closes, so everything after its start, the closing root tag included,
    // belongs to it.
    add ("unterminated comment",
         stateBlock ("<PelmTransient><!-- <PARAM id=\"attack\" value=\"-80\"/></PelmTransient>"));

    // 5000 elements opened inside the root and none closed, so a reader that recursed for each
    // level would go thousands of calls deep before it met the end.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    add ("deep nesting", stateBlock ("<PelmTransient>" + deep));

    return v;
}

// Uses a new processor for each block, so one bad block cannot hide the effect of another. The
// name labels the failure, as the values alone would not tell which block it was.
void expectIgnored (const juce::MemoryBlock& block, const std::string& name)
{
    TransientProcessor p;
    moveAway (p);
    const auto before = values (p);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (values (p), before) << name;
}
} // namespace

TEST (State, MalformedBlocksAreIgnored)
{
    for (const auto& [name, block] : malformedBlocks())
        expectIgnored (block, name);

    TransientProcessor p;
    // Nothing is compared here: the call just has to return, although the size claims 100 bytes
    // behind a null pointer.
    p.setStateInformation (nullptr, 100);
}

namespace
{
std::string emptyElements (int count)
{
    return testutil::repeat ("<a/>", count);
}

// The names are numbered because a repeated name would make the document malformed. Each attribute
// starts with a space, so the result can follow a tag name directly: two of them give a0="0" and
// a1="1".
std::string attributes (int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\"";
    return s;
}

// The levels do not include the element the result is placed in: two levels around x give two open
// tags, x and two close tags.
std::string nested (int levels, const std::string& inner = {})
{
    return testutil::repeat ("<n>", levels) + inner + testutil::repeat ("</n>", levels);
}
} // namespace

TEST (State, LimitsAcceptAtAndRefuseAbove)
{
    struct Case
    {
        const char* name;
        int limit;
        // Builds a document with exactly the given number of whatever the limit counts, so that
        // the same function serves the limit and one above it.
        std::function<std::string (int)> document;
    };
    // The root counts as an element, hence n - 1 empty ones below it. In the second case the root,
    // two nested elements and the closing b make four, hence n - 4. Depth is counted without the
    // root, so n levels go below it.
    const Case cases[] = {
        { "elements under the root", statexml::kMaxElements,
          [] (int n) { return "<PelmTransient>" + emptyElements (n - 1) + "</PelmTransient>"; } },
        { "elements at every level", statexml::kMaxElements,
          [] (int n) { return "<PelmTransient>" + nested (2, emptyElements (n - 4)) + "<b/></PelmTransient>"; } },
        { "attributes on the root", statexml::kMaxAttributes,
          [] (int n) { return "<PelmTransient" + attributes (n) + "/>"; } },
        { "attributes on each element", statexml::kMaxAttributes,
          [] (int n) {
              // The root and three elements are filled to the limit and the last one gets n. At
              // the limit, five full elements must be accepted, which shows that the count starts
              // again for each element.
              const auto full = "<PARAM" + attributes (statexml::kMaxAttributes) + "/>";
              return "<PelmTransient" + attributes (statexml::kMaxAttributes) + ">" + testutil::repeat (full, 3)
                   + "<PARAM" + attributes (n) + "/></PelmTransient>";
          } },
        { "depth", statexml::kMaxDepth, [] (int n) { return "<PelmTransient>" + nested (n) + "</PelmTransient>"; } },
    };

    for (const auto& c : cases)
    {
        for (const auto n : { c.limit, c.limit + 1 })
        {
            const auto document = kHeader + c.document (n);
            const auto block = stateBlock (document);
            // Read directly and not through a processor, where unknown elements leave no trace in
            // the parameters and an accepted document could not be told from a refused one in
            // detail.
            const auto xml = statexml::readBlock (block.getData(), (int) block.getSize());

            if (n > c.limit)
            {
                EXPECT_EQ (xml, nullptr) << c.name << ": " << n;
                continue;
            }

            // what is accepted is the framework parser's tree, children and attributes in order
            ASSERT_NE (xml, nullptr) << c.name << ": " << n;
            const auto reference = juce::parseXML (juce::String (document));
            ASSERT_NE (reference, nullptr) << c.name;
            // The false makes the order of attributes count in the comparison.
            EXPECT_TRUE (xml->isEquivalentTo (reference.get(), false)) << c.name;
        }
    }
}

TEST (State, HostileShapesAreIgnored)
{
    // documents as large as the reader takes, whose shapes are costly to read when any step of
    // reading them grows with what came before
    std::string realParams;
    // Both values differ from those moveAway sets (40 and -3.5), and they come before the bulk in
    // the first three documents, so a reader that applied parameters before refusing the rest
    // would be caught.
    for (const auto* id : { "attack", "out" })
        realParams += "<PARAM id=\"" + std::string (id) + "\" value=\"-20\"/>";

    const std::pair<const char*, std::string> documents[] = {
        { "128 000 siblings", "<PelmTransient>" + realParams + emptyElements (128000) + "</PelmTransient>" },
        { "40 000 attributes", "<PelmTransient>" + realParams + "<PARAM" + attributes (40000) + "/></PelmTransient>" },
        { "nesting past the depth", "<PelmTransient>" + realParams + nested (10000) + "</PelmTransient>" },
        { "value of 200 000 references",
          "<PelmTransient><PARAM id=\"attack\" value=\"" + testutil::repeat ("&amp;", 200000) + "\"/></PelmTransient>" },
    };

    for (const auto& [name, document] : documents)
    {
        // A document over the text limit would be turned away for its length, and its shape would
        // never be tried. The longest value here takes 200000 * 5 = 1000000 bytes.
        ASSERT_LE (kHeader.size() + document.size(), (size_t) statexml::kMaxTextBytes) << name;
        expectIgnored (stateBlock (kHeader + document), name);
    }
}

// Inputs the fuzzer found or that stand for its findings, and the inputs it kept for their
// coverage (valid blocks among them), run as regression cases.
TEST (State, RegressionCorpus)
{
    for (auto* folder : { "state", "state-fuzz" })
    {
        // A missing or empty folder would run the loop zero times and pass, so the files are
        // counted.
        int count = 0;

        for (const auto& entry :
             juce::RangedDirectoryIterator (juce::File (PELM_SOURCE_DIR "/tests/corpus").getChildFile (folder), false,
                                            "*", juce::File::findFiles))
        {
            juce::MemoryBlock block;
            entry.getFile().loadFileAsData (block);
            TransientProcessor p;
            p.setStateInformation (block.getData(), (int) block.getSize());
            // Valid blocks may change the parameters, so the values are not compared with a
            // starting point; they just have to be finite.
            for (auto* param : p.getParameters())
                EXPECT_TRUE (std::isfinite (param->getValue())) << folder << "/" << entry.getFile().getFileName();
            ++count;
        }

        EXPECT_GT (count, 0) << folder;
    }
}

TEST (State, Utf8Validation)
{
    struct Case
    {
        std::string bytes;
        bool valid;
    };
    // After the valid one- to four-byte forms come a lead byte on its own, two overlong zeros, the
    // surrogate U+DC00, U+110000 just past the range, a byte that never occurs in UTF-8, a lone
    // continuation byte, and a three-byte form whose second byte is no continuation.
    const Case cases[] = {
        { "plain", true },
        { "caf\xc3\xa9", true },
        { "\xe2\x82\xac", true },
        { "\xf0\x9f\x8e\xb5", true },
        { "\xc3", false },
        { "\xc0\x80", false },
        { "\xe0\x80\x80", false },
        { "\xed\xb0\x80", false },
        { "\xf4\x90\x80\x80", false },
        { "\xff", false },
        { "\x80", false },
        { "\xe2\x28\xa1", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (statexml::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << c.bytes;
}

TEST (State, LoadWhilePlayingGlidesLikeAControlMove)
{
    // A state loaded while audio runs (a preset recalled, A/B compared, undone) must not jump
    // to its sound: it reaches the engine as the same values set as controls do, bit for bit, so
    // it glides where they glide and the band path fades in from rest. Before any audio has run
    // since prepareToPlay (a session being opened) it applies at once.
    using testutil::set;
    struct Case
    {
        const char* name;
        // The first sets up the processor that is playing; the second is applied to a new
        // instance, whose save is the state to load. A parameter that the second leaves out is
        // therefore loaded at its default, and an empty one loads plain defaults.
        std::function<void (TransientProcessor&)> from, to;
    };
    const Case cases[] = {
        { "output 0 / -18 dB", [] (auto&) {}, [] (auto& p) { set (p, "out", -18.0f); } },
        { "bypass on / off",
          [] (auto& p) {
              // The second function does not mention the bypass, so it is the load of its default
              // that switches it off.
              set (p, "bypass", 1.0f);
              set (p, "attack", 100.0f);
          },
          [] (auto& p) { set (p, "attack", 100.0f); } },
        { "bands off / on", [] (auto& p) { set (p, "attack", 60.0f); },
          [] (auto& p) {
              set (p, "bands", 1.0f);
              set (p, "mattack", 80.0f);
              set (p, "xhigh", 6000.0f);
          } },
        { "bands on / off",
          [] (auto& p) {
              set (p, "bands", 1.0f);
              set (p, "lsustain", -60.0f);
          },
          [] (auto&) {} },
        { "everything",
          [] (auto& p) {
              set (p, "mix", 20.0f);
              set (p, "clip", 0.0f);
          },
          [] (auto& p) {
              set (p, "attack", 70.0f);
              set (p, "sustain", -50.0f);
              set (p, "speed", 90.0f);
              set (p, "out", 6.0f);
              set (p, "bands", 1.0f);
              set (p, "xlow", 700.0f);
          } },
    };

    const auto tone = [] (int c, int i) { return 0.5f * std::sin (0.0288f * (float) i + 0.7f * (float) c); };
    // a jump instead of a glide differs by a tenth or more
    constexpr float kSame = 1.0e-4f;

    for (const auto fs : { 16000.0, 22050.0, 48000.0, 96000.0 })
    {
        const auto length = (int) (0.1 * fs);
        const auto before = testutil::makeBuffer (2, length, tone);
        // Starts where the first stretch ended, 4800 samples on at 48 kHz, so the tone runs
        // through the load without a break and the input adds no jump of its own.
        const auto after = testutil::makeBuffer (2, length, [&] (int c, int i) { return tone (c, i + length); });

        for (const auto& c : cases)
        {
            TransientProcessor target;
            c.to (target);
            const auto state = save (target);
            // Copies every parameter and not just the changed ones, because the load also returns
            // the rest to their defaults. The cast gives access to the ID by which the counterpart
            // is found.
            const auto controlsOf = [&target] (TransientProcessor& p) {
                for (auto* param : target.getParameters())
                    if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
                        p.getState().getParameter (ranged->getParameterID())->setValueNotifyingHost (ranged->getValue());
            };

            // playing, then the load or the same values as controls
            TransientProcessor loaded, moved;
            // Both instances get the same settings and the same audio, so their engines are in the
            // same condition when one loads and the other has its controls moved.
            for (auto* p : { &loaded, &moved })
            {
                c.from (*p);
                p->prepareToPlay (fs, 512);
                auto first = before;
                testutil::processInBlocks (*p, first, { 256 });
            }
            loaded.setStateInformation (state.getData(), (int) state.getSize());
            controlsOf (moved);

            // a session opening: the load after prepare but before any audio, against the load
            // before prepare, which nothing can glide from
            TransientProcessor opened, direct;
            c.from (opened);
            opened.prepareToPlay (fs, 512);
            opened.setStateInformation (state.getData(), (int) state.getSize());
            // This instance never receives the starting settings, so if any of them were still
            // heard in the opened one, the two would differ.
            direct.setStateInformation (state.getData(), (int) state.getSize());
            direct.prepareToPlay (fs, 512);

            // One copy of the input for each run, as processing works in place.
            juce::AudioBuffer<float> out[4] = { after, after, after, after };
            TransientProcessor* const runs[4] = { &loaded, &moved, &opened, &direct };
            for (int k = 0; k < 4; ++k)
                testutil::processInBlocks (*runs[k], out[k], { 256 });

            // (a parameter's value can reach the engine a rounding apart through the two paths:
            // JUCE 8 stores a skewed default as 199.999985 Hz, which a control move leaves at 200)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                {
                    ASSERT_NEAR (out[0].getSample (ch, i), out[1].getSample (ch, i), kSame)
                        << c.name << ", " << fs << " Hz, loaded while playing, channel " << ch << " at " << i;
                    ASSERT_NEAR (out[2].getSample (ch, i), out[3].getSample (ch, i), kSame)
                        << c.name << ", " << fs << " Hz, loaded before audio, channel " << ch << " at " << i;
                }
        }
    }
}

// A state saved before the parameters appended to the first release's sixteen existed (the
// lookahead, delta and solo, the key's, Clean, Oversampling, the stereo mode and the side's share,
// Auto Gain and the ceiling) loads with them at their defaults
// (and the latency with them), into a fresh instance and into one that had them set, and keeps
// every value it holds.
TEST (State, OlderStatesLoadNewParametersAtTheirDefaults)
{
    std::vector<const char*> appended;
    // Relies on the table's order: everything after the sixteenth parameter counts as appended, so
    // a parameter added at the end is covered without a change here.
    for (int i = pelmparams::indexOf (pelmids::kHighSustain) + 1; i < pelmparams::kCount; ++i)
        appended.push_back (pelmparams::kTable[i].id);
    // With an empty list the loops below would check nothing and the test would still pass.
    ASSERT_FALSE (appended.empty());

    TransientProcessor source;
    testutil::set (source, "attack", 55.0f);
    testutil::set (source, "bands", 1.0f);
    testutil::set (source, "xhigh", 4000.0f);
    // The data pointer belongs to a temporary block, which lives until the end of this statement,
    // long enough for the parse. The second save supplies the size, which is the same as nothing
    // changed in between.
    auto xml = juce::AudioProcessor::getXmlFromBinary (save (source).getData(), (int) save (source).getSize());
    ASSERT_NE (xml, nullptr);
    // The true also deletes the element, which would otherwise be left without an owner.
    for (const auto* id : appended)
        xml->removeChildElement (xml->getChildByAttribute ("id", id), true);
    juce::MemoryBlock older;
    juce::AudioProcessor::copyXmlToBinary (*xml, older);

    TransientProcessor fresh, used;
    for (const auto* id : appended)
    {
        auto* param = used.getState().getParameter (id);
        // Goes to whichever end of the range is farther from the default, so the value is sure to
        // differ: a default of 0 becomes 1, and one of 0.5 or more becomes 0.
        param->setValueNotifyingHost (param->getDefaultValue() < 0.5f ? 1.0f : 0.0f);
    }
    // 5 ms ahead, 8x oversampled, the ceiling on
    EXPECT_EQ (used.getLatencySamples(), pelmdsp::Engine::latencySamples (48000.0, 5.0f, 3, true));

    for (auto* p : { &fresh, &used })
    {
        p->setStateInformation (older.getData(), (int) older.getSize());
        for (const auto* id : appended)
        {
            const auto* param = p->getState().getParameter (id);
            EXPECT_EQ (param->getValue(), param->getDefaultValue()) << id;
        }
        EXPECT_EQ (p->getState().getRawParameterValue ("attack")->load(), 55.0f);
        EXPECT_EQ (p->getState().getRawParameterValue ("xhigh")->load(), 4000.0f);
        EXPECT_EQ (p->getLatencySamples(), 0);
    }
}

// A load keeps only what is ours, whatever else the block holds (another version's elements, a
// crafted file): the parameters by id, the first element of each, with their values. The next
// save is then the plug-in's own state, as an instance set to those values saves it.
TEST (State, ALoadKeepsOnlyOurParameters)
{
    TransientProcessor source;
    moveAway (source);
    const auto ours = save (source);
    // Leaves out the eight header bytes and ends at the closing zero, so the text can be edited as
    // a plain string.
    std::string text (static_cast<const char*> (ours.getData()) + 8);

    const auto insert = [&text] (const std::string& before, const std::string& what) {
        const auto at = text.find (before);
        // A failed assertion here leaves only the lambda. The test goes on with the text unchanged
        // but is still marked as failed.
        ASSERT_NE (at, std::string::npos) << before;
        text.insert (at, what);
    };
    // The first match is the end of the root's opening tag, so the attribute lands on the root
    // itself.
    insert ("><PARAM", " rootNote=\"x\"");
    insert (" id=\"attack\"", " extra=\"1\"");
    // The second attack comes after the real one and has to lose to it; if the last one won, the
    // value would be -99 instead of 40.
    insert ("</PelmTransient>", "<PARAM id=\"attack\" value=\"-99\"/><PARAM id=\"nonsense\" value=\"3\"/>"
                                "<Window width=\"800\"><Inner deep=\"yes\"/></Window><!-- note -->");

    TransientProcessor p;
    // The text has grown, so the block is built anew to get a matching length in its header.
    const auto block = stateBlock (text);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (values (p), values (source));
    // Equal values would not reveal leftover elements or attributes; equal bytes show that none of
    // the insertions was kept.
    EXPECT_EQ (save (p), ours);
}
