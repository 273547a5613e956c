#include "tools/render/Snapshot.h"

#include "pelm/ScaledEditor.h"

namespace render
{
juce::Image paintHostEditor (juce::AudioProcessor& plugin, int percent, float hostScale)
{
    std::unique_ptr<juce::AudioProcessorEditor> host (plugin.createEditor());
    if (host == nullptr)
        return {};

    // set the scale directly: a click would also overwrite the user's remembered window size
    if (auto* scaled = dynamic_cast<pelm::ScaledEditor*> (host.get()))
    {
        scaled->scale = (float) percent / 100.0f;
        scaled->apply();
    }

    if (hostScale != 1.0f)
        host->setScaleFactor (hostScale);

    host->setVisible (true);

    // let the meters and enable rules catch up with the processor, as a few timer ticks would
    std::function<void (juce::Component&)> tick = [&] (juce::Component& c) {
        if (auto* timer = dynamic_cast<juce::Timer*> (&c))
            for (int i = 0; i < 3; ++i)
                timer->timerCallback();
        for (auto* child : c.getChildren())
            tick (*child);
    };
    tick (*host);

    // the host's factor is the editor's transform, which its parent window would apply
    const auto area = host->getBoundsInParent().withZeroOrigin();
    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
    juce::Graphics g (image);
    g.addTransform (host->getTransform());
    host->paintEntireComponent (g, true);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".part");
    {
        juce::FileOutputStream out (temp);
        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
            return false;
        if (! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            temp.deleteFile();
            return false;
        }
    }
    return temp.moveFileTo (file);
}
} // namespace render
