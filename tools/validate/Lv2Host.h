#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

// The framework's LV2 host, made to find a bundle of our build and nothing of the user's.
//
// The framework reads the LV2 folders once, when its LV2 host is created: "~/.lv2", with "~"
// taken from HOME at that moment, and the system's folders, which no setting replaces. Asking it
// to search another folder afterwards reads every bundle of those folders again, and lilv then
// leaks each plug-in class it already held. So the host is created while HOME names a private
// folder whose ".lv2" is the folder holding the bundle, and the bundle's plug-in is then asked
// for by its URI: one reading, no search. A plug-in with the same URI and a newer version in a
// system folder would still win; callers that must be sure check where the library came from.
class OwnLv2Host
{
public:
    explicit OwnLv2Host (const juce::File& bundleToUse)
        : bundle (bundleToUse),
          // one per process: hosts run side by side
          home (juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getNonexistentChildFile ("pelm-lv2-home-" + juce::String ((int) ::getpid()), ""))
    {
        home.createDirectory();
        bundle.getParentDirectory().createSymbolicLink (home.getChildFile (".lv2"), true);

        const auto* previous = std::getenv ("HOME");
        const std::optional<std::string> saved = previous != nullptr ? std::optional<std::string> (previous)
                                                                     : std::nullopt;

        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        format = std::make_unique<juce::LV2PluginFormat>();

        if (saved.has_value())
            setenv ("HOME", saved->c_str(), 1);
        else
            unsetenv ("HOME");
    }

    ~OwnLv2Host()
    {
        format.reset();
        home.deleteRecursively (false); // the link goes, not what it points at
    }

    juce::LV2PluginFormat& getFormat() { return *format; }

    // The first plug-in the bundle's manifest names, as the framework describes it.
    std::unique_ptr<juce::PluginDescription> describe()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, manifestUri (bundle));
        return found.isEmpty() ? nullptr : std::make_unique<juce::PluginDescription> (*found.getFirst());
    }

    // The URI of the first subject of the manifest declared "a lv2:Plugin".
    static juce::String manifestUri (const juce::File& bundle)
    {
        juce::String subject;

        for (const auto& line : juce::StringArray::fromLines (bundle.getChildFile ("manifest.ttl").loadFileAsString()))
        {
            const auto trimmed = line.trim();

            if (trimmed.startsWithChar ('<') && trimmed.endsWithChar ('>'))
                subject = trimmed.substring (1, trimmed.length() - 1);
            else if (subject.isNotEmpty() && trimmed.startsWith ("a lv2:Plugin"))
                return subject;
        }

        return {};
    }

private:
    juce::File bundle, home;
    std::unique_ptr<juce::LV2PluginFormat> format;

    JUCE_DECLARE_NON_COPYABLE (OwnLv2Host)
};
