#pragma once

#include <cstdint>

// The interface record that the Audio Unit factories return on platforms without Apple's SDK:
// the same shape of entries (open, close, lookup, construct, destruct) around one processor.
extern "C"
{
    struct PelmAUInterface
    {
        int32_t (*open) (void* self, void* componentInstance);
        int32_t (*close) (void* self);
        void* (*lookup) (int16_t selector);
        void* reserved;
        void* (*construct) (void* memory, void* componentInstance);
        void (*destruct) (void* memory);
        void* instance; // the processor, while open or constructed
    };

    // Selectors the lookup answers; every other selector gives null.
    enum : int16_t
    {
        kPelmAUInitializeSelect = 1,   // int32_t (*) (void* self): prepare at 44.1 kHz
        kPelmAUUninitializeSelect = 2, // int32_t (*) (void* self)
        kPelmAUResetSelect = 9,        // int32_t (*) (void* self, uint32_t scope, uint32_t element)
        kPelmAUGetNameSelect = 0x7f00  // int32_t (*) (void* self, char* buffer, int32_t size): the plug-in's name
    };

    typedef PelmAUInterface* (*PelmAUFactoryFunction) (const void* componentDescription);
}
