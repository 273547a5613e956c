#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pelm/Look.h"
#include "pelm/Palette.h"

namespace pelm
{
// The generic parameter editor. A product hands it a layout list, one short item per cell:
//
//   "#Title"         section title
//   "#+Title"        section title beside the one before it, from the next cell of its row on
//                    (a new row when that row is empty)
//   "!id"            header power toggle bound to "id"
//   "_"              empty cell
//   "*Text:id1,id2"  reset button restoring the listed parameters to their defaults
//   "id"             parameter cell: knob, toggle or combo box, chosen from the parameter's type
//
// A parameter cell may start with "[" (opens a group) and end with "]" (closes it), carry one
// option after that ("=" combo box, "~" inverted or cycling toggle, "|" vertical bar in a tall
// cell, "?" dormant knob) and name a mini toggle parameter after ">" ("mix>bypass").
//
// Everything else is configured by data: the product sets the public members below after
// construction and the editor polls their callbacks on its 33 ms timer or while painting.
class Editor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    static constexpr int kHeaderHeight = 48;
    static constexpr int kLogoWidth = 190;
    static constexpr int kColumnWidth = 104;
    static constexpr int kMaxColumns = 6;
    static constexpr int kCellHeight = 122;
    static constexpr int kTallCellHeight = 206;
    static constexpr int kRowHeight = 126;
    static constexpr int kTallRowHeight = 210;
    static constexpr int kSectionBand = 30;
    static constexpr int kSectionGap = 10;
    static constexpr int kTimerMs = 33;

    struct Control
    {
        int x = 0, y = 0; // cell's top-left in content coordinates
        int height = kCellHeight;
        juce::String paramId; // identifier without layout decorations
        bool dormant = false; // a "?" knob not woken yet
        bool grouped = false; // lies inside a "[" ... "]" group
        juce::RangedAudioParameter* miniParam = nullptr;
        juce::Label label;
        std::unique_ptr<juce::Slider> knob;
        std::unique_ptr<juce::ComboBox> combo;
        std::unique_ptr<juce::TextButton> button;
        std::unique_ptr<juce::ParameterAttachment> buttonAttachment;
        bool hasMini = false;
        // declared after the components so that they are destroyed first
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> knobAttachment;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboAttachment;
    };

    struct Section
    {
        juce::String title {};
        int y = 0;                // top of the 30-pixel title band in content coordinates
        int column = 0, span = 0; // the columns its title band spans
    };

    struct EnableWhen
    {
        juce::String paramId {};
        std::function<bool()> predicate {};
        int lastState = -1; // -1: not applied yet, so the first tick always applies
    };

    struct Meter
    {
        juce::String caption {};
        std::function<float()> value {};
        float lo = 0.0f, hi = 1.0f;
        std::function<juce::String()> text {};
        std::function<float()> peak {};
        std::function<void (float)> onDrag {};
        std::function<void (bool)> onDragState {};
        bool bipolar = false;
        std::function<std::pair<float, float>()> range {};
        juce::String rangeLabel {};
        std::function<bool()> hot {};
        float step = 0.0f;
        bool fromTop = false;
        juce::Rectangle<int> bounds {};
    };

    struct KnobLevel
    {
        juce::String paramId {};
        std::function<float()> value {};
        float fullScale = 1.0f;
        float smoothed = 0.0f;
    };

    struct KnobThreshold
    {
        juce::String paramId {};
        std::function<float()> value {};
        float smoothed = 0.0f;
    };

    struct KnobMeter
    {
        juce::String paramId {};
        std::function<float()> value {};
        float held = 0.0f;
    };

    struct ButtonStatus
    {
        juce::String paramId {};
        std::function<juce::String()> status {}; // a leading "!" marks an alert
        bool lastAlert = false;
        bool lastPhase = false;
        bool coloursSaved = false;
        juce::Colour savedButton {};
        juce::Colour savedTextOff {};
    };

    // Base of a product's ring component: the timer keeps it around its knob and feeds it a
    // smoothed value; drawing it from `smoothed` is the product's business.
    struct Ring : public juce::Component
    {
        std::function<float()> value {};
        float fullScale = 1.0f;
        float smoothed = 0.0f;
    };

    struct RingRef
    {
        std::unique_ptr<Ring> ring {};
        Control* owner = nullptr;
    };

    struct MiniRef
    {
        std::unique_ptr<juce::Button> mini {};
        std::unique_ptr<juce::ParameterAttachment> attachment {}; // only kept alive by the editor
        Control* owner = nullptr;
    };

    // widestRow: the grid's columns at most (0: kMaxColumns).
    Editor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& state, const juce::StringArray& layout,
            juce::String title, juce::String outCaption, std::function<float()> outSource, float outFullScale,
            std::function<juce::String()> outText, int widestRow = 0);
    ~Editor() override;

    void setEnabledWhen (const juce::String& paramId, std::function<bool()> predicate);
    // Shows the parameter's controls (whatever their kind) and captions only while the predicate
    // holds: for a control that means nothing in the current mode.
    void setShownWhen (const juce::String& paramId, std::function<bool()> predicate);
    void setNeonBackdrop (bool strong);

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void timerCallback() override;

    std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdrop;
    juce::Image backdropCache;
    Look look;
    juce::AudioProcessorValueTreeState& state;
    juce::OwnedArray<Control> controls;
    std::vector<RingRef> rings;
    std::vector<MiniRef> minis;
    std::unique_ptr<juce::TextButton> powerButton;
    std::unique_ptr<juce::Component> headerComponent;
    std::unique_ptr<juce::ParameterAttachment> powerAttachment;
    bool customPage = false;
    juce::Rectangle<int> contentArea;
    std::function<void (juce::Graphics&, juce::Rectangle<int>)> pagePainter;
    std::function<bool (const juce::MouseEvent&, int)> pageMouse; // phase 0 press, 1 drag, 2 release
    bool pageDragging = false;
    juce::Image logo; // the product's, drawn in the header's left column
    int logoOffsetY = 0;
    int lastLatency = -1;
    juce::String title;
    juce::String outCaption;
    std::function<float()> outSource;
    std::function<juce::String()> outText; // "upper\nlower" replaces the value text and the caption
    float outFullScale = 1.0f;
    float outValue = 0.0f;
    juce::Rectangle<int> outBounds;
    bool outHidden = false;
    std::vector<Meter> meters;
    std::vector<KnobLevel> knobLevels;
    std::vector<EnableWhen> enableRules;
    std::vector<EnableWhen> showRules;
    std::vector<std::pair<juce::String, std::function<juce::String()>>> labelTexts;
    std::vector<KnobThreshold> knobThresholds;
    std::vector<KnobMeter> knobMeters;
    std::vector<ButtonStatus> buttonStatuses;
    std::function<float()> outRange; // set: the output meter is bipolar
    bool outFromBottom = false;
    std::vector<std::pair<juce::String, int>> comboWiden;
    float outStep = 0.0f; // 0: no scale
    std::function<float()> outMarker;
    int dragMeter = -1;
    int columns = 1, widest = kMaxColumns;
    std::vector<Section> sections;
    std::vector<std::pair<int, int>> groups; // (first, last) index into controls
    bool groupOpen = false;

    // The parameters a layout list gives a control of their own (power toggles, cells and their
    // mini toggles, not reset buttons), in the list's order.
    static juce::StringArray parameterIds (const juce::StringArray& layout);

    // The latency readout of the header, e.g. "ZERO LATENCY" or "LATENCY 2.9 ms".
    static juce::String latencyText (int samples, double sampleRate);

    // A tick of a meter strip's scale: where it sits (0 at `lo`, 1 at `hi`) and its label. There
    // is none at either end, the strip's edges mark those.
    struct Tick
    {
        float fraction = 0;
        int label = 0;
    };
    static std::vector<Tick> scaleTicks (float lo, float hi, float step);

    // Where the rings of a knob go, in editor coordinates: the centre and base radius of the
    // knob's drawing area, its track's angles and the knob's position on the track (0 to 1).
    struct RingGeometry
    {
        juce::Point<float> centre;
        float radius = 0;
        float startAngle = 0, endAngle = 0;
        float position = 0;
    };
    static RingGeometry ringGeometry (juce::Slider& knob);

    // One coloured piece of a ring, as fractions of the knob's track.
    struct RingArc
    {
        float from = 0, to = 0;
        juce::Colour colour;
    };
    static std::vector<RingArc> thresholdArcs (float smoothed, float position);
    static std::vector<RingArc> meterArcs (float value, float held);
    static std::vector<RingArc> levelArcs (float smoothed);

    // The width of one line of text in a font, rounded to whole pixels, as layouts measure it.
    static int textWidth (const juce::Font& font, const juce::String& text);

private:
    struct Cell;
    struct Cursor;
    int readLayout (const juce::StringArray& layout); // returns the bottom of the last row
    void addSectionTitle (const juce::String& item, Cursor& at);
    void addCell (const Cell& cell, Cursor& at);
    void addPowerToggle (const juce::String& paramId);
    void addResetCell (const juce::String& item, int x, int y);
    bool addParameterCell (const Cell& cell, int x, int y);
    void addChoiceControl (Control& c, juce::AudioParameterChoice& choice, juce::juce_wchar option);
    void addKnobControl (Control& c, const Cell& cell);
    void addCyclingToggle (Control& c, juce::AudioParameterChoice& choice);
    void addTwoStateToggle (Control& c, juce::AudioParameterChoice& choice, bool inverted);
    void addMiniToggle (Control& c, juce::RangedAudioParameter& mini);

    void paintHeader (juce::Graphics& g);
    void paintSections (juce::Graphics& g);
    void paintGroups (juce::Graphics& g);
    void paintOutputMeter (juce::Graphics& g);
    void paintMeterStrips (juce::Graphics& g);
    void paintMeterStrip (juce::Graphics& g, const Meter& m);
    void paintOutputBar (juce::Graphics& g);
    void paintKnobRings (juce::Graphics& g);
    void paintNeon (juce::Graphics& g, juce::Rectangle<int> area, bool strong);

    int meterAt (juce::Point<int> p) const;
    void placeMeters (int left, int top);
    void placeCell (Control& c, int x, int y);
    bool clickKnob (juce::Point<int> pos); // wakes a dormant knob or frees a dimmed one

    // the timer's steps, in the order it takes them
    void repaintHeaderForLatency();
    void placeRingsAndMinis();
    static bool ruleChanged (EnableWhen& rule);
    void applyEnableRules();
    void applyShowRules();
    void updateLabelTexts();
    void smoothRings();
    void updateButtonStatuses();
    static void showButtonStatus (ButtonStatus& status, juce::TextButton& button);
    void updateOutputMeter();

    // A meter's scale left of it and across it, at the heights yOf gives for the ticks' fractions.
    static void paintTicks (juce::Graphics& g, float x, float w, const std::vector<Tick>& ticks,
                            const std::function<float (float)>& yOf);
    // A meter's readout above it and caption below: a text that overrides the readout may carry
    // both, separated by a line feed.
    static std::pair<juce::String, juce::String> readoutAndCaption (const juce::String& text,
                                                                    const juce::String& caption);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace pelm
