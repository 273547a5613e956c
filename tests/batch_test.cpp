/*
 * Checks how the sources of settings layer on one processor, and that the thread count has no
 * effect on what a batch writes. The second test makes its own WAV inputs in a temporary folder,
 * renders one job list twice into separate subfolders, and compares the results byte for byte.
 * Both runs share that list and rewrite its output paths, so they must follow one another.
 */
#include <gtest/gtest.h>

#include "tests/TestUtil.h"
#include "tools/render/Batch.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <thread>
#include <unistd.h>

// The batch renderer's parts, in this process: the order the user's settings are applied in, and
// the threads (this test runs under ThreadSanitizer too).
namespace
{
// Converts the normalised 0 to 1 value back to the parameter's own range, the units testutil::set
// takes.
float valueOf (TransientProcessor& p, const char* id)
{
    auto* param = p.getState().getParameter (id);
    return param->convertFrom0to1 (param->getValue());
}
} // namespace

TEST (RenderSettings, ProgramThenStateThenValues)
{
    TransientProcessor saved;
    testutil::set (saved, "attack", 70.0f);
    testutil::set (saved, "sustain", -30.0f);

    render::Settings settings;
    settings.program = render::findProgram ("Punchier drums"); // attack 40, sustain -20, out -3
    ASSERT_GE (settings.program, 0);
    saved.getStateInformation (settings.state);
    // The sources disagree on purpose: attack is 40 from the program, 70 from the state and 10
    // here, so the result shows which was applied last.
    settings.values = { "attack=10" };

    TransientProcessor p;
    ASSERT_EQ (render::apply (p, settings), "");
    EXPECT_NEAR (valueOf (p, "attack"), 10.0f, 1.0e-3f);   // the value last
    EXPECT_NEAR (valueOf (p, "sustain"), -30.0f, 1.0e-3f); // the state over the program
    EXPECT_NEAR (valueOf (p, "out"), 0.0f, 1.0e-3f);       // the whole state, not only what it changed

    // Seven bytes are fewer than the eight that a state block's magic and length take, so apply
    // must return an error text.
    settings.state.replaceAll ("garbage", 7);
    EXPECT_NE (render::apply (p, settings), "");
}

TEST (Concurrency, BatchRendersOnSeveralThreads)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("pelm-batch-test-" + juce::String ((int) ::getpid()), "");
    dir.createDirectory();

    // short files that differ, so that anything one job leaves to another would show
    std::vector<render::Job> jobs;
    for (int k = 0; k < 5; ++k)
    {
        const auto in = dir.getChildFile ("in" + juce::String (k) + ".wav");
        // Channel count, length and hit spacing all vary with k: k = 3 gives 2 channels, 33000
        // samples and a hit every 450.
        auto audio = testutil::makeBuffer (1 + k % 2, 24000 + 3000 * k,
                                           [k] (int, int i) { return testutil::drumHit (i, 300 + 50 * k); });
        juce::WavAudioFormat wav;
        // The writer takes over the released stream; its destruction at the end of each pass
        // closes the file before any render reads it.
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (in.createOutputStream().release(), 48000.0,
                                                                         (unsigned) audio.getNumChannels(), 32, {}, 0));
        w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        jobs.push_back ({ in, {}, in.getFileName() });
    }
    // Must stay last: the loops below stop one short of the end to skip it, and outcomes.back()
    // expects its error.
    jobs.push_back ({ dir.getChildFile ("missing.wav"), {}, "missing.wav" });

    render::Settings settings;
    settings.values = { "bands=On", "attack=60" };

    auto renderInto = [&] (const juce::String& folder, int threads) {
        const auto out = dir.getChildFile (folder);
        out.createDirectory();
        for (auto& j : jobs)
            j.output = out.getChildFile (j.input.getFileName());

        // Plain ints suffice because the callback must run on the calling thread, which it checks
        // itself.
        int reported = 0, lastDone = 0;
        const auto caller = std::this_thread::get_id();
        const auto outcomes = render::renderAll (jobs, settings, 128, 32, threads,
                                                 [&] (const render::BatchProgress& p, const render::Job* job,
                                                      const render::Outcome* outcome) {
                                                     EXPECT_EQ (std::this_thread::get_id(), caller);
                                                     // Progress may repeat a count but not go back.
                                                     EXPECT_GE (p.done, lastDone);
                                                     lastDone = p.done;
                                                     if (job != nullptr && outcome != nullptr)
                                                         ++reported;
                                                 });

        // The failed job is reported and counted as done too: six of six.
        EXPECT_EQ (reported, (int) jobs.size());
        EXPECT_EQ (lastDone, (int) jobs.size());
        EXPECT_TRUE (outcomes.back().error.contains ("missing.wav")) << outcomes.back().error;
        for (size_t i = 0; i + 1 < outcomes.size(); ++i)
            EXPECT_EQ (outcomes[i].error, "") << jobs[i].name;
        return out;
    };

    const auto one = renderInto ("one", 1);
    const auto three = renderInto ("three", 3);

    for (size_t i = 0; i + 1 < jobs.size(); ++i)
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE (one.getChildFile (jobs[i].input.getFileName()).loadFileAsData (a));
        ASSERT_TRUE (three.getChildFile (jobs[i].input.getFileName()).loadFileAsData (b));
        EXPECT_EQ (a, b) << jobs[i].name;
    }

    dir.deleteRecursively();
}
