#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "pelm/Tooltips.h"

#include <array>
#include <functional>
#include <memory>

namespace pelm
{
// The maker's folder of the current user's settings, by each system's convention:
// $XDG_CONFIG_HOME/Tarnwick (~/.config/Tarnwick) on Linux, %APPDATA%\Tarnwick on Windows,
// ~/Library/Application Support/Tarnwick on macOS. Nothing is created here.
juce::File settingsFolder();

// Where the chosen window size is remembered for the current user. Nothing is created here.
juce::File uiScaleFile();

// Where earlier versions kept it on Linux and Windows: a macOS folder name inside the
// application-data folder. Read while the file above does not exist yet.
juce::File legacyUiScaleFile();

// The editor a host receives: owns the product's editor and draws it at one of the window sizes
// below a thin bar holding the size button, which opens the menu of sizes, and, for a processor
// with several programs, a program menu (hosts such as the standalone app offer none of their
// own), or instead the product's own controls (setBar). The size is stored per user so that
// every editor opened later starts at the same size.
//
// A host's scale factor (setScaleFactor) scales this whole window on top of the user's size, and
// the size the host is told is the window's scaled size.
class ScaledEditor : public juce::AudioProcessorEditor,
                     private juce::AudioProcessorListener,
                     private juce::AsyncUpdater,
                     private juce::Timer
{
public:
    // The bar's height at 100 %; from kBarScalesFrom up the bar and its text scale with the
    // window, so that at 200 % on an ordinary screen it is as readable as the rest. The smaller
    // sizes keep the bar as it is: its text would be too small to read below 100 %.
    static constexpr int kBarHeight = 26;
    static constexpr float kBarScalesFrom = 1.25f;
    static constexpr int kMaxFileBytes = 256;
    static constexpr int kProgramBoxWidth = 160;

    // The window sizes in percent, in the menu's order: the three smaller ones came first and
    // keep their places, the larger ones for high-resolution screens follow.
    static constexpr std::array<int, 6> kSizes { 100, 85, 75, 125, 150, 200 };

    // Shown after a program's name while the settings differ from it.
    static constexpr const char* kModifiedMark = " *";

    ScaledEditor (juce::AudioProcessor& processor, juce::AudioProcessorEditor* content);
    ~ScaledEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    // Lays out the content and the window for the current scale.
    void apply();

    // The factor the bar is drawn at for a window size, and its height in pixels there.
    static float barScaleAt (float factor) noexcept { return factor >= kBarScalesFrom ? factor : 1.0f; }
    static int barHeightAt (float factor) noexcept;

    // The factor a stored text stands for: the leading whole percentage after any white space,
    // when it is one of kSizes; anything else means full size.
    static float scaleFromText (const juce::String& text);

    // The factor stored in a settings file; an absent or unreadable file means full size.
    static float readScale (const juce::File& file);

    // The menu the size button opens: one item per size (its id is the percentage), the size in
    // effect ticked, and the sizes whose window would not fit the screen disabled.
    juce::PopupMenu sizeMenu() const;

    // Applies a size chosen in the menu and remembers it for the editors opened later.
    void chooseSize (int percent);

    // Shows the window at the smallest size first and takes the stored size once the message
    // loop runs again, after the host has embedded the window. For hosts that never shrink their
    // window below the size the plug-in's window first had (suil's X11 embedding, in jalv and
    // Ardour): the window can then follow every size down as well as up.
    void openAtSmallestSize();
    static constexpr int kSmallest = 75;

    // The window's size at a factor, on the screen: the host's scale factor included.
    juce::Rectangle<float> screenSizeAt (float factor) const;

    // Whether the window at a factor fits the usable area of the screen it is on.
    bool fitsScreen (float factor) const;

    // The usable area (without panels and docks) of the screen the window is on, or of the main
    // screen before it is shown; empty when there is no screen to ask.
    virtual juce::Rectangle<int> screenArea() const;

    // Shows in the program menu the program last selected, or the factory program the settings
    // equal, marked as modified when they equal none. Run on a timer and on program changes.
    void updateProgramBox();

    // Whether the processor's settings equal a program's; set by the product. Without it the
    // program menu shows the selected program and never marks it modified.
    std::function<bool (int program)> programMatches;

    // A product's own bar controls in place of the program menu, laid out left of the size
    // button in the bar's 100 % units and scaled with it.
    void setBar (std::unique_ptr<juce::Component> controls);
    juce::Component* getBar() const noexcept { return bar.get(); }

    // Keys pressed while the window has the focus, for the product (undo and redo); true when used.
    std::function<bool (const juce::KeyPress&)> onKey;
    bool keyPressed (const juce::KeyPress&) override;

    std::unique_ptr<juce::AudioProcessorEditor> content;
    std::unique_ptr<juce::Component> bar;
    juce::TextButton scaleButton;
    juce::ComboBox programBox;
    float scale = 1.0f;
    bool applying = false;

private:
    // Tooltips appear only where a tooltip window exists and no host gives a plug-in one;
    // this one lives inside the window, always on top of its children.
    // drawn at the window's scale, as the rest of it is
    pelm::ScaledTooltipWindow tooltipWindow { this, 700 };

    int shownProgram = 0; // the program last selected or recognised in the settings

    void showSizeMenu();

    // a program may be selected by the host, on any thread; the menu follows on the message thread
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void handleAsyncUpdate() override;
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScaledEditor)
};
} // namespace pelm
