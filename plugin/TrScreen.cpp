#include "plugin/TrScreen.h"

#include "dsp/BandSplit.h"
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
constexpr float kGainScaleDb = 12.0f; // the gain lanes span +/-12 dB
constexpr float kSameGainDb = 0.1f;   // channels' gains closer than this show as one
constexpr float kPeakRangeDb = 60.0f; // the wave area spans 60 dB


// the display's translucent panel over the window background
juce::Colour panelOnBg()
{
    return pelm::kBg.overlaidWith (pelm::kPanel.withAlpha ((juce::uint8) 0xbf));
}
using pelm::kOrange;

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
// The display's rounded panel and the window background around it.
void paintPanel (juce::Graphics& g, juce::Rectangle<float> panel)
{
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
}
} // namespace

//==============================================================================
TrScreen::TrScreen (TransientProcessor& p) : TrScreen (p, p.getEditorFeed()) {}

TrScreen::TrScreen (TransientProcessor& p, const EditorFeed& f) : processor (p), feed (f)
{
    auto& state = processor.getState();
    const auto raw = [&state] (const char* id) -> const std::atomic<float>* {
        auto* value = state.getRawParameterValue (id);
        jassert (value != nullptr);
        return value;
    };

    values.bypass = raw (pelmids::kBypass);
    values.attack = raw (pelmids::kAttack);
    values.sustain = raw (pelmids::kSustain);
    values.bands = raw (pelmids::kBands);
    values.solo = raw (pelmids::kSolo);

    for (size_t handle = 0; handle < 2; ++handle)
    {
        values.crossover[handle] = raw (kCrossoverId[handle]);
        crossoverParams[handle] = state.getParameter (kCrossoverId[handle]);
    }

    for (size_t b = 0; b < values.bandAttack.size(); ++b)
    {
        values.bandAttack[b] = raw (pelmids::kBandAttack[b]);
        values.bandSustain[b] = raw (pelmids::kBandSustain[b]);
    }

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
    return read (values.bands) > 0.5f;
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
        if (std::abs (p.x - xForFreq (read (values.crossover[(size_t) handle]), pw)) < kHandleReach)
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
        crossoverParams[(size_t) dragging]->beginChangeGesture();
}

void TrScreen::mouseDrag (const juce::MouseEvent& e)
{
    if (dragging < 0)
        return;

    // the handle follows the pointer, not the distance moved
    auto hz = freqForX (e.position.x, plotWidth ((float) getWidth()));

    // The engine keeps the crossovers this far apart. The limit is rounded inwards to the
    // parameter's whole hertz, so that rounding to the nearest step cannot bring the pair closer
    // than the ratio (high 1000 Hz would otherwise let the low crossover reach 667 Hz). Double
    // keeps an exact quotient exact.
    constexpr auto ratio = (double) pelmdsp::BandSplit::kCrossoverSpacing;
    if (dragging == 0)
        hz = std::min (hz, (float) std::floor ((double) read (values.crossover[1]) / ratio));
    else
        hz = std::max (hz, (float) std::ceil (ratio * read (values.crossover[0])));

    // the parameter's own range limits the value further
    auto* param = crossoverParams[(size_t) dragging];
    param->setValueNotifyingHost (param->convertTo0to1 (hz));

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
        crossoverParams[(size_t) dragging]->endChangeGesture();

    dragging = -1;
}

TrScreen::StripState TrScreen::stripState() const
{
    StripState state;
    state.bandMode = isBandMode();
    state.dragging = dragging;

    const std::atomic<float>* const shown[] = { values.crossover[0],   values.crossover[1],   values.bandAttack[0],
                                                values.bandSustain[0], values.bandAttack[1],  values.bandSustain[1],
                                                values.bandAttack[2],  values.bandSustain[2], values.solo };
    static_assert (std::size (shown) == std::tuple_size<decltype (state.values)>::value);
    for (size_t i = 0; i < state.values.size(); ++i)
        state.values[i] = read (shown[i]);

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
    paintPanel (g, { 10.0f, 6.0f, std::max (0.0f, width - 20.0f), std::max (0.0f, height - 12.0f) });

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
    const auto bandMode = isBandMode();
    const auto layout = layoutFor ((float) getWidth(), (float) getHeight(), bandMode);

    paintBackdrop (g, layout);

    if (bandMode)
    {
        paintBandReadouts (g, layout);

        // on most ticks the strip is not part of what is repainted
        if (g.clipRegionIntersects (stripArea (layout).getSmallestIntegerContainer()))
            paintStrip (g, layout);
    }
    else
    {
        paintSettings (g, layout);
    }

    // one load of the write index keeps the columns in one time order, oldest at the left
    const auto size = TransientProcessor::kHistSize;
    const auto oldest = ((feed.histWrite.load() % size) + size) % size;

    paintPeaks (g, layout, oldest);
    paintGains (g, layout, oldest, bandMode);
    paintScale (g, layout);
}

void TrScreen::paintSettings (juce::Graphics& g, const Layout& layout) const
{
    g.setFont (boldFont (13.0f));
    g.setColour (pelm::kCream);
    g.drawText ("ATTACK " + amountText (read (values.attack)) + "   SUSTAIN " + amountText (read (values.sustain)),
                layout.header, juce::Justification::centredLeft, true);

    const auto gain = feed.bandGainDb[0].load();
    g.setColour (shownGain (gain) >= 0.0 ? kAttackGreen : kOrange);
    g.drawText (gainText (gain), layout.header, juce::Justification::centredRight, false);
}

void TrScreen::paintBandReadouts (juce::Graphics& g, const Layout& layout) const
{
    g.setFont (boldFont (13.0f));
    g.setColour (pelm::kCream);
    g.drawText ("BANDS", layout.header, juce::Justification::centredLeft, false);

    // three readout columns between the mode name and the right edge
    const auto x1 = kPlotLeft + layout.pw;
    auto readouts = layout.header.withLeft (96.0f).withWidth (std::max (0.0f, x1 - 96.0f));
    const float columnWidth[3] = { readouts.getWidth() / 3.0f,
                                   (readouts.getWidth() - readouts.getWidth() / 3.0f) / 2.0f, readouts.getWidth() };

    for (int b = 0; b < TransientProcessor::kNumBands; ++b)
    {
        const auto column = readouts.removeFromLeft (columnWidth[b]);
        g.setColour (juce::Colour (kBandCol[b]));
        g.drawText (juce::String (kBandName[b]).toUpperCase() + " " + gainText (feed.bandGainDb[b].load()), column,
                    juce::Justification::centredRight, false);
    }
}

void TrScreen::paintStrip (juce::Graphics& g, const Layout& layout) const
{
    const auto top = layout.strip.getY();
    const auto stripHeight = layout.strip.getHeight();
    const float edge[4] = { kPlotLeft, xForFreq (read (values.crossover[0]), layout.pw),
                            xForFreq (read (values.crossover[1]), layout.pw), kPlotLeft + layout.pw };

    g.setFont (boldFont (10.5f));

    // a soloed band stands out, outlined and "SOLO", and the others fade back
    const auto soloed = (int) std::lround (read (values.solo)) - 1;

    for (int b = 0; b < TransientProcessor::kNumBands; ++b)
    {
        const juce::Rectangle<float> segment (edge[b] + 1.0f, top, std::max (0.0f, edge[b + 1] - edge[b] - 2.0f),
                                              stripHeight);
        const juce::Colour colour (kBandCol[b]);
        const bool quiet = soloed >= 0 && soloed != b;

        g.setColour (withAlpha (colour, quiet ? 0x10 : (soloed == b ? 0x4d : 0x29)));
        g.fillRoundedRectangle (segment, 4.0f);
        if (soloed == b)
            g.drawRoundedRectangle (segment.reduced (0.75f), 4.0f, 1.5f);
        g.setColour (quiet ? withAlpha (colour, 0x73) : colour);
        g.drawText ((soloed == b ? "SOLO  " : "") + juce::String (kBandName[b]).toUpperCase() + "   A "
                        + amountText (read (values.bandAttack[(size_t) b])) + "  S "
                        + amountText (read (values.bandSustain[(size_t) b])),
                    segment, juce::Justification::centred, true);
    }

    paintHandles (g, layout, edge);
}

void TrScreen::paintHandles (juce::Graphics& g, const Layout& layout, const float* edge) const
{
    const auto top = layout.strip.getY();
    const auto stripHeight = layout.strip.getHeight();

    for (int handle = 0; handle < 2; ++handle)
    {
        const auto x = edge[handle + 1];

        g.setColour (withAlpha (pelm::kCream, dragging == handle ? 0xff : 0xbf));
        g.fillRoundedRectangle ({ x - 2.0f, top - 3.0f, 4.0f, stripHeight + 6.0f }, 2.0f);

        g.setFont (boldFont (9.5f));
        g.setColour (withAlpha (pelm::kCream, 0xcc));
        g.drawText (freqLabel (read (values.crossover[(size_t) handle])),
                    juce::Rectangle<float> (x - 20.0f, top + stripHeight + 2.0f, 40.0f, 11.0f),
                    juce::Justification::centred, true);
    }
}

void TrScreen::paintPeaks (juce::Graphics& g, const Layout& layout, int oldest) const
{
    const auto size = TransientProcessor::kHistSize;
    const auto columnWidth = layout.pw / (float) size;
    const auto barWidth = columnWidth + 0.4f; // closes the hairline gaps between columns
    const auto wh = layout.wave.getHeight();
    const auto yc = layout.y0 + wh / 2.0f;

    // The peaks are drawn in the colours they take over the panel, input, output and both,
    // worked out once: opaque fills replace pixels instead of blending each one twice.
    const auto inColour = panelOnBg().overlaidWith (withAlpha (pelm::kCream, 0x2e));
    const auto outColour = panelOnBg().overlaidWith (withAlpha (pelm::kCyan, 0xbf));
    const auto bothColour = inColour.overlaidWith (withAlpha (pelm::kCyan, 0xbf));

    for (int j = 0; j < size; ++j)
    {
        const auto k = (oldest + j) % size;
        const auto x = kPlotLeft + (float) j * columnWidth;
        const auto hi = peakHeight (load (feed.histIn[k])) * wh / 2.0f;
        const auto ho = peakHeight (load (feed.histOut[k])) * wh / 2.0f;

        if (! (hi > 0.0f || ho > 0.0f))
            continue;

        // the taller bar first, then the span both cover over it
        const auto tall = std::max (hi, ho);
        const auto shared = std::min (hi, ho);

        g.setColour (hi > ho ? inColour : outColour);
        g.fillRect (juce::Rectangle<float> (x, yc - tall, barWidth, 2.0f * tall));

        if (shared > 0.0f)
        {
            g.setColour (bothColour);
            g.fillRect (juce::Rectangle<float> (x, yc - shared, barWidth, 2.0f * shared));
        }
    }
}

void TrScreen::paintGains (juce::Graphics& g, const Layout& layout, int oldest, bool bandMode) const
{
    const auto size = TransientProcessor::kHistSize;
    const auto columnWidth = layout.pw / (float) size;
    const auto barWidth = columnWidth + 0.4f;
    const auto halfLane = layout.laneBlock.getHeight() / (float) layout.lanes / 2.0f;

    juce::Colour upColour[TransientProcessor::kNumBands], downColour[TransientProcessor::kNumBands];

    for (int b = 0; b < layout.lanes; ++b)
    {
        const juce::Colour band (kBandCol[b]);
        upColour[b] = withAlpha (bandMode ? band : kAttackGreen, 0xd9);
        downColour[b] = withAlpha (bandMode ? band.withMultipliedBrightness (0.7f) : kOrange, 0xd9);
    }

    // the second channel's marks, and how many columns show the channels apart
    const auto secondColour = withAlpha (pelm::kCream, 0xd9);
    int apart = 0, pairShown = 0;

    for (int j = 0; j < size; ++j)
    {
        const auto k = (oldest + j) % size;
        const auto x = kPlotLeft + (float) j * columnWidth;

        for (int b = 0; b < layout.lanes; ++b)
        {
            const auto yb = layout.laneCentre (b);
            const auto up = std::min (1.0f, load (feed.histGainMax[b][k]) / kGainScaleDb);
            const auto down = std::min (1.0f, load (feed.histGainMin[b][k]) / -kGainScaleDb);

            if (up > 0.01f)
            {
                g.setColour (upColour[b]);
                g.fillRect (juce::Rectangle<float> (x, yb - up * halfLane, barWidth, up * halfLane));
            }

            if (down > 0.01f)
            {
                g.setColour (downColour[b]);
                g.fillRect (juce::Rectangle<float> (x, yb, barWidth, down * halfLane));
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
                g.fillRect (juce::Rectangle<float> (x, yb - up2 * halfLane - 1.0f, barWidth, 2.0f));
            if (down2 > 0.01f)
                g.fillRect (juce::Rectangle<float> (x, yb + down2 * halfLane - 1.0f, barWidth, 2.0f));
        }
    }

    // what the bars and the marks are, while the channels' gains differ on screen
    if (apart > 0)
    {
        g.setFont (boldFont (10.0f));
        g.setColour (withAlpha (pelm::kCream, 0x73));
        g.drawText (pairShown == 2 ? "BARS MID   MARKS SIDE" : "BARS LEFT   MARKS RIGHT",
                    juce::Rectangle<float> (kPlotLeft, layout.laneBlock.getY(), layout.pw, 12.0f),
                    juce::Justification::topLeft, false);
    }
}

void TrScreen::paintScale (juce::Graphics& g, const Layout& layout) const
{
    using juce::Justification;
    using juce::Rectangle;

    const auto ly = layout.laneBlock.getY();
    const auto lh = layout.laneBlock.getHeight();

    g.setColour (withAlpha (pelm::kCream, 0x73));
    g.setFont (boldFont (10.0f));
    g.drawText ("+12 dB", Rectangle<float> (kPlotLeft, ly, layout.pw, 12.0f), Justification::topRight, false);
    g.drawText ("-12 dB", Rectangle<float> (kPlotLeft, ly + lh - 12.0f, layout.pw, 12.0f), Justification::bottomRight,
                false);

    if (read (values.bypass) > 0.5f)
    {
        g.setColour (pelm::kBlue);
        g.setFont (boldFont (12.0f));
        g.drawText ("BYPASS",
                    Rectangle<float> (kPlotLeft, layout.y0, layout.pw, std::min (layout.wave.getHeight(), 16.0f)),
                    Justification::centred, true);
    }
}
