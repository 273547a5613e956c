// What a mixing engineer hears of the shaping, in figures, for our processor and, where
// calf-plugins is installed, for Calf's Transient Designer beside it (hosted as an LV2, its
// boosts matched to ours so that both give the same gain on a 60 Hz burst's onset and tail):
//
//   pelm-measure [--rate 44100|48000 ...] [--clean] [--oversampling 0|1|2|3]
//   pelm-measure --plot FILE.png
//   pelm-measure --levels | --plot-levels FILE.png   (Auto Gain and the ceiling: Levels.h)
//
// --clean measures ours with Clean on; --oversampling runs its clip at 2, 4 or 8 times the rate.
// --plot draws the spectrum of a kick body, dry and after attack +100 % with Clean off and on.
//
// - kick bodies: a train of kicks (a sine gliding from 160 down to 50 Hz, 450 ms each): the
//   share of each body's energy (60-440 ms after the hit) above 140 Hz, which a shaper that rides
//   the cycles of the low tone adds, heard as a buzz on the kick; in both modes;
// - 60 Hz bursts (1 ms rise, 300 ms decay): the gains on the onset (0-10 ms) and the tail
//   (100-200 ms), and the share of the body (30-290 ms) above 150 Hz;
// - kick bodies, and kicks that ring on under the next (every 500 ms, a twentieth of each
//   ringing on for a second): what a slowly moving gain cannot explain of the body (the energy
//   of y - g (t) x at and above 2.5 x 50 Hz, g the RMS ratio over one cycle), and the onset's
//   gain over a tail, which the sustain control should leave to the attack; and the same two on
//   a recorded kick whose tails run on under the next (Hydrogen's ForzeeStereo, where
//   hydrogen-drumkits is installed), the design's detector beside the clean one;
// - steady sines at -6 dBFS: the level change and THD+N after half a second, where a shaper
//   should do nothing at all;
// - the demo drum loop at -30, -18 and -6 dBFS peaks: the crest factor's change at each level;
// - sines at -6 dBFS driven 12 dB into the soft clip: the strongest alias in dBFS.
//
// Ours runs with the clip off but where it is measured, so that the figures are the detector's.
#include "plugin/Params.h"
#include "plugin/Processor.h"
#include "tools/measure/Analysis.h"
#if PELM_MEASURE_LEVELS
 #include "tools/measure/Levels.h"
#endif
#include "tools/measure/Signals.h"
#include "tools/render/DemoLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr const char* kCalfUri = "http://calf.sourceforge.net/plugins/TransientDesigner";
constexpr const char* kCalfBundle = "/usr/lib/lv2/calf.lv2";

using signals::bursts;
using signals::kicks;
using signals::Signal;
using signals::sine;

// What a shaper is asked to do, in our terms.
struct Setting
{
    float attack = 0.0f, sustain = 0.0f;
    bool bands = false, clip = false;
    float outDb = 0.0f;
};

//==============================================================================
// The material, mono (played on both channels)

Signal drumLoop (double fs, float peakDb)
{
    const auto loop = demo::makeDrumLoop (fs, 2);
    Signal x ((size_t) loop.getNumSamples());
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = loop.getSample (0, (int) i);
    float peak = 0.0f;
    for (auto v : x)
        peak = std::max (peak, std::abs (v));
    const auto g = juce::Decibels::decibelsToGain (peakDb) / peak;
    for (auto& v : x)
        v *= g;
    return x;
}

//==============================================================================
// The contenders

// x through a processor at fs in blocks, the left channel of the result, its latency taken off;
// the settings are made once it is prepared (a hosted plug-in may take its defaults again there).
Signal run (juce::AudioProcessor& p, const Signal& x, double fs, const std::function<void()>& settings = {})
{
    p.setPlayConfigDetails (2, 2, fs, kBlock);
    p.prepareToPlay (fs, kBlock);
    if (settings)
        settings();
    const auto latency = (size_t) std::max (0, p.getLatencySamples());
    const auto total = (int) (x.size() + latency);
    juce::AudioBuffer<float> buffer (std::max (2, p.getTotalNumInputChannels()), total);
    buffer.clear();
    for (int ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < x.size(); ++i)
            buffer.setSample (ch, (int) i, x[i]);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += kBlock)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), pos,
                                       std::min (kBlock, total - pos));
        p.processBlock (view, midi);
    }
    p.releaseResources();
    Signal y (x.size());
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = buffer.getSample (0, (int) (i + latency));
    return y;
}

void setOurs (TransientProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// ours with Clean on (--clean), and the clip's oversampling (--oversampling)
bool useClean = false;
int oversampling = 0;

Signal ours (const Setting& s, const Signal& x, double fs)
{
    TransientProcessor p;
    setOurs (p, pelmids::kClean, useClean ? 1.0f : 0.0f);
    setOurs (p, pelmids::kOversampling, (float) oversampling);
    setOurs (p, pelmids::kAttack, s.attack);
    setOurs (p, pelmids::kSustain, s.sustain);
    setOurs (p, pelmids::kClip, s.clip ? 1.0f : 0.0f);
    setOurs (p, pelmids::kOut, s.outDb);
    setOurs (p, pelmids::kBands, s.bands ? 1.0f : 0.0f);
    for (int b = 0; b < TransientProcessor::kNumBands; ++b)
    {
        setOurs (p, pelmids::kBandAttack[b], s.attack);
        setOurs (p, pelmids::kBandSustain[b], s.sustain);
    }
    return run (p, x, fs);
}

struct Calf
{
    juce::LV2PluginFormat format;
    juce::PluginDescription description;
    bool found = false;

    Calf()
    {
        if (! juce::File (kCalfBundle).isDirectory())
            return;
        juce::OwnedArray<juce::PluginDescription> list;
        // the framework's LV2 host ignores LV2_PATH: hand it the bundle's folder to search
        format.searchPathsForPlugins (juce::FileSearchPath (
                                          juce::File (kCalfBundle).getParentDirectory().getFullPathName()),
                                      false, false);
        format.findAllTypesForFile (list, kCalfUri);
        if (! list.isEmpty())
        {
            description = *list[0];
            found = true;
        }
    }

    // Calf's boosts are -1 .. 1: attack and release (its sustain)
    Signal render (float attackBoost, float releaseBoost, const Signal& x, double fs)
    {
        juce::String error;
        auto p = format.createInstanceFromDescription (description, fs, kBlock, error);
        return run (*p, x, fs, [&] {
            for (auto* param : p->getParameters())
            {
                const auto name = param->getName (100);
                const auto set = [&] (float v) {
                    auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
                    param->setValueNotifyingHost (ranged != nullptr ? ranged->convertTo0to1 (v) : (v + 1.0f) / 2.0f);
                };
                if (name == "Attack Boost")
                    set (attackBoost);
                else if (name == "Release Boost")
                    set (releaseBoost);
            }
        });
    }
};

//==============================================================================

// The boost of Calf's that gives its gain over a window of the bursts what ours gives.
float matchBoost (Calf& calf, bool attack, double want, const Signal& x, const analysis::Windows& w, double fs)
{
    float lo = -1.0f, hi = 1.0f;
    for (int i = 0; i < 18; ++i)
    {
        const auto mid = 0.5f * (lo + hi);
        const auto y = attack ? calf.render (mid, 0.0f, x, fs) : calf.render (0.0f, mid, x, fs);
        (analysis::windowGainDb (x, y, w, fs) < want ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

void measure (double fs, Calf& calf)
{
    std::printf ("\n## %.0f Hz\n\n", fs);

    analysis::Windows kickBody, burstOnset, burstTail, burstBody;
    const auto kick = kicks (fs, 8, kickBody.onsets);
    kickBody.from = 0.06, kickBody.to = 0.44;
    const auto burst = bursts (fs, 6, burstOnset.onsets);
    burstTail.onsets = burstBody.onsets = burstOnset.onsets;
    burstOnset.from = 0.0, burstOnset.to = 0.01;
    burstTail.from = 0.1, burstTail.to = 0.2;
    burstBody.from = 0.03, burstBody.to = 0.29;

    struct Amount
    {
        const char* name;
        Setting setting;
        bool attack;
    };
    const Amount amounts[] = { { "attack +100 %", { 100.0f, 0.0f }, true },
                               { "attack -100 %", { -100.0f, 0.0f }, true },
                               { "sustain +100 %", { 0.0f, 100.0f }, false },
                               { "sustain -100 %", { 0.0f, -100.0f }, false } };

    std::printf ("dry: kick body above 140 Hz %.1f dB, burst body above 150 Hz %.1f dB\n\n",
                 analysis::bodyShareAboveDb (kick, kickBody, 140.0, fs),
                 analysis::bodyShareAboveDb (burst, burstBody, 150.0, fs));

    std::printf ("| setting | ours: onset / tail gain | kick body > 140 Hz | burst body > 150 Hz | bands: kick body | "
                 "calf boost | calf: kick body | calf: burst body |\n");
    std::printf ("|---|---|---|---|---|---|---|---|\n");
    std::map<std::string, float> boosts;
    for (const auto& a : amounts)
    {
        const auto yb = ours (a.setting, burst, fs);
        const auto onset = analysis::windowGainDb (burst, yb, burstOnset, fs),
                   tail = analysis::windowGainDb (burst, yb, burstTail, fs);
        const auto yk = ours (a.setting, kick, fs);
        auto banded = a.setting;
        banded.bands = true;
        const auto ykb = ours (banded, kick, fs);
        std::printf ("| %s | %+.2f / %+.2f dB | %.1f dB | %.1f dB | %.1f dB |", a.name, onset, tail,
                     analysis::bodyShareAboveDb (yk, kickBody, 140.0, fs),
                     analysis::bodyShareAboveDb (yb, burstBody, 150.0, fs),
                     analysis::bodyShareAboveDb (ykb, kickBody, 140.0, fs));
        if (calf.found)
        {
            const auto boost = matchBoost (calf, a.attack, a.attack ? onset : tail, burst,
                                           a.attack ? burstOnset : burstTail, fs);
            boosts[a.name] = boost;
            const auto ck = a.attack ? calf.render (boost, 0.0f, kick, fs) : calf.render (0.0f, boost, kick, fs);
            const auto cb = a.attack ? calf.render (boost, 0.0f, burst, fs) : calf.render (0.0f, boost, burst, fs);
            std::printf (" %+.3f | %.1f dB | %.1f dB |", boost, analysis::bodyShareAboveDb (ck, kickBody, 140.0, fs),
                         analysis::bodyShareAboveDb (cb, burstBody, 150.0, fs));
        }
        else
        {
            std::printf (" - | - | - |");
        }
        std::printf ("\n");
    }

    // what a gain moving within each cycle adds to a kick's body, and whether the sustain control
    // stays off the onsets of kicks that ring on under the next
    analysis::Windows tailOnset, tailBody;
    const auto overTails = signals::kicksOverTails (fs, 8, tailOnset.onsets);
    tailBody.onsets = tailOnset.onsets;
    tailOnset.from = 0.0, tailOnset.to = 0.01;
    tailBody.from = 0.06, tailBody.to = 0.4;
    std::printf ("\nkick bodies (60-400 ms): what a slowly moving gain cannot explain, at and above 2.5 x 50 Hz; "
                 "kicks ringing on under the next: the onset's gain (0-10 ms)\n\n");
    std::printf ("| setting | ours: kicks | ours: over tails | ours: onset over tails | calf: kicks | calf: over tails "
                 "| calf: onset over tails |\n|---|---|---|---|---|---|---|\n");
    for (const auto& a : amounts)
    {
        std::printf ("| %s |", a.name);
        for (int side = 0; side < (calf.found ? 2 : 1); ++side)
        {
            const auto b = boosts[a.name];
            const auto through = [&] (const Signal& x) {
                return side == 0 ? ours (a.setting, x, fs)
                                 : (a.attack ? calf.render (b, 0.0f, x, fs) : calf.render (0.0f, b, x, fs));
            };
            const auto yt = through (overTails);
            std::printf (" %.1f dB | %.1f dB | %+.2f dB |",
                         analysis::residualAboveDb (kick, through (kick), kickBody, 50.0, fs),
                         analysis::residualAboveDb (overTails, yt, tailBody, 50.0, fs),
                         analysis::windowGainDb (overTails, yt, tailOnset, fs));
        }
        if (! calf.found)
            std::printf (" - | - | - |");
        std::printf ("\n");
    }

    // the same on a recorded kick whose tails run on under the next (Hydrogen's ForzeeStereo,
    // fundamental about 31 Hz), the design's detector beside the clean one
    if (const auto hit = levels::kitSample ("Kick-3.wav", fs); hit.getNumSamples() > 0)
    {
        analysis::Windows onsets, bodies;
        const auto spacing = (size_t) std::lround (0.5 * fs);
        // the recording starts a little before the hit: its onset is where it first reaches 5 %
        // of its peak
        const auto peak = hit.getMagnitude (0, 0, hit.getNumSamples());
        size_t lead = 0;
        while ((int) lead < hit.getNumSamples() && std::abs (hit.getSample (0, (int) lead)) < 0.05f * peak)
            ++lead;
        Signal kicks (spacing * 8 + (size_t) hit.getNumSamples(), 0.0f);
        for (size_t k = 0; k < 8; ++k)
        {
            onsets.onsets.push_back (k * spacing + lead);
            for (int i = 0; i < hit.getNumSamples(); ++i)
                kicks[k * spacing + (size_t) i] += 0.8f * hit.getSample (0, i);
        }
        bodies.onsets = onsets.onsets;
        onsets.from = 0.0, onsets.to = 0.01;
        bodies.from = 0.06, bodies.to = 0.4;
        std::printf ("\nHydrogen's ForzeeStereo kick, 8 hits 0.5 s apart: the bodies' residual (60-400 ms, at and "
                     "above 2.5 x 31 Hz) and the onsets' gain (0-10 ms)\n\n");
        std::printf (
            "| setting | design: residual | design: onset | Clean: residual | Clean: onset |\n|---|---|---|---|---|\n");
        const auto was = useClean;
        for (const auto& a : amounts)
        {
            std::printf ("| %s |", a.name);
            for (const bool clean : { false, true })
            {
                useClean = clean;
                const auto y = ours (a.setting, kicks, fs);
                std::printf (" %.1f dB | %+.2f dB |", analysis::residualAboveDb (kicks, y, bodies, 31.0, fs),
                             analysis::windowGainDb (kicks, y, onsets, fs));
            }
            std::printf ("\n");
        }
        useClean = was;
    }

    std::printf ("\nsteady sines at -6 dBFS, from 0.5 s on: level change, THD+N\n\n");
    std::printf ("| setting | 50 Hz | 100 Hz | 1 kHz | calf 50 Hz | calf 100 Hz | calf 1 kHz "
                 "|\n|---|---|---|---|---|---|---|\n");
    for (const auto& a : amounts)
    {
        std::printf ("| %s |", a.name);
        std::vector<std::function<Signal (const Signal&)>> who { [&] (const Signal& x) {
            return ours (a.setting, x, fs);
        } };
        if (calf.found)
            who.push_back ([&] (const Signal& x) {
                const auto b = boosts[a.name];
                return a.attack ? calf.render (b, 0.0f, x, fs) : calf.render (0.0f, b, x, fs);
            });
        for (auto& render : who)
            for (const double f : { 50.0, 100.0, 1000.0 })
            {
                const auto x = sine (f, fs, 1.5, 0.5f);
                const auto t = analysis::tone (x, render (x), (size_t) (0.5 * fs), x.size(), f, fs);
                std::printf (" %+.2f dB, %.1f dB |", t.changeDb, t.thdnDb);
            }
        std::printf ("\n");
    }

    std::printf (
        "\ndrum loop: crest factor change at -30 / -18 / -6 dBFS peaks\n\n| setting | ours | calf |\n|---|---|---|\n");
    for (const auto& a : amounts)
    {
        std::printf ("| %s |", a.name);
        for (int side = 0; side < (calf.found ? 2 : 1); ++side)
        {
            for (const float peak : { -30.0f, -18.0f, -6.0f })
            {
                const auto x = drumLoop (fs, peak);
                const auto b = boosts[a.name];
                const auto y = side == 0 ? ours (a.setting, x, fs)
                                         : (a.attack ? calf.render (b, 0.0f, x, fs) : calf.render (0.0f, b, x, fs));
                std::printf (" %+.2f", analysis::crestDb (y) - analysis::crestDb (x));
            }
            std::printf (" dB |");
        }
        std::printf ("\n");
    }

    std::printf ("\nsines at -6 dBFS, clip on, output +12 dB: the strongest alias\n\n");
    for (const double f : { 1000.0, 5000.0, 9000.0, 15000.0 })
    {
        Setting s;
        s.clip = true;
        s.outDb = 12.0f;
        const auto x = sine (f, fs, 1.5, 0.5f);
        const auto y = ours (s, x, fs);
        std::printf ("- %5.0f Hz: %.1f dBFS\n", f,
                     analysis::strongestAliasDb (y, (size_t) (0.5 * fs), (size_t) (0.5 * fs) + 32768, f, fs));
    }

    std::printf ("\nsines at -20 dBFS through the clip (on): the level change\n\n");
    for (const double f : { 1000.0, 10000.0, 18000.0 })
    {
        Setting s;
        s.clip = true;
        const auto x = sine (f, fs, 1.0, 0.1f);
        std::printf ("- %5.0f Hz: %+.4f dB\n", f,
                     analysis::tone (x, ours (s, x, fs), (size_t) (0.5 * fs), x.size(), f, fs).changeDb);
    }
}
//==============================================================================
// The README's picture: the spectrum of kick bodies (60-440 ms after each hit, the windows'
// power averaged) at 48 kHz, dry and through ours at attack +100 %, Clean off and on.
bool plotKickBody (const juce::File& file)
{
    constexpr double fs = 48000.0;
    analysis::Windows body;
    const auto kick = kicks (fs, 8, body.onsets);
    body.from = 0.06, body.to = 0.44;

    const auto spectrumOf = [&] (const Signal& y) {
        std::vector<double> sum;
        size_t size = 0;
        for (auto onset : body.onsets)
        {
            const auto p = analysis::powerSpectrum (y, onset + (size_t) (body.from * fs),
                                                    onset + (size_t) (body.to * fs), size);
            sum.resize (p.size());
            for (size_t k = 0; k < p.size(); ++k)
                sum[k] += p[k] / (double) body.onsets.size();
        }
        return std::make_pair (sum, size);
    };

    Setting attack;
    attack.attack = 100.0f;
    useClean = false;
    const auto design = ours (attack, kick, fs);
    useClean = true;
    const auto clean = ours (attack, kick, fs);
    useClean = false;

    struct Curve
    {
        const char* name;
        juce::Colour colour;
        const Signal* signal;
    };
    const Curve curves[] = { { "Clean off (the design)", juce::Colour (0xffff9f43), &design },
                             { "dry", juce::Colour (0xffd0d4dc), &kick },
                             { "Clean on", juce::Colour (0xff19e3c4), &clean } };

    constexpr int w = 900, h = 440, left = 60, right = 20, top = 44, bottom = 40;
    constexpr double fLo = 30.0, fHi = 3000.0, dbLo = -140.0, dbHi = 0.0;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff10151c));
    const auto xOf = [&] (double f) {
        return (float) (left + (w - left - right) * std::log (f / fLo) / std::log (fHi / fLo));
    };
    const auto yOf = [&] (double db) { return (float) (top + (h - top - bottom) * (dbHi - db) / (dbHi - dbLo)); };

    g.setFont (13.0f);
    for (const double f : { 50.0, 100.0, 140.0, 200.0, 500.0, 1000.0, 2000.0 })
    {
        g.setColour (juce::Colour (f == 140.0 ? 0x60ffffffu : 0x28ffffffu));
        g.drawVerticalLine ((int) xOf (f), (float) top, (float) (h - bottom));
        g.setColour (juce::Colour (0xff9aa3ad));
        g.drawText (f < 1000.0 ? juce::String ((int) f) : juce::String ((int) f / 1000) + "k", (int) xOf (f) - 20,
                    h - bottom + 6, 40, 16, juce::Justification::centred);
    }
    for (double db = dbLo; db <= dbHi; db += 20.0)
    {
        g.setColour (juce::Colour (0x28ffffffu));
        g.drawHorizontalLine ((int) yOf (db), (float) left, (float) (w - right));
        g.setColour (juce::Colour (0xff9aa3ad));
        g.drawText (juce::String ((int) db), 0, (int) yOf (db) - 8, left - 8, 16, juce::Justification::centredRight);
    }
    g.drawText ("Hz", w - right - 40, h - 18, 40, 16, juce::Justification::centredRight);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText ("Kick body (60-440 ms after each hit), attack +100 %: dB re its strongest line", left, 10,
                w - left - right, 20, juce::Justification::centredLeft);

    double reference = 0.0;
    const auto dry = spectrumOf (kick);
    for (auto v : dry.first)
        reference = std::max (reference, v);

    g.setFont (14.0f);
    int legend = 0;
    for (const auto& c : curves)
    {
        const auto [p, size] = spectrumOf (*c.signal);
        juce::Path path;
        bool started = false;
        for (size_t k = 1; k < p.size(); ++k)
        {
            const auto f = (double) k * fs / (double) size;
            if (f < fLo || f > fHi)
                continue;
            const auto db = std::max (dbLo, 10.0 * std::log10 (std::max (p[k], 1.0e-30) / reference));
            const auto x = xOf (f), y = yOf (db);
            if (! started)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
            started = true;
        }
        g.setColour (c.colour);
        g.strokePath (path, juce::PathStrokeType (c.signal == &clean ? 2.0f : 1.5f));
        const auto share = analysis::bodyShareAboveDb (*c.signal, body, 140.0, fs);
        g.drawText (juce::String (c.name) + ": " + juce::String (share, 1) + " dB above 140 Hz", w - right - 360,
                    top + 10 + 20 * legend++, 350, 18, juce::Justification::centredRight);
    }

    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    std::vector<double> rates;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--plot" && i + 1 < argc)
            return plotKickBody (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i])) ? 0 : 1;
#if PELM_MEASURE_LEVELS
        if (arg == "--levels")
            return levels::report (i + 1 < argc && juce::String (argv[i + 1]) == "--loudness");
        if (arg == "--plot-levels" && i + 1 < argc)
            return levels::plot (argv[++i]) ? 0 : 1;
#endif
        if (arg == "--clean")
            useClean = true;
        else if (arg == "--oversampling" && i + 1 < argc)
            oversampling = juce::jlimit (0, 3, juce::String (argv[++i]).getIntValue());
        else if (arg == "--rate" && i + 1 < argc)
            rates.push_back (juce::String (argv[++i]).getDoubleValue());
        else
        {
            std::fprintf (
                stderr,
                "usage: pelm-measure [--rate HZ ...] [--clean] [--oversampling 0|1|2|3] | --plot FILE.png | --levels "
                "| --plot-levels FILE.png\n");
            return 2;
        }
    }
    if (rates.empty())
        rates = { 44100.0, 48000.0 };

    Calf calf;
    std::printf ("# Shaping figures (%s with the clip off but where it is measured%s)\n",
                 useClean ? (oversampling > 0 ? "ours with Clean on, the clip oversampled" : "ours with Clean on")
                          : (oversampling > 0 ? "ours, the clip oversampled" : "ours"),
                 calf.found ? "; Calf's Transient Designer beside it, its boosts matched on the bursts"
                            : "; calf-plugins not installed");
    for (const auto fs : rates)
        measure (fs, calf);
    return 0;
}
