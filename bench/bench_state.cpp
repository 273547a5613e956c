// setStateInformation of a normal saved state and of hostile ones a project file may hold: the
// reader's work must grow with the size of the block only, never with its square.
#include <benchmark/benchmark.h>

#include "tests/TestUtil.h"

namespace
{
using testutil::repeat;
using testutil::stateBlock;

const std::string kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

juce::MemoryBlock normalState()
{
    TransientProcessor p;
    testutil::set (p, "attack", 40.0f);
    testutil::set (p, "out", -3.5f);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// 128 000 empty elements under the right root: 512 KB.
juce::MemoryBlock siblingsState()
{
    return stateBlock (kHeader + "<PelmTransient>" + repeat ("<a/>", 128000) + "</PelmTransient>");
}

// One element with 40 000 differently named attributes.
juce::MemoryBlock attributesState()
{
    std::string attributes;
    for (int i = 0; i < 40000; ++i)
        attributes += " a" + std::to_string (i) + "=\"\"";
    return stateBlock (kHeader + "<PelmTransient><PARAM" + attributes + "/></PelmTransient>");
}

// An attribute value of 100 000 references: 500 KB.
juce::MemoryBlock referencesState()
{
    return stateBlock (kHeader + "<PelmTransient><PARAM id=\"attack\" value=\"" + repeat ("&amp;", 100000)
                       + "\"/></PelmTransient>");
}

void loadState (benchmark::State& state, juce::MemoryBlock (*make)())
{
    TransientProcessor p;
    const auto block = make();

    for (auto _ : state)
        p.setStateInformation (block.getData(), (int) block.getSize());

    state.SetBytesProcessed (state.iterations() * (int64_t) block.getSize());
}
} // namespace

BENCHMARK_CAPTURE (loadState, normal, normalState)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (loadState, siblings_128000, siblingsState)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadState, attributes_40000, attributesState)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (loadState, references_100000, referencesState)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
