/*
 * Describes a picture of glows and strands as plain data, paints it into an oversampled image and
 * draws that image scaled back into the editor. setNeonBackdrop installs a callback, which
 * Editor::paint runs straight after its background fill and which leads to paintNeon. Only when
 * the cached image is missing or has the wrong pixel size does paintNeon call scene for the layout
 * and neon::paint for the drawing. Ribbons and strands both take their curves from strandPoint, so
 * a change there moves them together.
 */
#include "pelm/Editor.h"
#include "pelm/Neon.h"

#include <cmath>

// The neon backdrop: glows and luminous strands behind the controls, rendered once per size at
// double resolution (or the screen's, when that is finer) and then only drawn from the cache.
namespace pelm
{
namespace neon
{
namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr int kRibbonSteps = 120;
constexpr int kStrandSteps = 160;

void paintGlow (juce::Graphics& g, juce::Rectangle<float> r, const Glow& glow)
{
    const auto c = glow.centre;
    // The last argument makes the gradient radial, so the second point only sets the radius. The
    // outer stop is the same colour at alpha 0, which keeps the hue while it fades.
    juce::ColourGradient gradient (atStrength (glow.colour, glow.strength), c, glow.colour.withAlpha ((juce::uint8) 0),
                                   c.translated (glow.radius, 0.0f), true);
    // Halfway out only 30 percent is left instead of the 50 of a straight fade, giving a bright
    // core and a faint skirt: strength 0.2 has alpha 51 in the centre and 15 here.
    gradient.addColour (0.5, atStrength (glow.colour, 0.3f * glow.strength));
    g.setGradientFill (gradient);
    g.fillRect (r); // a glow centred outside still tints the edge
}

// Thin translucent bands between neighbouring strands: 0-1, 2-3, 4-5 ...
void paintRibbons (juce::Graphics& g, const Bundle& b)
{
    const auto e = b.strength;
    g.setGradientFill (
        juce::ColourGradient (atStrength (kCyan, 0.1f * e), b.p0, atStrength (kViolet, 0.16f * e), b.p1, false));

    // Six strands give three ribbons; with an odd number the last strand has no partner and gets
    // none.
    for (int j = 0; j + 1 < b.strands; j += 2)
    {
        juce::Path p;
        p.startNewSubPath (strandPoint (b, j, 0.0f));
        for (int k = 1; k <= kRibbonSteps; ++k)
            p.lineTo (strandPoint (b, j, (float) k / kRibbonSteps));
        // Back along the neighbour from its far end, so that the outline encloses the band instead
        // of crossing itself.
        for (int k = kRibbonSteps; k >= 0; --k)
            p.lineTo (strandPoint (b, j + 1, (float) k / kRibbonSteps));
        p.closeSubPath();
        g.fillPath (p);
    }
}

void paintStrands (juce::Graphics& g, const Bundle& b)
{
    for (int j = 0; j < b.strands; ++j)
    {
        juce::Path p;
        // The envelope is zero at u = 0, so p0 is the first point of each strand whatever its
        // offset.
        p.startNewSubPath (b.p0);
        for (int k = 1; k <= kStrandSteps; ++k)
            p.lineTo (strandPoint (b, j, (float) k / kStrandSteps));

        const auto primary = isPrimary (j);
        if (primary)
        {
            // A primary strand first gets a wide, faint halo at 16 percent of its alpha; the thin
            // core then goes on top.
            g.setGradientFill (strandGradient (b, j, 0.16f));
            g.strokePath (p, juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }

        g.setGradientFill (strandGradient (b, j));
        g.strokePath (p, juce::PathStrokeType (primary ? 1.3f : 0.7f, juce::PathStrokeType::mitered,
                                               juce::PathStrokeType::butt));
    }
}
} // namespace

// Replaces the alpha of c, whatever it was. The ends are handled first because the cast to 8 bits
// would wrap: 1.2 would become 306 and end up as 50.
juce::Colour atStrength (juce::Colour c, float strength)
{
    if (strength <= 0.0f)
        return c.withAlpha ((juce::uint8) 0);
    if (strength >= 1.0f)
        return c.withAlpha ((juce::uint8) 255);
    return c.withAlpha ((juce::uint8) juce::roundToInt (strength * 255.0f));
}

Scene scene (juce::Rectangle<float> r, int logoOffsetY, bool strong)
{
    const auto x = r.getX(), y = r.getY(), right = r.getRight(), bottom = r.getBottom();

    // the strong scene is the same picture turned up, on a violet-tinted background with one
    // more glow in the lower right corner
    const auto k = strong ? 0.95f : 0.55f;

    Scene s;
    // The normal scene has no background of its own, so the editor's kBg fill stays visible behind
    // the glows.
    s.backgroundTop = strong ? juce::Colour (0xff1b1733) : juce::Colours::transparentBlack;
    s.backgroundBottom = strong ? kBg : juce::Colours::transparentBlack;
    // Positions are pixel distances from the edges of r, so a resize moves the glows with their
    // edges and does not stretch them.
    s.glows = {
        { { x - 40.0f, bottom - 125.0f }, 200.0f, kCyan, 0.18f * k },
        { { x + 30.0f, bottom - 35.0f }, 230.0f, kViolet, 0.32f * k },
        { { right - 90.0f, y - 40.0f }, 250.0f, kViolet, 0.24f * k },
        { { right - 300.0f, y - 60.0f }, 200.0f, kCyan, 0.08f * k },
    };
    if (strong)
        s.glows.push_back ({ { right + 20.0f, bottom + 30.0f }, 260.0f, kCyan, 0.14f * k });

    s.fadeHeight = 44.0f;
    // The first bundle starts 50 pixels left of r and the second ends 40 pixels right of it, so
    // those meeting points are cut off by the image's edge.
    s.bundles = {
        { { x - 50.0f, bottom - 90.0f }, { x + 186.0f, bottom - 14.0f }, 10.0f, 0.62f, 2.5f, 6, 34.0f, 0.85f * k },
        { { right - 330.0f, y + 34.0f }, { right + 40.0f, y + 2.0f }, 11.0f, 1.0f, 0.3f, 6, 16.0f, 0.8f * k },
    };

    // the logo column is 190 pixels wide; the shade keeps the logo readable over the glows
    s.shadeCentre = { x + 95.0f, y + r.getHeight() / 2.0f + (float) logoOffsetY };
    s.shadeRadius = 135.0f;
    return s;
}

// Rises from 0 at u = 0 to 1 in the middle and back to 0 at u = 1. In float, sin (pi) comes out
// slightly negative, and a fractional power of that would be NaN, hence the jmax.
float envelope (float u)
{
    return std::pow (juce::jmax (0.0f, std::sin (kPi * u)), 1.3f);
}

// Spaces the strands evenly around the centre line: 6 strands with a spread of 34 lie at -17,
// -10.2, -3.4, 3.4, 10.2 and 17. A single strand gets 0, without dividing by zero.
float strandOffset (const Bundle& b, int j)
{
    const auto t = b.strands > 1 ? (float) j / (float) (b.strands - 1) : 0.5f;
    return (t - 0.5f) * b.spread;
}

// Walks the straight line from p0 to p1 and pushes the point sideways by the strand's offset plus
// a shared wave. Both are scaled by the envelope, so all strands meet at the two ends.
juce::Point<float> strandPoint (const Bundle& b, int j, float u)
{
    const auto v = b.p1 - b.p0;
    // At least 1, so that coinciding end points do not divide by zero.
    const auto length = juce::jmax (1.0f, std::hypot (v.x, v.y));
    const juce::Point<float> normal (-v.y / length, v.x / length);

    const auto t = b.strands > 1 ? (float) j / (float) (b.strands - 1) : 0.5f;
    const auto s = envelope (u);
    // The fan breathes between 0.65 and 1.35 of its width, and t shifts both sines a little per
    // strand so that neighbours do not run parallel.
    const auto sway = strandOffset (b, j) * s * (1.0f + 0.35f * std::sin (5.0f * u + 2.0f * t))
                    + b.amplitude * s * std::sin (0.9f * t + 2.0f * kPi * b.cycles * u + b.phase);

    return b.p0 + v * u + normal * sway;
}

juce::ColourGradient strandGradient (const Bundle& b, int j, float alphaScale)
{
    const auto e = b.strength;
    const auto primary = isPrimary (j);
    // Scales the alpha a colour already has: at 0.16, alpha 200 becomes 32. The upper limit keeps
    // the cast in range.
    const auto scaled = [alphaScale] (juce::Colour c) {
        return c.withAlpha ((juce::uint8) juce::jmin (255, juce::roundToInt ((float) c.getAlpha() * alphaScale)));
    };

    juce::ColourGradient gradient (scaled (atStrength (kCyan, (primary ? 0.9f : 0.45f) * e)), b.p0,
                                   scaled (atStrength (kViolet, (primary ? 1.0f : 0.6f) * e)), b.p1, false);
    gradient.addColour (0.45, scaled (atStrength (kViolet.interpolatedWith (kCyan, 0.35f), (primary ? 1.0f : 0.5f) * e)));
    return gradient;
}

// The order of the layers matters: the bottom fade covers the glows but not the bundles, and the
// logo shade comes last so that it dims strands too.
void paint (juce::Graphics& g, juce::Rectangle<float> r, const Scene& s)
{
    if (! s.backgroundTop.isTransparent() || ! s.backgroundBottom.isTransparent())
    {
        g.setGradientFill (juce::ColourGradient::vertical (s.backgroundTop, r.getY(), s.backgroundBottom, r.getBottom()));
        g.fillRect (r);
    }

    for (const auto& glow : s.glows)
        paintGlow (g, r, glow);

    const auto bottom = r.getBottom();
    // Reaches full kBg two pixels above the bottom, so the lowest rows are an even colour.
    g.setGradientFill (
        juce::ColourGradient::vertical (kBg.withAlpha ((juce::uint8) 0), bottom - s.fadeHeight, kBg, bottom - 2.0f));
    g.fillRect (r.withTop (bottom - s.fadeHeight));

    // each bundle is finished, ribbons under strands, before the next one starts
    for (const auto& b : s.bundles)
    {
        paintRibbons (g, b);
        paintStrands (g, b);
    }

    juce::ColourGradient shade (kBg.withAlpha ((juce::uint8) 0xeb), s.shadeCentre, kBg.withAlpha ((juce::uint8) 0),
                                s.shadeCentre.translated (s.shadeRadius, 0.0f), true);
    // Keeps the middle of the shade dense: alpha falls only from 235 to 204 over the first 62
    // percent of the radius, then runs out to 0 at the rim.
    shade.addColour (0.62, kBg.withAlpha ((juce::uint8) 0xcc));
    g.setGradientFill (shade);
    g.fillRect (r);
}
} // namespace neon

void Editor::setNeonBackdrop (bool strong)
{
    // paintNeon compares only pixel sizes, so without this a switch of strong at the same size
    // would go on showing the old scene.
    backdropCache = {};
    backdrop = [this, strong] (juce::Graphics& g, juce::Rectangle<int> area) { paintNeon (g, area, strong); };
    repaint();
}

void Editor::paintNeon (juce::Graphics& g, juce::Rectangle<int> area, bool strong)
{
    // an image needs at least one pixel each way; an editor without area has nothing to show
    if (area.getWidth() <= 0 || area.getHeight() <= 0)
        return;

    // at least twice the area's size, and never fewer pixels than the screen shows it with
    const auto density = std::max (2.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto w = (int) std::ceil ((float) area.getWidth() * density),
               h = (int) std::ceil ((float) area.getHeight() * density);
    // The density is part of w and h, so a move to a finer screen can also trigger a new
    // rendering.
    if (! backdropCache.isValid() || backdropCache.getWidth() != w || backdropCache.getHeight() != h)
    {
        backdropCache = juce::Image (juce::Image::ARGB, w, h, true);
        juce::Graphics cg (backdropCache);
        // Moves the area's corner to the image's origin first and scales afterwards, so the scene
        // can be painted in editor coordinates.
        cg.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (density));
        const auto r = area.toFloat();
        neon::paint (cg, r, neon::scene (r, logoOffsetY, strong));
    }

    // Scales by the real sizes rather than by 1 / density, because ceil may have added a fraction
    // of a pixel: 301 at density 2.25 gives 678, and 301 / 678 fits the area exactly.
    g.drawImageTransformed (backdropCache,
                            juce::AffineTransform::scale ((float) area.getWidth() / (float) backdropCache.getWidth(),
                                                          (float) area.getHeight() / (float) backdropCache.getHeight())
                                .translated ((float) area.getX(), (float) area.getY()));
}
} // namespace pelm
