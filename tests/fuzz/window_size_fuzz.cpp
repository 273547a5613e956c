// libFuzzer target: any bytes the window-size settings file may hold, read as the editor reads it.
#include "pelm/ScaledEditor.h"

#include <cstdint>
#include <unistd.h>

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

    if (scale != 1.0f && scale != 0.85f && scale != 0.75f)
        __builtin_trap();

    return 0;
}
