#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Geometry of the neon backdrop: soft corner glows and bundles of thin wavy strands. Pure
// functions, so that the scene can be checked without painting it; the editor paints it once per
// size into a cache (EditorNeon.cpp).
namespace pelm::neon
{
inline const juce::Colour kViolet { 0xffb45cff };

// A colour with its alpha set from a strength: 0 or less is transparent, 1 or more opaque.
juce::Colour atStrength (juce::Colour c, float strength);

// A radial glow: `colour` at `strength` in the centre, 0.3 of it halfway out, gone at `radius`.
struct Glow
{
    juce::Point<float> centre;
    float radius = 0;
    juce::Colour colour;
    float strength = 0;
};

// A bundle of `strands` wavy lines from p0 to p1, fanned out by `spread` in the middle and
// swaying by `amplitude` over `cycles` periods starting at `phase`.
struct Bundle
{
    juce::Point<float> p0, p1;
    float amplitude = 0, cycles = 0, phase = 0;
    int strands = 0;
    float spread = 0, strength = 0;
};

// Everything a scene of a given size is made of, in scene coordinates.
struct Scene
{
    juce::Colour backgroundTop, backgroundBottom; // transparent: no background of its own
    std::vector<Glow> glows;
    float fadeHeight = 0;
    std::vector<Bundle> bundles;
    juce::Point<float> shadeCentre;
    float shadeRadius = 0;
};

// The calm scene, or with `strong` the brighter one with a background gradient and a further glow.
Scene scene (juce::Rectangle<float> r, int logoOffsetY, bool strong);

// s(u): zero at both ends, so every strand starts at p0 and ends at p1.
float envelope (float u);

// The fan-out of strand j before the envelope: from -spread/2 for the first to +spread/2 for the last.
float strandOffset (const Bundle& b, int j);

// Point of strand j at u in [0, 1] along the bundle.
juce::Point<float> strandPoint (const Bundle& b, int j, float u);

// Strands with a glow and a thicker line.
inline bool isPrimary (int j)
{
    return j == 0 || j == 3;
}

// The stroke gradient of strand j from p0 to p1, its alphas scaled by `alphaScale` for the glow.
juce::ColourGradient strandGradient (const Bundle& b, int j, float alphaScale = 1.0f);

// Paints a scene; `g` draws in scene coordinates.
void paint (juce::Graphics& g, juce::Rectangle<float> r, const Scene& s);
} // namespace pelm::neon
