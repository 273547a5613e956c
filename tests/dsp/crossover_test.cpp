/*
 * Checks the block-based crossover by comparing it with slower or simpler references. The first
 * two tests demand exact float equality: a network against filters fed one sample at a time, then
 * a joint split of two networks against the same work done one after the other. Filter state runs
 * on from block to block in both, so an error in one block can also surface in later ones. The
 * last test leaves the networks aside and measures the frequency responses of the single filter
 * type that the first test uses as its reference.
 */
#include <gtest/gtest.h>

#include "dsp/Crossover.h"
#include "dsp/Denormals.h"
#include "dsp/Kernels.h"
#include "tests/dsp/Material.h"
#include "tests/dsp/Response.h"
#include "tests/dsp/SplitOut.h"

#include <cmath>

using response::kPi;
using response::magnitudeDb;

TEST (Crossover, NetworkMatchesThePerSampleFilters)
{
    // Every band of both channels bit for bit against five per-sample filters, in runs of odd
    // lengths, through cutoff moves and stretches of mono (channel 1's state must stay put).
    struct Step
    {
        int channels, samples, run;
        float low, high;
    };
    // The filters are not reset between steps, so each cutoff move happens on live state. Most run
    // lengths do not divide their step: 3000 samples in runs of 7 end with a run of 4, and 1000 in
    // runs of 255 end with 235. A stereo step follows each mono one, which is where a disturbed
    // channel 1 state would show.
    const Step steps[] = {
        { 2, 4000, 256, 200, 3000 }, { 2, 3000, 7, 90, 1100 },    { 1, 2500, 64, 90, 1100 },
        { 2, 3000, 1, 450, 5000 },   { 1, 1000, 255, 40, 12000 }, { 2, 4000, 100, 1000, 1500 },
    };

    for (const auto fs : { 44100.0, 48000.0, 96000.0 })
    {
        pelmdsp::simd::ScopedFlushDenormals noDenormals;
        pelmdsp::crossover::Network net;
        net.prepare (fs);
        // The two low-pass filters get no setType call, so the test relies on that being the
        // default type.
        pelmdsp::crossover::Filter lowLP, lowHP, highLP, highHP, highAP;
        lowHP.setType (pelmdsp::crossover::Type::highpass);
        highHP.setType (pelmdsp::crossover::Type::highpass);
        highAP.setType (pelmdsp::crossover::Type::allpass);
        for (auto* f : { &lowLP, &lowHP, &highLP, &highHP, &highAP })
            f->prepare (fs);

        const auto input = material::drums (fs, 0.5);
        int pos = 0;

        for (const auto& st : steps)
        {
            net.setCutoffs (st.low, st.high);
            for (auto* f : { &lowLP, &lowHP })
                f->setCutoffFrequency (st.low);
            for (auto* f : { &highLP, &highHP, &highAP })
                f->setCutoffFrequency (st.high);

            for (int start = 0; start < st.samples; start += st.run)
            {
                const auto n = std::min (st.run, st.samples - start);
                // Declared inside the loop and left uninitialised, so split has to write every
                // sample compared below. The longest run in the table must not exceed kMaxRun.
                alignas (16) float bands[3][2][pelmdsp::crossover::kMaxRun + 4];
                alignas (16) float detect[3][pelmdsp::crossover::kMaxRun + 4];
                float* const b[3][2] = { { bands[0][0], bands[0][1] },
                                         { bands[1][0], bands[1][1] },
                                         { bands[2][0], bands[2][1] } };
                float* const d[3] = { detect[0], detect[1], detect[2] };
                net.split (input.ch[0].data() + pos + start, input.ch[1].data() + pos + start, n, st.channels > 1, b, d);

                for (int i = 0; i < n; ++i)
                {
                    float expected[3][2];
                    for (int c = 0; c < st.channels; ++c)
                    {
                        const auto x = input.ch[c][(size_t) (pos + start + i)];
                        // The low band also passes the all-pass at the upper cutoff. That gives it
                        // the phase shift the other two bands pick up from the upper low-pass and
                        // high-pass pair, so the three bands can sum flat.
                        expected[0][c] = highAP.processSample (c, lowLP.processSample (c, x));
                        const auto u = lowHP.processSample (c, x);
                        expected[1][c] = highLP.processSample (c, u);
                        expected[2][c] = highHP.processSample (c, u);
                    }

                    for (int band = 0; band < 3; ++band)
                    {
                        // In mono the network must still fill the right outputs, with a copy of
                        // the left. The reference filters skip channel 1 altogether, which keeps
                        // their state for it frozen.
                        const auto right = st.channels > 1 ? expected[band][1] : expected[band][0];
                        ASSERT_EQ (bands[band][0][i], expected[band][0])
                            << fs << " Hz, band " << band << " at " << pos + start + i;
                        ASSERT_EQ (bands[band][1][i], right) << fs << " Hz, band " << band << " at " << pos + start + i;
                        // The detector signal is the louder channel's absolute value in each band,
                        // sample by sample: -0.5 and 0.3 give 0.5.
                        ASSERT_EQ (detect[band][i], std::max (std::abs (expected[band][0]), std::abs (right)));
                    }
                }
            }
            pos += st.samples;
        }
    }
}

// Two networks split together, the second's input through a high-pass first: the same bits as
// the high-pass and then each network alone, the filtered input left in place, on both paths,
// in runs of every edge case of the pipeline (shorter than it is deep, odd, the longest).
TEST (Crossover, TwoNetworksWithAHighPassMatchEachAlone)
{
    namespace xo = pelmdsp::crossover;
    constexpr double fs = 48000.0;
    const auto main = material::drums (fs, 0.25), key = material::drums (fs, 0.17);

    for (const bool avx2 : { true, false })
    {
        pelmdsp::simd::ScopedFlushDenormals noDenormals;
        xo::Network a, b, aAlone, bAlone;
        pelmdsp::keyfilter::Section hp, hpAlone;
        const auto splitTwo = pelmdsp::Kernels::choose (avx2).splitTwo;
        for (auto* net : { &a, &b, &aAlone, &bAlone })
        {
            net->prepare (fs);
            net->setCutoffs (150, 2500);
        }
        for (auto* f : { &hp, &hpAlone })
            f->setCutoff (fs, 120);

        SplitOut together[2], alone[2];
        // Two copies, because both routes overwrite the key signal with its filtered form.
        auto keyIn = key, keyAlone = key;
        int pos = 0;

        // State and position carry over from one length to the next, so a run of 1 is followed
        // directly by a run of 2 at sample 1, and so on through 692 samples.
        for (const int n : { 1, 2, 3, 4, 7, 256, 100, 255, 64 })
        {
            const auto* m0 = main.ch[0].data() + pos;
            const auto* m1 = main.ch[1].data() + pos;
            auto* k0 = keyIn.ch[0].data() + pos;
            auto* k1 = keyIn.ch[1].data() + pos;
            auto* r0 = keyAlone.ch[0].data() + pos;
            auto* r1 = keyAlone.ch[1].data() + pos;

            splitTwo (a, m0, m1, true, together[0].b, together[0].d, b, k0, k1, true, together[1].b, together[1].d, n,
                      &hp);
            aAlone.split (m0, m1, n, true, alone[0].b, alone[0].d);
            // The reference order is filter first, then split: bAlone reads the samples this call
            // has just rewritten in place.
            hpAlone.processBoth (pelmdsp::keyfilter::Pass::high, r0, r1, n);
            bAlone.split (r0, r1, n, true, alone[1].b, alone[1].d);

            for (int i = 0; i < n; ++i)
            {
                ASSERT_EQ (k0[i], r0[i]) << "AVX2 " << avx2 << ", at " << pos + i;
                ASSERT_EQ (k1[i], r1[i]) << "AVX2 " << avx2 << ", at " << pos + i;
                for (int net = 0; net < 2; ++net)
                    for (int band = 0; band < 3; ++band)
                    {
                        for (int c = 0; c < 2; ++c)
                            ASSERT_EQ (together[net].bands[band][c][i], alone[net].bands[band][c][i])
                                << "AVX2 " << avx2 << ", network " << net << ", band " << band << ", at " << pos + i;
                        ASSERT_EQ (together[net].detect[band][i], alone[net].detect[band][i]);
                    }
            }
            pos += n;
        }
    }
}

TEST (Crossover, FourthOrderResponses)
{
    // A Linkwitz-Riley pair: each filter -6 dB at its cutoff, lowpass plus highpass and the
    // all-pass flat, the lowpass two octaves up where a squared second-order Butterworth is,
    // with frequencies warped as the bilinear transform warps them.
    const double fs = 48000.0;
    const float fc = 1000.0f;
    constexpr int kLength = 16384;

    std::vector<float> h[3];
    // The cast relies on the enum order: 0 is low-pass, 1 high-pass and 2 all-pass, as the checks
    // on h expect.
    for (int t = 0; t < 3; ++t)
    {
        pelmdsp::crossover::Filter f;
        f.setType ((pelmdsp::crossover::Type) t);
        f.prepare (fs);
        f.setCutoffFrequency (fc);
        // A unit impulse goes in, so the recorded output is the impulse response, from which the
        // magnitudes are measured.
        for (int i = 0; i < kLength; ++i)
            h[t].push_back (f.processSample (0, i == 0 ? 1.0f : 0.0f));
    }

    std::vector<float> sum (kLength);
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = h[0][i] + h[1][i];

    EXPECT_NEAR (magnitudeDb (h[0], fc, fs), -6.02, 0.01);
    EXPECT_NEAR (magnitudeDb (h[1], fc, fs), -6.02, 0.01);
    // Ratio of the warped frequencies, tan(15°) / tan(3.75°), or about 4.088 instead of 4. The
    // expected level is then -20 log10(1 + 4.088^4), about -48.95 dB, where the unwarped ratio
    // would give about -48.2 and miss the 0.01 dB tolerance.
    const auto warped = std::tan (kPi * 4.0 * fc / fs) / std::tan (kPi * fc / fs);
    EXPECT_NEAR (magnitudeDb (h[0], 4.0 * fc, fs), -20.0 * std::log10 (1.0 + std::pow (warped, 4.0)), 0.01);
    // Steps by a constant ratio, giving 31 frequencies from 20 Hz to about 16.2 kHz.
    for (double f = 20.0; f < 20000.0; f *= 1.25)
    {
        EXPECT_NEAR (magnitudeDb (sum, f, fs), 0.0, 0.01) << f;
        EXPECT_NEAR (magnitudeDb (h[2], f, fs), 0.0, 0.01) << f;
    }
}
