/*
 * Renders test material through a fresh TransientProcessor offline and measures the result with
 * libebur128, printing Markdown tables or drawing a PNG. The material is a repeated drum loop,
 * joined by two sampled grooves when the kit's files can be read. Reports and plot share one path:
 * materials gives the input, a callback sets parameters, render returns output aligned with that
 * input, and a Meter turns both into loudness or true peak. No processor or meter state passes
 * from one measurement to the next, so renders can be reordered freely. Positions in the material
 * are sample indices, while the recorded gain is indexed by block.
 */
#include "tools/measure/Levels.h"

#include "plugin/Params.h"
#include "plugin/Processor.h"
#include "tools/render/DemoLoop.h"

#include <ebur128.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace levels
{
namespace
{
// The block is also the time grid of the gain trace and of parameter changes made during a render:
// at 48 kHz, 512 samples are 10.7 ms.
constexpr int kBlock = 512;
// The trailing slash is needed: kitSample appends the file name directly to this string.
constexpr const char* kKit = "/usr/share/hydrogen/data/drumkits/ForzeeStereo/";

using Stereo = juce::AudioBuffer<float>;
using Set = std::function<void (TransientProcessor&)>;

// Takes the value in the parameter's own units (per cent, dB, an index) and converts it to the 0
// to 1 range that setValueNotifyingHost expects. The id must be one the processor's state holds,
// since the pointer is used straight away.
void setParam (TransientProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// x through the plug-in in blocks, its latency taken off; the gain Auto Gain applied, per block.
Stereo render (const Stereo& x, double fs, const Set& set, std::vector<float>* gainDb = nullptr,
               const std::function<void (TransientProcessor&, int)>& during = {})
{
    // A new processor for each render means that envelopes, gains and parameters start from the
    // same state, so two renders differ only by what their callbacks set.
    TransientProcessor p;
    p.setPlayConfigDetails (2, 2, fs, kBlock);
    p.prepareToPlay (fs, kBlock);
    set (p);
    // Read after set, so a latency that depends on the settings is the one taken off. The input is
    // lengthened by as many zeros to push its end out of the plug-in: 1000 samples with a latency
    // of 64 run as blocks of 512, 512 and 40, and output samples 64 to 1063 are returned.
    const auto latency = std::max (0, p.getLatencySamples());
    const auto total = x.getNumSamples() + latency;
    // The plug-in may have more than two input channels. The further ones stay at the zeros
    // written here, and only the first two carry the material.
    Stereo buffer (std::max (2, p.getTotalNumInputChannels()), total);
    buffer.clear();
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, x, c, 0, x.getNumSamples());
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += kBlock)
    {
        // Called before the block is processed, so a parameter changed at pos already applies to
        // the block that starts there.
        if (during)
            during (p, pos);
        // The view refers to buffer's own memory, so processBlock works in place and the output
        // replaces the input without a copy. The last block may be shorter than kBlock.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos,
                                       std::min (kBlock, total - pos));
        p.processBlock (view, midi);
        // Read after the block, which gives one value per block, the shorter last one included.
        // Entry n belongs to the samples from n * kBlock on, latency still included.
        if (gainDb != nullptr)
            gainDb->push_back (p.getEditorFeed().autoGainDb.load());
    }
    Stereo y (2, x.getNumSamples());
    for (int c = 0; c < 2; ++c)
        y.copyFrom (c, 0, buffer, c, latency, x.getNumSamples());
    return y;
}

// Owns one stereo libebur128 state and frees it at the end of the scope. It must not be copied, or
// two destructors would free the same state. The mode given at construction decides which measures
// can be read later.
struct Meter
{
    ebur128_state* st;
    Meter (double fs, int mode) : st (ebur128_init (2, (unsigned long) fs, mode)) {}
    ~Meter() { ebur128_destroy (&st); }
    // Feeds the samples from "from" up to but not including "to". Calls add up, so a signal can be
    // given in pieces as long as they come in order.
    void add (const Stereo& s, int from, int to)
    {
        // libebur128 takes interleaved samples (left, right, left, right) but counts frames, hence
        // twice the size in the reserve and the plain difference in the call.
        std::vector<float> frames;
        frames.reserve ((size_t) (to - from) * 2);
        for (int i = from; i < to; ++i)
            for (int c = 0; c < 2; ++c)
                frames.push_back (s.getSample (c, i));
        ebur128_add_frames_float (st, frames.data(), (size_t) (to - from));
    }
};

// Integrated loudness in LUFS from sample "from" to the end, with both gates of the standard.
// Callers start late to leave out the time Auto Gain needs to settle.
double integrated (const Stereo& s, double fs, int from)
{
    Meter m (fs, EBUR128_MODE_I);
    m.add (s, from, s.getNumSamples());
    double v = 0.0;
    ebur128_loudness_global (m.st, &v);
    return v;
}

// The same with the silence gate alone (-70 LUFS), without BS.1770's relative gate, which leaves
// out the 400 ms blocks 10 LU under the mean: the loudness Auto Gain matches. The meter's
// momentary loudness after every 100 ms is one block.
double integratedAbsolute (const Stereo& s, double fs, int from)
{
    Meter m (fs, EBUR128_MODE_M);
    // A hop of 100 ms gives 400 ms blocks that overlap by three quarters. An unfinished hop at the
    // end is left out.
    const auto hop = (int) std::lround (0.1 * fs);
    double sum = 0.0;
    int count = 0;
    for (int at = from, fed = 0; at + hop <= s.getNumSamples(); at += hop)
    {
        m.add (s, at, at + hop);
        // The momentary window is not full until four hops are in. At 48 kHz the hop is 4800, so
        // fed reaches 4800, 9600 and 14400 without a reading, and the first block is read at
        // 19200.
        if ((fed += hop) < 4 * hop)
            continue;
        double v = 0.0;
        ebur128_loudness_momentary (m.st, &v);
        if (v > -70.0)
        {
            // Loudness has to be averaged as energy, so the dB value and its -0.691 offset are
            // undone here and put back on return. Blocks at -20 and -30 LUFS average to -22.6, not
            // to -25.
            sum += std::pow (10.0, (v + 0.691) / 10.0);
            ++count;
        }
    }
    // With no block above the gate there is nothing to divide by, and the gate's own level stands
    // in for the result.
    return count > 0 ? -0.691 + 10.0 * std::log10 (sum / count) : -70.0;
}

// Loudness of the 3 s that end at sample "at". A new meter needs no more than those, as the
// short-term window reaches no further back.
double shortTermAt (const Stereo& s, double fs, int at)
{
    Meter m (fs, EBUR128_MODE_S);
    m.add (s, std::max (0, at - (int) (3.0 * fs)), at);
    double v = 0.0;
    ebur128_loudness_shortterm (m.st, &v);
    return v;
}

// The higher of the two channels' true peaks, in dB. The meter gives linear amplitude, and the
// floor of 1e-12 turns silence into -240 dB instead of minus infinity.
double truePeakDb (const Stereo& s, double fs, int from)
{
    Meter m (fs, EBUR128_MODE_TRUE_PEAK);
    m.add (s, from, s.getNumSamples());
    double worst = 0.0;
    for (unsigned int c = 0; c < 2; ++c)
    {
        double v = 0.0;
        ebur128_true_peak (m.st, c, &v);
        worst = std::max (worst, v);
    }
    return 20.0 * std::log10 (std::max (worst, 1.0e-12));
}

// The true peak by a 16x interpolation (a long windowed sinc), finer than the meter's 4x.
double truePeak16Db (const Stereo& s, int from)
{
    // One row of 64 taps for each of 16 positions between two samples. Row j weighs samples i - 31
    // to i + 32 to give the signal's value at i + j / 16.
    constexpr int half = 32, factor = 16;
    std::vector<std::vector<double>> taps (factor);
    // The zeroth-order modified Bessel function by its power series, needed for the Kaiser window
    // below. Each term follows from the last by a factor of (x / 2k) squared, and for arguments up
    // to 9 the sum has long settled by 60 terms.
    const auto i0 = [] (double x) {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
            sum += (term *= (x / (2.0 * k)) * (x / (2.0 * k)));
        return sum;
    };
    for (int j = 0; j < factor; ++j)
        for (int t = -half + 1; t <= half; ++t)
        {
            // The distance in samples from tap t to the wanted point. For j = 0 it is a whole
            // number, so the sinc is 1 at t = 0 and practically 0 elsewhere, and the row returns
            // the sample itself.
            const auto d = t - (double) j / factor;
            const auto sinc = std::abs (d) < 1e-12 ? 1.0 : std::sin (M_PI * d) / (M_PI * d);
            // Dividing by 33 rather than 32 keeps r inside -1 to 1, as d runs from about -31.9 to
            // 32, so the outermost taps keep a small weight.
            const auto r = d / (half + 1.0);
            taps[(size_t) j].push_back (sinc * i0 (9.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0 (9.0));
        }
    double best = 0.0;
    for (int c = 0; c < 2; ++c)
    {
        const auto* x = s.getReadPointer (c);
        // The limits keep i + t inside the buffer for all taps. Points within 32 samples of either
        // end are therefore not examined, and a signal too short for the filter gives the -240 dB
        // floor.
        for (int i = std::max (from, half); i < s.getNumSamples() - half; ++i)
        {
            // a point 9 dB above both samples either side of it is not met in music: skip the
            // stretches far below the peak found so far
            if (std::max (std::abs (x[i]), std::abs (x[i + 1])) < 0.35 * best)
                continue;
            for (int j = 0; j < factor; ++j)
            {
                double v = 0.0;
                int k = 0;
                for (int t = -half + 1; t <= half; ++t, ++k)
                    v += x[i + t] * taps[(size_t) j][(size_t) k];
                best = std::max (best, std::abs (v));
            }
        }
    }
    return 20.0 * std::log10 (std::max (best, 1.0e-12));
}

// A groove from the kit: kick on 1 and 3 (and the "and" of 3), snare on 2 and 4, closed hats on
// the eighths, velocities varied, for a number of bars at a tempo. Empty without the kit.
Stereo groove (double fs, double bpm, int bars)
{
    // One missing sample is enough to give up the whole groove. materials recognises the empty
    // buffer and leaves the groove out.
    const auto kick = kitSample ("Kick-3.wav", fs);
    const auto snare = kitSample ("Snare-3.wav", fs);
    const auto hat = kitSample ("HiHatClosed-2.wav", fs);
    if (kick.getNumSamples() == 0 || snare.getNumSamples() == 0 || hat.getNumSamples() == 0)
        return {};

    // Samples per eighth note, kept as a double: 11250 at 128 bpm and 48 kHz. Each hit's position
    // is computed from its index rather than by adding up rounded steps, so rounding does not
    // accumulate over the bars.
    const auto eighth = 60.0 / bpm / 2.0 * fs;
    // The extra kick length gives the last hits room to ring. hit cuts whatever would still run
    // past the end, and the buffer is trimmed to whole bars afterwards.
    Stereo out (2, (int) (eighth * 8 * bars) + kick.getNumSamples());
    out.clear();
    const auto hit = [&] (const Stereo& s, int at, float gain) {
        for (int c = 0; c < 2; ++c)
            out.addFrom (c, at, s, c, 0, std::min (s.getNumSamples(), out.getNumSamples() - at), gain);
    };
    for (int bar = 0; bar < bars; ++bar)
        for (int e = 0; e < 8; ++e)
        {
            // e counts eighths from 0, so 0, 2, 4 and 6 are the four beats and 5 is the "and" of
            // 3. Hits are added to what is already there, so hat and drum sound together.
            const auto at = (int) ((bar * 8 + e) * eighth);
            hit (hat, at, e % 2 == 0 ? 0.7f : 0.45f);
            if (e == 0 || e == 4 || e == 5)
                hit (kick, at, e == 5 ? 0.6f : 0.9f);
            if (e == 2 || e == 6)
                hit (snare, at, e == 6 ? 0.85f : 0.75f);
        }
    out.setSize (2, (int) (eighth * 8 * bars), true);
    // to a -6 dBFS peak
    const auto peak = std::max (out.getMagnitude (0, 0, out.getNumSamples()),
                                out.getMagnitude (1, 0, out.getNumSamples()));
    // One gain for both channels keeps the stereo balance. It is set after the trim, so a peak in
    // the cut tail does not count, and the lower limit avoids dividing by zero.
    out.applyGain (0.5f / std::max (peak, 1.0e-6f));
    return out;
}

// Repeats the loop by wrapping the index until the length is filled, at half its level. A mono
// loop goes to both channels.
Stereo demoLoop (double fs, double seconds)
{
    const auto loop = demo::makeDrumLoop (fs, 2);
    Stereo out (2, (int) (seconds * fs));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            out.setSample (c, i,
                           0.5f * loop.getSample (std::min (c, loop.getNumChannels() - 1), i % loop.getNumSamples()));
    return out;
}

// The name is a borrowed string literal, while the audio is the struct's own.
struct Material
{
    const char* name;
    Stereo audio;
};

// The order matters: plot takes the third entry as the 128 bpm groove. Without the kit the list
// holds the demo loop alone.
std::vector<Material> materials (double fs)
{
    std::vector<Material> m;
    m.push_back ({ "demo loop", demoLoop (fs, 16.0) });
    for (const double bpm : { 90.0, 128.0 })
    {
        // A bar of four beats lasts 240 / bpm seconds, so this rounds up to at least 16 s: 6 bars
        // at 90 bpm (16 s) and 9 at 128 bpm (16.9 s). The measures below reach 11 s into the
        // material and rely on that length.
        auto g = groove (fs, bpm, (int) std::ceil (16.0 * bpm / 240.0));
        if (g.getNumSamples() > 0)
            m.push_back ({ bpm < 100.0 ? "Hydrogen groove, 90 bpm" : "Hydrogen groove, 128 bpm", std::move (g) });
    }
    return m;
}

// One row of the loudness table: the callback sets up a processor still at its defaults.
struct Shaping
{
    const char* name;
    Set set;
    float trimDb = 0.0f; // the output gain, which stays a trim on top of Auto Gain
};

// An entry that moves the output gain has to repeat the same value as trimDb, or the trim would be
// reported as an Auto Gain error.
const Shaping kShapings[] = {
    { "attack +100 %", [] (TransientProcessor& p) { setParam (p, pelmids::kAttack, 100.0f); } },
    { "attack -100 %", [] (TransientProcessor& p) { setParam (p, pelmids::kAttack, -100.0f); } },
    { "sustain +100 %", [] (TransientProcessor& p) { setParam (p, pelmids::kSustain, 100.0f); } },
    { "sustain -100 %", [] (TransientProcessor& p) { setParam (p, pelmids::kSustain, -100.0f); } },
    { "bands, low attack +100, high sustain -100",
      [] (TransientProcessor& p) {
          setParam (p, pelmids::kBands, 1.0f);
          setParam (p, pelmids::kLowAttack, 100.0f);
          setParam (p, pelmids::kHighSustain, -100.0f);
      } },
    { "Clean, attack +100 %",
      [] (TransientProcessor& p) {
          setParam (p, pelmids::kClean, 1.0f);
          setParam (p, pelmids::kAttack, 100.0f);
      } },
    { "clip, attack +100 %, output +9 dB",
      [] (TransientProcessor& p) {
          setParam (p, pelmids::kAttack, 100.0f);
          setParam (p, pelmids::kOut, 9.0f);
      },
      9.0f },
    { "mix 50 %, attack -100 %",
      [] (TransientProcessor& p) {
          setParam (p, pelmids::kMix, 50.0f);
          setParam (p, pelmids::kAttack, -100.0f);
      } },
};

void reportLoudness (double fs)
{
    std::printf ("\n## Auto Gain at %.0f Hz: integrated loudness of the output less the input's, after the first 3 s "
                 "(LU), off / on (on: less the output gain, a trim on top), and in brackets on with the silence gate "
                 "alone (without the relative gate)\n\n| shaping |",
                 fs);
    const auto all = materials (fs);
    for (const auto& m : all)
        std::printf (" %s |", m.name);
    std::printf ("\n|---|");
    for (size_t k = 0; k < all.size(); ++k)
        std::printf ("---|");
    std::printf ("\n");

    const auto from = (int) (3.0 * fs);
    for (const auto& s : kShapings)
    {
        std::printf ("| %s |", s.name);
        for (const auto& m : all)
        {
            // The input is measured over the same stretch as the outputs, so the differences do
            // not depend on what the material does in its first 3 s.
            const auto in = integrated (m.audio, fs, from);
            const auto off = integrated (render (m.audio, fs, s.set), fs, from) - in;
            const auto levelled = render (m.audio, fs, [&s] (TransientProcessor& p) {
                s.set (p);
                setParam (p, pelmids::kAutoGain, 1.0f);
            });
            // The trim comes off here but not from "off". With +9 dB of output gain, an output 9.2
            // LU above the input prints as +0.20, the error of Auto Gain itself.
            const auto on = integrated (levelled, fs, from) - in - s.trimDb;
            const auto onAbsolute = integratedAbsolute (levelled, fs, from) - integratedAbsolute (m.audio, fs, from)
                                  - s.trimDb;
            std::printf (" %+.2f / %+.2f (%+.2f) |", off, on, onAbsolute);
        }
        std::printf ("\n");
    }

    std::printf ("\n## Auto Gain's gain on a steady groove (attack +100 %%, sustain -50 %%), after 3 s: peak to peak, "
                 "the most within 400 ms; and after attack jumps from 0 to +100 %%, the short-term loudness's "
                 "difference 5 s later\n\n| material | p-p (dB) | in 400 ms (dB) | 5 s after the jump (LU) |\n"
                 "|---|---|---|---|\n");
    for (const auto& m : all)
    {
        std::vector<float> gain;
        render (
            m.audio, fs,
            [] (TransientProcessor& p) {
                setParam (p, pelmids::kAttack, 100.0f);
                setParam (p, pelmids::kSustain, -50.0f);
                setParam (p, pelmids::kAutoGain, 1.0f);
            },
            &gain);
        // Seconds turned into block counts, rounded down: at 48 kHz the first 281 blocks are
        // skipped, and the window is 37 blocks, about 395 ms.
        const auto first = (size_t) (3.0 * fs / kBlock), window = (size_t) (0.4 * fs / kBlock);
        const auto range = std::minmax_element (gain.begin() + (long) first, gain.end());
        float worst = 0.0f;
        for (size_t i = first; i + window < gain.size(); ++i)
        {
            // The window slides one block at a time and the largest spread found is kept. This
            // tells fast movement from a slow drift, which the overall range cannot do.
            const auto r = std::minmax_element (gain.begin() + (long) i, gain.begin() + (long) (i + window));
            worst = std::max (worst, *r.second - *r.first);
        }

        // A jump at 6 s leaves Auto Gain time to settle on the unshaped signal first.
        const auto jump = (int) (6.0 * fs);
        const auto out = render (
            m.audio, fs, [] (TransientProcessor& p) { setParam (p, pelmids::kAutoGain, 1.0f); }, nullptr,
            [jump] (TransientProcessor& p, int pos) {
                // Positions advance by kBlock, so exactly one block passes this test and the
                // parameter is set once. At 48 kHz the jump is sample 288000, and the change lands
                // on the next block start, 288256.
                if (pos >= jump && pos < jump + kBlock)
                    setParam (p, pelmids::kAttack, 100.0f);
            });
        // Read at 11 s, the 3 s window covers 8 s to 11 s, so it holds nothing from before the
        // jump.
        const auto at = std::min (jump + (int) (5.0 * fs), m.audio.getNumSamples());
        std::printf ("| %s | %.2f | %.2f | %+.2f |\n", m.name, *range.second - *range.first, worst,
                     shortTermAt (out, fs, at) - shortTermAt (m.audio, fs, at));
    }
}

void reportCeiling()
{
    std::printf ("\n## Ceiling -1.0 dBTP, attack +100 %%, output +12 dB: the output's true peak (dBTP), by "
                 "libebur128 (4x; 2x at 96 kHz) and by a 16x interpolation, ceiling off -> on\n\n"
                 "| rate | material | clip | oversampling | libebur128 | 16x |\n|---|---|---|---|---|---|\n");
    // The materials are made anew for each rate, and their audio is not const because it is
    // shortened in place. The cut is repeated in the inner loops, where it changes nothing after
    // the first time. Each material gives five rows: four oversampling settings with the clip on
    // and one with it off.
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (auto& m : materials (fs))
            for (const bool clip : { true, false })
                for (int os = 0; os <= 3; ++os)
                {
                    if (! clip && os > 0)
                        continue; // the oversampling is the clip's
                    // 4 s of each (the finer measure is slow)
                    m.audio.setSize (2, std::min (m.audio.getNumSamples(), (int) (4.0 * fs)), true);
                    // The oversampling parameter takes the index os, not the factor. The table
                    // prints 1 << os, so 0 to 3 read as 1x, 2x, 4x and 8x.
                    const auto hot = [clip, os] (TransientProcessor& p) {
                        setParam (p, pelmids::kAttack, 100.0f);
                        setParam (p, pelmids::kOut, 12.0f);
                        setParam (p, pelmids::kClip, clip ? 1.0f : 0.0f);
                        setParam (p, pelmids::kOversampling, (float) os);
                    };
                    // Both renders share the settings in hot and differ by the ceiling alone. The
                    // peaks are taken from sample 0, so an overshoot at the very start counts too.
                    const auto off = render (m.audio, fs, hot);
                    const auto on = render (m.audio, fs, [&hot] (TransientProcessor& p) {
                        hot (p);
                        setParam (p, pelmids::kCeiling, -1.0f);
                    });
                    std::printf ("| %.0f | %s | %s | %dx | %+.2f -> %+.2f | %+.2f -> %+.2f |\n", fs, m.name,
                                 clip ? "on" : "off", os == 0 ? 1 : 1 << os, truePeakDb (off, fs, 0),
                                 truePeakDb (on, fs, 0), truePeak16Db (off, 0), truePeak16Db (on, 0));
                }

    std::printf ("\n## Ceiling -1.0 dBTP on a sine 6 dB over it, clip off: THD+N of the last second\n\n"
                 "| tone | THD+N (dB) |\n|---|---|\n");
    for (const double hz : { 1000.0, 50.0 })
    {
        const double fs = 48000.0;
        Stereo x (2, (int) (2.0 * fs));
        // Twice the ceiling's linear value: -1 dB is 0.891, so the amplitude is 1.783, about +5
        // dBFS.
        const auto amplitude = 2.0 * std::pow (10.0, -1.0 / 20.0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < x.getNumSamples(); ++i)
                x.setSample (c, i, (float) (amplitude * std::sin (2.0 * M_PI * hz * i / fs)));
        const auto y = render (x, fs, [] (TransientProcessor& p) {
            setParam (p, pelmids::kClip, 0.0f);
            setParam (p, pelmids::kCeiling, -1.0f);
        });
        // Sums for a least-squares fit of a sine and a cosine at the known frequency. Fitting both
        // absorbs whatever gain and phase shift the plug-in adds, so neither counts as distortion.
        // The first second is left out to let the limiting settle.
        double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
        const int from = (int) fs, to = y.getNumSamples();
        for (int i = from; i < to; ++i)
        {
            const auto w = 2.0 * M_PI * hz * i / fs, s = std::sin (w), co = std::cos (w), v = (double) y.getSample (0, i);
            ss += s * s;
            cc += co * co;
            sc += s * co;
            ys += v * s;
            yc += v * co;
        }
        // Solves the two normal equations by Cramer's rule. Over whole cycles ss and cc are both
        // near 24000 and sc is near 0, so det is far from zero.
        const auto det = ss * cc - sc * sc, a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        double f2 = 0, r2 = 0;
        for (int i = from; i < to; ++i)
        {
            // f is the fitted tone, and what remains of the output is harmonics, noise and any
            // wavering of the gain. A residual with a millionth of the tone's energy prints as -60
            // dB.
            const auto w = 2.0 * M_PI * hz * i / fs, f = a * std::sin (w) + b * std::cos (w);
            f2 += f * f;
            r2 += (y.getSample (0, i) - f) * (y.getSample (0, i) - f);
        }
        std::printf ("| %.0f Hz | %.1f |\n", hz, 10.0 * std::log10 (r2 / f2));
    }
}
} // namespace

// (linear resampling is enough for a groove's hits, which are recorded at 44.1 kHz)
juce::AudioBuffer<float> kitSample (const char* name, double fs)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (juce::File (juce::String (kKit) + name)));
    // A file that is absent or not readable gives an empty buffer, which callers must check for.
    if (reader == nullptr)
        return {};
    Stereo raw ((int) std::max (2u, reader->numChannels), (int) reader->lengthInSamples);
    reader->read (&raw, 0, (int) reader->lengthInSamples, 0, true, true);
    // Source samples per output sample. From 44.1 to 48 kHz it is 0.91875, so output sample 1000
    // reads position 918.75: three quarters of the way from sample 918 to 919.
    const auto ratio = reader->sampleRate / fs;
    Stereo out (2, (int) ((double) raw.getNumSamples() / ratio));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const auto at = i * ratio;
            // Holding k at the last sample but one keeps k + 1 inside the buffer. At the very end
            // f may then pass 1, which carries the last segment's line on.
            const auto k = std::min ((int) at, raw.getNumSamples() - 2);
            const auto f = (float) (at - k);
            const auto ch = std::min (c, raw.getNumChannels() - 1);
            out.setSample (c, i, raw.getSample (ch, k) + f * (raw.getSample (ch, k + 1) - raw.getSample (ch, k)));
        }
    return out;
}


// Prints to standard output and returns 0 whatever the figures are: it measures but does not
// judge. The ceiling tables take much longer, hence the switch to leave them out.
int report (bool loudnessOnly)
{
    std::printf ("# Auto Gain and the ceiling, measured by libebur128%s\n",
                 juce::File (kKit).isDirectory() ? "" : " (hydrogen-drumkits not installed: the demo loop only)");
    reportLoudness (48000.0);
    if (! loudnessOnly)
        reportCeiling();
    return 0;
}

// Returns true if the PNG could be opened and written. A relative path starts from the working
// directory, and an existing file is replaced.
bool plot (const char* path)
{
    // The Hydrogen groove at 128 bpm (the demo loop without the kit), attack +100 %: short-term
    // loudness over time of the input and of the output with Auto Gain off and on (top); and with
    // the output 6 dB up, its true peak per 100 ms with the ceiling off and at -1 dBTP (bottom).
    constexpr double fs = 48000.0;
    auto all = materials (fs);
    // m refers into all, so all has to live until the last trace is drawn.
    const auto& m = all.size() > 2 ? all[2] : all[0];
    const auto shaped = [] (TransientProcessor& p) { setParam (p, pelmids::kAttack, 100.0f); };
    const auto hot = [] (TransientProcessor& p) {
        setParam (p, pelmids::kAttack, 100.0f);
        setParam (p, pelmids::kOut, 6.0f);
    };
    const auto plain = render (m.audio, fs, shaped);
    const auto levelled = render (m.audio, fs, [&shaped] (TransientProcessor& p) {
        shaped (p);
        setParam (p, pelmids::kAutoGain, 1.0f);
    });
    const auto loud = render (m.audio, fs, hot);
    const auto limited = render (m.audio, fs, [&hot] (TransientProcessor& p) {
        hot (p);
        setParam (p, pelmids::kCeiling, -1.0f);
    });

    const auto hop = (int) (0.1 * fs);
    const auto seconds = (double) m.audio.getNumSamples() / fs;
    const auto loudnessTrace = [&] (const Stereo& s) {
        std::vector<double> v;
        // One meter runs through the whole signal, since a short-term value needs the 3 s before
        // it. Early readings can be very low or minus infinity, and the limit of -50 keeps them
        // drawable.
        Meter meter (fs, EBUR128_MODE_S);
        for (int pos = 0; pos + hop <= s.getNumSamples(); pos += hop)
        {
            meter.add (s, pos, pos + hop);
            double l = -70.0;
            ebur128_loudness_shortterm (meter.st, &l);
            v.push_back (std::max (l, -50.0));
        }
        return v;
    };
    const auto peakTrace = [&] (const Stereo& s) {
        std::vector<double> v;
        for (int pos = 0; pos + hop <= s.getNumSamples(); pos += hop)
        {
            // A new meter for each 100 ms: the true peak is a running maximum, so a shared meter
            // would give a curve that never falls.
            Meter meter (fs, EBUR128_MODE_TRUE_PEAK);
            meter.add (s, pos, pos + hop);
            double worst = 0.0;
            for (unsigned int c = 0; c < 2; ++c)
            {
                double p = 0.0;
                ebur128_true_peak (meter.st, c, &p);
                worst = std::max (worst, p);
            }
            v.push_back (std::max (-30.0, 20.0 * std::log10 (std::max (worst, 1.0e-9))));
        }
        return v;
    };

    constexpr int w = 900, h = 600, left = 60, right = 20, top = 40, mid = 300, bottom = 36;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff10151c));
    // Maps a trace index, in steps of 100 ms, to a pixel. For 16.9 s of audio, index 80 (8 s)
    // lands at 60 + 820 * 8 / 16.875, about 449.
    const auto xOf = [&] (size_t k) { return (float) (left + (w - left - right) * ((double) k * 0.1 / seconds)); };

    struct Panel
    {
        const char* title;
        int y0, y1;
        double lo, hi, step;
        const char* unit;
    };
    const Panel panels[] = { { "Short-term loudness (LUFS, libebur128), attack +100 %", top, mid - 30, -40.0, -15.0,
                               5.0, "LUFS" },
                             { "True peak per 100 ms (dBTP, libebur128), attack +100 %, output +6 dB", mid + 20,
                               h - bottom, -12.0, 6.0, 3.0, "dBTP" } };
    // Pixels count downwards, so hi lies at y0 and lo at y1. In the lower panel -1 dBTP falls at
    // 320 + 244 * 7 / 18, about 415. Clamping keeps a curve inside its panel.
    const auto yOf = [] (const Panel& p, double v) {
        return (float) (p.y0 + (p.y1 - p.y0) * (p.hi - std::clamp (v, p.lo, p.hi)) / (p.hi - p.lo));
    };
    for (const auto& p : panels)
    {
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (15.0f, juce::Font::bold));
        g.drawText (p.title, left, p.y0 - 26, w - left - right, 20, juce::Justification::centredLeft);
        g.setFont (12.0f);
        // The small tolerance keeps the top grid line if the added steps end a hair above hi.
        for (double v = p.lo; v <= p.hi + 1e-9; v += p.step)
        {
            g.setColour (juce::Colour (0x28ffffffu));
            g.drawHorizontalLine ((int) yOf (p, v), (float) left, (float) (w - right));
            g.setColour (juce::Colour (0xff9aa3ad));
            g.drawText (juce::String ((int) v), 0, (int) yOf (p, v) - 8, left - 8, 16, juce::Justification::centredRight);
        }
    }
    g.setColour (juce::Colour (0xff9aa3ad));
    for (int s = 0; s <= (int) seconds; s += 2)
        g.drawText (juce::String (s) + " s", (int) xOf ((size_t) (s * 10)) - 20, h - bottom + 8, 40, 16,
                    juce::Justification::centred);

    // The panel pointer must point into panels: its address also selects the legend counter below.
    struct Curve
    {
        const Panel* panel;
        std::vector<double> values;
        juce::Colour colour;
        const char* name;
    };
    const Curve curves[] = {
        { &panels[0], loudnessTrace (m.audio), juce::Colour (0xffd0d4dc), "input" },
        { &panels[0], loudnessTrace (plain), juce::Colour (0xffff9f43), "output, Auto Gain off" },
        { &panels[0], loudnessTrace (levelled), juce::Colour (0xff19e3c4), "output, Auto Gain on" },
        { &panels[1], peakTrace (loud), juce::Colour (0xffff9f43), "ceiling off" },
        { &panels[1], peakTrace (limited), juce::Colour (0xff19e3c4), "ceiling -1.0 dBTP" },
    };
    // Legend rows used so far in each panel. Each name moves 16 pixels further down, so the order
    // of curves is the order of the legend.
    int legend[2] = { 0, 0 };
    for (const auto& c : curves)
    {
        juce::Path line;
        for (size_t k = 0; k < c.values.size(); ++k)
        {
            const auto x = xOf (k), y = yOf (*c.panel, c.values[k]);
            k == 0 ? line.startNewSubPath (x, y) : line.lineTo (x, y);
        }
        g.setColour (c.colour);
        g.strokePath (line, juce::PathStrokeType (1.8f));
        const auto panel = c.panel == &panels[0] ? 0 : 1;
        g.setFont (13.0f);
        g.drawText (c.name, w - right - 300, c.panel->y0 - 24 + 16 * legend[panel]++, 290, 16,
                    juce::Justification::centredRight);
    }
    // the ceiling itself
    g.setColour (juce::Colour (0x80ff5c5cu));
    // Drawn after the curves, so the half-transparent line stays visible where they touch it.
    g.drawHorizontalLine ((int) yOf (panels[1], -1.0), (float) left, (float) (w - right));

    juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));
    // FileOutputStream writes at the end of an existing file, so without this the new image would
    // follow the old one's bytes.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace levels
