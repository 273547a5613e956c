// What the transient display paints, from a feed filled by the test: peak bars, gain lanes,
// header readouts, the crossover strip and the bypass notice. Pixels are probed and texts
// compared; whole pictures are not.

#include "EditorTestSupport.h"

#include "pelm/Look.h"
#include "pelm/Palette.h"
#include "plugin/Params.h"
#include "plugin/Processor.h"
#include "plugin/TrScreen.h"

#include <algorithm>
#include <cmath>

namespace
{
const juce::Colour kGreen { 0xff7ee081 };
using pelm::kOrange;

// the panel as it lies on the editor's background
const juce::Colour kPlotBase = edtest::blend (pelm::kBg, pelm::kPanel.withAlpha ((juce::uint8) 0xbf));

juce::Colour over (juce::Colour c, int alpha)
{
    return edtest::blend (kPlotBase, c.withAlpha ((juce::uint8) alpha));
}

struct PaintFixture : ::testing::Test
{
    TransientProcessor processor;
    EditorFeed feed;
    TrScreen screen { processor, feed };

    void SetUp() override
    {
        screen.setSize (884, 270);
        screen.setVisible (true);
    }

    void set (const char* id, float value)
    {
        auto* param = processor.getState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    void fillPeaks (float in, float out)
    {
        for (int k = 0; k < TransientProcessor::kHistSize; ++k)
        {
            feed.histIn[k] = in;
            feed.histOut[k] = out;
        }
    }

    void fillGain (int band, float maxDb, float minDb)
    {
        for (int k = 0; k < TransientProcessor::kHistSize; ++k)
        {
            feed.histGainMax[band][k] = maxDb;
            feed.histGainMin[band][k] = minDb;
        }
    }

    edtest::Painted paint() { return edtest::paintComponent (screen, pelm::kBg); }
};

// Neighbouring columns overlap by 0.4 px; a probe takes a whole pixel that only column j
// covers, on an 832-pixel plot.
int pixelInColumn (int j)
{
    const auto width = 832.0f / 300.0f;
    const auto x = (int) std::ceil (26.0f + (float) j * width + 0.4f);
    jassert ((float) x + 1.0f <= 26.0f + (float) (j + 1) * width);
    return x;
}

// Single mode at 884 x 270: wave area y 44..202 with its centre line at 123, lane y 208..252
// around 230. Band mode: wave y 92..180 around 136, lanes of 22 px from 186.
const int kProbeX[] = { pixelInColumn (3), pixelInColumn (100), pixelInColumn (200), pixelInColumn (290) };

// The gain lanes' scale labels sit at the plot's right end, over the lanes' top and bottom rows:
// probes there stay left of them.
const int kLaneProbeX[] = { pixelInColumn (3), pixelInColumn (100), pixelInColumn (200), pixelInColumn (250) };
} // namespace

TEST_F (PaintFixture, SilenceDrawsNoPeakBars)
{
    fillPeaks (0.0f, 0.0f);
    const auto p = paint();

    for (int x : kProbeX)
    {
        for (int y = 44; y < 202; y += 3)
        {
            if (y != 123)
            {
                EXPECT_TRUE (edtest::near (p.at (x, y), kPlotBase)) << x << "," << y;
            }
        }

        EXPECT_TRUE (edtest::near (p.at (x, 123), over (pelm::kCream, 0x0f))) << "centre line at " << x;
        EXPECT_TRUE (edtest::near (p.at (x, 230), over (pelm::kCream, 0x0f))) << "lane line at " << x;
    }
}

TEST_F (PaintFixture, FullScalePeakFillsTheWaveAreaAndMinus60DbNothing)
{
    fillPeaks (1.0f, 1.0f);
    auto p = paint();
    const auto cyan = edtest::blend (over (pelm::kCream, 0x2e), pelm::kCyan.withAlpha ((juce::uint8) 0xbf));

    for (int x : kProbeX)
    {
        EXPECT_TRUE (edtest::near (p.at (x, 44), cyan)) << x;
        EXPECT_TRUE (edtest::near (p.at (x, 100), cyan)) << x;
        EXPECT_TRUE (edtest::near (p.at (x, 201), cyan)) << x;
        EXPECT_TRUE (edtest::near (p.at (x, 42), kPlotBase)) << x;
        EXPECT_TRUE (edtest::near (p.at (x, 204), kPlotBase)) << x;
    }

    // input at half scale (-6 dB) stays a faint silhouette beyond a -12 dB output
    fillPeaks (0.5f, 0.25f);
    p = paint();
    // -6 dB: 0.9 of the half height (79) = 71.1 px; -12 dB: 63.2 px
    EXPECT_TRUE (edtest::near (p.at (kProbeX[1], 123 - 68), over (pelm::kCream, 0x2e)));
    EXPECT_TRUE (edtest::near (p.at (kProbeX[1], 123 - 60),
                               edtest::blend (over (pelm::kCream, 0x2e), pelm::kCyan.withAlpha ((juce::uint8) 0xbf))));
    EXPECT_TRUE (edtest::near (p.at (kProbeX[1], 123 - 74), kPlotBase));

    fillPeaks (0.001f, 0.0005f);
    p = paint();
    for (int x : kProbeX)
    {
        for (int y = 44; y < 202; y += 7)
        {
            if (y != 123)
            {
                EXPECT_TRUE (edtest::near (p.at (x, y), kPlotBase)) << x << "," << y;
            }
        }
    }
}

TEST_F (PaintFixture, SingleModeGainLaneIsGreenUpAndOrangeDown)
{
    struct Case
    {
        const char* what;
        float maxDb, minDb;
        int y;
        juce::Colour expected;
    };

    const auto green = over (kGreen, 0xd9);
    const auto orange = over (kOrange, 0xd9);

    const Case cases[] = {
        { "+6 dB fills half of the upper half lane", 6, 0, 220, green },
        { "+6 dB, above its half", 6, 0, 217, kPlotBase },
        { "+24 dB is drawn as +12", 24, 0, 209, green },
        { "+24 dB does not leave the lane", 24, 0, 206, kPlotBase },
        { "+0.1 dB draws nothing", 0.1f, 0, 229, kPlotBase },
        { "-6 dB below the centre", 0, -6, 240, orange },
        { "-6 dB, past its half", 0, -6, 242, kPlotBase },
        { "-48 dB is drawn as -12", 0, -48, 251, orange },
        { "-0.1 dB draws nothing", 0, -0.1f, 231, kPlotBase },
    };

    for (auto& c : cases)
    {
        fillGain (0, c.maxDb, c.minDb);
        const auto p = paint();

        for (int x : kLaneProbeX)
            EXPECT_TRUE (edtest::near (p.at (x, c.y), c.expected))
                << c.what << " at x " << x << ": " << p.at (x, c.y).toDisplayString (false);
    }

    // the band colours are not used while band mode is off
    fillGain (1, 12, -12);
    fillGain (0, 0, 0);
    const auto p = paint();
    EXPECT_TRUE (edtest::near (p.at (300, 220), kPlotBase));
}

// Unlinked or in mid/side, the second channel's gain is a light mark at its extent in the lane
// where it differs from the first's; linked, or where the two agree, there is none.
TEST_F (PaintFixture, ChannelsApartAreMarkedInTheGainLane)
{
    struct Case
    {
        const char* what;
        int pair;
        float secondMin;
        juce::Colour expected;
    };
    const auto mark = over (pelm::kCream, 0xd9);
    const Case cases[] = {
        { "unlinked, the right at -6 dB", 1, -6.0f, mark },
        { "mid/side, the side at -6 dB", 2, -6.0f, mark },
        { "linked", 0, -6.0f, kPlotBase },
        { "unlinked, both alike", 1, 0.0f, kPlotBase },
    };

    for (const auto& c : cases)
    {
        fillGain (0, 6, 0);
        for (int k = 0; k < TransientProcessor::kHistSize; ++k)
        {
            feed.histPair[k] = c.pair;
            feed.histSecondMax[0][k] = 6.0f;
            feed.histSecondMin[0][k] = c.secondMin;
        }
        const auto p = paint();
        // -6 dB: half of the lower half lane below the centre at 230
        for (int x : kLaneProbeX)
            EXPECT_TRUE (edtest::near (p.at (x, 241), c.expected))
                << c.what << " at x " << x << ": " << p.at (x, 241).toDisplayString (false);
    }
}

TEST_F (PaintFixture, BandModeLanesUseTheBandColours)
{
    set (pelmids::kBands, 1);

    for (int b = 0; b < 3; ++b)
        fillGain (b, 12, -12);

    const auto p = paint();

    for (int b = 0; b < 3; ++b)
    {
        const juce::Colour band (kBandCol[b]);
        const int centre = 186 + 11 + 22 * b;

        EXPECT_TRUE (edtest::near (p.at (kProbeX[1], centre - 5), over (band, 0xd9))) << "band " << b << " up";
        EXPECT_TRUE (edtest::near (p.at (kProbeX[1], centre + 5), over (band.withMultipliedBrightness (0.7f), 0xd9)))
            << "band " << b << " down";
    }

    // the wave area shrinks to y 92..180 around 136
    EXPECT_TRUE (edtest::near (p.at (300, 136), over (pelm::kCream, 0x0f)));
}

TEST_F (PaintFixture, SingleModeHeaderReadouts)
{
    struct Case
    {
        float attack, sustain, gain;
        const char* left;
        const char* right;
        juce::Colour rightColour;
    };

    const Case cases[] = {
        { 25, -10, 0, "ATTACK +25   SUSTAIN -10", "+0.0 dB", kGreen },
        { 0, 0, 3.24f, "ATTACK 0   SUSTAIN 0", "+3.2 dB", kGreen },
        { -100, 100, -4.5f, "ATTACK -100   SUSTAIN +100", "-4.5 dB", kOrange },
        // rounded before the sign and colour are chosen: a gain settling from below reads +0.0
        { 0, 0, -0.04f, "ATTACK 0   SUSTAIN 0", "+0.0 dB", kGreen },
        { 0, 0, -0.05f, "ATTACK 0   SUSTAIN 0", "-0.1 dB", kOrange },
    };

    for (auto& c : cases)
    {
        set (pelmids::kAttack, c.attack);
        set (pelmids::kSustain, c.sustain);
        feed.bandGainDb[0] = c.gain;

        const auto p = paint();
        const auto* left = p.find (c.left);
        const auto* right = p.find (c.right);

        ASSERT_NE (left, nullptr) << c.left << " in " << edtest::describe (p.texts);
        ASSERT_NE (right, nullptr) << c.right << " in " << edtest::describe (p.texts);
        EXPECT_EQ (left->colour, pelm::kCream);
        EXPECT_EQ (right->colour, c.rightColour);
        EXPECT_NEAR (left->origin.x, 26, 3);
        EXPECT_GT (right->origin.x, 780);
        EXPECT_TRUE (left->origin.y > 18 && left->origin.y < 38);
        EXPECT_EQ (right->origin.y, left->origin.y);
    }

    EXPECT_EQ (TrScreen::amountText (0.0f), "0");
    EXPECT_EQ (TrScreen::amountText (12.0f), "+12");
    struct Gain
    {
        float db;
        const char* text;
    };

    // halves of a tenth round away from zero; -0.05f lies just below -0.05 and the float above it
    // just above, so the boundary is decided by the rounding rule and not by the test's own arithmetic
    for (auto c : { Gain { 0.0f, "+0.0 dB" }, Gain { -0.0f, "+0.0 dB" }, Gain { -4.5f, "-4.5 dB" },
                    Gain { -0.04f, "+0.0 dB" }, Gain { 0.04f, "+0.0 dB" }, Gain { -0.05f, "-0.1 dB" },
                    Gain { std::nextafter (-0.05f, 0.0f), "+0.0 dB" }, Gain { 0.05f, "+0.1 dB" },
                    Gain { -0.25f, "-0.3 dB" }, Gain { 0.25f, "+0.3 dB" }, Gain { -1.0e-30f, "+0.0 dB" } })
        EXPECT_EQ (TrScreen::gainText (c.db), c.text) << c.db;
}

TEST_F (PaintFixture, BandModeHeaderStripAndHandleLabels)
{
    set (pelmids::kBands, 1);
    set (pelmids::kXHigh, 12000);
    set ("mattack", 12);
    set ("msustain", -6);
    feed.bandGainDb[0] = 2.0f;
    feed.bandGainDb[1] = -1.24f;
    feed.bandGainDb[2] = -0.04f;

    auto p = paint();

    struct Expected
    {
        const char* text;
        juce::Colour colour;
    };

    const Expected expected[] = {
        { "BANDS", pelm::kCream },
        { "LOW +2.0 dB", juce::Colour (kBandCol[0]) },
        { "MID -1.2 dB", juce::Colour (kBandCol[1]) },
        { "HIGH +0.0 dB", juce::Colour (kBandCol[2]) },
        { "LOW   A 0  S 0", juce::Colour (kBandCol[0]) },
        { "MID   A +12  S -6", juce::Colour (kBandCol[1]) },
        { "200", pelm::kCream.withAlpha ((juce::uint8) 0xcc) },
        { "12.0k", pelm::kCream.withAlpha ((juce::uint8) 0xcc) },
        { "+12 dB", pelm::kCream.withAlpha ((juce::uint8) 0x73) },
        { "-12 dB", pelm::kCream.withAlpha ((juce::uint8) 0x73) },
    };

    for (auto& e : expected)
    {
        const auto* t = p.find (e.text);
        ASSERT_NE (t, nullptr) << e.text << " in " << edtest::describe (p.texts);
        EXPECT_EQ (t->colour, e.colour) << e.text;
    }

    // handle labels sit under their handles: "xhigh" 12 kHz at x 796.5
    EXPECT_NEAR (p.find ("12.0k")->origin.x, 796.5f, 20.0f);
    EXPECT_GT (p.find ("12.0k")->origin.y, 76);
    EXPECT_LT (p.find ("LOW +2.0 dB")->origin.y, 38);

    // the strip: band segments between the handles, the handles in cream
    const auto lowHandle = (int) TrScreen::xForFreq (200, 832);
    EXPECT_TRUE (edtest::near (p.at (100, 50), over (juce::Colour (kBandCol[0]), 0x29)));
    EXPECT_TRUE (edtest::near (p.at (780, 50), over (juce::Colour (kBandCol[1]), 0x29)));
    EXPECT_TRUE (edtest::near (p.at (830, 50), over (juce::Colour (kBandCol[2]), 0x29)));
    EXPECT_TRUE (edtest::near (p.at (lowHandle, 42), over (pelm::kCream, 0xbf), 12));

    // a dragged handle is drawn fully opaque
    screen.dragging = 0;
    p = paint();
    EXPECT_TRUE (edtest::near (p.at (lowHandle, 42), pelm::kCream, 12));

    // with "xhigh" at 12 kHz the high segment is too narrow for its text
    EXPECT_TRUE (std::any_of (p.texts.begin(), p.texts.end(), [] (auto& t) {
        return t.text.startsWith ("HIGH") && t.text.endsWith ("...") && t.colour == juce::Colour (kBandCol[2]);
    })) << edtest::describe (p.texts);
    set (pelmids::kXHigh, 3000);
    p = paint();
    EXPECT_NE (p.find ("3.0k"), nullptr);
    EXPECT_NE (p.find ("HIGH   A 0  S 0"), nullptr);
    EXPECT_EQ (TrScreen::freqLabel (40), "40");
}

// A soloed band is marked on the strip: filled stronger, its text "SOLO", the other bands faded.
TEST_F (PaintFixture, SoloedBandIsMarkedOnTheStrip)
{
    set (pelmids::kBands, 1);
    set (pelmids::kSolo, 2); // mid

    const auto p = paint();
    const auto* mid = p.find ("SOLO  MID   A 0  S 0");
    ASSERT_NE (mid, nullptr) << edtest::describe (p.texts);
    EXPECT_EQ (mid->colour, juce::Colour (kBandCol[1]));
    const auto* low = p.find ("LOW   A 0  S 0");
    ASSERT_NE (low, nullptr) << edtest::describe (p.texts);
    EXPECT_EQ (low->colour, juce::Colour (kBandCol[0]).withAlpha ((juce::uint8) 0x73));

    EXPECT_TRUE (edtest::near (p.at (100, 50), over (juce::Colour (kBandCol[0]), 0x10)));
    EXPECT_TRUE (edtest::near (p.at (400, 50), over (juce::Colour (kBandCol[1]), 0x4d)));
    EXPECT_TRUE (edtest::near (p.at (830, 50), over (juce::Colour (kBandCol[2]), 0x10)));
}

TEST_F (PaintFixture, BypassNotice)
{
    EXPECT_EQ (paint().find ("BYPASS"), nullptr);

    set (pelmids::kBypass, 1);
    const auto p = paint();
    const auto* notice = p.find ("BYPASS");
    ASSERT_NE (notice, nullptr) << edtest::describe (p.texts);
    EXPECT_EQ (notice->colour, pelm::kBlue);
    EXPECT_TRUE (notice->origin.y > 44 && notice->origin.y <= 60);
    EXPECT_NEAR (notice->origin.x + 20, 442, 15);
}

TEST_F (PaintFixture, NarrowScreenDrawsNoLines)
{
    screen.setSize (52, 270);
    fillPeaks (1.0f, 1.0f);
    fillGain (0, 12, -12);
    const auto p = paint();

    for (int y = 40; y < 250; y += 5)
        EXPECT_TRUE (edtest::near (p.at (30, y), kPlotBase)) << y;
}

// The display is opaque: it paints every pixel of its area, so nothing behind it is painted on
// its ticks.
TEST_F (PaintFixture, PaintsItsWholeAreaAndIsOpaque)
{
    EXPECT_TRUE (screen.isOpaque());

    for (bool bandMode : { false, true })
    {
        set ("bands", bandMode ? 1.0f : 0.0f);
        const auto p = edtest::paintComponent (screen, juce::Colours::magenta);

        for (int y = 0; y < 270; y += 3)
            for (int x = 0; x < 884; x += 3)
                ASSERT_FALSE (edtest::near (p.at (x, y), juce::Colours::magenta, 40)) << x << "," << y;

        // the background round the panel, and the panel itself
        for (auto c : { juce::Point<int> (0, 0), juce::Point<int> (883, 269), juce::Point<int> (11, 7) })
            EXPECT_TRUE (edtest::near (p.at (c.x, c.y), pelm::kBg, 1)) << c.toString();
        for (auto c : { juce::Point<int> (20, 100), juce::Point<int> (870, 258), juce::Point<int> (18, 8) })
            EXPECT_TRUE (edtest::near (p.at (c.x, c.y), kPlotBase, 1)) << c.toString();
    }
}
