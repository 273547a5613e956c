#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>

#include "dsp/Engine.h"
#include "plugin/AbSlots.h"
#include "plugin/EditHistory.h"
#include "plugin/EditorFeed.h"
#include "plugin/IdleMessages.h"
#include "plugin/Params.h"

// The transient shaper's audio processor: parameters, the data it publishes for the editor and
// the saved state around the engine, which does the audio work.
class TransientProcessor : public juce::AudioProcessor,
                           private pelmdsp::SlotSink,
                           private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int kHistSize = EditorFeed::kHistSize;
    static constexpr int kNumBands = pelmdsp::kNumBands;

    TransientProcessor();
    ~TransientProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // setStateInformation for callers that must know whether the block was taken: false when it
    // was refused as malformed or not ours, leaving the settings as they were.
    bool loadState (const void* data, int sizeInBytes);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The parameters, for the editor and for hosts' and tools' helpers.
    juce::AudioProcessorValueTreeState& getState() noexcept { return parameterState; }
    const juce::AudioProcessorValueTreeState& getState() const noexcept { return parameterState; }

    // What the audio thread publishes for the display.
    const EditorFeed& getEditorFeed() const noexcept { return feed; }

    // The raw values, read once.
    pelmdsp::Params readParams() const noexcept;

    // The A/B slots and the window's undo history, on the message thread.
    AbSlots& getAbSlots() noexcept { return abSlots; }
    EditHistory& getHistory() noexcept { return history; }

    // The user preset last loaded or saved in the window, for its name and modified mark; none
    // once a factory program is chosen. The state keeps where it lies in the presets folder, so
    // that a session opened again shows it; a host saves on any thread, hence the lock.
    struct UserPreset
    {
        juce::File file;
        presets::Preset preset;
    };
    std::optional<UserPreset> getUserPreset() const;
    void setUserPreset (std::optional<UserPreset>);

    // The engine, for tests and tools to look at.
    const pelmdsp::Engine& getEngine() const noexcept { return engine; }

    // The output meter falls this fast after a peak, whatever the block size and rate: 1.5 dB
    // per 512 samples at 48 kHz.
    static constexpr double kMeterFallDbPerSecond = 140.625;

private:
    // Held from the destructor's start until every member below is gone (see ~TransientProcessor).
    std::optional<juce::MessageManagerLock> teardownLock;
    // the wrappers' own message thread kept quiet while no editor is open (LV2, VST3)
    std::optional<juce::SharedResourcePointer<IdleMessages>> idleMessages;
    juce::AudioProcessorValueTreeState parameterState;

    // the parameters' raw values, in the order of pelmparams::kTable
    std::array<std::atomic<float>*, pelmparams::kCount> values {};
    EditorFeed feed;

    // The factory program last selected; hosts may select from any thread.
    std::atomic<int> currentProgram { 0 };

    // the rate from prepareToPlay; the lookahead's latency before it
    double sampleRate = 48000.0;
    // the output meter's hold, on the audio thread
    float outHoldDb = -100.0f;
    // the output's true peak (dBTP), which the meter shows
    pelmdsp::truepeak::Meter truePeak;
    pelmdsp::truepeak::Peaks truePeakKernel = pelmdsp::Kernels::choose (true).truePeaks;

    // One block through the engine; the host's bypass adds to the plug-in's own switch.
    void run (juce::AudioBuffer<float>&, bool hostBypass);
    void pushSlot (const pelmdsp::Slot&) noexcept override;
    // The lookahead's latency and the oversampling's, told to the host when they are chosen. The
    // parameters' own listeners rather than the parameter state's: the state's list of listeners
    // allocates the first time it calls one (JUCE 8), and a host may change them from the audio
    // thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void updateLatency();

    // The LV2 wrapper tells its host of changes to the parameters only as patch messages, which
    // hosts such as Ardour 7 take for no change of the session; a change made in the editor is
    // told again as a change of the state (state:StateChanged), once the parameter has it. A
    // state being loaded is the host's own doing and is not told back.
    void tellHostOfEdit();
    bool loadingState = false;
    juce::AudioParameterChoice* lookaheadChoice = nullptr;
    juce::AudioParameterChoice* oversamplingChoice = nullptr;
    juce::RangedAudioParameter* ceilingParam = nullptr;

    // A state loaded while audio runs (a preset recalled, A/B compared, undone) reaches the
    // engine as any change of the parameters does, and glides; before any audio has run since
    // prepareToPlay the engine takes it at once.
    pelmdsp::Engine engine;

    AbSlots abSlots { *this };
    EditHistory history { *this, abSlots };

    juce::CriticalSection userPresetLock;
    std::optional<UserPreset> userPreset;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientProcessor)
};
