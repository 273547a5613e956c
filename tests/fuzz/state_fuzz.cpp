// libFuzzer target: any bytes a project file may hold, handed to setStateInformation.
#include "plugin/Processor.h"

#include <cstdint>

// libFuzzer calls these by name
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // never destroyed: the framework's own statics may be gone by the time exit handlers run
    static auto* init = new juce::ScopedJuceInitialiser_GUI();
    static auto& processor = *new TransientProcessor();
    juce::ignoreUnused (init);

    processor.setStateInformation (data, (int) std::min (size, (size_t) std::numeric_limits<int>::max()));

    for (auto* p : processor.getParameters())
        if (! std::isfinite (p->getValue()))
            __builtin_trap();

    return 0;
}
