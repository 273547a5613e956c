/*
 * Renders a batch of audio files through the plug-in, several at a time. planJobs turns the given
 * files and folders into input/output pairs and refuses clashing ones; renderAll then lets a pool
 * of threads take jobs from that list, and each job reads, processes and writes one file. The
 * workers share a job counter, a progress counter and a mutex-guarded queue of finished jobs,
 * while the calling thread alone talks to the report. Errors travel as message strings, where an
 * empty one means success.
 */
#include "tools/render/Batch.h"

#include "plugin/Entry.h"
#include "plugin/Programs.h"
#include "tools/render/Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace render
{
// The match ignores case and surrounding spaces. No match gives -1, which apply() takes as leaving
// the program alone.
int findProgram (const juce::String& name)
{
    for (int i = 0; i < programs::kNumFactory; ++i)
        if (name.trim().equalsIgnoreCase (programs::kFactory[i].name))
            return i;

    return -1;
}

juce::String programNames()
{
    juce::StringArray names;
    for (int i = 0; i < programs::kNumFactory; ++i)
        names.add (juce::String (programs::kFactory[i].name).quoted());

    return names.joinIntoString (", ");
}

// Goes from the broadest setting to the narrowest, so that a single value given by name wins over
// whatever the program, preset or state set for it. Stops at the first error, with the earlier
// steps already applied to the processor.
juce::String apply (TransientProcessor& processor, const Settings& settings)
{
    if (settings.program >= 0)
        processor.setCurrentProgram (settings.program);

    if (settings.hasPreset)
        presets::apply (settings.preset, processor);

    if (! settings.state.isEmpty() && ! processor.loadState (settings.state.getData(), (int) settings.state.getSize()))
        return "the state is not one saved by this plug-in, or is damaged";

    for (const auto& s : settings.values)
    {
        // Splits at the first "=" only: "a=b=c" gives the name "a" and the value "b=c", and text
        // without "=" gives the whole as the name and an empty value.
        const auto message = setParameterFromText (processor, s.upToFirstOccurrenceOf ("=", false, false).trim(),
                                                   s.fromFirstOccurrenceOf ("=", false, false));
        if (message.isNotEmpty())
            return message;
    }

    return {};
}

namespace
{
// Null when neither registered format can read the file. The caller owns the reader.
std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}
} // namespace

juce::String readAudio (const juce::File& file, const juce::String& name, juce::AudioBuffer<float>& audio,
                        double& sampleRate)
{
    if (! file.existsAsFile())
        return "cannot read " + name + ": no such file";

    const auto reader = openReader (file);

    if (reader == nullptr)
        return "cannot read " + name + ": not a WAV or AIFF file, or unreadable";
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return name + " has " + juce::String (reader->numChannels) + " channels; only mono and stereo are supported";
    // The length is cast to int below, so it has to be bounded first. The limit is 1073741823
    // samples, about 6.2 hours at 48 kHz.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        return name + " is too long";
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones; lengths in seconds are divided by it later.
    if (! (reader->sampleRate > 0.0))
        return name + " has no valid sample rate";

    sampleRate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true))
        return "cannot read " + name + ": the audio data is damaged";

    return {};
}

// Writes to a hidden sibling (".kick.wav.part" for "kick.wav") and moves it into place once
// complete, so a failed write leaves an earlier output as it was. The sibling shares the target's
// folder, so the move need not copy across volumes.
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".part");
    {
        std::unique_ptr<juce::FileOutputStream> stream (temp.createOutputStream());
        if (stream == nullptr || stream->failedToOpen())
            return "cannot write " + file.getFullPathName();

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        if (writer == nullptr)
        {
            // No writer was made, so the stream is still ours; it has to be closed before the file
            // is deleted, as some platforms refuse to delete an open file.
            stream.reset();
            temp.deleteFile();
            return "cannot write a " + juce::String (bits) + "-bit WAV at " + juce::String (sampleRate) + " Hz";
        }

        stream.release(); // the writer owns it now
        const bool ok = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) && writer->flush();
        // Destroying the writer closes the file, which must happen before it is deleted here or
        // moved below.
        writer.reset();

        if (! ok)
        {
            temp.deleteFile();
            return "writing " + file.getFullPathName() + " failed";
        }
    }

    if (! temp.moveFileTo (file))
    {
        temp.deleteFile();
        return "cannot write " + file.getFullPathName();
    }

    return {};
}

// An input already named as WAV keeps its full name, "LOOP.WAV" included, since the test ignores
// case; "take.aiff" becomes "take.wav".
juce::String outputName (const juce::File& input)
{
    return input.hasFileExtension ("wav;wave") ? input.getFileName() : input.getFileNameWithoutExtension() + ".wav";
}

// Appends to jobs in the order of the arguments and stops at the first error, so after a failure
// jobs may hold a partial plan.
juce::String planJobs (const juce::StringArray& inputs, const juce::File& outputFolder, std::vector<Job>& jobs)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    std::map<juce::String, juce::String> byOutput; // output path -> the input writing it

    auto add = [&] (const juce::File& file, const juce::String& name) -> juce::String {
        // the same file named twice (itself and through its folder) is rendered once
        for (const auto& j : jobs)
            if (j.input == file)
                return {};

        const auto out = outputFolder.getChildFile (outputName (file));
        // The second test follows symbolic links, so an output that is a link to its input is
        // refused as well.
        if (out == file || out.getLinkedTarget() == file.getLinkedTarget())
            return "the output " + out.getFullPathName() + " would overwrite the input " + name;

        // emplace keeps the first entry, so on a clash it->second names the earlier input: "a.wav"
        // and "a.aiff" would both become "a.wav".
        const auto [it, added] = byOutput.emplace (out.getFullPathName(), name);
        if (! added)
            return it->second + " and " + name + " would both be written to " + out.getFullPathName();

        jobs.push_back ({ file, out, name });
        return {};
    };

    for (const auto& arg : inputs)
    {
        const auto path = cwd.getChildFile (arg);

        if (! path.isDirectory())
        {
            if (const auto error = add (path, arg); error.isNotEmpty())
                return error;
            continue;
        }

        // only the audio files directly inside: a folder of sessions holds pictures and notes too,
        // and the hidden files include our own unfinished outputs
        auto files = path.findChildFiles (juce::File::findFiles, false, "*");
        files.removeIf ([] (const juce::File& f) { return ! f.hasFileExtension ("wav;wave;aif;aiff"); });
        if (files.isEmpty())
            return "no WAV or AIFF files in " + arg;

        // The directory listing comes in no set order; sorting makes the job order, and which
        // clash is named first, repeatable.
        std::sort (files.begin(), files.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

        for (const auto& f : files)
            if (const auto error = add (f, juce::File::addTrailingSeparator (arg) + f.getFileName()); error.isNotEmpty())
                return error;
    }

    return {};
}

namespace
{
// Runs on a worker thread. Apart from its own locals it changes only the atomic counter, and
// failures come back in outcome.error.
Outcome renderOne (const Job& job, const Settings& settings, int blockSize, int bits,
                   std::atomic<juce::int64>& audioDoneNs)
{
    Outcome outcome;
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;

    if (outcome.error = readAudio (job.input, job.name, audio, sampleRate); outcome.error.isNotEmpty())
        return outcome;

    outcome.seconds = audio.getNumSamples() / sampleRate;

    // a processor of its own: nothing one file leaves in the engine can reach another
    TransientPlugin processor;
    if (outcome.error = apply (processor, settings); outcome.error.isNotEmpty())
        return outcome;

    juce::int64 counted = 0;
    process (processor, audio, sampleRate, blockSize, [&] (double fraction) {
        // The counter is shared by all workers, so only the growth since the last call is added.
        // For a 10 s file, fractions 0.25 and then 0.5 add 2.5e9 ns each.
        const auto ns = (juce::int64) (fraction * outcome.seconds * 1.0e9);
        audioDoneNs.fetch_add (ns - counted, std::memory_order_relaxed);
        counted = ns;
    });

    if (const auto error = writeWav (job.output, audio, sampleRate, bits); error.isNotEmpty())
        outcome.error = job.name + ": " + error;

    return outcome;
}

// An unreadable file counts as 0 s towards the total; its error appears when renderOne tries to
// read it.
double lengthInSeconds (const juce::File& file)
{
    const auto reader = file.existsAsFile() ? openReader (file) : nullptr;
    return reader != nullptr && reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
}
} // namespace

// Outcomes are returned in the order of jobs, whatever order they finish in. The report runs on
// the calling thread, first before any job is reported done, then per finished job and on idle
// ticks.
std::vector<Outcome> renderAll (const std::vector<Job>& jobs, const Settings& settings, int blockSize, int bits,
                                int threads, const Report& report)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();

    BatchProgress progress;
    progress.total = (int) jobs.size();
    for (const auto& j : jobs)
        progress.audioTotal += lengthInSeconds (j.input);

    // Sized once and not resized, so references to finished elements stay valid while workers fill
    // others.
    std::vector<Outcome> outcomes (jobs.size());
    std::atomic<size_t> next { 0 };
    std::atomic<juce::int64> audioDoneNs { 0 };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<int> finished; // jobs done, not yet reported; guarded by mutex

    auto work = [&] {
        // The atomic increment hands each index to exactly one worker, and a worker ends when it
        // draws one past the last job.
        for (auto i = next++; i < jobs.size(); i = next++)
        {
            auto outcome = renderOne (jobs[i], settings, blockSize, bits, audioDoneNs);
            const std::lock_guard<std::mutex> lock (mutex);
            // The outcome is stored before its index is queued, under the same lock, so the
            // reporting thread can read it without holding the mutex.
            outcomes[i] = std::move (outcome);
            finished.push_back ((int) i);
            wake.notify_one();
        }
    };

    std::vector<std::thread> workers;
    // Never more threads than jobs, and at least one: 8 threads for 3 jobs start 3, and 0 starts
    // 1.
    for (int t = 0; t < std::clamp (threads, 1, std::max (1, (int) jobs.size())); ++t)
        workers.emplace_back (work);

    // A negative index reports progress alone, with null job and outcome.
    auto update = [&] (int index) {
        progress.audioDone = std::min ((double) audioDoneNs.load (std::memory_order_relaxed) * 1.0e-9,
                                       progress.audioTotal);
        progress.elapsed = std::chrono::duration<double> (Clock::now() - start).count();
        if (report)
            report (progress, index < 0 ? nullptr : &jobs[(size_t) index],
                    index < 0 ? nullptr : &outcomes[(size_t) index]);
    };

    update (-1);
    std::unique_lock<std::mutex> lock (mutex);

    while (progress.done < progress.total)
    {
        // Wakes when a job finishes, or after 250 ms so that progress within long files still
        // shows.
        wake.wait_for (lock, std::chrono::milliseconds (250), [&] { return ! finished.empty(); });
        std::deque<int> ready;
        ready.swap (finished);
        lock.unlock(); // the report writes to the terminal; workers must not wait for it

        if (ready.empty())
            update (-1);

        for (const auto index : ready)
        {
            // Counted here rather than by the workers, so the loop cannot end before every outcome
            // has been reported.
            ++progress.done;
            update (index);
        }

        lock.lock();
    }

    lock.unlock();
    // The threads use this function's locals by reference, and destroying a joinable std::thread
    // ends the program.
    for (auto& w : workers)
        w.join();

    return outcomes;
}
} // namespace render
