#include <gtest/gtest.h>

#include "plugin/Processor.h"

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <string>
#include <vector>

// Loads of states full of names the plug-in does not know, in a program of its own: the heap and
// the framework's process-wide name pool are this program's alone, so what the loads leave
// behind is what is measured.
namespace
{
// About 100 KB: our parameters, then 1,000 elements each with a tag and an attribute named
// nowhere else, a fresh set for each load.
std::string documentWithUnknownNames (TransientProcessor& p, int load)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    std::string text (static_cast<const char*> (saved.getData()) + 8);

    std::string junk;
    for (int i = 0; i < 1000; ++i)
    {
        const auto suffix = std::to_string (load) + "_" + std::to_string (i);
        junk += "<someElementTheHostNeverWrote_" + suffix + " someAttributeNobodyKnows_" + suffix
              + "=\"a value of some length\"/>";
    }

    const std::string close = "</PelmTransient>";
    text.insert (text.rfind (close), junk);
    return text;
}

juce::MemoryBlock block (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

TEST (StateLoad, UnknownNamesLeaveNothingBehind)
{
    constexpr int kLoads = 200;
    TransientProcessor p;

    // the documents are made first, so that only the loads are measured
    std::vector<juce::MemoryBlock> blocks;
    for (int i = 0; i <= kLoads; ++i)
        blocks.push_back (block (documentWithUnknownNames (p, i)));

    // one load first, for what the first load of any state allocates once
    ASSERT_TRUE (p.loadState (blocks[0].getData(), (int) blocks[0].getSize()));
    const auto heapBefore = heapInUse();

    std::vector<double> ms;
    for (int i = 1; i <= kLoads; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE (p.loadState (blocks[(size_t) i].getData(), (int) blocks[(size_t) i].getSize()));
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    const auto grownKb = ((double) heapInUse() - (double) heapBefore) / 1024.0;
    const auto first = median ({ ms.begin(), ms.begin() + kLoads / 10 });
    const auto last = median ({ ms.end() - kLoads / 10, ms.end() });
    std::cout << "heap after " << kLoads << " loads: " << grownKb
              << " KB; a load (median of the first and last tenth): " << first << " ms, " << last << " ms; "
              << blocks[1].getSize() / 1024 << " KB a state" << std::endl;

    EXPECT_LT (grownKb, 2048.0);
    // the time of a load does not grow with the loads before it (a margin for a busy machine)
    EXPECT_LT (last, first * 1.5);

    // and the next save is the plug-in's own state
    juce::MemoryBlock resaved, fresh;
    p.getStateInformation (resaved);
    TransientProcessor().getStateInformation (fresh);
    EXPECT_EQ (resaved, fresh);
}
