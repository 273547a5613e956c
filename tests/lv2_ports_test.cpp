#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <map>
#include <vector>

// The LV2 bundle's ports as a host reads them from our build's dsp.ttl. A host connects a saved
// session's ports by index and tells a changed layout by the plug-in's lv2:minorVersion, so the
// ports are held here together with the version that has them: changing any port (its index,
// symbol, kind, direction or whether it may be left unconnected) fails until the project's
// VERSION is raised and the table is written again for the new minor version.
namespace
{
struct Port
{
    int index;
    const char* symbol;
    const char* direction; // lv2:InputPort or lv2:OutputPort
    const char* kind;      // lv2:AudioPort, atom:AtomPort or lv2:ControlPort
    bool optional;         // lv2:connectionOptional
};

struct Layout
{
    int minorVersion;
    std::vector<Port> ports;
};

const Layout kCurrent { 2,
                        {
                            { 0, "audio_in_1", "lv2:InputPort", "lv2:AudioPort", false },
                            { 1, "audio_in_2", "lv2:InputPort", "lv2:AudioPort", false },
                            { 2, "audio_in_3", "lv2:InputPort", "lv2:AudioPort", false },
                            { 3, "audio_in_4", "lv2:InputPort", "lv2:AudioPort", false },
                            { 4, "audio_out_1", "lv2:OutputPort", "lv2:AudioPort", false },
                            { 5, "audio_out_2", "lv2:OutputPort", "lv2:AudioPort", false },
                            { 6, "in", "lv2:InputPort", "atom:AtomPort", false },
                            { 7, "out", "lv2:OutputPort", "atom:AtomPort", false },
                            { 8, "latency", "lv2:OutputPort", "lv2:ControlPort", true },
                            { 9, "freeWheeling", "lv2:InputPort", "lv2:ControlPort", true },
                            { 10, "enabled", "lv2:InputPort", "lv2:ControlPort", true },
                        } };

// Layouts released before, which sessions saved then still name: each of their ports stays, with
// its symbol, kind and direction, in every later version.
const Layout kReleased[] {
    { 1,
      {
          { 0, "audio_in_1", "lv2:InputPort", "lv2:AudioPort", false },
          { 1, "audio_in_2", "lv2:InputPort", "lv2:AudioPort", false },
          { 2, "audio_out_1", "lv2:OutputPort", "lv2:AudioPort", false },
          { 3, "audio_out_2", "lv2:OutputPort", "lv2:AudioPort", false },
          { 4, "in", "lv2:InputPort", "atom:AtomPort", false },
          { 5, "out", "lv2:OutputPort", "atom:AtomPort", false },
          { 6, "latency", "lv2:OutputPort", "lv2:ControlPort", true },
          { 7, "freeWheeling", "lv2:InputPort", "lv2:ControlPort", true },
          { 8, "enabled", "lv2:InputPort", "lv2:ControlPort", true },
      } },
};

// A blank node's statements, "predicate object , object ;", as predicate -> objects.
std::multimap<juce::String, juce::StringArray> statements (const juce::String& text)
{
    std::multimap<juce::String, juce::StringArray> result;
    juce::StringArray lines;
    lines.addLines (text);
    juce::String joined;
    for (const auto& line : lines)
        joined << line.trim() << " ";

    for (auto statement : juce::StringArray::fromTokens (joined, ";", "\""))
    {
        statement = statement.trim();
        if (statement.isEmpty())
            continue;
        const auto predicate = statement.upToFirstOccurrenceOf (" ", false, false);
        juce::StringArray objects;
        for (const auto& o :
             juce::StringArray::fromTokens (statement.fromFirstOccurrenceOf (" ", false, false), ",", "\""))
            objects.add (o.trim().unquoted());
        result.emplace (predicate, objects);
    }
    return result;
}

juce::StringArray objectsOf (const std::multimap<juce::String, juce::StringArray>& s, const juce::String& predicate)
{
    juce::StringArray all;
    const auto range = s.equal_range (predicate);
    for (auto it = range.first; it != range.second; ++it)
        all.addArray (it->second);
    return all;
}

struct ReadPort
{
    int index = -1;
    juce::String symbol;
    juce::StringArray types, properties;
};

struct Bundle
{
    juce::String text;
    int minorVersion = -1, microVersion = -1;
    std::vector<ReadPort> ports;
};

// The plug-in's subject in dsp.ttl: its version, and each block of its "lv2:port [ ... ] , [ ... ] ;".
Bundle readBundle()
{
    Bundle b;
    b.text = juce::File (PELM_LV2_PATH).getChildFile ("dsp.ttl").loadFileAsString();

    const auto subject = b.text.fromFirstOccurrenceOf ("\n<https://pelm.audio/plugins/transient>\n", false, false)
                             .upToFirstOccurrenceOf (" .\n", false, false);
    const auto portList =
        subject.fromFirstOccurrenceOf ("lv2:port [", false, false).upToLastOccurrenceOf ("]", false, false);
    // the subject's own statements are the lines one tab in
    juce::StringArray lines;
    lines.addLines (subject.upToFirstOccurrenceOf ("lv2:port [", false, false));
    const auto number = [&lines] (const juce::String& predicate) {
        int found = -1, count = 0;
        for (const auto& line : lines)
        {
            if (! line.startsWith ("\t" + predicate + " "))
                continue;
            const auto value =
                line.fromFirstOccurrenceOf (predicate, false, false).upToLastOccurrenceOf (";", false, false).trim();
            found = value.isNotEmpty() && value.containsOnly ("0123456789") ? value.getIntValue() : -1;
            ++count;
        }
        return count == 1 ? found : -1;
    };
    b.minorVersion = number ("lv2:minorVersion");
    b.microVersion = number ("lv2:microVersion");

    for (const auto& block : juce::StringArray::fromTokens (portList.replace ("] , [", "]"), "]", ""))
    {
        if (block.trim().isEmpty())
            continue;
        const auto s = statements (block);
        ReadPort p;
        const auto index = objectsOf (s, "lv2:index");
        p.index = index.size() == 1 ? index[0].getIntValue() : -1;
        p.symbol = objectsOf (s, "lv2:symbol").joinIntoString (" ");
        p.types = objectsOf (s, "a");
        p.properties = objectsOf (s, "lv2:portProperty");
        b.ports.push_back (p);
    }
    std::sort (b.ports.begin(), b.ports.end(), [] (const ReadPort& x, const ReadPort& y) { return x.index < y.index; });
    return b;
}

juce::String describe (const ReadPort& p)
{
    return juce::String (p.index) + " " + p.symbol + " a " + p.types.joinIntoString (" , ") + "; "
         + p.properties.joinIntoString (" , ");
}
} // namespace

TEST (Lv2Bundle, PortsAreThoseOfItsMinorVersion)
{
    const auto bundle = readBundle();
    ASSERT_FALSE (bundle.ports.empty()) << bundle.text;
    EXPECT_GE (bundle.microVersion, 0) << "lv2:microVersion is missing or not a number";

    // kCurrent is one minor version's layout: a new version is written with its own table, the
    // released one moved to kReleased
    ASSERT_EQ (bundle.minorVersion, kCurrent.minorVersion)
        << "kCurrent holds the ports of minor version " << kCurrent.minorVersion << ": write it for the new one";

    ASSERT_EQ (bundle.ports.size(), kCurrent.ports.size())
        << "ports were added or removed: raise the project's VERSION so that hosts see a new minor version";
    for (size_t i = 0; i < kCurrent.ports.size(); ++i)
    {
        const auto& want = kCurrent.ports[i];
        const auto& got = bundle.ports[i];
        const auto message = "port " + juce::String (want.index) + " (" + want.symbol + ") reads " + describe (got)
                           + ": a change of ports raises the project's VERSION so that hosts see a new minor version";

        EXPECT_EQ (got.index, want.index) << message;
        EXPECT_EQ (got.symbol, want.symbol) << message;
        EXPECT_EQ (got.types.size(), 2) << message;
        EXPECT_TRUE (got.types.contains (want.direction)) << message;
        EXPECT_TRUE (got.types.contains (want.kind)) << message;
        EXPECT_EQ (got.properties.contains ("lv2:connectionOptional"), want.optional) << message;
    }
}

TEST (Lv2Bundle, PortsOfReleasedVersionsAreKept)
{
    const auto bundle = readBundle();
    for (const auto& layout : kReleased)
    {
        EXPECT_LT (layout.minorVersion, kCurrent.minorVersion);
        for (const auto& old : layout.ports)
        {
            const auto it = std::find_if (bundle.ports.begin(), bundle.ports.end(),
                                          [&old] (const ReadPort& p) { return p.symbol == old.symbol; });
            ASSERT_NE (it, bundle.ports.end()) << old.symbol << " of minor version " << layout.minorVersion << " is gone";
            EXPECT_TRUE (it->types.contains (old.direction) && it->types.contains (old.kind))
                << old.symbol << " of minor version " << layout.minorVersion << " reads " << describe (*it);
        }
    }
}
