#pragma once

#include "dsp/BandSplit.h"
#include "dsp/Basics.h"
#include "dsp/Glide.h"
#include "dsp/Kernels.h"
#include "dsp/Listening.h"
#include "dsp/Memo.h"
#include "dsp/OversampledClip.h"
#include "dsp/Params.h"

// The output stage: the gains applied, the dry/wet mix, the output gain, the soft clip (at the
// rate, or oversampled after the rest) and bypass, with the glides of each (the wet share, the
// output gain, the band path's weight against the whole signal's, the clip's and the dry
// input's) and the output's peak per sample, which the meters read.
namespace pelmdsp
{
class Output
{
public:
    static constexpr double kLevelSeconds = 0.02, kBypassSeconds = 0.015, kClipSeconds = 0.01;
    static constexpr double kBandFadeSeconds = BandSplit::kOnsetSeconds;

    // How much of the output a run's bypass left to the shaped signal.
    enum class Bypass
    {
        none,    // all of it
        gliding, // 1 - the bypass's weight, per sample
        full     // nothing
    };

    // Which paths a block runs: the mode set, and the other path too while the two crossfade.
    struct Paths
    {
        bool bandMode = false, bypassed = false, fading = false, bandPath = false, wholePath = true;
    };

    // The run's gains in dB and the bands they shape (null where the path does not run).
    struct Gains
    {
        const float* wholeDb = nullptr;
        const float* bandDb[kNumBands] {};
        const float (*band)[kNumBands][2][kMaxRun] = nullptr;
        // Unlinked or mid/side: the second channel's (or the side's) gains, the first's being
        // the first channel's (or the mid's); null while the channels share the first's.
        const float* wholeDb1 = nullptr;
        const float* bandDb1[kNumBands] {};
        bool midSide = false;

        bool paired() const noexcept { return wholeDb1 != nullptr || bandDb1[0] != nullptr; }
    };

    // Sizes the oversampled clip for every factor: allocates.
    void prepare (double sampleRate);
    void reset() noexcept
    {
        clip.reset();
        held[0] = held[1] = 0.0f;
    }

    // The mix, output gain, band mode, clip and bypass: at once (not gliding), or over their
    // glides and fades.
    void take (const Params& p, bool glide) noexcept;
    // The clip's factor follows the one the lookahead runs (it decides when a change is heard).
    void followOversampling (int stages) noexcept { clip.setStages (stages); }
    // Which path runs, from the band mode's weight.
    Paths paths (bool bandMode, bool bypassed) const noexcept;
    // Whether the band path is heard or on its way out, and whether bands are set.
    bool bandPathRunning() const noexcept { return bandWeight.getTarget() > 0.0f || bandWeight.moving(); }
    bool bandModeTarget() const noexcept { return bandWeight.getTarget() > 0.0f; }
    bool bandFading() const noexcept { return bandWeight.moving(); }
    const Glide& bandWeights() const noexcept { return bandWeight; }

    // The gains applied and the mix, output gain and (unless clipLater) the clip, in place.
    Bypass shape (const Kernels& kernels, float* const* out, int numChannels, int n, const Paths& paths,
                  const Gains& gains, Listening& listening, bool clip, bool clipLater) noexcept;
    // The clip after the rest: oversampled, or at the rate on the way out to oversampling. What
    // it takes of each sample is the clip's weight, less what the dry input of a bypass, delta
    // (delta: its weights, or null) and the key heard (heard: its weights, or null) hold, none
    // of which is clipped.
    void clipAfter (float* const* out, int numChannels, int n, Bypass bypass, bool clipOn, const float* delta,
                    const float* heard, bool oversampled) noexcept;
    // The output while the clip is not after it: its lines record it.
    void record (float* const* out, int numChannels, int n) noexcept { clip.record (out, numChannels, n); }
    // A channel that comes back after a stretch of mono starts from rest.
    void clearChannel (int channel) noexcept
    {
        clip.clearChannel (channel);
        held[channel] = 0.0f;
    }
    void useFilters (const Kernels& kernels) noexcept { clip.useFilters (kernels.oversampling); }

    // The run's output peak per sample (the later passes that write the output update it).
    float* peaks() noexcept { return peak; }
    // The weights of the dry input while bypass glides.
    const float* bypassWeights() const noexcept { return bypassRun; }

private:
    bool gliding (const Paths& paths) const noexcept;
    void bypassFully (float* const* out, int numChannels, int n) noexcept;
    void holdPartners (float* const* out, int n, const float* (&partner)[2]) noexcept;
    void shapeApart (const Kernels& kernels, float* const* out, int n, const Paths& paths, const Gains& gains,
                     const float* const (&wholeGains)[2], const output::Glides* g, const output::Mix& mix) noexcept;

    struct Lengths
    {
        int level = 1, bandFade = 1, clip = 1, bypass = 1;
    };
    Lengths lengths;
    Memo gainOf;
    Glide wet, level, bandWeight, clipWeight, bypassWeight;
    OversampledClip clip;

    alignas (16) float gain[kNumBands][kMaxRun] {};
    alignas (16) float ownWholeGain[kMaxRun] {};
    alignas (16) float peak[kMaxRun] {};
    // the second channel's gains, its bands where its own kernels read the first's, and its peaks
    alignas (16) float gain1[kNumBands][kMaxRun] {};
    alignas (16) float ownWholeGain1[kMaxRun] {};
    alignas (16) float bands1[kNumBands][2][kMaxRun] {};
    alignas (16) float peak1[kMaxRun] {};
    // mid/side: each channel's input as its partner takes it, the last finite sample held over a
    // bad one, and the last finite sample of each so far
    alignas (16) float partnerRun[2][kMaxRun] {};
    float held[2] {};
    // the glides' values per sample while they move
    alignas (16) float wetRun[kMaxRun] {}, levelRun[kMaxRun] {}, bandRun[kMaxRun] {}, clipRun[kMaxRun] {};
    alignas (16) float bypassRun[kMaxRun] {};
    // how much of each sample the clip after the rest takes
    alignas (16) float clipTake[kMaxRun] {};
};
} // namespace pelmdsp
