#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <unistd.h>

// Runs the pelm-render tool as a user would.
namespace
{
struct Result
{
    int exitCode;
    juce::String output;
};

Result runTool (const juce::StringArray& args)
{
    juce::StringArray cmd { PELM_RENDER_PATH };
    cmd.addArray (args);
    juce::ChildProcess child;
    if (! child.start (cmd, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    auto out = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    return { (int) child.getExitCode(), out };
}

juce::File writeWav (const juce::File& f, double fs, int channels, int frames)
{
    juce::AudioBuffer<float> b (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.5f * std::sin ((float) i * 0.03f) * std::exp (-(float) (i % 4000) / 800.0f));
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), fs, (unsigned) channels, 24, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, frames);
    return f;
}

struct TempDir
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("pelm-render-test-" + juce::String ((int) ::getpid()), ""); // one per test process
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};
} // namespace

TEST (Render, RoundTripKeepsRateAndLength)
{
    TempDir tmp;
    const auto in = writeWav (tmp.dir.getChildFile ("in.wav"), 44100.0, 2, 30000);
    const auto out = tmp.dir.getChildFile ("out.wav");
    const auto r = runTool ({ in.getFullPathName(), "-o", out.getFullPathName(), "--set", "attack=40", "out=-3.5", "bands=On", "--block", "100" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("crest")) << r.output;

    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, 30000);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    // the demo renders with no input at all
    const auto demo = tmp.dir.getChildFile ("demo.wav");
    EXPECT_EQ (runTool ({ "-o", demo.getFullPathName(), "--bits", "16" }).exitCode, 0);
    EXPECT_GT (demo.getSize(), 100000);
}

TEST (Render, SnapshotPaintsTheHostWindow)
{
    TempDir tmp;
    struct Case { const char* scale; const char* hostScale; int width, height; };
    for (const auto& c : { Case { "100", "1", 884, 996 }, Case { "75", "1", 663, 754 }, Case { "200", "1", 1768, 1966 },
                           Case { "100", "2", 1768, 1992 } })
    {
        const auto png = tmp.dir.getChildFile (juce::String ("snap-") + c.scale + "-" + c.hostScale + ".png");
        const auto r = runTool ({ "-o", tmp.dir.getChildFile ("demo.wav").getFullPathName(), "--set", "bands=On", "lattack=50",
                                  "--snapshot", png.getFullPathName(), "--scale", c.scale, "--host-scale", c.hostScale });
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto image = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // not a blank picture: the window background and some lit content
        EXPECT_NE (image.getPixelAt (c.width / 2, 5), image.getPixelAt (c.width / 2, c.height / 4));
    }

    EXPECT_NE (runTool ({ "--snapshot", "/nonexistent-dir/x.png" }).exitCode, 0);
    EXPECT_NE (runTool ({ "--scale", "90" }).exitCode, 0);
    EXPECT_NE (runTool ({ "--scale", "2000" }).exitCode, 0);
    EXPECT_NE (runTool ({ "--host-scale", "3" }).exitCode, 0);
}

TEST (Render, BadInputFailsCleanly)
{
    TempDir tmp;
    const auto good = writeWav (tmp.dir.getChildFile ("good.wav"), 48000.0, 1, 4800);
    const auto quad = writeWav (tmp.dir.getChildFile ("quad.wav"), 48000.0, 4, 480);
    const auto text = tmp.dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto out = tmp.dir.getChildFile ("out.wav");
    const auto goodCopy = good.loadFileAsString();

    struct Case { juce::StringArray args; const char* message; };
    const Case cases[] = {
        { { tmp.dir.getChildFile ("missing.wav").getFullPathName(), "-o", out.getFullPathName() }, "no such file" },
        { { text.getFullPathName(), "-o", out.getFullPathName() }, "not a WAV or AIFF" },
        { { quad.getFullPathName(), "-o", out.getFullPathName() }, "4 channels" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "punch=3" }, "valid: bypass, attack" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "attack=150" }, "outside" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "bands=maybe" }, "bad value" },
        { { good.getFullPathName(), "-o", "/nonexistent-dir/out.wav" }, "cannot write" },
        { { good.getFullPathName(), "-o", good.getFullPathName() }, "overwrite the input" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--block", "0" }, "--block" },
    };

    for (const auto& c : cases)
    {
        const auto r = runTool (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        EXPECT_FALSE (out.exists()) << c.args.joinIntoString (" ");
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles, "*.part"), 0);
    }

    EXPECT_EQ (good.loadFileAsString(), goodCopy);
}
