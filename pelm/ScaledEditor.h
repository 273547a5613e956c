#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace pelm
{
// Where the chosen window size is remembered for the current user. Nothing is created here.
juce::File uiScaleFile();

// The editor a host receives: owns the product's editor and draws it at 100 %, 85 % or 75 %
// below a thin bar holding the size button and, for a processor with several programs, a
// program menu (hosts such as the standalone app offer none of their own). The size is stored
// per user so that every editor opened later starts at the same size.
class ScaledEditor : public juce::AudioProcessorEditor,
                     private juce::AudioProcessorListener,
                     private juce::AsyncUpdater
{
public:
    static constexpr int kBarHeight = 26;
    static constexpr int kMaxFileBytes = 256;
    static constexpr int kProgramBoxWidth = 160;

    ScaledEditor (juce::AudioProcessor& processor, juce::AudioProcessorEditor* content);
    ~ScaledEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    // Lays out the content and the window for the current scale.
    void apply();

    // The factor a stored text stands for: the leading whole percentage after any white space,
    // 85 or 75; anything else means full size.
    static float scaleFromText (const juce::String& text);

    // The factor stored in a settings file; an absent or unreadable file means full size.
    static float readScale (const juce::File& file);

    std::unique_ptr<juce::AudioProcessorEditor> content;
    juce::TextButton scaleButton;
    juce::ComboBox programBox;
    float scale = 1.0f;
    bool applying = false;

private:
    // Tooltips appear only where a tooltip window exists and no host gives a plug-in one;
    // this one lives inside the window, always on top of its children.
    juce::TooltipWindow tooltipWindow { this, 700 };

    void stepScale();
    void showCurrentProgram();

    // a program may be selected by the host, on any thread; the menu follows on the message thread
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void handleAsyncUpdate() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};
} // namespace pelm
