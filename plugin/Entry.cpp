#include "plugin/Entry.h"

juce::AudioProcessorEditor* TransientPlugin::createEditor()
{
    return TransientProcessor::createEditor();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TransientPlugin();
}
