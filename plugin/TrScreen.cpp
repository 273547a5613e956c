#include "plugin/TrScreen.h"

#include "pelm/Look.h"
#include "pelm/Palette.h"
#include "plugin/Params.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kLogDecades = 6.90775537f; // ln (1000): 20 Hz ... 20 kHz
constexpr float kMinFreq = 20.0f;
constexpr float kMaxFreq = 20000.0f;
constexpr float kCrossoverRatio = 1.5f; // the engine keeps the crossovers this far apart
constexpr float kGainScaleDb = 12.0f;   // the gain lanes span +/-12 dB
constexpr float kSameGainDb = 0.1f;     // channels' gains closer than this show as one
constexpr float kPeakRangeDb = 60.0f;   // the wave area spans 60 dB

const juce::Colour kUpGreen { 0xff7ee081 };

// the display's translucent panel over the window background
juce::Colour panelOnBg()
{
    return pelm::kBg.overlaidWith (pelm::kPanel.withAlpha ((juce::uint8) 0xbf));
}
const juce::Colour kOrange { 0xffff9f43 };

const char* const kCrossoverId[2] = { pelmids::kXLow, pelmids::kXHigh };

juce::Font boldFont (float height)
{
    return pelm::font (height, juce::Font::bold);
}

juce::Colour withAlpha (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

float peakHeight (float v)
{
    if (! (v > 0.0f))
        return 0.0f;

    const auto db = std::max (20.0f * std::log10 (v), -kPeakRangeDb);
    return std::min (1.0f, (db + kPeakRangeDb) / kPeakRangeDb);
}

float load (const std::atomic<float>& v)
{
    return v.load (std::memory_order_relaxed);
}

// A gain as its readout shows it, to a tenth of a dB with halves rounded away from zero. The
// sign and the colour are chosen from this value, so a gain settling towards 0 dB from below
// reads "+0.0" in green rather than "-0.0" in orange.
double shownGain (float db)
{
    const auto tenths = std::round ((double) db * 10.0);
    return tenths / 10.0 + 0.0; // adding +0 turns -0 into +0
}
} // namespace

//==============================================================================
TrScreen::TrScreen (TransientProcessor& p) : TrScreen (p, p.getDisplayFeed()) {}

TrScreen::TrScreen (TransientProcessor& p, const DisplayFeed& f) : processor (p), feed (f)
{
    // The display fills its whole area, so nothing behind it is painted on its every tick.
    setOpaque (true);
    startTimer (33);
}

TrScreen::~TrScreen()
{
    stopTimer();
    endDrag(); // closed in the middle of a drag: the host must still see the gesture end
}

float TrScreen::plotWidth (float width)
{
    return std::max (0.0f, std::max (0.0f, width - 20.0f) - 32.0f);
}

float TrScreen::innerHeight (float height)
{
    return std::max (0.0f, std::max (0.0f, height - 12.0f) - 24.0f);
}

float TrScreen::xForFreq (float hz, float plotW)
{
    if (! (hz >= kMinFreq))
        return kPlotLeft;

    return kPlotLeft + plotW * std::log (std::min (hz, kMaxFreq) / kMinFreq) / kLogDecades;
}

float TrScreen::freqForX (float x, float plotW)
{
    const auto t = plotW > 0.0f ? (x - kPlotLeft) / plotW : 0.0f;

    if (! (t >= 0.0f))
        return kMinFreq;

    return kMinFreq * std::pow (1000.0f, std::min (t, 1.0f));
}

juce::String TrScreen::amountText (float value)
{
    const auto whole = (int) std::nearbyint (value);
    return (value > 0.0f ? "+" : "") + juce::String (whole);
}

juce::String TrScreen::gainText (float db)
{
    const auto shown = shownGain (db);
    return (shown >= 0.0 ? "+" : "") + juce::String (shown, 1) + " dB";
}

juce::String TrScreen::freqLabel (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 1) + "k";

    return juce::String ((int) std::lround (hz));
}

bool TrScreen::isBandMode() const
{
    return rawValue (pelmids::kBands) > 0.5f;
}

float TrScreen::rawValue (const char* id) const
{
    if (auto* raw = processor.getState().getRawParameterValue (id))
        return raw->load();

    return 0.0f;
}

juce::RangedAudioParameter* TrScreen::crossoverParam (int handle) const
{
    return processor.getState().getParameter (kCrossoverId[handle]);
}

//==============================================================================
int TrScreen::handleAt (juce::Point<float> p) const
{
    if (! isBandMode())
        return -1;

    const auto pw = plotWidth ((float) getWidth());
    const auto ih = innerHeight ((float) getHeight());

    if (! (p.x >= kPlotLeft && p.x < kPlotLeft + pw))
        return -1;

    const auto stripTop = kInnerTop + std::min (ih, kHeaderHeight + kStripGap);
    const auto stripHeight = std::min (ih - std::min (ih, kHeaderHeight + kStripGap), kStripHeight);

    if (! (p.y >= stripTop - kStripMargin && p.y < stripTop + stripHeight + kStripMargin))
        return -1;

    // the low crossover is tested first, so it wins when both are within reach
    for (int handle = 0; handle < 2; ++handle)
        if (std::abs (p.x - xForFreq (rawValue (kCrossoverId[handle]), pw)) < kHandleReach)
            return handle;

    return -1;
}

void TrScreen::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (handleAt (e.position) >= 0 ? juce::MouseCursor::LeftRightResizeCursor
                                               : juce::MouseCursor::NormalCursor);
}

void TrScreen::mouseDown (const juce::MouseEvent& e)
{
    dragging = handleAt (e.position);

    if (dragging >= 0)
        if (auto* param = crossoverParam (dragging))
            param->beginChangeGesture();
}

void TrScreen::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging < 0)
        return;

    if (auto* param = crossoverParam (dragging))
    {
        // the handle follows the pointer, not the distance moved
        auto hz = freqForX (e.position.x, plotWidth ((float) getWidth()));

        // The limit is rounded inwards to the parameter's whole hertz, so that rounding to the
        // nearest step cannot bring the pair closer than the ratio (high 1000 Hz would otherwise
        // let the low crossover reach 667 Hz). Double keeps an exact quotient exact.
        if (dragging == 0)
            hz = std::min (hz, (float) std::floor ((double) rawValue (pelmids::kXHigh) / kCrossoverRatio));
        else
            hz = std::max (hz, (float) std::ceil ((double) kCrossoverRatio * rawValue (pelmids::kXLow)));

        // the parameter's own range limits the value further
        param->setValueNotifyingHost (param->convertTo0to1 (hz));
    }

    repaint();
}

void TrScreen::mouseUp (const juce::MouseEvent&)
{
    endDrag();
    repaint();
}

void TrScreen::endDrag()
{
    if (dragging >= 0)
        if (auto* param = crossoverParam (dragging))
            param->endChangeGesture();

    dragging = -1;
}

TrScreen::StripState TrScreen::stripState() const
{
    StripState state;
    state.bandMode = isBandMode();
    state.dragging = dragging;

    const char* const ids[] = { pelmids::kXLow,       pelmids::kXHigh,       pelmids::kLowAttack,
                                pelmids::kLowSustain, pelmids::kMidAttack,   pelmids::kMidSustain,
                                pelmids::kHighAttack, pelmids::kHighSustain, pelmids::kSolo };
    for (size_t i = 0; i < state.values.size(); ++i)
        state.values[i] = rawValue (ids[i]);

    return state;
}

juce::Rectangle<float> TrScreen::stripArea (const Layout& l) const
{
    // the handles reach 3 pixels above the strip and their labels, up to 20 pixels either side of
    // a handle, 13 below it
    return { 0.0f, l.strip.getY() - 3.0f, (float) getWidth(), l.strip.getHeight() + 16.0f };
}

void TrScreen::timerCallback()
{
    // Only what moves is repainted on a tick: the readouts in the header and the plot. The strip
    // follows its parameters, and a change of mode repaints everything.
    const auto state = stripState();
    const auto layout = layoutFor ((float) getWidth(), (float) getHeight(), state.bandMode);

    if (state.bandMode != shownStrip.bandMode)
    {
        repaint();
    }
    else
    {
        const auto plot = layout.wave.getUnion (layout.laneBlock).withTop (layout.y0);

        // a bar may reach a pixel past the plot's right edge
        repaint (layout.header.getSmallestIntegerContainer());
        repaint (plot.expanded (1.0f, 0.0f).getSmallestIntegerContainer());

        if (state.bandMode && ! (state == shownStrip))
            repaint (stripArea (layout).getSmallestIntegerContainer());
    }

    shownStrip = state;
}

//==============================================================================
TrScreen::Layout TrScreen::layoutFor (float width, float height, bool bandMode)
{
    Layout l;
    l.pw = plotWidth (width);

    juce::Rectangle<float> inner (kPlotLeft, kInnerTop, l.pw, innerHeight (height));
    l.header = inner.removeFromTop (kHeaderHeight);

    if (bandMode)
    {
        inner.removeFromTop (kStripGap);
        l.strip = inner.removeFromTop (kStripHeight);
        inner.removeFromTop (kStripBelow); // the handle labels sit in this gap
        l.lanes = 3;
    }

    // plot area: wave on top, gain lanes at the bottom
    auto plot = inner;
    plot.removeFromTop (6.0f);
    l.y0 = plot.getY();
    l.laneBlock = plot.removeFromBottom (bandMode ? 66.0f : 44.0f);
    plot.removeFromBottom (6.0f);
    l.wave = plot;
    return l;
}

float TrScreen::Layout::laneCentre (int b) const
{
    return ((float) b + 0.5f) * laneBlock.getHeight() / (float) lanes + laneBlock.getY();
}

void TrScreen::paintBackdrop (juce::Graphics& g, const Layout& l) const
{
    const auto width = (float) getWidth();
    const auto height = (float) getHeight();
    const auto panel = juce::Rectangle<float> (10.0f, 6.0f, std::max (0.0f, width - 20.0f),
                                               std::max (0.0f, height - 12.0f));
    constexpr float kCorner = 10.0f;

    // The background shows only round the panel: the part the panel surely covers is left out
    // rather than filled twice.
    {
        juce::Graphics::ScopedSaveState state (g);
        g.excludeClipRegion (panel.reduced (kCorner, 0.0f).getSmallestIntegerContainer().reduced (1));
        g.excludeClipRegion (panel.reduced (0.0f, kCorner).getSmallestIntegerContainer().reduced (1));
        g.fillAll (pelm::kBg);
    }

    // The panel's translucent colour over the background, worked out once: an opaque fill
    // replaces pixels instead of blending each one. Only its corners are drawn as a rounded
    // shape; the rest is two plain rectangles, which fill several times faster.
    g.setColour (panelOnBg());

    const auto across = panel.reduced (0.0f, kCorner);
    const auto down = panel.reduced (kCorner, 0.0f);
    g.fillRect (across);
    g.fillRect (down.withHeight (kCorner));
    g.fillRect (down.withTop (down.getBottom() - kCorner));

    const juce::Rectangle<float> corners[] = { { panel.getX(), panel.getY(), kCorner, kCorner },
                                               { panel.getRight() - kCorner, panel.getY(), kCorner, kCorner },
                                               { panel.getX(), panel.getBottom() - kCorner, kCorner, kCorner },
                                               { panel.getRight() - kCorner, panel.getBottom() - kCorner, kCorner,
                                                 kCorner } };

    for (const auto& corner : corners)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (corner.getSmallestIntegerContainer());
        g.fillRoundedRectangle (panel, kCorner);
    }

    g.setColour (withAlpha (pelm::kCream, 0x0f));

    if (l.pw > 0.0f)
    {
        g.fillRect (juce::Rectangle<float> (kPlotLeft, (float) (int) (l.y0 + l.wave.getHeight() / 2.0f), l.pw, 1.0f));

        for (int b = 0; b < l.lanes; ++b)
            g.fillRect (juce::Rectangle<float> (kPlotLeft, (float) (int) l.laneCentre (b), l.pw, 1.0f));
    }
}

void TrScreen::paint (juce::Graphics& g)
{
    using juce::Justification;
    using juce::Rectangle;

    const auto bandMode = isBandMode();
    const auto width = (float) getWidth();
    const auto pw = plotWidth (width);
    const auto x1 = kPlotLeft + pw;
    const auto layout = layoutFor (width, (float) getHeight(), bandMode);

    paintBackdrop (g, layout);

    const auto header = layout.header;

    g.setFont (boldFont (13.0f));
    g.setColour (pelm::kCream);

    const auto lanes = layout.lanes;

    if (! bandMode)
    {
        g.drawText ("ATTACK " + amountText (rawValue (pelmids::kAttack)) + "   SUSTAIN "
                        + amountText (rawValue (pelmids::kSustain)),
                    header, Justification::centredLeft, true);

        const auto gain = feed.bandGainDb[0].load();
        g.setColour (shownGain (gain) >= 0.0 ? kUpGreen : kOrange);
        g.drawText (gainText (gain), header, Justification::centredRight, false);
    }
    else
    {
        g.drawText ("BANDS", header, Justification::centredLeft, false);

        // three readout columns between the mode name and the right edge
        auto readouts = header.withLeft (96.0f).withWidth (std::max (0.0f, x1 - 96.0f));
        const float columnWidth[3] = { readouts.getWidth() / 3.0f,
                                       (readouts.getWidth() - readouts.getWidth() / 3.0f) / 2.0f, readouts.getWidth() };

        for (int b = 0; b < TransientProcessor::kNumBands; ++b)
        {
            const auto column = readouts.removeFromLeft (columnWidth[b]);
            g.setColour (juce::Colour (kBandCol[b]));
            g.drawText (juce::String (kBandName[b]).toUpperCase() + " " + gainText (feed.bandGainDb[b].load()), column,
                        Justification::centredRight, false);
        }

        const auto strip = layout.strip;
        const auto top = strip.getY();
        const auto stripHeight = strip.getHeight();

        // on most ticks the strip is not part of what is repainted
        if (g.clipRegionIntersects (stripArea (layout).getSmallestIntegerContainer()))
        {
            const float edge[4] = { kPlotLeft, xForFreq (rawValue (pelmids::kXLow), pw),
                                    xForFreq (rawValue (pelmids::kXHigh), pw), x1 };

            g.setFont (boldFont (10.5f));

            // a soloed band stands out, outlined and "SOLO", and the others fade back
            const auto soloed = (int) std::lround (rawValue (pelmids::kSolo)) - 1;

            for (int b = 0; b < TransientProcessor::kNumBands; ++b)
            {
                const Rectangle<float> segment (edge[b] + 1.0f, top, std::max (0.0f, edge[b + 1] - edge[b] - 2.0f),
                                                stripHeight);
                const juce::Colour colour (kBandCol[b]);
                const bool quiet = soloed >= 0 && soloed != b;

                g.setColour (withAlpha (colour, quiet ? 0x10 : (soloed == b ? 0x4d : 0x29)));
                g.fillRoundedRectangle (segment, 4.0f);
                if (soloed == b)
                    g.drawRoundedRectangle (segment.reduced (0.75f), 4.0f, 1.5f);
                g.setColour (quiet ? withAlpha (colour, 0x73) : colour);
                g.drawText ((soloed == b ? "SOLO  " : "") + juce::String (kBandName[b]).toUpperCase() + "   A "
                                + amountText (rawValue (pelmids::kBandAttack[b])) + "  S "
                                + amountText (rawValue (pelmids::kBandSustain[b])),
                            segment, Justification::centred, true);
            }

            for (int handle = 0; handle < 2; ++handle)
            {
                const auto x = edge[handle + 1];

                g.setColour (withAlpha (pelm::kCream, dragging == handle ? 0xff : 0xbf));
                g.fillRoundedRectangle ({ x - 2.0f, top - 3.0f, 4.0f, stripHeight + 6.0f }, 2.0f);

                g.setFont (boldFont (9.5f));
                g.setColour (withAlpha (pelm::kCream, 0xcc));
                g.drawText (freqLabel (rawValue (kCrossoverId[handle])),
                            Rectangle<float> (x - 20.0f, top + stripHeight + 2.0f, 40.0f, 11.0f),
                            Justification::centred, true);
            }
        }
    }

    const auto y0 = layout.y0;
    const auto ly = layout.laneBlock.getY();
    const auto lh = layout.laneBlock.getHeight();
    const auto wh = layout.wave.getHeight();
    const auto yc = y0 + wh / 2.0f;
    const auto laneOf = [&] (int b) { return layout.laneCentre (b); };

    const auto columnWidth = pw / (float) TransientProcessor::kHistSize;
    const auto barWidth = columnWidth + 0.4f; // closes the hairline gaps between columns
    const auto halfLane = lh / (float) lanes / 2.0f;

    juce::Colour upColour[3], downColour[3];

    for (int b = 0; b < lanes; ++b)
    {
        if (bandMode)
        {
            upColour[b] = withAlpha (juce::Colour (kBandCol[b]), 0xd9);
            downColour[b] = withAlpha (juce::Colour (kBandCol[b]).withMultipliedBrightness (0.7f), 0xd9);
        }
        else
        {
            upColour[b] = withAlpha (kUpGreen, 0xd9);
            downColour[b] = withAlpha (kOrange, 0xd9);
        }
    }

    // The peaks are drawn in the colours they take over the panel, input, output and both,
    // worked out once: opaque fills replace pixels instead of blending each one twice.
    const auto inColour = panelOnBg().overlaidWith (withAlpha (pelm::kCream, 0x2e));
    const auto outColour = panelOnBg().overlaidWith (withAlpha (pelm::kCyan, 0xbf));
    const auto bothColour = inColour.overlaidWith (withAlpha (pelm::kCyan, 0xbf));

    // the second channel's marks, and how many columns show the channels apart
    const auto secondColour = withAlpha (pelm::kCream, 0xd9);
    int apart = 0, pairShown = 0;

    // one load of the write index keeps the columns in one time order, oldest at the left
    const auto size = TransientProcessor::kHistSize;
    const auto write = ((feed.histWrite.load() % size) + size) % size;

    for (int j = 0; j < size; ++j)
    {
        const auto k = (write + j) % size;
        const auto x = kPlotLeft + (float) j * columnWidth;

        const auto hi = peakHeight (load (feed.histIn[k])) * wh / 2.0f;
        const auto ho = peakHeight (load (feed.histOut[k])) * wh / 2.0f;

        // the taller bar first, then the span both cover over it
        if (hi > 0.0f || ho > 0.0f)
        {
            const auto tall = std::max (hi, ho);
            const auto shared = std::min (hi, ho);

            g.setColour (hi > ho ? inColour : outColour);
            g.fillRect (Rectangle<float> (x, yc - tall, barWidth, 2.0f * tall));

            if (shared > 0.0f)
            {
                g.setColour (bothColour);
                g.fillRect (Rectangle<float> (x, yc - shared, barWidth, 2.0f * shared));
            }
        }

        for (int b = 0; b < lanes; ++b)
        {
            const auto yb = laneOf (b);
            const auto up = std::min (1.0f, load (feed.histGainMax[b][k]) / kGainScaleDb);
            const auto down = std::min (1.0f, load (feed.histGainMin[b][k]) / -kGainScaleDb);

            if (up > 0.01f)
            {
                g.setColour (upColour[b]);
                g.fillRect (Rectangle<float> (x, yb - up * halfLane, barWidth, up * halfLane));
            }

            if (down > 0.01f)
            {
                g.setColour (downColour[b]);
                g.fillRect (Rectangle<float> (x, yb, barWidth, down * halfLane));
            }

            // unlinked or in mid/side, the second channel's (the side's) gain as a mark at its
            // extent where it differs from the first's, which the bars show
            const auto pair = feed.histPair[k].load (std::memory_order_relaxed);
            if (pair == 0)
                continue;
            const auto upMax = load (feed.histSecondMax[b][k]), downMin = load (feed.histSecondMin[b][k]);
            if (std::abs (upMax - load (feed.histGainMax[b][k])) < kSameGainDb
                && std::abs (downMin - load (feed.histGainMin[b][k])) < kSameGainDb)
                continue;
            ++apart;
            pairShown = pair;
            const auto up2 = std::min (1.0f, upMax / kGainScaleDb);
            const auto down2 = std::min (1.0f, downMin / -kGainScaleDb);
            g.setColour (secondColour);
            if (up2 > 0.01f)
                g.fillRect (Rectangle<float> (x, yb - up2 * halfLane - 1.0f, barWidth, 2.0f));
            if (down2 > 0.01f)
                g.fillRect (Rectangle<float> (x, yb + down2 * halfLane - 1.0f, barWidth, 2.0f));
        }
    }

    // what the bars and the marks are, while the channels' gains differ on screen
    if (apart > 0)
    {
        g.setFont (boldFont (10.0f));
        const Rectangle<float> legend (kPlotLeft, ly, pw, 12.0f);
        g.setColour (withAlpha (pelm::kCream, 0x73));
        g.drawText (pairShown == 2 ? "BARS MID   MARKS SIDE" : "BARS LEFT   MARKS RIGHT", legend,
                    Justification::topLeft, false);
    }

    g.setColour (withAlpha (pelm::kCream, 0x73));
    g.setFont (boldFont (10.0f));
    g.drawText ("+12 dB", Rectangle<float> (kPlotLeft, ly, pw, 12.0f), Justification::topRight, false);
    g.drawText ("-12 dB", Rectangle<float> (kPlotLeft, ly + lh - 12.0f, pw, 12.0f), Justification::bottomRight, false);

    if (rawValue (pelmids::kBypass) > 0.5f)
    {
        g.setColour (pelm::kBlue);
        g.setFont (boldFont (12.0f));
        g.drawText ("BYPASS", Rectangle<float> (kPlotLeft, y0, pw, std::min (wh, 16.0f)), Justification::centred, true);
    }
}
