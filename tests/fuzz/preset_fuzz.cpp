// libFuzzer target: any bytes a preset file may hold, read and, when taken, loaded.
#include "plugin/Presets.h"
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

    const auto result = presets::readPresetXml (data, size);

    // a refused file says why; a taken one holds values within their ranges
    if (result.ok == result.error.isNotEmpty())
        __builtin_trap();

    if (result.ok)
        presets::apply (result.preset, processor);

    for (auto* p : processor.getParameters())
        if (! std::isfinite (p->getValue()) || p->getValue() < 0.0f || p->getValue() > 1.0f)
            __builtin_trap();

    return 0;
}
