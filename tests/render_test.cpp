/*
 * Drives the renderer as a child process and judges it from outside: by exit code, by printed text
 * and by the files it leaves. The helpers write short synthetic recordings or a saved plug-in
 * state into a temporary folder, runTool starts the program on them, and the tests read the
 * results back through JUCE's own readers or compare them byte for byte. The tests share no files,
 * since each makes its own TempDir, which must outlive the runs that use it. The plug-in's
 * processor is used directly in one place only, to produce a state such as a host would store.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "plugin/Processor.h"

#include <map>
#include <unistd.h>

// Runs the pelm-render tool as a user would.
namespace
{
struct Result
{
    // The value is -1 when the program could not be started, so a test that only expects a nonzero
    // code should also look at the output.
    int exitCode;
    // Standard output and standard error merged, so a test can search for a message without
    // knowing which stream carried it.
    juce::String output;
};

Result runTool (const juce::StringArray& args)
{
    // The path and the arguments stay separate array entries, so a space in a temporary path does
    // not split an argument.
    juce::StringArray cmd { PELM_RENDER_PATH };
    cmd.addArray (args);
    juce::ChildProcess child;
    if (! child.start (cmd, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    // Reading comes before waiting: it drains the pipe until the child closes it. Waiting first
    // could hang a child that has filled the pipe and cannot write on.
    auto out = child.readAllProcessOutput();
    // The output has ended by now, so this normally returns at once; the limit is 60 seconds. The
    // exit code is asked for only after it.
    child.waitForProcessToFinish (60000);
    return { (int) child.getExitCode(), out };
}

// Decaying tones; `variant` moves the hits, so that files differ.
juce::File writeAudio (const juce::File& f, double fs, int channels, int frames, int variant = 0, bool aiff = false)
{
    juce::AudioBuffer<float> b (channels, frames);
    // Every channel gets the same signal. The envelope restarts where (i + 700 * variant) is a
    // multiple of 4000: at frames 0, 4000 and 8000 for variant 0, but at 3300 and 7300 for variant
    // 1, which starts 700 frames into a decay.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i,
                         0.5f * std::sin ((float) i * 0.03f) * std::exp (-(float) ((i + 700 * variant) % 4000) / 800.0f));
    // A JUCE output stream on an existing file continues at its end, so an old file has to go
    // first. The parent folder is made next because callers pass paths such as a/x.wav.
    f.deleteFile();
    f.getParentDirectory().createDirectory();
    std::unique_ptr<juce::AudioFormat> format;
    if (aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    // The writer takes over the released stream. The header gets its final length when the writer
    // is destroyed on return, so the file is complete only once this function has ended.
    std::unique_ptr<juce::AudioFormatWriter> w (
        format->createWriterFor (f.createOutputStream().release(), fs, (unsigned) channels, 24, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, frames);
    return f;
}

juce::File writeWav (const juce::File& f, double fs, int channels, int frames)
{
    return writeAudio (f, fs, channels, frames);
}

// Whole-file contents for exact comparison, header included. A file that cannot be read gives an
// empty block, which does not equal that of a rendered file.
juce::MemoryBlock bytes (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

// A state as the plug-in saves it for a host.
juce::File writeState (const juce::File& f, const std::map<juce::String, float>& values)
{
    // A fresh processor starts from its defaults, so parameters that are not in the map are saved
    // at their default values.
    TransientProcessor p;
    for (const auto& [id, value] : values)
    {
        // The id must be one the processor has, because the pointer is used without a check.
        auto* param = p.getState().getParameter (id);
        // The map holds values in the parameter's own units, such as 70 for attack, while the
        // setter wants the normalised 0 to 1 range.
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }
    juce::MemoryBlock state;
    p.getStateInformation (state);
    f.replaceWithData (state.getData(), state.getSize());
    return f;
}

// Ties the folder to the scope of a test. A failed ASSERT returns from the test function, so the
// destructor still removes the folder and everything in it.
struct TempDir
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("pelm-render-test-" + juce::String ((int) ::getpid()),
                                                   ""); // one per test process
    // The initialiser above only picks a free name; the folder itself is made here.
    TempDir() { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
};
} // namespace

TEST (Render, RoundTripKeepsRateAndLength)
{
    TempDir tmp;
    const auto in = writeWav (tmp.dir.getChildFile ("in.wav"), 44100.0, 2, 30000);
    const auto out = tmp.dir.getChildFile ("out.wav");
    // One --set takes several id=value pairs up to the next option. The block size of 100 divides
    // the 30000 frames into 300 whole blocks.
    const auto r = runTool ({ in.getFullPathName(), "-o", out.getFullPathName(), "--set", "attack=40", "out=-3.5",
                              "bands=On", "--block", "100" });
    // This has to stop the test on failure, since everything below reads the output file.
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("crest")) << r.output;

    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (out));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, 30000);
    EXPECT_EQ (reader->numChannels, 2u);
    // The input was written with 24-bit integers, so 32-bit float is the tool's own default and
    // not copied from the source.
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);

    // the demo renders with no input at all
    const auto demo = tmp.dir.getChildFile ("demo.wav");
    // No input path is given here, and --bits replaces the default sample format.
    EXPECT_EQ (runTool ({ "-o", demo.getFullPathName(), "--bits", "16" }).exitCode, 0);
    EXPECT_GT (demo.getSize(), 100000);
}

TEST (Render, SnapshotPaintsTheHostWindow)
{
    TempDir tmp;
    struct Case
    {
        const char* scale;
        const char* hostScale;
        int width, height;
    };
    // Widths scale directly, 1092 * 0.75 = 819, but heights do not: a bar of 26 pixels keeps its
    // height below 125 %. With 970 pixels of content, 75 % gives 26 + 728 = 754, while 200 % gives
    // 52 + 1940 = 1992. The host's factor multiplies the finished window, bar included.
    for (const auto& c : { Case { "100", "1", 1092, 996 }, Case { "75", "1", 819, 754 },
                           Case { "200", "1", 2184, 1992 }, Case { "100", "2", 2184, 1992 } })
    {
        // Both scales are in the name, so a case cannot pass on a picture left by an earlier one.
        const auto png = tmp.dir.getChildFile (juce::String ("snap-") + c.scale + "-" + c.hostScale + ".png");
        const auto r = runTool ({ "-o", tmp.dir.getChildFile ("demo.wav").getFullPathName(), "--set", "bands=On",
                                  "lattack=50", "--snapshot", png.getFullPathName(), "--scale", c.scale, "--host-scale",
                                  c.hostScale });
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto image = juce::ImageFileFormat::loadFrom (png);
        // Loading a missing or damaged picture gives an invalid image, and the pixel checks below
        // need a real one.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
        // not a blank picture: the window background and some lit content
        EXPECT_NE (image.getPixelAt (c.width / 2, 5), image.getPixelAt (c.width / 2, c.height / 4));
    }

    // Refused values: a folder that does not exist, 90 between two offered sizes, 2000 above the
    // largest, and a host factor of 3. Only a nonzero exit is asked for, not a particular message.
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
    // The name says WAV but the content does not, so the file must be refused for what it holds.
    text.replaceWithText ("not audio");
    const auto out = tmp.dir.getChildFile ("out.wav");
    // Taken before the first run and compared after the last one, because some cases name the
    // input, or its folder, as the output.
    const auto goodCopy = good.loadFileAsString();
    // two inputs of the same name, and a folder without audio
    const auto same1 = writeWav (tmp.dir.getChildFile ("a/x.wav"), 48000.0, 1, 480);
    const auto same2 = writeWav (tmp.dir.getChildFile ("b/x.wav"), 48000.0, 1, 480);
    tmp.dir.getChildFile ("docs/readme.txt").create();

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    // Each message is only a fragment of what the tool prints. It is specific enough to show that
    // the run failed for the intended reason and not for some other one.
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
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--jobs", "0" }, "--jobs" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--program", "Louder" },
          "valid: \"Default\", \"Punchier drums\"" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--state", text.getFullPathName() },
          "not a state saved by this plug-in" },
        { { good.getFullPathName(), "-o", out.getFullPathName(), "--state", "missing.state" }, "cannot read the state" },
        // several inputs
        { { good.getFullPathName(), quad.getFullPathName() }, "-o DIR" },
        { { same1.getFullPathName(), same2.getFullPathName(), "-o", out.getFullPathName() }, "would both be written to" },
        { { tmp.dir.getChildFile ("docs").getFullPathName(), "-o", out.getFullPathName() }, "no WAV or AIFF files" },
        { { tmp.dir.getFullPathName(), "-o", tmp.dir.getFullPathName() }, "would overwrite the input" },
    };

    for (const auto& c : cases)
    {
        const auto r = runTool (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        // This covers the case of two inputs as well, where the path would have become a folder: a
        // refused run must not create that either.
        EXPECT_FALSE (out.exists()) << c.args.joinIntoString (" ");
        // Counts only files directly in the temporary folder, where out.wav would have been
        // written.
        EXPECT_EQ (tmp.dir.getNumberOfChildFiles (juce::File::findFiles, "*.part"), 0);
    }

    EXPECT_EQ (good.loadFileAsString(), goodCopy);
}

// Several files and folders into one folder: a bad file among good ones is named and the others
// complete, and the outputs do not depend on how many files are rendered at once.
TEST (RenderBatch, FilesAndFoldersIntoAFolder)
{
    TempDir tmp;
    const auto takes = tmp.dir.getChildFile ("takes");
    // The three good files differ in variant, rate and length, so outputs that got mixed up
    // between parallel jobs would not pass the comparisons below.
    writeAudio (takes.getChildFile ("kit.wav"), 48000.0, 2, 9000, 1);
    writeAudio (takes.getChildFile ("room.aiff"), 44100.0, 1, 7000, 2, true);
    takes.getChildFile ("notes.txt").replaceWithText ("left alone");
    const auto loose = writeAudio (tmp.dir.getChildFile ("loose.wav"), 96000.0, 2, 12000, 3);
    const auto broken = tmp.dir.getChildFile ("broken.wav");
    broken.replaceWithText ("not audio");
    // Never created; together with broken.wav it makes two failures among five files. The text
    // file inside the folder is not counted.
    const auto missing = tmp.dir.getChildFile ("missing.wav");

    // the names the outputs get, and the inputs they come from
    const std::pair<const char*, juce::File> expected[] = { { "kit.wav", takes.getChildFile ("kit.wav") },
                                                            { "room.wav", takes.getChildFile ("room.aiff") },
                                                            { "loose.wav", loose } };
    const juce::StringArray settings { "--set", "bands=On", "lattack=60", "hsustain=-30", "--block", "100" };

    // Both runs use the same inputs and settings in the same order and differ only in output
    // folder and job count, so a difference in the bytes can only come from the jobs.
    auto renderInto = [&] (const juce::String& folder, const char* jobs) {
        juce::StringArray args { takes.getFullPathName(),
                                 broken.getFullPathName(),
                                 loose.getFullPathName(),
                                 missing.getFullPathName(),
                                 "-o",
                                 tmp.dir.getChildFile (folder).getFullPathName(),
                                 "--jobs",
                                 jobs };
        args.addArray (settings);
        return runTool (args);
    };

    const auto two = renderInto ("two", "2");
    // Failed files make the whole run report failure even though the other three were rendered.
    EXPECT_NE (two.exitCode, 0) << two.output;
    EXPECT_TRUE (two.output.contains ("broken.wav: not a WAV or AIFF")) << two.output;
    EXPECT_TRUE (two.output.contains ("missing.wav: no such file")) << two.output;
    EXPECT_TRUE (two.output.contains ("rendered 3 of 5 files")) << two.output;
    // not a terminal: a line for every file finished
    int progressLines = 0;
    // Failed files count as finished too, hence 5 and not 3. The summary line says "3 of 5 files",
    // without the slash, so it is not counted here.
    for (const auto& line : juce::StringArray::fromLines (two.output))
        progressLines += line.contains ("/5 files") ? 1 : 0;
    EXPECT_EQ (progressLines, 5) << two.output;

    const auto outTwo = tmp.dir.getChildFile ("two");
    // Hidden entries are left out here and looked for separately below, so a leftover is reported
    // as such.
    EXPECT_EQ (outTwo.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"),
               3);
    EXPECT_EQ (outTwo.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no unfinished outputs left";

    juce::AudioFormatManager fm;
    fm.registerBasicFormats();
    for (const auto& [name, input] : expected)
    {
        std::unique_ptr<juce::AudioFormatReader> in (fm.createReaderFor (input)),
            out (fm.createReaderFor (outTwo.getChildFile (name)));
        // Checked before the reader is used; a missing output ends the test here.
        ASSERT_NE (out, nullptr) << name;
        EXPECT_EQ (out->sampleRate, in->sampleRate) << name;
        EXPECT_EQ (out->lengthInSamples, in->lengthInSamples) << name;
        EXPECT_EQ (out->numChannels, in->numChannels) << name;
    }

    // one file at a time, and each file alone, give the same bits
    const auto one = renderInto ("one", "1");
    EXPECT_NE (one.exitCode, 0) << one.output;
    // (a name ending in a separator is a folder, made for the first file)
    const auto alone = tmp.dir.getChildFile ("alone");
    for (const auto& [name, input] : expected)
    {
        juce::StringArray args { input.getFullPathName(), "-o", alone.getFullPathName() + "/" };
        args.addArray (settings);
        ASSERT_EQ (runTool (args).exitCode, 0) << name;

        // The two-job output serves as the reference for both the one-job batch and the
        // single-file run.
        const auto reference = bytes (outTwo.getChildFile (name));
        EXPECT_EQ (bytes (tmp.dir.getChildFile ("one").getChildFile (name)), reference) << name;
        EXPECT_EQ (bytes (alone.getChildFile (name)), reference) << name;
    }
}

// The settings a user already has: a program and a saved state reach the render, the state
// after the program.
TEST (RenderBatch, ProgramAndStateFromTheCommandLine)
{
    TempDir tmp;
    const auto in = writeWav (tmp.dir.getChildFile ("in.wav"), 48000.0, 2, 9600);
    const auto state = writeState (tmp.dir.getChildFile ("saved.state"),
                                   { { "attack", 70.0f }, { "sustain", -30.0f }, { "bands", 1.0f } });

    // Writes NAME.wav and returns its bytes; the difference check below finds the same file again
    // by that name. A lambda that returns a value cannot use ASSERT, so a failed run is recorded
    // and the test goes on.
    auto render = [&] (const juce::String& name, const juce::StringArray& args) {
        const auto out = tmp.dir.getChildFile (name + ".wav");
        juce::StringArray all { in.getFullPathName(), "-o", out.getFullPathName() };
        all.addArray (args);
        const auto r = runTool (all);
        EXPECT_EQ (r.exitCode, 0) << r.output;
        return bytes (out);
    };

    const auto plain = render ("plain", {});
    // a program sets its values as --set would, whatever the case of its name
    const auto program = render ("program", { "--program", "punchier DRUMS" });
    // Without this, a program that was ignored could go unnoticed.
    EXPECT_NE (program, plain);
    EXPECT_EQ (program, render ("values", { "--set", "attack=40", "sustain=-20", "out=-3" }));

    // The state replaces the program whole. Not bit for bit: on JUCE 8 a saved default of a
    // skewed range (199.999985 Hz) loads a rounding apart from the default the program left.
    auto difference = [&] (const char* a, const char* b) {
        juce::AudioFormatManager fm;
        fm.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> ra (
            fm.createReaderFor (tmp.dir.getChildFile (juce::String (a) + ".wav"))),
            rb (fm.createReaderFor (tmp.dir.getChildFile (juce::String (b) + ".wav")));
        // The buffers match the input written above, two channels of 9600 frames. The result is
        // the largest gap between two samples at the same place in either channel.
        juce::AudioBuffer<float> x (2, 9600), y (2, 9600);
        ra->read (&x, 0, 9600, 0, true, true);
        rb->read (&y, 0, 9600, 0, true, true);
        float most = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 9600; ++i)
                most = std::max (most, std::abs (x.getSample (c, i) - y.getSample (c, i)));
        return most;
    };

    // The returned bytes are not needed here; the calls are made for the files they leave.
    render ("state", { "--state", state.getFullPathName() });
    render ("program-state", { "--program", "Punchier drums", "--state", state.getFullPathName() });
    EXPECT_GT (difference ("state", "plain"), 0.01f);
    EXPECT_GT (difference ("state", "program"), 0.01f);
    // The limit is a thousand times smaller than the one above, so rounding passes but a leftover
    // program value should not. The program also sets out, which the saved state holds at its
    // default, so this catches a state that replaces only some of the values.
    EXPECT_LT (difference ("state", "program-state"), 1.0e-5f);
}

// A preset file renders as the same values given one by one, and a bad one stops the run with
// the reader's message.
TEST (Render, PresetFileRendersAsItsValues)
{
    TempDir tmp;
    const auto in = writeWav (tmp.dir.getChildFile ("in.wav"), 48000.0, 2, 20000);
    const auto preset = tmp.dir.getChildFile ("Punch.pelmpreset");
    // The bypass entry is there on purpose: the comparison run below sets only attack and out, so
    // equal bytes show that it was not applied.
    ASSERT_TRUE (preset.replaceWithText ("<PelmTransientPreset version=\"1\" name=\"Punch\">"
                                         "<PARAM id=\"attack\" value=\"60\"/><PARAM id=\"out\" value=\"-2\"/>"
                                         "<PARAM id=\"bypass\" value=\"1\"/></PelmTransientPreset>"));
    const auto viaPreset = tmp.dir.getChildFile ("preset.wav"), viaSet = tmp.dir.getChildFile ("set.wav");

    auto r = runTool ({ in.getFullPathName(), "-o", viaPreset.getFullPathName(), "--preset", preset.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    r = runTool ({ in.getFullPathName(), "-o", viaSet.getFullPathName(), "--set", "attack=60", "out=-2" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_EQ (bytes (viaPreset), bytes (viaSet)) << "a preset leaves bypass alone";

    // The text breaks off in the middle of a tag, so it is not well-formed XML.
    ASSERT_TRUE (preset.replaceWithText ("<PelmTransientPreset version=\"1\"><PARAM id="));
    r = runTool ({ in.getFullPathName(), "-o", viaPreset.getFullPathName(), "--preset", preset.getFullPathName() });
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_TRUE (r.output.contains ("damaged or cut short")) << r.output;
    // The option comes last, with no file name after it.
    EXPECT_EQ (runTool ({ "--preset" }).exitCode, 1);
}
