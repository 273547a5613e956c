#include "plugin/Entry.h"

#include "pelm/ScaledEditor.h"
#include "plugin/Programs.h"
#include "plugin/TopBar.h"

#include <cmath>

namespace
{
// Further apart than a saved state's round trip through text moves a value, closer than any
// step of a knob.
constexpr float kSameValue = 1.0e-5f;
} // namespace

bool TransientPlugin::settingsMatchProgram (int index) const
{
    if (! juce::isPositiveAndBelow (index, programs::kNumFactory))
        return false;

    // only what a program sets counts: bypass and the listening switches are the session's
    for (auto* p : getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*> (p); param != nullptr && programs::sets (*param))
            if (std::abs (param->getValue() - programs::normalisedValue (programs::kFactory[index], *param)) > kSameValue)
                return false;

    return true;
}

juce::AudioProcessorEditor* TransientPlugin::createEditor()
{
    // the host always receives the product editor inside the window-size wrapper
    auto* inner = TransientProcessor::createEditor();
    if (inner == nullptr)
        return nullptr;

    auto* editor = new pelm::ScaledEditor (*this, inner);
    editor->programMatches = [this] (int index) { return settingsMatchProgram (index); };

    // the preset browser, A/B and undo in place of the plain program menu
    auto bar = std::make_unique<TopBar> (*this);
    auto* topBar = bar.get();
    editor->setBar (std::move (bar));
    editor->onKey = [topBar] (const juce::KeyPress& key) { return topBar->handleKey (key); };

    // the LV2's hosts embed the window with suil, which keeps the first size as the least
    if (wrapperType == wrapperType_LV2)
        editor->openAtSmallestSize();

    return editor;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TransientPlugin();
}
