#pragma once

// The two stages at the end of the chain, written the obvious way, one stereo frame at a time
// and in double: Auto Gain (BS.1770's K-weighting as two direct-form biquads, hop sums, the
// gate, the window and the gain's ramp) and the ceiling (every 4x point of every sample, the
// gain of each group, its minimum over the window read afresh each group, the ramp's average
// summed afresh, the return, the lookahead as a plain history). The engine's fast paths, with
// their rearranged filters, skipped stretches and running sums, must come out the same within
// rounding. Both assume finite input and that they act from the start (heard, not switched).

#include "dsp/AutoGain.h"
#include "dsp/Ceiling.h"
#include "dsp/TruePeakTaps.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace reference
{
constexpr double kPi = 3.14159265358979323846;

// (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2), direct form I.
struct DirectBiquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process (double x)
    {
        const auto y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// BS.1770's two stages at a rate, by the bilinear transform of their analogue prototypes: the
// head's high shelf, then the RLB high-pass. At 48 kHz they are the standard's own table.
struct KWeighting
{
    DirectBiquad shelf, highPass;

    explicit KWeighting (double fs)
    {
        {
            const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
            const double k = std::tan (kPi * f0 / fs);
            const double vh = std::pow (10.0, gainDb / 20.0), vb = std::pow (vh, 0.4996667741545416);
            const double a0 = 1.0 + k / q + k * k;
            shelf.b0 = (vh + vb * k / q + k * k) / a0;
            shelf.b1 = 2.0 * (k * k - vh) / a0;
            shelf.b2 = (vh - vb * k / q + k * k) / a0;
            shelf.a1 = 2.0 * (k * k - 1.0) / a0;
            shelf.a2 = (1.0 - k / q + k * k) / a0;
        }
        {
            const double f0 = 38.13547087602444, q = 0.5003270373238773;
            const double k = std::tan (kPi * f0 / fs);
            const double a0 = 1.0 + k / q + k * k;
            highPass.b0 = 1.0;
            highPass.b1 = -2.0;
            highPass.b2 = 1.0;
            highPass.a1 = 2.0 * (k * k - 1.0) / a0;
            highPass.a2 = (1.0 - k / q + k * k) / a0;
        }
    }

    double process (double x) { return highPass.process (shelf.process (x)); }
};

// Auto Gain on from the start: each hop's K-weighted energy of the input and of the output (less
// the output gain), hops below the gate left out, the last 3 s of the rest compared, the gain a
// fraction of the way there each hop, ramped straight over the next hop.
class AutoGain
{
public:
    AutoGain (double fs, float outDb)
        : hop ((int) std::max (1L, std::lround (pelmdsp::AutoGain::kHopSeconds * fs))),
          follow (1.0 - std::exp (-pelmdsp::AutoGain::kHopSeconds / pelmdsp::AutoGain::kFollowSeconds)),
          trim (std::pow (10.0, (double) outDb / 20.0)),
          weigh { KWeighting (fs), KWeighting (fs), KWeighting (fs), KWeighting (fs) }
    {
    }

    // One frame: the input as it came into the engine, and the output before Auto Gain. Returns
    // the gain for this frame.
    double step (float in0, float in1, float out0, float out1)
    {
        const float lanes[4] = { in0, in1, out0, out1 };
        double z[4];
        for (int l = 0; l < 4; ++l)
            z[l] = weigh[l].process ((double) lanes[l]);
        hopIn += z[0] * z[0] + z[1] * z[1];
        hopOut += (z[2] * z[2] + z[3] * z[3]) / (trim * trim);

        if (rampPos < rampLength)
            ++rampPos;
        const auto gain = gainNow();
        if (++hopPos == hop)
            closeHop();
        return gain;
    }

    // the gain in dB it heads for, and how close any hop came to the gate in dB (a hop within
    // rounding of it may fall either side, in the engine and here)
    double db = 0.0, nearestGateDb = 1.0e9;

private:
    double gainNow() const
    {
        return rampPos >= rampLength ? rampGoal : rampFrom + (rampGoal - rampFrom) * rampPos / rampLength;
    }

    void closeHop()
    {
        const auto gate = std::pow (10.0, ((double) pelmdsp::AutoGain::kGateLufs + 0.691) / 10.0);
        const auto in = hopIn, out = hopOut;
        hopIn = hopOut = 0.0;
        hopPos = 0;
        nearestGateDb = std::min (nearestGateDb, std::abs (10.0 * std::log10 (in / (gate * hop))));
        if (in < gate * hop)
            return;

        window.push_back ({ in, out });
        if ((int) window.size() > pelmdsp::AutoGain::kHops)
            window.pop_front();
        double windowIn = 0.0, windowOut = 0.0;
        for (const auto& h : window)
        {
            windowIn += h.first;
            windowOut += h.second;
        }
        if (! (windowOut > 0.0))
            return;
        const auto most = (double) pelmdsp::AutoGain::kMaxDb;
        const auto target = std::clamp (10.0 * std::log10 (windowIn / windowOut), -most, most);
        db += (target - db) * follow;
        rampFrom = gainNow();
        rampGoal = std::pow (10.0, db / 20.0);
        rampLength = hop;
        rampPos = 0;
    }

    int hop;
    double follow, trim;
    KWeighting weigh[4];
    int hopPos = 0;
    double hopIn = 0.0, hopOut = 0.0;
    std::deque<std::pair<double, double>> window;
    double rampFrom = 1.0, rampGoal = 1.0;
    int rampLength = 0, rampPos = 0;
};

// The ceiling on from the start at ceilingDb, and moved to other values while playing (each
// glide from rest, a cubic).
class Ceiling
{
public:
    Ceiling (double fs, float ceilingDb)
        : delay (pelmdsp::Ceiling::latencyFor (fs)),
          // the lookahead holds the reach either side, the interpolation's lateness, the group
          // the samples run from and the ramp
          ramp ((delay - pelmdsp::Ceiling::kReach - pelmdsp::truepeak::kPointBack) / pelmdsp::Ceiling::kGroup - 1),
          window (ramp + 3 + (2 * pelmdsp::Ceiling::kReach + pelmdsp::Ceiling::kGroup - 1) / pelmdsp::Ceiling::kGroup
                  + (int) std::ceil (pelmdsp::Ceiling::kHoldSeconds * fs / pelmdsp::Ceiling::kGroup)),
          returnStep (1.0 - std::exp (-(double) pelmdsp::Ceiling::kGroup / (pelmdsp::Ceiling::kReturnSeconds * fs))),
          glideLength ((int) std::max (1L, std::lround (pelmdsp::Ceiling::kGlideSeconds * fs))),
          threshold (thresholdOf (ceilingDb)),
          glideTo (threshold)
    {
        for (auto& h : history)
            h.assign (pelmdsp::truepeak::kTaps, 0.0f);
    }

    static double thresholdOf (float ceilingDb)
    {
        const auto db = std::clamp (ceilingDb, pelmdsp::Ceiling::kMinDb, pelmdsp::Ceiling::kMaxDb);
        return std::pow (10.0, ((double) db - (double) pelmdsp::Ceiling::kMarginDb) / 20.0);
    }

    // Glides to a new ceiling from the next frame on.
    void moveTo (float ceilingDb)
    {
        glideFrom = threshold;
        glideTo = thresholdOf (ceilingDb);
        glidePos = 0;
    }

    // One frame in place: out late by the lookahead, times the gain.
    void step (float& left, float& right)
    {
        if (glidePos < glideLength)
        {
            const auto p = (double) ++glidePos / glideLength;
            threshold = glideFrom + (glideTo - glideFrom) * p * p * (3.0 - 2.0 * p);
        }

        // the sample 16 back and the three points after it, every one of them, on both channels
        float* frame[2] = { &left, &right };
        double need = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            auto& h = history[c];
            h.erase (h.begin());
            h.push_back (*frame[c]);
            // h.back() is now, h[kTaps - 1 - t] t back
            need = std::max (need,
                             std::abs (
                                 (double) h[(size_t) (pelmdsp::truepeak::kTaps - 1 - pelmdsp::truepeak::kPointBack)]));
            for (const auto& phase : pelmdsp::truepeak::kPhase)
            {
                double point = 0.0;
                for (int t = 0; t < pelmdsp::truepeak::kTaps; ++t)
                    point += (double) phase[t] * (double) h[(size_t) (pelmdsp::truepeak::kTaps - 1 - t)];
                need = std::max (need, std::abs (point));
            }
        }
        largestOver = std::max (largestOver, need / threshold);
        const auto gain = need > threshold ? threshold / need : 1.0;

        // the samples of a group run from the level after the group before last to the last one's
        const auto place = (int) (frames % pelmdsp::Ceiling::kGroup);
        const auto level = before + (latest - before) * (place + 1) / pelmdsp::Ceiling::kGroup;
        groupLowest = std::min (groupLowest, gain);
        if (place == pelmdsp::Ceiling::kGroup - 1)
        {
            before = latest;
            latest = groupDone (groupLowest);
            groupLowest = 1.0;
        }
        ++frames;

        for (int c = 0; c < 2; ++c)
        {
            late[c].push_back (*frame[c]);
            const auto x = (int) late[c].size() > delay ? late[c].front() : 0.0f;
            if ((int) late[c].size() > delay)
                late[c].pop_front();
            *frame[c] = (float) ((double) x * level);
        }
        lastLevel = level;
    }

    // the last frame's gain, and the largest of any point over the threshold so far
    double lastLevel = 1.0, largestOver = 0.0;

private:
    double groupDone (double lowest)
    {
        lowests.push_back (lowest);
        if ((int) lowests.size() > window)
            lowests.pop_front();
        double least = 1.0;
        for (const auto v : lowests)
            least = std::min (least, v);

        // after the hold back towards 1, and 1 itself once within 1e-6 of it
        auto next = held + (1.0 - held) * returnStep;
        if (next > 1.0 - 1.0e-6)
            next = 1.0;
        held = std::min (least, next);

        cuts.push_back (1.0 - held);
        if ((int) cuts.size() > ramp)
            cuts.pop_front();
        double sum = 0.0;
        for (const auto c : cuts)
            sum += c;
        return 1.0 - sum / ramp;
    }

    int delay, ramp, window;
    double returnStep;
    int glideLength, glidePos = 1 << 30;
    double threshold, glideFrom = 1.0, glideTo;
    std::vector<float> history[2];
    std::deque<float> late[2];
    long long frames = 0;
    double groupLowest = 1.0, before = 1.0, latest = 1.0, held = 1.0;
    std::deque<double> lowests, cuts;
};
} // namespace reference
