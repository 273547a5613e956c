#pragma once

// Helpers for the editor tests: a private home folder, painting into images, pixel checks,
// synthetic mouse events and a renderer that remembers which texts were drawn where.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <unistd.h>
#include <map>
#include <vector>

namespace edtest
{
// Points HOME (and with it the application-data folder) at a fresh temporary folder for the
// lifetime of the object, and takes XDG_CONFIG_HOME away, so tests never read or write a real
// user's settings.
class ScopedHome
{
public:
    ScopedHome()
    {
        if (auto* old = std::getenv ("HOME"))
            previous = old;
        if (auto* old = std::getenv ("XDG_CONFIG_HOME"))
            previousConfig = old;
        ::unsetenv ("XDG_CONFIG_HOME");

        // named after the process: test programs run side by side, and two of them asking for a
        // free name at the same moment would otherwise both be given "pelm-home"
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("pelm-home-" + juce::String ((int) ::getpid()), "");
        folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        if (previous.isNotEmpty())
            ::setenv ("HOME", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("HOME");

        if (previousConfig.isNotEmpty())
            ::setenv ("XDG_CONFIG_HOME", previousConfig.toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");

        folder.deleteRecursively();
    }

    juce::File folder;

private:
    juce::String previous, previousConfig;
};

inline juce::Colour blend (juce::Colour under, juce::Colour over)
{
    return under.overlaidWith (over);
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, 1, dragged);
}

// One run of glyphs drawn by a single text call: its characters (spaces are not drawn, so they
// are restored from the gaps between glyphs), where the first glyph sits, the colour and the
// font height.
struct DrawnText
{
    juce::String text;
    juce::Point<float> origin;
    juce::Colour colour;
    float fontHeight = 0.0f;
};

// A software renderer that also notes every glyph it draws, so a test can ask which texts a
// component painted, in which colour and where, without comparing whole pictures.
class TextRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit TextRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

#if JUCE_MAJOR_VERSION >= 8
    void drawGlyphs (juce::Span<const juce::uint16> ids, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        for (size_t i = 0; i < ids.size(); ++i)
            note ((int) ids[i], positions[i].transformedBy (t));

        juce::LowLevelGraphicsSoftwareRenderer::drawGlyphs (ids, positions, t);
    }
#else
    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        note (glyph, { t.getTranslationX(), t.getTranslationY() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }
#endif

    // Glyph runs joined into texts: a run ends where the colour, the baseline or the font
    // changes, or where the next glyph lies far to the left or right.
    std::vector<DrawnText> texts() const
    {
        std::vector<DrawnText> out;
        const Glyph* previous = nullptr;

        for (auto& g : glyphs)
        {
            const bool sameRun = previous != nullptr && previous->colour == g.colour
                              && std::abs (previous->pos.y - g.pos.y) < 0.5f
                              && std::abs (previous->height - g.height) < 0.01f && g.pos.x > previous->pos.x
                              && g.pos.x - previous->pos.x < 3.0f * g.height;

            if (! sameRun)
            {
                out.push_back ({ {}, g.pos, g.colour, g.height });
            }
            else
            {
                const auto advance = width (g.font, previous->text);
                const auto space = width (g.font, " ");
                const auto spaces = juce::roundToInt ((g.pos.x - previous->pos.x - advance) / space);

                for (int i = 0; i < spaces; ++i)
                    out.back().text += ' ';
            }

            out.back().text += g.text;
            previous = &g;
        }

        return out;
    }

private:
    struct Glyph
    {
        juce::String text;
        juce::Point<float> pos;
        juce::Colour colour;
        float height;
        juce::Font font;
    };

    void note (int glyph, juce::Point<float> pos)
    {
        const auto& font = getFont();
        glyphs.push_back ({ textOf (font, glyph), pos, stack->fillType.colour, font.getHeight(), font });
    }

    static float width (const juce::Font& font, const juce::String& text)
    {
#if JUCE_MAJOR_VERSION >= 8
        return juce::GlyphArrangement::getStringWidth (font, text);
#else
        return font.getStringWidthFloat (text);
#endif
    }

    // The text a glyph stands for. Printable ASCII, the space (drawn as a glyph by newer
    // framework versions) and the one-glyph ellipsis, which reads as "..." like the three dots
    // older versions draw.
    juce::String textOf (const juce::Font& font, int glyph)
    {
        auto& table = textByGlyph[font.getTypefaceName() + font.getTypefaceStyle()];

        if (table.empty())
        {
            if (auto typeface = font.getTypefacePtr())
            {
                auto add = [&] (juce::juce_wchar c, const juce::String& text) {
#if JUCE_MAJOR_VERSION >= 8
                    if (const auto id = typeface->getNominalGlyphForCodepoint (c))
                        table.emplace ((int) *id, text);
#else
                    juce::Array<int> ids;
                    juce::Array<float> offsets;
                    typeface->getGlyphPositions (juce::String::charToString (c), ids, offsets);

                    if (ids.size() == 1)
                        table.emplace (ids[0], text);
#endif
                };

                for (juce::juce_wchar c = 32; c < 127; ++c)
                    add (c, juce::String::charToString (c));

                add ((juce::juce_wchar) 0x2026, "...");
            }
        }

        const auto found = table.find (glyph);
        return found != table.end() ? found->second : juce::String ("?");
    }

    std::vector<Glyph> glyphs;
    std::map<juce::String, std::map<int, juce::String>> textByGlyph;
};

// What a paint produced: the picture and the texts.
struct Painted
{
    juce::Image image;
    std::vector<DrawnText> texts;

    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }

    const DrawnText* find (const juce::String& text) const
    {
        for (auto& t : texts)
            if (t.text == text)
                return &t;

        return nullptr;
    }
};

// Paints a component (and its children) onto a background colour, as its parent would.
inline Painted paintComponent (juce::Component& c, juce::Colour background)
{
    Painted p;
    p.image = juce::Image (juce::Image::RGB, std::max (1, c.getWidth()), std::max (1, c.getHeight()), true);

    TextRecorder recorder (p.image);
    {
        juce::Graphics g (recorder);
        g.fillAll (background);
        c.paintEntireComponent (g, true);
    }
    p.texts = recorder.texts();
    return p;
}

inline juce::String describe (const std::vector<DrawnText>& texts)
{
    juce::StringArray s;
    for (auto& t : texts)
        s.add (t.text);
    return s.joinIntoString (" | ");
}
} // namespace edtest
