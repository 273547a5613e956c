/*
 * Wraps the processor from createPluginFilter() in a record of C function pointers. Both exported
 * factories return a new record that holds no processor yet; open or construct creates one in it,
 * and lookup hands out functions that take the same record as self. Close ends the processor and
 * frees the record, while destruct leaves the record for another construct. A count under a lock
 * ties the shared message machinery to the live instances.
 */
#include "plugin/au/AUEntry.h"
#include "plugin/Entry.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace
{
// Instances need the framework's message machinery (the parameter state starts a timer); it
// lives while any instance does.
std::mutex initLock;
int liveInstances = 0;
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;

juce::AudioProcessor* processorOf (void* self)
{
    return self != nullptr ? static_cast<juce::AudioProcessor*> (static_cast<PelmAUInterface*> (self)->instance)
                           : nullptr;
}

void* construct (void* memory, void*)
{
    auto* record = static_cast<PelmAUInterface*> (memory);
    // A record that already has its processor is left alone, so construct followed by open counts
    // one instance.
    if (record == nullptr || record->instance != nullptr)
        return record;

    {
        const std::lock_guard<std::mutex> lock (initLock);
        if (liveInstances++ == 0)
            initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    record->instance = createPluginFilter();
    return record;
}

void destruct (void* memory)
{
    auto* record = static_cast<PelmAUInterface*> (memory);
    if (record == nullptr || record->instance == nullptr)
        return;

    // Deleted before the count drops, because going from 1 to 0 ends the message machinery the
    // processor relies on.
    delete static_cast<juce::AudioProcessor*> (record->instance);
    record->instance = nullptr;

    const std::lock_guard<std::mutex> lock (initLock);
    if (--liveInstances == 0)
        initialiser.reset();
}

int32_t open (void* self, void* componentInstance)
{
    construct (self, componentInstance);
    return 0;
}

// Closing ends the instance and releases the record the factory allocated.
int32_t close (void* self)
{
    destruct (self);
    delete static_cast<PelmAUInterface*> (self);
    return 0;
}

int32_t initialize (void* self)
{
    auto* p = processorOf (self);
    if (p == nullptr)
        return -1;
    // prepareToPlay does not store these values itself, so they are set first for getSampleRate()
    // and getBlockSize().
    p->setRateAndBufferSizeDetails (44100.0, 512);
    p->prepareToPlay (44100.0, 512);
    return 0;
}

int32_t uninitialize (void* self)
{
    if (auto* p = processorOf (self))
        p->releaseResources();
    return 0;
}

int32_t reset (void* self, uint32_t, uint32_t)
{
    if (auto* p = processorOf (self))
        p->reset();
    return 0;
}

int32_t getName (void* self, char* buffer, int32_t size)
{
    auto* p = processorOf (self);
    if (p == nullptr || buffer == nullptr || size <= 0)
        return -1;
    const auto name = p->getName().toStdString();
    // Leaves a byte for the ending zero: with size 8, a 20-byte name is cut to 7 bytes and
    // buffer[7] is 0.
    const auto n = std::min ((size_t) size - 1, name.size());
    std::memcpy (buffer, name.data(), n);
    buffer[n] = 0;
    return 0;
}

// The result is untyped; the caller must cast it to the signature given beside the selector in the
// header.
void* lookup (int16_t selector)
{
    switch (selector)
    {
    case kPelmAUInitializeSelect: return reinterpret_cast<void*> (&initialize);
    case kPelmAUUninitializeSelect: return reinterpret_cast<void*> (&uninitialize);
    case kPelmAUResetSelect: return reinterpret_cast<void*> (&reset);
    case kPelmAUGetNameSelect: return reinterpret_cast<void*> (&getName);
    default: return nullptr;
    }
}

PelmAUInterface* makeInterface()
{
    // Values follow the record's field order; the last null is instance, which construct requires
    // before it creates a processor.
    return new PelmAUInterface { &open, &close, &lookup, nullptr, &construct, &destruct, nullptr };
}
} // namespace

extern "C"
{
    __attribute__ ((visibility ("default"))) PelmAUInterface* JuceAUFactory (const void*)
    {
        return makeInterface();
    }

    __attribute__ ((visibility ("default"))) PelmAUInterface* Pelm_TransientAUFactory (const void*)
    {
        return makeInterface();
    }
}
