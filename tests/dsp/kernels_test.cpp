/*
 * Runs the kernels of two tables on the same input and compares the results. A run-time choice
 * gives the two tables, and the second test drives both through detectors, gain conversion, output
 * shaping, band splitting, K-weighting and true peaks. Signals are cut into runs of cycling
 * lengths, and each table keeps its own filter and detector states from run to run, so a
 * difference in a state is caught even before it reaches the output. An ASSERT that fails leaves
 * the whole test, so the stages after it do not run.
 */
#include <gtest/gtest.h>

#include "dsp/Cpu.h"
#include "dsp/Denormals.h"
#include "dsp/Kernels.h"
#include "dsp/TruePeakTaps.h"
#include "tests/dsp/Material.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// The kernel table on its own: the AVX2 table must give the baseline's bits kernel by kernel,
// so that the processor a session runs on never changes its sound.
namespace
{
namespace xo = pelmdsp::crossover;
// Sizes the buffers below, so no entry of kRunLengths may exceed it.
constexpr int kRun = xo::kMaxRun;
// One cycle adds up to 660 samples, with runs starting at 0, 1, 4, 12, 49, 305 and 405. The odd
// lengths keep shifting where the next run begins, so runs do not start only at multiples of a
// vector's width.
const int kRunLengths[] = { 1, 3, 8, 37, 256, 100, 255 };

// Runs of noise whose level steps down through the gate's range and back, so that the detectors
// see it open, closing, shut and opening again.
std::vector<float> detectorInput (int n)
{
    // Each level lasts 700 samples and the seven repeat after 4900: samples 3500 to 4199 are zero,
    // 4200 to 4899 are scaled by 0.5, and 4900 is back at full level. The values are magnitudes,
    // never negative. Tests asking for 12000 samples go through the cycle twice and into a third.
    material::Noise noise;
    const float levels[] = { 1.0f, 0.05f, 1.0e-3f, 3.0e-4f, 1.0e-5f, 0.0f, 0.5f };
    std::vector<float> x;
    for (int i = 0; i < n; ++i)
        x.push_back (std::abs (noise.next()) * levels[(i / 700) % 7]);
    return x;
}

// Stricter than comparing with ==: 0.0 and -0.0 count as different, and two NaNs count as equal
// only if their bits match. Only the first n floats are looked at, so whatever a kernel leaves
// beyond the run is not compared.
bool sameBits (const float* a, const float* b, int n)
{
    return std::memcmp (a, b, sizeof (float) * (size_t) n) == 0;
}
} // namespace

// Asking for no AVX2 must give the baseline even on a processor that has it, since the next test
// gets its reference that way. Asking for AVX2 gives it only where the processor reports it.
TEST (Kernels, TheBaselineIsChosenWhereAskedOrWithoutAvx2)
{
    EXPECT_FALSE (pelmdsp::Kernels::choose (false).avx2);
    EXPECT_EQ (pelmdsp::Kernels::choose (true).avx2, pelmdsp::cpu::hasAvx2());
}

// Every kernel of the AVX2 table against the baseline's on the same input, in runs of every
// length the vector loops treat apart (shorter than a vector, odd tails, the longest run).
TEST (Kernels, TheAvx2KernelsGiveTheBaselineBits)
{
    // Without AVX2 both calls to choose would return the baseline, and the comparison would pass
    // by checking it against itself.
    if (! pelmdsp::cpu::hasAvx2())
        GTEST_SKIP() << "this processor has no AVX2 path";

    // Lives until the end of the test, so both tables work under the same floating-point mode
    // throughout.
    pelmdsp::simd::ScopedFlushDenormals noDenormals;
    const auto wide = pelmdsp::Kernels::choose (true), narrow = pelmdsp::Kernels::choose (false);
    const auto gate = pelmdsp::shaper::gateEnvelopes();
    constexpr float fs = 48000.0f;
    const auto x = detectorInput (12000);
    // Shared by the gain and output-stage blocks below, which draw from it in turn. Adding or
    // removing a draw in one changes the data of those that follow.
    material::Noise noise;

    // the detectors: states and gains follow run after run
    {
        // The three entries differ only in their scale. The whole-signal detector borrows c[1],
        // whose scale is 1.
        pelmdsp::BandCoefficients c[3];
        const float scale[3] = { 1.5f, 1.0f, 0.7f };
        for (int b = 0; b < 3; ++b)
            c[b] = pelmdsp::BandCoefficients::make (fs, pelmdsp::speedFactorFor (30.0f), scale[b]);
        const float attack[3] = { 0.9f, -0.4f, 1.0f }, sustain[3] = { -1.0f, 0.6f, -0.2f };

        // The states are declared outside the loop and carry over from run to run, one set for
        // each table. The db buffers are overwritten on each pass, and row 0 serves both runWhole
        // and runThree, so the whole-signal result has to be checked before runThree is called.
        pelmdsp::BandState wholeA {}, wholeB {}, bandsA[3] {}, bandsB[3] {};
        float dbA[3][kRun], dbB[3][kRun];
        int pos = 0;
        for (int k = 0; pos + kRun * 3 < (int) x.size(); ++k)
        {
            const auto n = kRunLengths[k % 7];
            wide.runWhole (wholeA, x.data() + pos, dbA[0], n, c[1], 0.7f, -0.5f, gate);
            narrow.runWhole (wholeB, x.data() + pos, dbB[0], n, c[1], 0.7f, -0.5f, gate);
            ASSERT_TRUE (sameBits (dbA[0], dbB[0], n)) << "whole, at " << pos;
            ASSERT_TRUE (std::memcmp (&wholeA, &wholeB, sizeof (wholeA)) == 0) << "whole, at " << pos;

            // The three bands read the same signal kRun samples apart, so they can be at different
            // levels within one call. This is why the loop stops while 3 * kRun samples are still
            // left.
            const float* const in[3] = { x.data() + pos, x.data() + pos + kRun, x.data() + pos + 2 * kRun };
            float* const outA[3] = { dbA[0], dbA[1], dbA[2] };
            float* const outB[3] = { dbB[0], dbB[1], dbB[2] };
            wide.runThree (bandsA, in, outA, n, c, attack, sustain, gate);
            narrow.runThree (bandsB, in, outB, n, c, attack, sustain, gate);
            for (int b = 0; b < 3; ++b)
            {
                ASSERT_TRUE (sameBits (dbA[b], dbB[b], n)) << "band " << b << ", at " << pos;
                ASSERT_TRUE (std::memcmp (&bandsA[b], &bandsB[b], sizeof (bandsA[b])) == 0)
                    << "band " << b << ", at " << pos;
            }
            pos += n;
        }
    }

    // two whole-signal detectors side by side: each as the one-detector kernel gives it, on both
    // tables
    {
        const auto c = pelmdsp::BandCoefficients::make (fs, pelmdsp::speedFactorFor (70.0f), 1.0f);
        const pelmdsp::BandCoefficients cs[2] = { c, c };
        const float attack[2] = { 1.0f, -0.6f }, sustain[2] = { -0.3f, 0.8f };
        // The reference is the baseline's runWhole for both tables. The narrow pass therefore
        // shows that pairing changes nothing within the baseline, and the wide pass that AVX2
        // pairing agrees with the same single detector. States start afresh for each table.
        for (const auto* table : { &wide, &narrow })
        {
            pelmdsp::BandState two[2] {}, one[2] {};
            float dbTwo[2][kRun], dbOne[2][kRun];
            int pos = 0;
            for (int k = 0; pos + kRun * 2 < (int) x.size(); ++k)
            {
                const auto n = kRunLengths[k % 7];
                // The second detector reads further on in the signal, so results or states swapped
                // between the two would show up as a mismatch.
                const float* const in[2] = { x.data() + pos, x.data() + pos + kRun + 5 };
                float* const out[2] = { dbTwo[0], dbTwo[1] };
                table->runTwo (two, in, out, n, cs, attack, sustain, gate);
                for (int d = 0; d < 2; ++d)
                {
                    narrow.runWhole (one[d], in[d], dbOne[d], n, c, attack[d], sustain[d], gate);
                    ASSERT_TRUE (sameBits (dbTwo[d], dbOne[d], n))
                        << "pair " << d << ", AVX2 " << table->avx2 << ", at " << pos;
                    ASSERT_TRUE (std::memcmp (&two[d], &one[d], sizeof (two[d])) == 0)
                        << "pair " << d << ", AVX2 " << table->avx2 << ", at " << pos;
                }
                pos += n;
            }
        }
    }

    // decibels to gains, over the gains' whole range and beyond
    {
        // The ramp climbs from about -110 dB to just under +20 dB in steps of 130 / 4096, about
        // 0.03 dB, and the noise moves the values off that regular grid.
        std::vector<float> db;
        for (int i = 0; i < 4096; ++i)
            db.push_back (-110.0f + 130.0f * (float) i / 4096.0f + 0.01f * noise.next());
        // Each length starts at every multiple of kRun, so even a run of one value is tried at
        // places all along the ramp.
        for (const auto n : kRunLengths)
            for (int from = 0; from + kRun <= 4096; from += kRun)
            {
                alignas (16) float a[kRun], b[kRun];
                wide.gainsFromDb (db.data() + from, a, n);
                narrow.gainsFromDb (db.data() + from, b, n);
                ASSERT_TRUE (sameBits (a, b, n)) << n << " from " << from;
            }
    }

    // the output stage at rest: both modes, one and two channels, the clip on and off, loud
    // enough to reach the clip
    for (const bool clip : { true, false })
        for (const int channels : { 1, 2 })
            for (const auto n : kRunLengths)
            {
                // Filled to kRun whatever n is, so the number of noise draws does not depend on
                // the run length. Gains start at 0.2 and both cut and boost: a noise magnitude of
                // 0.5 gives 0.2 + 1.9 = 2.1.
                alignas (16) float band[3][2][kRun], gain[3][kRun];
                for (int i = 0; i < kRun; ++i)
                    for (int b = 0; b < 3; ++b)
                    {
                        gain[b][i] = 0.2f + 3.8f * std::abs (noise.next());
                        for (int c = 0; c < 2; ++c)
                            band[b][c][i] = 0.6f * noise.next();
                    }
                const pelmdsp::output::Mix mix { 0.8f, 0.2f, 1.3f, clip };
                const auto where = testing::Message() << "clip " << clip << ", " << channels << " channels, " << n;

                for (const bool bands : { false, true })
                {
                    float outA[2][kRun], outB[2][kRun], peakA[kRun], peakB[kRun];
                    // Both tables' buffers are preset to the same sum of bands 0 and 2. The shape
                    // kernels work on them in place: shapeWhole is given no other signal, so
                    // unequal contents here would make the comparison meaningless.
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < kRun; ++i)
                            outA[c][i] = outB[c][i] = band[0][c][i] + band[2][c][i];
                    float* a[2] = { outA[0], outA[1] };
                    float* b[2] = { outB[0], outB[1] };
                    if (bands)
                    {
                        wide.shapeBands (a, channels, n, band, gain, mix, peakA);
                        narrow.shapeBands (b, channels, n, band, gain, mix, peakB);
                    }
                    else
                    {
                        wide.shapeWhole (a, channels, n, gain[1], mix, peakA);
                        narrow.shapeWhole (b, channels, n, gain[1], mix, peakB);
                    }
                    // With one channel only channel 0 is compared; the second buffer is still
                    // passed by pointer but is not checked.
                    for (int c = 0; c < channels; ++c)
                        ASSERT_TRUE (sameBits (outA[c], outB[c], n)) << where << ", bands " << bands << ", channel " << c;
                    ASSERT_TRUE (sameBits (peakA, peakB, n)) << where << ", bands " << bands;
                }

                // mid/side: the mid's gains band by band, the side's the same in reverse order,
                // and a bad band sample that the other channel reads as 0
                if (channels == 2)
                    for (const bool bands : { false, true })
                    {
                        float outA[2][kRun], outB[2][kRun], peakA[kRun], peakB[kRun];
                        alignas (16) float side[3][kRun], bad[3][2][kRun];
                        // Only this copy gets the NaN, so band itself stays clean for the other
                        // passes. Index n / 2 always lies inside the run: 18 for a run of 37, 0
                        // for a run of 1.
                        std::memcpy (bad, band, sizeof (bad));
                        bad[1][1][n / 2] = std::numeric_limits<float>::quiet_NaN();
                        // Reversal leaves side[1] equal to gain[1], but index 0 pairs gain[0] with
                        // gain[2]. The whole-signal call below uses index 0, where mixing up the
                        // mid and side gains would change the result.
                        for (int b = 0; b < 3; ++b)
                            std::memcpy (side[b], gain[2 - b], sizeof (side[b]));
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < kRun; ++i)
                                outA[c][i] = outB[c][i] = band[0][c][i] + band[2][c][i];
                        float* a[2] = { outA[0], outA[1] };
                        float* b[2] = { outB[0], outB[1] };
                        if (bands)
                        {
                            wide.shapeMidSideBands (a, n, bad, gain, side, mix, peakA);
                            narrow.shapeMidSideBands (b, n, bad, gain, side, mix, peakB);
                        }
                        else
                        {
                            // Taken before either kernel writes to its buffers, while outA and
                            // outB are still equal. The channels are handed over swapped, so held
                            // differs from the signal being shaped, and both tables read the same
                            // copy.
                            float copy[2][kRun];
                            std::memcpy (copy, outB, sizeof (copy));
                            const float* const held[2] = { copy[1], copy[0] };
                            wide.shapeMidSideWhole (a, n, held, gain[0], side[0], mix, peakA);
                            narrow.shapeMidSideWhole (b, n, held, gain[0], side[0], mix, peakB);
                        }
                        // NaNs pass whatever their bits, because the sign and payload of a NaN can
                        // depend on operand order, which the tables need not share. Other values
                        // must still match exactly, and so must the peaks below, despite the NaN
                        // put into the bands.
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < n; ++i)
                                ASSERT_TRUE (std::memcmp (&outA[c][i], &outB[c][i], sizeof (float)) == 0
                                             || (std::isnan (outA[c][i]) && std::isnan (outB[c][i])))
                                    << where << ", mid/side, bands " << bands << ", channel " << c << " at " << i;
                        ASSERT_TRUE (sameBits (peakA, peakB, n)) << where << ", mid/side, bands " << bands;
                    }
            }

    // the two splits together, the key's through its high-pass
    {
        // The loop below is bounded by the key's length and reads main at the same positions, so
        // main must be at least as long as the key.
        const auto main = material::drums (fs, 0.25), key = material::drums (fs, 0.17);
        xo::Network netA[2], netB[2];
        pelmdsp::keyfilter::Section hpA, hpB;
        // Index 0 splits the main signal and index 1 the key. All four networks need identical
        // settings, as they then carry their own state through the runs.
        for (auto* net : { &netA[0], &netA[1], &netB[0], &netB[1] })
        {
            net->prepare (fs);
            net->setCutoffs (180.0f, 2700.0f);
        }
        hpA.setCutoff (fs, 140.0f);
        hpB.setCutoff (fs, 140.0f);

        // Each buffer has room for four floats beyond the longest run, and only the first n are
        // compared. The pointer tables refer to the object's own arrays, so a copied Out would
        // still point into the original.
        struct Out
        {
            alignas (16) float bands[3][2][kRun + 4], detect[3][kRun + 4];
            float* const b[3][2] = { { bands[0][0], bands[0][1] },
                                     { bands[1][0], bands[1][1] },
                                     { bands[2][0], bands[2][1] } };
            float* const d[3] = { detect[0], detect[1], detect[2] };
        };
        Out mainA, keyA, mainB, keyB;
        int pos = 0;
        for (int k = 0; pos + kRun < key.size(); ++k)
        {
            const auto n = kRunLengths[k % 7];
            // The key is high-passed in place, so each table gets a fresh copy of the unfiltered
            // samples for each run. The source in key.ch stays untouched, and the filtered copies
            // are compared as results too.
            float kA[2][kRun], kB[2][kRun];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    kA[c][i] = kB[c][i] = key.ch[c][(size_t) (pos + i)];
            const auto* m0 = main.ch[0].data() + pos;
            const auto* m1 = main.ch[1].data() + pos;
            wide.splitTwo (netA[0], m0, m1, true, mainA.b, mainA.d, netA[1], kA[0], kA[1], true, keyA.b, keyA.d, n, &hpA);
            narrow.splitTwo (netB[0], m0, m1, true, mainB.b, mainB.d, netB[1], kB[0], kB[1], true, keyB.b, keyB.d, n,
                             &hpB);

            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE (sameBits (kA[c], kB[c], n)) << "the key high-passed, channel " << c << ", at " << pos;
            for (int b = 0; b < 3; ++b)
            {
                ASSERT_TRUE (sameBits (mainA.detect[b], mainB.detect[b], n)) << "main, band " << b << ", at " << pos;
                ASSERT_TRUE (sameBits (keyA.detect[b], keyB.detect[b], n)) << "key, band " << b << ", at " << pos;
                for (int c = 0; c < 2; ++c)
                {
                    ASSERT_TRUE (sameBits (mainA.bands[b][c], mainB.bands[b][c], n))
                        << "main, band " << b << ", at " << pos;
                    ASSERT_TRUE (sameBits (keyA.bands[b][c], keyB.bands[b][c], n)) << "key, band " << b << ", at " << pos;
                }
            }
            pos += n;
        }
    }
    // the K-weighting of four lanes, runs starting at even and odd places of the hop; and the
    // true-peak detector, each run with the history before it
    {
        const auto shelf = pelmdsp::kweighting::stageOf (1.53512485958697, -2.69169618940638, 1.19839281085285,
                                                         -1.69065929318241, 0.73248077421585);
        const auto highPass = pelmdsp::kweighting::highPassOf (-1.99004745483398, 0.99007225036621);
        pelmdsp::kweighting::State a, b;
        alignas (16) float lanes[kRun + 4][4] {};
        alignas (32) float runIn[kRun + 40] {}, needA[kRun], needB[kRun];
        int pos = 0;
        bool odd = false;
        for (int k = 0; pos + kRun + 40 < (int) x.size(); ++k)
        {
            const auto n = kRunLengths[k % 7];
            // The front of the buffer holds the history kept in the state, and the new samples
            // follow from row 4. Taking it from a alone serves both tables, since the states were
            // found equal after the previous run.
            std::memcpy (lanes, a.x, sizeof (a.x));
            for (int i = 0; i < n; ++i)
                for (int l = 0; l < 4; ++l)
                    lanes[4 + i][l] = x[(size_t) (pos + i + 97 * l)] * (l < 2 ? 1.0f : -0.7f);
            wide.kWeighting (lanes + 4, n, odd, shelf, highPass, a);
            narrow.kWeighting (lanes + 4, n, odd, shelf, highPass, b);
            ASSERT_TRUE (std::memcmp (&a, &b, sizeof (a)) == 0) << "K-weighting, at " << pos;

            // The first 31 samples are history for the detector and the run proper begins at runIn
            // + 31. They are rebuilt from x each time, so no history has to be carried between
            // runs.
            for (int i = 0; i < n + 31; ++i)
                runIn[i] = 3.0f * x[(size_t) (pos + i)];
            // Both arrays start from the same value, so a kernel that raises what is already
            // there, instead of overwriting it, is still compared on equal terms.
            std::fill (needA, needA + n, 0.1f);
            std::fill (needB, needB + n, 0.1f);
            wide.truePeaks (runIn + 31, n, needA);
            narrow.truePeaks (runIn + 31, n, needB);
            ASSERT_TRUE (sameBits (needA, needB, n)) << "true peak, at " << pos;

            // samples near the largest float, whose sums overflow: each still reads at least
            // its own magnitude
            for (int i = 0; i < n + 31; ++i)
                runIn[i] = (i % 3 == 0 ? -3.0e38f : 2.5e38f) * std::min (1.0f, std::abs (x[(size_t) (pos + i)]) * 4.0f);
            // The input now alternates one sample scaled by -3.0e38 with two scaled by 2.5e38, at
            // full size wherever the noise magnitude reaches 0.25. Adding two of 2.5e38 already
            // passes the float limit of about 3.4e38. Starting from zero means the bound checked
            // below has to come from the kernel, not from the preset.
            std::fill (needA, needA + n, 0.0f);
            std::fill (needB, needB + n, 0.0f);
            wide.truePeaks (runIn + 31, n, needA);
            narrow.truePeaks (runIn + 31, n, needB);
            ASSERT_TRUE (sameBits (needA, needB, n)) << "true peak of huge samples, at " << pos;
            // Result i belongs to the sample kPointBack places before runIn[31 + i], so that
            // offset may not exceed the 31 samples of history. Infinity satisfies the check but a
            // NaN fails it. Testing needA is enough, as needB has the same bits.
            for (int i = 0; i < n; ++i)
                ASSERT_GE (needA[i], std::abs (runIn[31 + i - pelmdsp::truepeak::kPointBack])) << "at " << pos + i;

            // Keeps the parity of pos: it flips only after a run of odd length. Starting from
            // false at 0, it is true at 1, false at 4 and 12, and true at 49.
            odd = odd != (n % 2 == 1);
            pos += n;
        }
    }
}
