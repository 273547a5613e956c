// The user manual: every control of the parameter table described, every picture it shows there,
// every link leading somewhere, in the Markdown source and in the HTML the build makes of it.

#include <gtest/gtest.h>

#include "plugin/Help.h"
#include "plugin/Params.h"

#include <regex>
#include <set>
#include <string>

namespace
{
// Pictures and links in the Markdown source are resolved against this folder, so their targets
// must be written relative to it.
const juce::File kManualDir = juce::File (PELM_SOURCE_DIR).getChildFile ("resources/manual");

// A heading's id as the Markdown tool writes it: letters, digits, "_" and "-" kept, lower case,
// runs of spaces and dashes one dash.
std::string slugOf (const std::string& heading)
{
    // "Low / Mid" loses its "/" and becomes "low  mid" with two spaces, which the last step folds
    // into one dash: "low-mid". Heading ids and link targets are compared with this result.
    std::string kept;
    for (const auto ch : heading)
        if (std::isalnum ((unsigned char) ch) || ch == '_' || ch == '-' || std::isspace ((unsigned char) ch))
            kept += (char) std::tolower ((unsigned char) ch);

    // Trimmed before the replacement, or outer spaces would turn into a leading or trailing dash.
    kept = juce::String (kept).trim().toStdString();
    return std::regex_replace (kept, std::regex ("[-\\s]+"), "-");
}

// Reads the source line by line with patterns, not a full parser: a link or picture is found only
// when it stands whole on one line.
struct Markdown
{
    // As sets these hold a repeated heading once, so a count of 1 in the tests shows that it is
    // there, not that it is unique.
    std::set<std::string> headings, slugs;
    std::vector<std::string> pictures, links;

    explicit Markdown (const juce::File& file)
    {
        juce::StringArray lines;
        file.readLines (lines);
        const std::regex picture ("!\\[[^\\]]*\\]\\(([^)\\s]+)\\)");
        // The character before "[" must not be "!", which keeps pictures out. That character takes
        // the first group, so the target is in the second.
        const std::regex link ("(^|[^!])\\[[^\\]]*\\]\\(([^)\\s]+)\\)");

        for (const auto& l : lines)
        {
            // Kept as a named string because the regex iterators below point into it.
            const auto line = l.toStdString();
            if (l.startsWith ("#"))
            {
                // All leading "#" go, so the heading's level is lost: "### Attack" is stored as
                // "Attack".
                const auto text = l.trimCharactersAtStart ("#").trim().toStdString();
                headings.insert (text);
                slugs.insert (slugOf (text));
            }

            for (std::sregex_iterator i (line.begin(), line.end(), picture), end; i != end; ++i)
                pictures.push_back ((*i)[1]);
            for (std::sregex_iterator i (line.begin(), line.end(), link), end; i != end; ++i)
                links.push_back ((*i)[2]);
        }
    }
};

// Values come in page order with repeats kept, which the check for shared ids relies on. Only
// values in double quotes are found.
std::vector<std::string> attributes (const std::string& html, const char* name)
{
    std::vector<std::string> found;
    const std::regex attribute (std::string (name) + "=\"([^\"]*)\"");
    for (std::sregex_iterator i (html.begin(), html.end(), attribute), end; i != end; ++i)
        found.push_back ((*i)[1]);
    return found;
}
} // namespace

TEST (Manual, DescribesEveryControlOfTheParameterTable)
{
    const Markdown manual (kManualDir.getChildFile ("manual.md"));
    // Stops here if nothing was read, instead of reporting each control as missing.
    ASSERT_FALSE (manual.headings.empty());

    for (const auto& def : pelmparams::kTable)
    {
        EXPECT_EQ (manual.headings.count (def.name), 1u)
            << "resources/manual/manual.md has no section \"### " << def.name << "\"";
    }

    // Matched to the letter, so renaming one of these sections means changing this list too.
    for (const auto* part : { "Recipes", "Kick", "Snare", "Room", "Drum bus", "Formats and where hosts find them",
                              "Troubleshooting", "Keyboard, mouse and screen readers" })
        EXPECT_EQ (manual.headings.count (part), 1u) << part;
}

TEST (Manual, PicturesExistAndLinksLeadSomewhere)
{
    const Markdown manual (kManualDir.getChildFile ("manual.md"));
    // Without a picture the loop below would pass having checked nothing.
    ASSERT_FALSE (manual.pictures.empty());

    for (const auto& p : manual.pictures)
        EXPECT_TRUE (kManualDir.getChildFile (p).existsAsFile()) << p;

    ASSERT_FALSE (manual.links.empty());
    for (const auto& link : manual.links)
    {
        // it is read offline: no link may need the network
        EXPECT_EQ (link.find ("://"), std::string::npos) << link;
        // True when the link starts with "#": "#key-hp" is looked up as "key-hp" among the slugs,
        // anything else as a path.
        if (link.rfind ("#", 0) == 0)
            EXPECT_EQ (manual.slugs.count (link.substr (1)), 1u) << link;
        else
            EXPECT_TRUE (kManualDir.getChildFile (link).exists()) << link;
    }

    // every picture the folder holds is shown: none is left to go stale
    for (const auto& f : kManualDir.getChildFile ("images").findChildFiles (juce::File::findFiles, false))
        EXPECT_NE (std::find (manual.pictures.begin(), manual.pictures.end(), "images/" + f.getFileName().toStdString()),
                   manual.pictures.end())
            << f.getFileName();
}

TEST (Manual, TheBuiltPageHasTheSectionsPicturesAndTargetsOfItsLinks)
{
    const juce::File page (PELM_MANUAL_HTML);
    ASSERT_TRUE (page.existsAsFile()) << "the build made no manual (python3-markdown missing?)";
    const auto html = page.loadFileAsString().toStdString();

    const auto ids = attributes (html, "id");
    // The set drops repeats, so it is smaller than the list as soon as an id occurs twice.
    const std::set<std::string> idSet (ids.begin(), ids.end());
    EXPECT_EQ (idSet.size(), ids.size()) << "two headings share an id";

    // Also holds slugOf to the ids the build really writes, on which the link check of the source
    // depends.
    for (const auto& def : pelmparams::kTable)
        EXPECT_EQ (idSet.count (slugOf (def.name)), 1u) << def.name;

    // Resolved from the page's own folder, so the pictures must be present beside the built page,
    // not just in the source.
    for (const auto& src : attributes (html, "src"))
        EXPECT_TRUE (page.getParentDirectory().getChildFile (src).existsAsFile()) << src;

    const auto hrefs = attributes (html, "href");
    ASSERT_FALSE (hrefs.empty());
    for (const auto& href : hrefs)
    {
        if (href.rfind ("#", 0) == 0)
            EXPECT_EQ (idSet.count (href.substr (1)), 1u) << href;
        else
            EXPECT_TRUE (page.getParentDirectory().getChildFile (href).exists()) << href;
    }

    // the help finds a manual: the installed one, or this one next to the build
    EXPECT_TRUE (pelmhelp::manualFile().existsAsFile());
    // Only the end of the path is compared, as either manual may be the one found.
    EXPECT_TRUE (pelmhelp::manualFile().getFullPathName().endsWith ("manual/index.html"));
}
