#pragma once

#include "dsp/Basics.h"
#include "dsp/Glide.h"
#include "dsp/Params.h"

// The attack and sustain amounts (-1..1): the whole signal's and each band's, each gliding on
// its own. While any moves, the detectors take the value reached by the end of each step of the
// glides' grid, so that the gains move in steps of the grid whatever the block sizes.
namespace pelmdsp
{
class Amounts
{
public:
    static constexpr double kSeconds = 0.02;

    // One run's amounts.
    struct Run
    {
        float attack = 0.0f, sustain = 0.0f;
        float bandAttack[kNumBands] {}, bandSustain[kNumBands] {};
        // mid/side: the side's share of every amount (-1..1)
        float side = 1.0f;

        // The amounts times a share.
        Run scaled (float share) const noexcept
        {
            Run r = *this;
            r.attack *= share;
            r.sustain *= share;
            for (int b = 0; b < kNumBands; ++b)
            {
                r.bandAttack[b] *= share;
                r.bandSustain[b] *= share;
            }
            return r;
        }
    };

    void prepare (double sampleRate) noexcept { length = glideLength (kSeconds, sampleRate); }

    // At once (not gliding: nothing has played since prepare or reset), or over kSeconds.
    void take (const Params& p, bool glide) noexcept
    {
        set (attack, p.attack, glide);
        set (sustain, p.sustain, glide);
        for (int b = 0; b < kNumBands; ++b)
        {
            set (bandAttack[b], p.bandAttack[b], glide);
            set (bandSustain[b], p.bandSustain[b], glide);
        }
        set (side, p.side, glide);
    }

    bool moving() const noexcept
    {
        bool any = attack.moving() || sustain.moving() || side.moving();
        for (int b = 0; b < kNumBands; ++b)
            any = any || bandAttack[b].moving() || bandSustain[b].moving();
        return any;
    }

    // The values for a run of n samples that ends toGridStep samples before the grid's next step
    // or at it (gliding: as the block began), and on by n.
    Run next (bool gliding, int toGridStep, int n) noexcept
    {
        const auto ahead = gliding ? toGridStep : 0;
        Run r;
        r.attack = step (attack, ahead, n);
        r.sustain = step (sustain, ahead, n);
        for (int b = 0; b < kNumBands; ++b)
            r.bandAttack[b] = step (bandAttack[b], ahead, n);
        for (int b = 0; b < kNumBands; ++b)
            r.bandSustain[b] = step (bandSustain[b], ahead, n);
        r.side = step (side, ahead, n);
        return r;
    }

private:
    void set (Glide& g, float percent, bool glide) noexcept
    {
        glide ? g.moveTo (percent / 100.0f, length) : g.jump (percent / 100.0f);
    }

    static float step (Glide& g, int ahead, int n) noexcept
    {
        const auto v = g.ahead (ahead);
        g.advance (n);
        return v;
    }

    int length = 1;
    Glide attack, sustain, bandAttack[kNumBands], bandSustain[kNumBands], side;
};
} // namespace pelmdsp
