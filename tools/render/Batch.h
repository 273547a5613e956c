#pragma once

#include "plugin/Presets.h"

#include "plugin/Processor.h"

#include <functional>
#include <vector>

// Rendering files as the command-line tool does: reading and writing them, the user's settings
// applied to a fresh processor, and many files rendered on several threads.
namespace render
{
// What the user asked the processor to be set to, applied in this order: a factory program, then
// a saved state, then single values.
struct Settings
{
    int program = -1;       // a factory program's index, or -1 for none
    bool hasPreset = false; // a user preset read from a file
    presets::Preset preset;
    juce::MemoryBlock state;  // the bytes the processor's getStateInformation wrote, or empty
    juce::StringArray values; // id=value in the parameters' own units
};

// The factory program of that name (any case), or -1.
int findProgram (const juce::String& name);
// The factory programs' names, quoted, for messages.
juce::String programNames();

// Returns an error message, or an empty string on success.
juce::String apply (TransientProcessor& processor, const Settings& settings);

// Reads a mono or stereo WAV or AIFF file; messages name it as `name`. Returns an error message,
// or an empty string on success.
juce::String readAudio (const juce::File& file, const juce::String& name, juce::AudioBuffer<float>& audio,
                        double& sampleRate);

// Writes a WAV file beside the target and moves it into place only when complete, so that a
// failure never leaves a partial file or clobbers an existing one. Returns an error message, or
// an empty string on success.
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);

// The name a file rendered into an output folder gets: the input's own, with the WAV extension
// where the input was not a WAV file.
juce::String outputName (const juce::File& input);

struct Job
{
    juce::File input, output;
    juce::String name; // the input as the user named it
};

// Expands the inputs (files, and folders for the WAV and AIFF files directly in them, by name)
// into jobs writing into outputFolder. Refuses, with a message, a folder without audio files, two
// inputs that would write the same output, and an output that would overwrite its input. Inputs
// that are not there become jobs that fail.
juce::String planJobs (const juce::StringArray& inputs, const juce::File& outputFolder, std::vector<Job>& jobs);

struct Outcome
{
    juce::String error;   // empty when the output was written
    double seconds = 0.0; // the audio's length
};

struct BatchProgress
{
    int done = 0, total = 0;                  // files
    double audioDone = 0.0, audioTotal = 0.0; // seconds of audio, the total as the files' headers say
    double elapsed = 0.0;                     // seconds of wall time
};

// Renders every job on up to `threads` threads, each file with a processor of its own, so that
// the results do not depend on the number of threads or the order. `report` is called on the
// calling thread now and then while the work runs, and once for every file finished with its job
// and outcome (otherwise both are null). The outcomes are in the order of the jobs.
using Report = std::function<void (const BatchProgress&, const Job* finished, const Outcome* outcome)>;
std::vector<Outcome> renderAll (const std::vector<Job>& jobs, const Settings& settings, int blockSize, int bits,
                                int threads, const Report& report = {});
} // namespace render
