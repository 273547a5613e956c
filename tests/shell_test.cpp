/*
 * Exercises TransientProcessor through the calls a plug-in host makes, with a new instance for
 * each test so no setting carries over. One test offers bus layouts and compares the verdicts with
 * a table. Others read the fixed answers, follow the reported latency as parameters and sample
 * rate change, and run audio through processBlock. The audio test demands exact equality, not
 * closeness.
 */
#include <gtest/gtest.h>

#include "tests/TestUtil.h"

using Set = juce::AudioChannelSet;

TEST (Shell, BusLayouts)
{
    TransientProcessor p;
    // the main input and output, and the key (a side-chain that may be off)
    struct Case
    {
        Set in, out, key;
        bool ok;
    };
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::mono(), Set::stereo(), true },
        { Set::mono(), Set::mono(), Set::disabled(), true },
        { Set::mono(), Set::stereo(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), Set::stereo(), false },
        { Set::quadraphonic(), Set::quadraphonic(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), Set::stereo(), false },
        { Set::stereo(), Set::stereo(), Set::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The main input has to be added before the key, since a bus is known by its position in
        // the list.
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.key);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription() << ", key " << c.key.getDescription();
    }

    // This layout lists no input bus at all, unlike the table's disabled main input, which still
    // takes up a place in the list.
    juce::AudioProcessor::BusesLayout outputOnly;
    outputOnly.outputBuses.add (Set::stereo());
    EXPECT_FALSE (p.checkBusesLayoutSupported (outputOnly));
}

TEST (Shell, FixedAnswers)
{
    TransientProcessor p;
    EXPECT_EQ (p.getName(), "Pelm Transient");
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBypassParameter(), p.getState().getParameter ("bypass"));
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_FLOAT_EQ (p.getEditorFeed().outLevelDb.load(), -100.0f);

    // before prepareToPlay the rate is taken as 48 kHz: a lookahead chosen now is told at that rate
    testutil::set (p, "lookahead", 4.0f);
    EXPECT_EQ (p.getLatencySamples(), pelmdsp::Engine::lookaheadSamples (48000.0, 5.0f));
    // The value 4 set above selects 5 ms: 48000 * 0.005 = 240 samples.
    EXPECT_EQ (p.getLatencySamples(), 240);
    // the clip's oversampling adds its own, the same at every rate
    testutil::set (p, "oversampling", 3.0f);
    EXPECT_EQ (p.getLatencySamples(), 240 + pelmdsp::Engine::oversamplingSamples (3));
    p.prepareToPlay (96000.0, 512);
    // The lookahead doubles with the rate, 96000 * 0.005 = 480, while the oversampling's 60
    // samples stay the same.
    EXPECT_EQ (p.getLatencySamples(), 480 + 60);
}

TEST (Shell, DefaultsPassQuietAudioAndBypassPassesAnythingBitExact)
{
    for (const bool bypass : { false, true })
    {
        TransientProcessor p;
        p.prepareToPlay (48000.0, 512);
        // Set after prepareToPlay but before any audio. The very first sample is compared too, so
        // a bypass that faded in would fail at level 3.
        testutil::set (p, "bypass", bypass ? 1.0f : 0.0f);

        // defaults shape nothing; below the clipper's knee the signal passes exactly
        const float level = bypass ? 3.0f : 0.69f;
        auto in = testutil::makeBuffer (2, 4096, [&] (int c, int i) {
            return level * std::sin (0.01f * (float) i + (float) c) + 1.0e-3f;
        });
        // Processing overwrites its buffer, so the input is kept apart for the comparison.
        auto out = in;
        testutil::processInBlocks (p, out, { 512 });

        // Sample i is compared with sample i, so a delay of even one sample fails as well.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < in.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (c, i), in.getSample (c, i)) << "bypass " << bypass << " at " << i;
    }
}

TEST (Shell, MidiIsLeftAlone)
{
    TransientProcessor p;
    p.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    // The event sits at sample 3, inside the 64-sample block, so it belongs to the block being
    // processed.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    p.processBlock (buffer, midi);
    EXPECT_EQ (midi.getNumEvents(), 1);
}
