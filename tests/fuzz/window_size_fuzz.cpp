// libFuzzer target: any bytes the window-size settings file may hold, read as the editor reads it.
#include "pelm/ScaledEditor.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>

// libFuzzer calls these by name
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // never destroyed: the framework's own statics may be gone by the time exit handlers run
    static auto* init = new juce::ScopedJuceInitialiser_GUI();
    static auto* file = new juce::File (juce::File ("/dev/shm").isDirectory()
                                            ? juce::File ("/dev/shm/pelm-window-size-fuzz-" + juce::String (getpid()))
                                            : juce::File::createTempFile ("window-size"));
    juce::ignoreUnused (init);

    if (! file->replaceWithData (data, size))
        __builtin_trap();

    const auto scale = pelm::ScaledEditor::readScale (*file);

    // exactly one of the window sizes
    const auto& sizes = pelm::ScaledEditor::kSizes;
    if (std::none_of (sizes.begin(), sizes.end(), [scale] (int percent) { return scale == (float) percent / 100.0f; }))
        __builtin_trap();

    return 0;
}
