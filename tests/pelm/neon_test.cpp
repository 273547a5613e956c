#include "EditorFixture.h"

#include "pelm/Neon.h"

#include <cstdlib>

// The neon backdrop: its geometry without painting, its cache, and what it adds to a picture.
namespace
{
using namespace pelmtest;
namespace neon = pelm::neon;

// The shaper's editor as it opens with "PELM_NEON" in the environment.
std::unique_ptr<pelm::Editor> makeNeonEditor (ShaperProcessor& p)
{
    ::setenv ("PELM_NEON", "", 1);
    auto e = makeShaperEditor (p);
    ::unsetenv ("PELM_NEON");
    return e;
}

// Written to the temporary folder so that the picture can be looked at.
void writePng (const juce::Image& image, const char* name)
{
    auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue());
}

TEST (PelmNeon, StrengthSetsAlpha)
{
    const std::pair<float, int> cases[] { { -0.5f, 0 },  { 0.0f, 0 },   { 0.1f, 26 },
                                          { 0.5f, 128 }, { 1.0f, 255 }, { 1.7f, 255 } };
    for (const auto& [strength, alpha] : cases)
    {
        const auto c = neon::atStrength (neon::kViolet, strength);
        EXPECT_EQ (c.getAlpha(), alpha) << strength;
        EXPECT_EQ (c.withAlpha ((juce::uint8) 255), neon::kViolet);
    }
}

TEST (PelmNeon, StrandsFanOutBetweenTheirEnds)
{
    EXPECT_EQ (neon::envelope (0.0f), 0.0f);
    EXPECT_EQ (neon::envelope (1.0f), 0.0f);
    EXPECT_NEAR (neon::envelope (0.5f), 1.0f, 1e-6);
    EXPECT_NEAR (neon::envelope (0.25f), std::pow (std::sin (juce::MathConstants<float>::pi / 4.0f), 1.3f), 1e-6);

    const auto s = neon::scene ({ 0.0f, 0.0f, 884.0f, 544.0f }, 0, false);
    ASSERT_EQ (s.bundles.size(), 2u);
    EXPECT_EQ (s.bundles[0].p0, juce::Point<float> (-50.0f, 454.0f));
    EXPECT_EQ (s.bundles[1].p1, juce::Point<float> (924.0f, 2.0f));

    for (const auto& b : s.bundles)
    {
        ASSERT_EQ (b.strands, 6);
        const float offsets[] { -0.5f, -0.3f, -0.1f, 0.1f, 0.3f, 0.5f };
        for (int j = 0; j < b.strands; ++j)
        {
            SCOPED_TRACE (j);
            EXPECT_NEAR (neon::strandOffset (b, j), offsets[j] * b.spread, 1e-5);
            EXPECT_EQ (neon::strandPoint (b, j, 0.0f), b.p0);
            EXPECT_NEAR (neon::strandPoint (b, j, 1.0f).getDistanceFrom (b.p1), 0.0f, 1e-3);

            // halfway, the strand stands off the straight line by its sway
            const auto mid = neon::strandPoint (b, j, 0.5f);
            const auto onLine = b.p0 + (b.p1 - b.p0) * 0.5f;
            EXPECT_GT (mid.getDistanceFrom (onLine), 0.5f);
            EXPECT_LT (mid.getDistanceFrom (onLine), b.amplitude + 0.5f * b.spread * 1.35f + 1e-3f);
        }
    }

    // primary strands are brighter, their glows 0.16 of that
    const auto& a = s.bundles[0];
    EXPECT_TRUE (neon::isPrimary (0) && neon::isPrimary (3) && ! neon::isPrimary (1));
    EXPECT_EQ (neon::strandGradient (a, 0).getColour (0).getAlpha(), juce::roundToInt (0.9f * a.strength * 255.0f));
    EXPECT_EQ (neon::strandGradient (a, 1).getColour (0).getAlpha(), juce::roundToInt (0.45f * a.strength * 255.0f));
    const auto glow = neon::strandGradient (a, 3, 0.16f);
    ASSERT_EQ (glow.getNumColours(), 3);
    EXPECT_EQ (glow.getColourPosition (1), 0.45);
    EXPECT_EQ (glow.getColour (2).getAlpha(),
               juce::roundToInt ((float) neon::atStrength (neon::kViolet, a.strength).getAlpha() * 0.16f));
}

TEST (PelmNeon, StrongSceneIsTheSameSceneTurnedUp)
{
    const juce::Rectangle<float> r (0.0f, 0.0f, 884.0f, 544.0f);
    const auto calm = neon::scene (r, 0, false);
    const auto strong = neon::scene (r, 0, true);

    EXPECT_TRUE (calm.backgroundTop.isTransparent());
    EXPECT_FALSE (strong.backgroundTop.isTransparent());
    ASSERT_EQ (calm.glows.size(), 4u);
    ASSERT_EQ (strong.glows.size(), 5u);
    EXPECT_NEAR (calm.glows[1].strength, 0.32f * 0.55f, 1e-6);
    for (size_t i = 0; i < calm.glows.size(); ++i)
    {
        EXPECT_EQ (strong.glows[i].centre, calm.glows[i].centre);
        EXPECT_GT (strong.glows[i].strength, calm.glows[i].strength);
    }
    for (size_t i = 0; i < calm.bundles.size(); ++i)
    {
        EXPECT_EQ (neon::strandPoint (strong.bundles[i], 2, 0.3f), neon::strandPoint (calm.bundles[i], 2, 0.3f));
        EXPECT_GT (strong.bundles[i].strength, calm.bundles[i].strength);
    }

    // the shade behind the logo follows the logo
    EXPECT_EQ (neon::scene (r, 20, false).shadeCentre, juce::Point<float> (95.0f, 292.0f));
}

TEST (PelmNeon, CacheIsRenderedOncePerSizeAtDoubleResolution)
{
    ShaperProcessor p;
    auto e = makeNeonEditor (p);
    ASSERT_NE (e->backdrop, nullptr);
    EXPECT_FALSE (e->backdropCache.isValid());

    renderOwn (*e);
    ASSERT_TRUE (e->backdropCache.isValid());
    EXPECT_EQ (e->backdropCache.getBounds(), juce::Rectangle<int> (0, 0, 1768, 1088));
    const auto first = e->backdropCache;

    renderOwn (*e);
    EXPECT_TRUE (e->backdropCache == first); // same pixels, not rebuilt

    e->setSize (600, 400);
    renderOwn (*e);
    const auto second = e->backdropCache;
    EXPECT_FALSE (second == first);
    EXPECT_EQ (second.getBounds(), juce::Rectangle<int> (0, 0, 1200, 800));
    renderOwn (*e);
    EXPECT_TRUE (e->backdropCache == second);

    // drawn with more pixels than that (a 150 % window on a screen of scale 2), it has as many
    {
        juce::Image dense (juce::Image::ARGB, 1800, 1200, true);
        juce::Graphics g (dense);
        g.addTransform (juce::AffineTransform::scale (3.0f));
        e->paintEntireComponent (g, true);
        EXPECT_EQ (e->backdropCache.getBounds(), juce::Rectangle<int> (0, 0, 1800, 1200));
        renderOwn (*e);
    }

    // an editor without width has nothing to cache
    const auto third = e->backdropCache;
    e->setSize (0, 400);
    renderOwn (*e);
    EXPECT_TRUE (e->backdropCache == third);

    // installing the backdrop again drops the old scene
    e->setNeonBackdrop (true);
    EXPECT_FALSE (e->backdropCache.isValid());
}

TEST (PelmNeon, GlowsAndStrandsTintTheEdgesOnly)
{
    ShaperProcessor p;
    p.setRateAndBufferSizeDetails (48000.0, 512);
    p.outLevelDb = -12.0f;
    auto neonEditor = makeNeonEditor (p);
    auto plainEditor = makeShaperEditor (p);
    neonEditor->timerCallback();

    const auto image = render (*neonEditor);
    const auto plain = render (*plainEditor);

    writePng (image, "pelm-neon.png");

    // below the logo, in both lower-left glows and clear of the strands
    EXPECT_EQ (plain.getPixelAt (40, 440), pelm::kBg);
    EXPECT_GT (distance (image.getPixelAt (40, 440), pelm::kBg), 25);
    EXPECT_GT (image.getPixelAt (40, 440).getBlue(), image.getPixelAt (40, 440).getGreen()); // violet leads

    // the top-right glow, between the strands and the output meter's readout
    EXPECT_GT (distance (image.getPixelAt (876, 40), pelm::kBg), 10);

    // the bottom fade covers the glows along the lower edge
    EXPECT_LE (distance (image.getPixelAt (40, 543), pelm::kBg), 3);

    // far from every glow and strand the background stays as it was
    EXPECT_LE (distance (image.getPixelAt (650, 300), plain.getPixelAt (650, 300)), 3);
    EXPECT_LE (distance (image.getPixelAt (560, 395), plain.getPixelAt (560, 395)), 3);

    // a primary strand is lit where its geometry says
    const auto s = neon::scene (neonEditor->getLocalBounds().toFloat(), 0, false);
    const auto onStrand = neon::strandPoint (s.bundles[0], 3, 0.6f).roundToInt();
    EXPECT_GT (distance (image.getPixelAt (onStrand.x, onStrand.y), pelm::kBg), 60) << onStrand.toString();

    // the strong variant glows brighter and has a background of its own
    neonEditor->setNeonBackdrop (true);
    const auto strong = render (*neonEditor);
    writePng (strong, "pelm-neon-strong.png");
    EXPECT_GT (distance (strong.getPixelAt (40, 440), pelm::kBg), distance (image.getPixelAt (40, 440), pelm::kBg));
    EXPECT_GT (distance (strong.getPixelAt (560, 395), pelm::kBg), 3);
}
} // namespace
