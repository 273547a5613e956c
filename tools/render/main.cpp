// pelm-render: runs an audio file (or the built-in drum loop) through the transient shaper.
#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/Processor.h"
#include "tools/render/DemoLoop.h"
#include "tools/render/Render.h"
#include "tools/render/Snapshot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <iostream>
#include <unistd.h>

namespace
{
constexpr const char* kUsage =
    "usage: pelm-render [IN] [-o OUT] [--set id=value ...] [--block N] [--bits 16|24|32]\n"
    "                   [--snapshot FILE.png] [--scale 75|85|100|125|150|200] [--host-scale 1|1.5|2]\n"
    "  IN       WAV or AIFF file, mono or stereo (default: the built-in demo drum loop)\n"
    "  -o OUT   output WAV file (default: IN's name with -shaped.wav, or pelm-demo.wav)\n"
    "  --set    parameter values in their own units, e.g. attack=40 out=-3.5 bands=On\n"
    "  --block  block size in samples (default 512)\n"
    "  --bits   output sample format: 16, 24 or 32 (float, default)\n"
    "  --snapshot  also paint the plug-in's window after the render into a PNG\n"
    "  --scale  window size for the snapshot in percent (default 100)\n"
    "  --host-scale  the scale factor a host gives the window on top of it (default 1)\n"
    "pelm-render --list: prints each parameter's id, name and default, one a line\n";

int fail (const juce::String& message)
{
    std::cerr << "pelm-render: " << message << std::endl;
    return 1;
}

struct Options
{
    juce::String input, output, snapshot;
    int scale = 100;
    float hostScale = 1.0f;
    juce::StringArray settings;
    int block = 512, bits = 32;
};

// Returns an error message, or empty on success.
juce::String parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto next = [&] (juce::String& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };

        juce::String value;

        if (arg == "-h" || arg == "--help")
            return "help";
        if (arg == "-o")
        {
            if (! next (o.output))
                return "-o needs a file name";
        }
        else if (arg == "--set")
        {
            if (i + 1 >= argc || ! juce::String (argv[i + 1]).containsChar ('='))
                return "--set needs id=value";
            while (i + 1 < argc && juce::String (argv[i + 1]).containsChar ('=') && ! juce::String (argv[i + 1]).startsWith ("-"))
                o.settings.add (argv[++i]);
        }
        else if (arg == "--block")
        {
            if (! next (value) || ! value.containsOnly ("0123456789") || value.getIntValue() < 1 || value.getIntValue() > 65536)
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
        else if (o.input.isEmpty())
        {
            o.input = arg;
        }
        else
        {
            return "more than one input file given (" + o.input + ", " + arg + ")";
        }
    }

    return {};
}

juce::File absolute (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

void printStats (const char* what, const render::Stats& s)
{
    std::cout << what << juce::String::formatted ("peak %6.1f dBFS   rms %6.1f dBFS   crest %5.1f dB", s.peakDb, s.rmsDb, s.crestDb())
              << std::endl;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && juce::String (argv[1]) == "--list")
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        TransientProcessor processor;
        for (auto* p : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                std::cout << withId->getParameterID() << "\t" << p->getName (100) << "\t" << p->getText (p->getDefaultValue(), 100) << "\n";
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

    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    juce::File inFile;

    if (o.input.isNotEmpty())
    {
        inFile = absolute (o.input);
        if (! inFile.existsAsFile())
            return fail ("cannot read " + o.input + ": no such file");

        juce::AudioFormatManager formats;
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inFile));

        if (reader == nullptr)
            return fail ("cannot read " + o.input + ": not a WAV or AIFF file, or unreadable");
        if (reader->numChannels < 1 || reader->numChannels > 2)
            return fail (o.input + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported");
        if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
            return fail (o.input + " is too long");
        if (! (reader->sampleRate > 0.0))
            return fail (o.input + " has no valid sample rate");

        sampleRate = reader->sampleRate;
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true))
            return fail ("cannot read " + o.input + ": the audio data is damaged");
    }
    else
    {
        audio = demo::makeDrumLoop (sampleRate);
    }

    const auto outFile = o.output.isNotEmpty() ? absolute (o.output)
                       : inFile != juce::File() ? inFile.getSiblingFile (inFile.getFileNameWithoutExtension() + "-shaped.wav")
                                                : absolute ("pelm-demo.wav");

    if (inFile != juce::File() && (outFile == inFile || outFile.getLinkedTarget() == inFile.getLinkedTarget()))
        return fail ("the output would overwrite the input " + o.input);
    if (outFile.isDirectory())
        return fail ("the output " + outFile.getFullPathName() + " is a folder");
    if (! outFile.getParentDirectory().isDirectory() || ! outFile.getParentDirectory().hasWriteAccess()
        || (outFile.exists() && ! outFile.hasWriteAccess()))
        return fail ("cannot write " + outFile.getFullPathName());

    const auto snapshotFile = o.snapshot.isNotEmpty() ? absolute (o.snapshot) : juce::File();
    if (snapshotFile != juce::File() && (snapshotFile.isDirectory() || ! snapshotFile.getParentDirectory().isDirectory()
                                         || ! snapshotFile.getParentDirectory().hasWriteAccess()))
        return fail ("cannot write the snapshot " + snapshotFile.getFullPathName());

    TransientPlugin processor;
    for (const auto& s : o.settings)
    {
        const auto message = render::setParameterFromText (processor, s.upToFirstOccurrenceOf ("=", false, false).trim(),
                                                           s.fromFirstOccurrenceOf ("=", false, false));
        if (message.isNotEmpty())
            return fail (message);
    }

    const auto before = render::measure (audio);
    const bool showProgress = isatty (2) && audio.getNumSamples() > sampleRate * 20.0;
    int lastShown = -1;

    render::process (processor, audio, sampleRate, o.block, [&] (double done) {
        const auto percent = (int) (done * 100.0);
        if (! showProgress || percent == lastShown)
            return;
        lastShown = percent;
        const auto filled = percent / 4;
        std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (25 - filled), ' ') << "] " << percent << "%"
                  << std::flush;
    });

    if (showProgress)
        std::cerr << "\r" << std::string (40, ' ') << "\r" << std::flush;

    // Write beside the target and move into place only when complete, so that a failure
    // never leaves a partial file or clobbers an existing one.
    const auto temp = outFile.getSiblingFile ("." + outFile.getFileName() + ".part");
    {
        std::unique_ptr<juce::FileOutputStream> stream (temp.createOutputStream());
        if (stream == nullptr || stream->failedToOpen())
            return fail ("cannot write " + outFile.getFullPathName());

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(),
                                                                              o.bits, {}, 0));
        if (writer == nullptr)
        {
            stream.reset();
            temp.deleteFile();
            return fail ("cannot write a " + juce::String (o.bits) + "-bit WAV at " + juce::String (sampleRate) + " Hz");
        }

        stream.release(); // the writer owns it now
        const bool ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
        writer.reset();

        if (! ok)
        {
            temp.deleteFile();
            return fail ("writing " + outFile.getFullPathName() + " failed");
        }
    }

    if (! temp.moveFileTo (outFile))
    {
        temp.deleteFile();
        return fail ("cannot write " + outFile.getFullPathName());
    }

    if (snapshotFile != juce::File())
    {
        const auto picture = render::paintHostEditor (processor, o.scale, o.hostScale);
        if (! picture.isValid() || ! render::writePng (picture, snapshotFile))
            return fail ("cannot write the snapshot " + snapshotFile.getFullPathName());
        std::cout << "snapshot: " << snapshotFile.getFileName() << " (" << picture.getWidth() << " x " << picture.getHeight()
                  << ", " << o.scale << " %" << (o.hostScale != 1.0f ? ", host scale " + juce::String (o.hostScale) : juce::String())
                  << ")" << std::endl;
    }

    const auto after = render::measure (audio);
    std::cout << (inFile != juce::File() ? inFile.getFileName() : juce::String ("demo drum loop")) << " -> " << outFile.getFileName()
              << juce::String::formatted ("  (%.0f Hz, %d ch, %.2f s)", sampleRate, audio.getNumChannels(), audio.getNumSamples() / sampleRate)
              << std::endl;
    printStats ("  input:  ", before);
    printStats ("  output: ", after);
    std::cout << juce::String::formatted ("  crest factor change: %+.1f dB", after.crestDb() - before.crestDb()) << std::endl;
    return 0;
}
