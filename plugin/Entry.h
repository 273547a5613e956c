#pragma once

#include "plugin/Processor.h"

// What the plug-in formats instantiate: the processor plus the host-facing editor wrapping.
class TransientPlugin : public TransientProcessor
{
public:
    juce::AudioProcessorEditor* createEditor() override;

    // Whether every parameter but bypass holds the factory program's value.
    bool settingsMatchProgram (int index) const;
};
