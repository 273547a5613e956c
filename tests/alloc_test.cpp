#include <gtest/gtest.h>

#include "tests/TestUtil.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Counts heap allocations made while `counting` is set, on the thread that set it: the one that
// plays the audio thread here. The framework's own threads (its timer thread, for one) allocate
// whenever they like.
namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
// The no-throw forms too: left to the library (or to a sanitizer's allocator), they would hand out
// memory that the replaced delete then gives back to the wrong allocator (std::stable_sort's
// temporary buffer is one).
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}

TEST (Allocation, ProcessBlockNeverAllocates)
{
    TransientProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto buffer = testutil::makeBuffer (2, 512, [] (int, int i) { return testutil::drumHit (i, 300); });
    juce::MidiBuffer midi;

    // parameter changes happen outside the counted region, as a host's would on other threads
    const std::vector<std::pair<const char*, float>> steps = {
        { "attack", 50.0f }, { "bands", 1.0f }, { "xlow", 300.0f }, { "xhigh", 6000.0f }, { "bypass", 1.0f },
        { "bypass", 0.0f },  { "bands", 0.0f }, { "mix", 40.0f },   { "stereo", 1.0f },   { "stereo", 2.0f },
        { "side", -60.0f },  { "bands", 1.0f }, { "stereo", 0.0f },
    };

    for (const auto& [id, value] : steps)
    {
        testutil::set (p, id, value);
        allocations = 0;
        counting = true;
        for (int k = 0; k < 20; ++k)
            p.processBlock (buffer, midi);
        counting = false;
        EXPECT_EQ (allocations.load(), 0) << "after setting " << id;
    }
}
