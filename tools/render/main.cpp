// pelm-render: runs an audio file (or the built-in drum loop) through the transient shaper.
#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/Processor.h"
#include "tools/render/Batch.h"
#include "tools/render/DemoLoop.h"
#include "tools/render/Render.h"
#include "tools/render/Snapshot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
// Goes to standard output for --help and to standard error after a bad argument. Defaults and
// limits are plain text here, so a change to Options or parse has to be repeated in it.
constexpr const char* kUsage =
    "usage: pelm-render [IN] [-o OUT] [--program NAME] [--preset FILE] [--state FILE] [--set id=value ...] [--block "
    "N]\n"
    "                   [--bits 16|24|32] [--snapshot FILE.png] [--scale 75|85|100|125|150|200] [--host-scale "
    "1|1.5|2]\n"
    "       pelm-render IN... -o DIR [--jobs N] [--program NAME] [--preset FILE] [--state FILE] [--set id=value ...] "
    "[--block N] "
    "[--bits 16|24|32]\n"
    "  IN       WAV or AIFF file, mono or stereo (default: the built-in demo drum loop); several files,\n"
    "           or folders (the WAV and AIFF files in them), are rendered into the folder DIR\n"
    "  -o OUT   output WAV file (default: IN's name with -shaped.wav, or pelm-demo.wav); a folder\n"
    "           receives each output under its input's name\n"
    "  --jobs   files rendered at once (default: the number of cores)\n"
    "  --program  a factory program by name, e.g. \"Punchier drums\"\n"
    "  --preset  a user preset file saved by the plug-in's window (.pelmpreset)\n"
    "  --state  a state saved by the plug-in, the bytes a host stores for it\n"
    "  --set    parameter values in their own units, e.g. attack=40 out=-3.5 bands=On\n"
    "           (applied in this order: program, preset, state, values)\n"
    "  --block  block size in samples (default 512)\n"
    "  --bits   output sample format: 16, 24 or 32 (float, default)\n"
    "  --snapshot  also paint the plug-in's window after the render into a PNG\n"
    "  --scale  window size for the snapshot in percent (default 100)\n"
    "  --host-scale  the scale factor a host gives the window on top of it (default 1)\n"
    "pelm-render --list: prints each parameter's id, name and default, one a line\n";

// Returns the exit code 1, so a caller can report and leave in one statement.
int fail (const juce::String& message)
{
    std::cerr << "pelm-render: " << message << std::endl;
    return 1;
}

// An empty string means that the option was not given; main picks the output name or skips the
// step accordingly.
struct Options
{
    juce::StringArray inputs;
    juce::String output, snapshot, program, preset, state;
    int scale = 100;
    float hostScale = 1.0f;
    juce::StringArray settings;
    int block = 512, bits = 32;
    // hardware_concurrency may return 0 when the number of cores is unknown, and at least one
    // thread is needed.
    int jobs = std::max (1, (int) std::thread::hardware_concurrency());
};

// Returns an error message, or empty on success.
juce::String parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the following argument as the option's value and moves i past it, so the loop
        // doesn't read it again as an input. Returns false, leaving the value alone, when the
        // option is the last argument.
        auto next = [&] (juce::String& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };

        juce::String value;

        // Help travels back as the message "help", which main tells apart from real errors.
        // Parsing ends here, so mistakes later on the line go unreported.
        if (arg == "-h" || arg == "--help")
            return "help";
        if (arg == "-o")
        {
            if (! next (o.output))
                return "-o needs a file name";
        }
        else if (arg == "--set")
        {
            // At least one pair is required; the loop below then takes as many as follow.
            if (i + 1 >= argc || ! juce::String (argv[i + 1]).containsChar ('='))
                return "--set needs id=value";
            // Takes pairs until an argument has no '=' or starts with a dash: in "--set attack=40
            // out=-3.5 in.wav" two values are taken and in.wav stays an input. Repeated --set
            // options add to the same list, in the order given.
            while (i + 1 < argc && juce::String (argv[i + 1]).containsChar ('=')
                   && ! juce::String (argv[i + 1]).startsWith ("-"))
                o.settings.add (argv[++i]);
        }
        else if (arg == "--jobs")
        {
            // An empty value passes containsOnly but reads as 0, so the lower limit refuses it.
            if (! next (value) || ! value.containsOnly ("0123456789") || value.getIntValue() < 1
                || value.getIntValue() > 256)
                return "--jobs needs a whole number from 1 to 256";
            o.jobs = value.getIntValue();
        }
        else if (arg == "--program")
        {
            if (! next (o.program))
                return "--program needs a name";
        }
        else if (arg == "--preset")
        {
            if (! next (o.preset))
                return "--preset needs a file name";
        }
        else if (arg == "--state")
        {
            if (! next (o.state))
                return "--state needs a file name";
        }
        else if (arg == "--block")
        {
            if (! next (value) || ! value.containsOnly ("0123456789") || value.getIntValue() < 1
                || value.getIntValue() > 65536)
                return "--block needs a whole number from 1 to 65536";
            o.block = value.getIntValue();
        }
        else if (arg == "--bits")
        {
            if (! next (value) || (value != "16" && value != "24" && value != "32"))
                return "--bits must be 16, 24 or 32";
            o.bits = value.getIntValue();
        }
        else if (arg == "--snapshot")
        {
            if (! next (o.snapshot))
                return "--snapshot needs a file name";
        }
        else if (arg == "--scale")
        {
            // The editor's own table decides which sizes are valid, while the message lists them
            // as text; both have to change together.
            const auto& sizes = pelm::ScaledEditor::kSizes;
            if (! next (value) || ! value.containsOnly ("0123456789")
                || std::find (sizes.begin(), sizes.end(), value.getIntValue()) == sizes.end())
                return "--scale must be 75, 85, 100, 125, 150 or 200";
            o.scale = value.getIntValue();
        }
        else if (arg == "--host-scale")
        {
            if (! next (value) || (value != "1" && value != "1.5" && value != "2"))
                return "--host-scale must be 1, 1.5 or 2";
            o.hostScale = value.getFloatValue();
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            return "unknown option " + arg;
        }
        else
        {
            o.inputs.add (arg);
        }
    }

    return {};
}

// juce::File wants a full path. getChildFile resolves a relative one against the working directory
// and returns an absolute one unchanged.
juce::File absolute (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void printStats (const char* what, const render::Stats& s)
{
    std::cout << what
              << juce::String::formatted ("peak %6.1f dBFS   rms %6.1f dBFS   crest %5.1f dB", s.peakDb, s.rmsDb,
                                          s.crestDb())
              << std::endl;
}

// "1:05", "2:03:10"
juce::String clockTime (double seconds)
{
    // Rounds to whole seconds first, so the parts agree with each other: 65.4 becomes 65 and
    // prints 1:05, 7390 prints 2:03:10. Negative times, as from an estimate that was overrun,
    // count as 0.
    const auto total = (int) std::lround (std::max (0.0, seconds));
    return total >= 3600 ? juce::String::formatted ("%d:%02d:%02d", total / 3600, total / 60 % 60, total % 60)
                         : juce::String::formatted ("%d:%02d", total / 60, total % 60);
}

// Files done, audio seconds rendered per second of wall time, and the time left at that rate.
juce::String progressText (const render::BatchProgress& p)
{
    // 120 s of audio done in 4 s gives 30 s/s, so 300 s still to do show as 0:10 left.
    const auto rate = p.elapsed > 0.0 ? p.audioDone / p.elapsed : 0.0;
    // Pads the count to the total's width, so that the text doesn't shift as it grows: 7 of 120
    // prints as "  7/120".
    const auto width = juce::String (p.total).length();
    // Once all files are done the time left is 0:00, even where the headers' total doesn't match
    // the audio rendered. Without a rate there is nothing to estimate from, hence the dashes.
    return juce::String::formatted ("%*d/%d files  %7.1f s/s  ", width, p.done, p.total, rate)
         + (p.done == p.total ? clockTime (0.0)
            : rate > 0.0      ? clockTime ((p.audioTotal - p.audioDone) / rate)
                              : juce::String ("-:--"))
         + " left";
}

// Checks the options, plans the jobs, renders them and sums up. Failed files don't stop the
// summary, but the exit code is 0 only if every file was rendered.
int renderBatch (const Options& o, const render::Settings& settings)
{
    if (o.output.isEmpty())
        return fail ("several inputs are rendered into a folder: give one with -o DIR");
    if (o.snapshot.isNotEmpty())
        return fail ("--snapshot paints the window after a single render: give one input");

    const auto folder = absolute (o.output);
    if (folder.existsAsFile())
        return fail ("the output " + o.output + " is a file: several inputs are rendered into a folder");

    std::vector<render::Job> jobs;
    // Planning comes before the folder is created, so a refused set of inputs doesn't leave a new,
    // empty folder behind.
    if (const auto error = render::planJobs (o.inputs, folder, jobs); error.isNotEmpty())
        return fail (error);

    if (! folder.isDirectory() && ! folder.createDirectory())
        return fail ("cannot create the folder " + folder.getFullPathName());
    if (! folder.hasWriteAccess())
        return fail ("cannot write into " + folder.getFullPathName());

    // a terminal gets one line redrawn in place; a log gets a line for every file finished
    const bool terminal = isatty (2);
    // Length of the bar line last drawn, needed to blank it or to cover its tail. The report runs
    // on this thread, so it needs no lock.
    size_t shownLength = 0;

    const auto outcomes = render::renderAll (
        jobs, settings, o.block, o.bits, o.jobs,
        [&] (const render::BatchProgress& p, const render::Job* job, const render::Outcome* outcome) {
            // The outcome is null for reports that only show progress, so it has to be tested
            // before it is read.
            const auto failed = outcome != nullptr && outcome->error.isNotEmpty();

            if (! terminal)
            {
                // Progress between files is dropped here, or a log would fill up with repeated
                // lines.
                if (job != nullptr)
                    std::cerr << progressText (p) << "  " << (failed ? "failed: " + outcome->error : job->name)
                              << std::endl;
                return;
            }

            // Blanks the bar before printing the failure on its line; the bar is then drawn again
            // on the line below.
            if (failed)
                std::cerr << "\r" << std::string (shownLength, ' ') << "\r"
                          << "failed: " << outcome->error << std::endl;

            constexpr int kBarWidth = 24;
            // Measured in audio rather than files, so one long file counts for more than a short
            // one. If the headers gave no length, the files are counted instead, with max guarding
            // against a total of 0.
            const auto fraction = p.audioTotal > 0.0 ? p.audioDone / p.audioTotal
                                                     : (double) p.done / std::max (1, p.total);
            // Audio done may exceed the total the headers promised. Without the limit the count of
            // blanks below would go negative and turn into a huge size. Half done fills 12 of the
            // 24 cells.
            const auto filled = juce::jlimit (0, kBarWidth, (int) (fraction * kBarWidth));
            const auto line = "[" + std::string ((size_t) filled, '#')
                            + std::string ((size_t) (kBarWidth - filled), ' ') + "] " + progressText (p).toStdString();
            // A carriage return doesn't erase, so a line shorter than the last one is padded: 66
            // characters after 70 get 4 blanks.
            std::cerr << "\r" << line << std::string (shownLength > line.size() ? shownLength - line.size() : 0, ' ')
                      << std::flush;
            shownLength = line.size();
        });

    // Clears the bar so that the summary starts on an empty line.
    if (terminal)
        std::cerr << "\r" << std::string (shownLength, ' ') << "\r" << std::flush;

    int rendered = 0;
    double seconds = 0.0;
    for (const auto& outcome : outcomes)
    {
        if (outcome.error.isEmpty())
        {
            ++rendered;
            seconds += outcome.seconds;
        }
    }

    // The summary goes to standard output, while progress and failures go to standard error, so
    // the two can be redirected apart.
    std::cout << "rendered " << rendered << " of " << outcomes.size() << " files into " << folder.getFullPathName()
              << juce::String::formatted (" (%.1f s of audio)", seconds) << std::endl;

    // every failure again at the end, where a long run's log is read
    for (const auto& outcome : outcomes)
        if (outcome.error.isNotEmpty())
            std::cerr << "pelm-render: " << outcome.error << std::endl;

    return rendered == (int) outcomes.size() ? 0 : 1;
}
} // namespace

// Parses the options, builds the settings and tries them on a processor, then either hands over to
// renderBatch or renders one input here. The checks on the output and snapshot paths come before
// the render, so that a long run isn't wasted on a path that can't be written.
int main (int argc, char** argv)
{
    // Recognised only as the sole argument; next to others it reaches parse, which reports it as
    // an unknown option.
    if (argc == 2 && juce::String (argv[1]) == "--list")
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        TransientProcessor processor;
        // The default is stored as 0 to 1, and getText turns it into the parameter's own units.
        // Tabs separate the columns because names may contain spaces.
        for (auto* p : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                std::cout << withId->getParameterID() << "\t" << p->getName (100) << "\t"
                          << p->getText (p->getDefaultValue(), 100) << "\n";
        return 0;
    }

    Options o;
    const auto error = parse (argc, argv, o);
    if (error == "help")
    {
        std::cout << kUsage;
        return 0;
    }
    if (error.isNotEmpty())
        return fail (error + "\n" + kUsage);

    // Declared before the processor and the picture, so it is destroyed after them: JUCE has to
    // stay initialised as long as they exist.
    juce::ScopedJuceInitialiser_GUI juceInit;

    render::Settings settings;
    settings.values = o.settings;

    if (o.program.isNotEmpty())
    {
        // The index is negative for an unknown name. It must not reach the settings' consumer,
        // where -1 means that no program was asked for.
        settings.program = render::findProgram (o.program);
        if (settings.program < 0)
            return fail ("unknown program " + o.program.quoted() + " (valid: " + render::programNames() + ")");
    }

    if (o.preset.isNotEmpty())
    {
        const auto read = presets::readPresetFile (absolute (o.preset));
        if (! read.ok)
            return fail ("cannot use the preset " + o.preset + ": " + read.error);
        settings.hasPreset = true;
        settings.preset = read.preset;
    }

    if (o.state.isNotEmpty())
    {
        const auto stateFile = absolute (o.state);
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (settings.state))
            return fail ("cannot read the state " + o.state);
        // Loaded into a temporary plug-in only to learn whether the bytes are accepted, which
        // allows a message naming the file. The processor below gets the state through apply.
        if (! TransientPlugin().loadState (settings.state.getData(), (int) settings.state.getSize()))
            return fail (o.state + " is not a state saved by this plug-in, or it is damaged");
    }

    // The settings are tried here, so that a mistake in them stops the run before any audio is
    // read; a single render then uses this processor.
    TransientPlugin processor;
    // For a batch this is only a trial, since each file there is rendered with a processor of its
    // own.
    if (const auto message = render::apply (processor, settings); message.isNotEmpty())
        return fail (message);

    // A single folder is a batch too, even if it holds just one file.
    if (o.inputs.size() > 1 || (o.inputs.size() == 1 && absolute (o.inputs[0]).isDirectory()))
        return renderBatch (o, settings);

    const auto input = o.inputs.isEmpty() ? juce::String() : o.inputs[0];
    juce::AudioBuffer<float> audio;
    // The demo is made at this rate; for a file, readAudio supplies the rate.
    double sampleRate = 48000.0;
    juce::File inFile;

    if (input.isNotEmpty())
    {
        inFile = absolute (input);
        if (const auto message = render::readAudio (inFile, input, audio, sampleRate); message.isNotEmpty())
            return fail (message);
    }
    else
    {
        audio = demo::makeDrumLoop (sampleRate);
    }

    // a folder (an existing one, or a name ending in a separator) receives the output under the
    // input's name, as it would in a run of several files
    const auto outputFolder = o.output.isNotEmpty() && (absolute (o.output).isDirectory() || o.output.endsWith ("/"));
    // Reached with a missing folder only when the name ends in a separator, since the other case
    // requires an existing one.
    if (outputFolder && ! absolute (o.output).isDirectory() && ! absolute (o.output).createDirectory())
        return fail ("cannot create the folder " + absolute (o.output).getFullPathName());
    // For kick.wav, "-o out/" gives out/kick.wav, "-o new.wav" gives that file, and no -o gives
    // kick-shaped.wav beside the input. The suffix keeps the default from landing on the input
    // itself.
    const auto outFile = outputFolder ? absolute (o.output).getChildFile (
                             inFile != juce::File() ? render::outputName (inFile) : juce::String ("pelm-demo.wav"))
                       : o.output.isNotEmpty() ? absolute (o.output)
                       : inFile != juce::File()
                           ? inFile.getSiblingFile (inFile.getFileNameWithoutExtension() + "-shaped.wav")
                           : absolute ("pelm-demo.wav");

    // Comparing paths alone would miss a symbolic link. getLinkedTarget follows one and returns
    // the file itself otherwise, so an output linking to the input is refused as well.
    if (inFile != juce::File() && (outFile == inFile || outFile.getLinkedTarget() == inFile.getLinkedTarget()))
        return fail ("the output would overwrite the input " + input);
    if (outFile.isDirectory())
        return fail ("the output " + outFile.getFullPathName() + " is a folder");
    // The folder must be writable even when the file exists, because writeWav puts a new file
    // beside the target before moving it into place.
    if (! outFile.getParentDirectory().isDirectory() || ! outFile.getParentDirectory().hasWriteAccess()
        || (outFile.exists() && ! outFile.hasWriteAccess()))
        return fail ("cannot write " + outFile.getFullPathName());

    // An empty File stands for no snapshot in the tests below.
    const auto snapshotFile = o.snapshot.isNotEmpty() ? absolute (o.snapshot) : juce::File();
    if (snapshotFile != juce::File()
        && (snapshotFile.isDirectory() || ! snapshotFile.getParentDirectory().isDirectory()
            || ! snapshotFile.getParentDirectory().hasWriteAccess()))
        return fail ("cannot write the snapshot " + snapshotFile.getFullPathName());

    // Has to come before the render, which overwrites the audio in place.
    const auto before = render::measure (audio);
    // Short files finish without a bar: at 48 kHz it takes more than 960000 samples to show one.
    const bool showProgress = isatty (2) && audio.getNumSamples() > sampleRate * 20.0;
    int lastShown = -1;

    render::process (processor, audio, sampleRate, o.block, [&] (double done) {
        const auto percent = (int) (done * 100.0);
        // Redraws only when the whole percentage changes. A minute at 48 kHz in blocks of 512
        // makes 5625 calls but at most 101 redraws.
        if (! showProgress || percent == lastShown)
            return;
        lastShown = percent;
        // Each of the 25 cells stands for 4 percent: 50 fills 12, and 100 fills all 25, so the
        // count of blanks can't go below 0.
        const auto filled = percent / 4;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (25 - filled), ' ') << "] "
                  << percent << "%" << std::flush;
    });

    // The bar is at most 32 columns wide, so 40 blanks cover it.
    if (showProgress)
        std::cerr << "\r" << std::string (40, ' ') << "\r" << std::flush;

    // Written before the snapshot, so a failure to paint still leaves the rendered audio in place.
    if (const auto message = render::writeWav (outFile, audio, sampleRate, o.bits); message.isNotEmpty())
        return fail (message);

    if (snapshotFile != juce::File())
    {
        // Uses the processor that has just rendered, so the window is painted from its state after
        // the audio. An invalid image means that there was no editor to paint.
        const auto picture = render::paintHostEditor (processor, o.scale, o.hostScale);
        if (! picture.isValid() || ! render::writePng (picture, snapshotFile))
            return fail ("cannot write the snapshot " + snapshotFile.getFullPathName());
        std::cout << "snapshot: " << snapshotFile.getFileName() << " (" << picture.getWidth() << " x "
                  << picture.getHeight() << ", " << o.scale << " %"
                  << (o.hostScale != 1.0f ? ", host scale " + juce::String (o.hostScale) : juce::String()) << ")"
                  << std::endl;
    }

    // Measured on the buffer in memory, so the conversion to 16 or 24 bits isn't part of the
    // figures.
    const auto after = render::measure (audio);
    std::cout << (inFile != juce::File() ? inFile.getFileName() : juce::String ("demo drum loop")) << " -> "
              << outFile.getFileName()
              << juce::String::formatted ("  (%.0f Hz, %d ch, %.2f s)", sampleRate, audio.getNumChannels(),
                                          audio.getNumSamples() / sampleRate)
              << std::endl;
    printStats ("  input:  ", before);
    printStats ("  output: ", after);
    // Positive when peaks stand further above the average than before: a crest of 12.0 dB going to
    // 15.5 prints +3.5.
    std::cout << juce::String::formatted ("  crest factor change: %+.1f dB", after.crestDb() - before.crestDb())
              << std::endl;
    return 0;
}
