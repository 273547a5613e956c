// Clean: the detector that leaves alone what is not a transient. It follows its per-sample
// reference; it leaves steady tones, kick bodies and the programme's level alone where the
// design's detector does not (each row fails on the design's and passes on the clean one), and
// still shapes onsets and tails as the design does.
#include <gtest/gtest.h>

#include "dsp/CleanDetector.h"
#include "dsp/Denormals.h"
#include "dsp/Engine.h"
#include "tests/dsp/CleanReference.h"
#include "tests/dsp/Material.h"
#include "tools/measure/Analysis.h"
#include "tools/measure/Signals.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using Signal = std::vector<float>;

// x played on both channels through an engine at fs in 512-sample blocks; the left channel.
Signal render (const Signal& x, double fs, const pelmdsp::Params& p)
{
    pelmdsp::Engine e;
    e.prepare (fs, 512);
    Signal left = x, right = x;
    for (int pos = 0; pos < (int) x.size(); pos += 512)
    {
        float* ch[2] = { left.data() + pos, right.data() + pos };
        e.process (ch, 2, std::min (512, (int) x.size() - pos), p);
    }
    return left;
}

pelmdsp::Params shaping (bool clean, bool bands, float attack, float sustain)
{
    pelmdsp::Params p;
    p.clean = clean;
    p.clip = false;
    p.bands = bands;
    p.attack = attack;
    p.sustain = sustain;
    for (int b = 0; b < pelmdsp::kNumBands; ++b)
    {
        p.bandAttack[b] = attack;
        p.bandSustain[b] = sustain;
    }
    return p;
}

const char* modeName (bool bands)
{
    return bands ? "bands" : "whole";
}
} // namespace

// Every lane's gain, sample by sample, against the reference: rates from 8 to 384 kHz, the
// detector's speeds, every kind of amount, runs of any length, loud and quiet material and the
// silence between, each lane at its own time scale.
TEST (Clean, FollowsItsReference)
{
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    constexpr int kRuns[] = { 256, 1, 37, 100, 3, 255, 64 };

    for (const double fs : { 8000.0, 44100.0, 96000.0, 384000.0 })
        for (const float speed : { 0.0f, 50.0f, 100.0f })
        {
            const auto drums = material::drums (fs, 0.3);
            const float scales[4] = { 1.0f, 1.5f, 1.0f, 0.7f };
            const float attack[4] = { 1.0f, -1.0f, 0.4f, -0.3f }, sustain[4] = { -1.0f, 1.0f, -0.5f, 0.2f };
            const auto q = pelmdsp::speedFactorFor (speed);

            pelmdsp::CleanDetector d;
            d.prepare (fs);
            d.setCoefficients (q, scales);
            std::vector<reference::CleanLane> ref;
            for (const auto scale : scales)
                ref.emplace_back (fs, q, scale);

            // the lanes' inputs: the drums, the same 50 dB down, and each channel
            std::vector<float> in[4];
            for (int i = 0; i < drums.size(); ++i)
            {
                const auto l = std::abs (drums.ch[0][(size_t) i]), r = std::abs (drums.ch[1][(size_t) i]);
                in[0].push_back (std::max (l, r));
                in[1].push_back (0.003f * l);
                in[2].push_back (l);
                in[3].push_back (r);
            }

            float worst = 0.0f;
            std::vector<float> out[4];
            for (auto& o : out)
                o.resize (in[0].size());
            for (int pos = 0, k = 0; pos < (int) in[0].size(); ++k)
            {
                const auto n = std::min (kRuns[k % 7], (int) in[0].size() - pos);
                const float* const x[4] = { in[0].data() + pos, in[1].data() + pos, in[2].data() + pos,
                                            in[3].data() + pos };
                float* const db[4] = { out[0].data() + pos, out[1].data() + pos, out[2].data() + pos,
                                       out[3].data() + pos };
                d.process (x, db, n, attack, sustain);
                pos += n;
            }
            for (int l = 0; l < 4; ++l)
                for (size_t i = 0; i < in[l].size(); ++i)
                    worst = std::max (worst,
                                      std::abs (out[l][i] - ref[(size_t) l].step (in[l][i], attack[l], sustain[l])));
            EXPECT_LT (worst, 0.001f) << fs << " Hz, speed " << speed;
            std::printf ("  clean at %6.0f Hz, speed %3.0f: max gain error %.2g dB\n", fs, (double) speed,
                         (double) worst);
        }
}

// What is no transient, left alone at 44.1, 48 and 96 kHz in both modes, where the design's
// detector moves it: steady tones keep their level and gain no distortion; a kick's body gains no
// buzz above 140 Hz; hits change their crest factor alike at -30, -18 and -6 dBFS. (The design's
// fails each row in whole-signal mode and the kick bodies in band mode too.)
TEST (Clean, LeavesWhatIsNoTransientAlone)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const bool bands : { false, true })
        {
            SCOPED_TRACE (testing::Message() << fs << " Hz, " << modeName (bands));

            // steady tones at -6 dBFS, from half a second on. Each fades in over 100 ms: a tone
            // that starts at once is a transient in the bands above and below it, whose tail the
            // sustain shapes as it should.
            for (const double f : { 50.0, 100.0, 1000.0 })
            {
                auto x = signals::sine (f, fs, 1.2, 0.5f);
                const auto fade = (size_t) (0.1 * fs);
                for (size_t i = 0; i < fade; ++i)
                    x[i] *= 0.5f - 0.5f * (float) std::cos (signals::kPi * (double) i / (double) fade);
                const auto from = (size_t) (0.5 * fs);
                for (const auto& [attack, sustain] :
                     { std::pair { 100.0f, 0.0f }, { -100.0f, 0.0f }, { 0.0f, 100.0f }, { 0.0f, -100.0f } })
                {
                    const auto t = analysis::tone (x, render (x, fs, shaping (true, bands, attack, sustain)), from,
                                                   x.size(), f, fs);
                    EXPECT_LE (std::abs (t.changeDb), 0.1) << f << " Hz, attack " << attack << ", sustain " << sustain;
                    EXPECT_LE (t.thdnDb, -80.0) << f << " Hz, attack " << attack << ", sustain " << sustain;
                }
                // the design's rides the low tones' cycles
                if (f < 500.0 && ! bands)
                {
                    const auto t = analysis::tone (x, render (x, fs, shaping (false, bands, 100.0f, 0.0f)), from,
                                                   x.size(), f, fs);
                    EXPECT_GT (t.thdnDb, -80.0) << f << " Hz: the design's detector distorts it too little to tell";
                }
            }

            // kick bodies: 60-440 ms after each hit
            analysis::Windows body;
            const auto kicks = signals::kicks (fs, 4, body.onsets);
            body.from = 0.06, body.to = 0.44;
            const auto dry = analysis::bodyShareAboveDb (kicks, body, 140.0, fs);
            for (const auto& [attack, sustain] :
                 { std::pair { 100.0f, 0.0f }, { -100.0f, 0.0f }, { 0.0f, 100.0f }, { 0.0f, -100.0f } })
            {
                const auto share = [&] (bool clean) {
                    return analysis::bodyShareAboveDb (render (kicks, fs, shaping (clean, bands, attack, sustain)),
                                                       body, 140.0, fs);
                };
                // within 3 dB of the dry body's own for the attack, under -80 dB for the sustain,
                // and in band mode under -90 dB
                const auto goal = bands ? -90.0 : (sustain != 0.0f ? -80.0 : dry + 3.0);
                EXPECT_LE (share (true), goal)
                    << "attack " << attack << ", sustain " << sustain << " (dry " << dry << " dB)";
                EXPECT_GT (share (false), goal)
                    << "attack " << attack << ", sustain " << sustain << ": the design's passes too";
            }

            // hits with long tails (a tom in a room: noise and 80 Hz, dying away over a second) at
            // three levels: the crest factor's change
            for (const auto& [attack, sustain] : { std::pair { 0.0f, 100.0f }, { 100.0f, 0.0f } })
            {
                const auto spread = [&] (bool clean) {
                    double lo = 1.0e9, hi = -1.0e9;
                    for (const float peakDb : { -30.0f, -18.0f, -6.0f })
                    {
                        Signal x ((size_t) (3.0 * fs));
                        material::Noise noise;
                        for (size_t i = 0; i < x.size(); ++i)
                        {
                            const auto t = std::fmod ((double) i / fs, 1.0);
                            const auto tone = std::sin (2.0 * signals::kPi * 80.0 * t);
                            x[i] = std::pow (10.0f, peakDb / 20.0f)
                                 * (float) (std::exp (-t / 0.2) * (0.5 * tone + 0.5 * noise.next()));
                        }
                        const auto change = analysis::crestDb (render (x, fs, shaping (clean, bands, attack, sustain)))
                                          - analysis::crestDb (x);
                        lo = std::min (lo, change);
                        hi = std::max (hi, change);
                    }
                    return hi - lo;
                };
                EXPECT_LE (spread (true), 0.5) << "attack " << attack << ", sustain " << sustain;
                // the design's gate at -70 dBFS leaves the quiet hits' tails alone
                if (sustain > 0.0f && ! bands)
                    EXPECT_GT (spread (false), 0.5) << "the design's detector shapes the quiet hits alike too";
            }
        }
}

// Clean still shapes what the design shapes: the gains on 60 Hz bursts' onsets (0-10 ms) and
// tails (100-200 ms) within 3 dB of the design's, both modes, at 44.1, 48 and 96 kHz.
TEST (Clean, ShapesOnsetsAndTailsAsTheDesignDoes)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
        for (const bool bands : { false, true })
        {
            analysis::Windows onset, tail;
            const auto bursts = signals::bursts (fs, 4, onset.onsets);
            tail.onsets = onset.onsets;
            onset.from = 0.0, onset.to = 0.01;
            tail.from = 0.1, tail.to = 0.2;

            for (const auto& [attack, sustain] :
                 { std::pair { 100.0f, 0.0f }, { -100.0f, 0.0f }, { 0.0f, 100.0f }, { 0.0f, -100.0f } })
            {
                const auto& w = attack != 0.0f ? onset : tail;
                const auto design = analysis::windowGainDb (bursts,
                                                            render (bursts, fs, shaping (false, bands, attack, sustain)),
                                                            w, fs);
                const auto clean = analysis::windowGainDb (bursts,
                                                           render (bursts, fs, shaping (true, bands, attack, sustain)),
                                                           w, fs);
                EXPECT_NEAR (clean, design, 3.0)
                    << fs << " Hz, " << modeName (bands) << ", attack " << attack << ", sustain " << sustain;
                EXPECT_GT (std::abs (clean), 2.5) << "no shaping at all";
            }
        }
}

// A hit over the last one's tail ends that tail: the sustain's gain, however far the tail took
// it, lets go within a millisecond, so that the onset (0-10 ms) is shaped as the design shapes
// it, within 3 dB, rather than by the tail's boost or cut (which made the sustain control a
// second attack control: +8.6 / -8.0 dB on these onsets against the design's +1.0 / -0.9).
TEST (Clean, LeavesOnsetsOverATailToTheAttack)
{
    for (const double fs : { 44100.0, 96000.0 })
        for (const bool bands : { false, true })
        {
            analysis::Windows onset;
            const auto x = signals::kicksOverTails (fs, 6, onset.onsets);
            onset.from = 0.0, onset.to = 0.01;
            for (const float sustain : { 100.0f, -100.0f })
            {
                const auto design = analysis::windowGainDb (x, render (x, fs, shaping (false, bands, 0.0f, sustain)),
                                                            onset, fs);
                const auto clean = analysis::windowGainDb (x, render (x, fs, shaping (true, bands, 0.0f, sustain)),
                                                           onset, fs);
                EXPECT_NEAR (clean, design, 3.0) << fs << " Hz, " << modeName (bands) << ", sustain " << sustain;
            }
        }
}
