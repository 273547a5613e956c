#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

#include "dsp/Engine.h"

// The transient shaper's audio processor: parameters, the data it publishes for the editor and
// the saved state around the engine, which does the audio work.
class TransientProcessor : public juce::AudioProcessor,
                           private pelmdsp::SlotSink,
                           private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int kHistSize = 300;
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

    juce::AudioProcessorValueTreeState apvts;

    // Editor feed: one writer (the audio thread), readers on the message thread. The slots are
    // relaxed atomics so that a reader racing the writer is well defined; each value is an
    // independent display quantity, so a slot seen half-written is harmless.
    std::atomic<float> histIn[kHistSize];
    std::atomic<float> histOut[kHistSize];
    std::atomic<float> histGainMax[kNumBands][kHistSize];
    std::atomic<float> histGainMin[kNumBands][kHistSize];
    std::atomic<int> histWrite { 0 };
    std::atomic<float> bandGainDb[kNumBands];
    std::atomic<float> outLevelDb { -100.0f };
    // the key input is asked for and the host gives none (its bus disabled or absent)
    std::atomic<bool> keyMissing { false };

    // The factory program last selected; hosts may select from any thread.
    std::atomic<int> currentProgram { 0 };

    std::atomic<float>* pBypass = nullptr;
    std::atomic<float>* pAttack = nullptr;
    std::atomic<float>* pSustain = nullptr;
    std::atomic<float>* pSpeed = nullptr;
    std::atomic<float>* pClip = nullptr;
    std::atomic<float>* pMix = nullptr;
    std::atomic<float>* pOut = nullptr;
    std::atomic<float>* pBands = nullptr;
    std::atomic<float>* pXLow = nullptr;
    std::atomic<float>* pXHigh = nullptr;
    std::atomic<float>* pLookahead = nullptr;
    std::atomic<float>* pDelta = nullptr;
    std::atomic<float>* pSolo = nullptr;
    std::atomic<float>* pKey = nullptr;
    std::atomic<float>* pKeyHp = nullptr;
    std::atomic<float>* pKeyLp = nullptr;
    std::atomic<float>* pKeyListen = nullptr;
    std::atomic<float>* pBandAttack[kNumBands] {};
    std::atomic<float>* pBandSustain[kNumBands] {};

    double sampleRate = 48000.0;
    float outHoldDb = -100.0f;

    // The raw values, read once.
    pelmdsp::Params readParams() const noexcept;
    // The lookahead chosen, in milliseconds (0: off).
    float lookaheadMs() const noexcept;

    // The engine, for tests and tools to look at.
    const pelmdsp::Engine& getEngine() const noexcept { return engine; }

private:
    // One block through the engine; the host's bypass adds to the plug-in's own switch.
    void run (juce::AudioBuffer<float>&, bool hostBypass);
    void pushSlot (const pelmdsp::Slot&) noexcept override;
    // The lookahead's latency, told to the host when it is chosen. The parameter's own listener
    // rather than the parameter state's: the state's list of listeners allocates the first time
    // it calls one (JUCE 8), and a host may change the lookahead from the audio thread.
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void updateLatency();
    juce::AudioParameterChoice* lookaheadChoice = nullptr;

    // A state loaded while audio runs (a preset recalled, A/B compared, undone) reaches the
    // engine as any change of the parameters does, and glides; before any audio has run since
    // prepareToPlay the engine takes it at once.
    pelmdsp::Engine engine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientProcessor)
};
