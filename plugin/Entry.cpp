#include "plugin/Entry.h"

#include "pelm/ScaledEditor.h"

juce::AudioProcessorEditor* TransientPlugin::createEditor()
{
    // the host always receives the product editor inside the window-size wrapper
    if (auto* inner = TransientProcessor::createEditor())
        return new pelm::ScaledEditor (*this, inner);

    return nullptr;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TransientPlugin();
}
