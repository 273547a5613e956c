// Not part of the regular run: paints the window a host receives (scaled wrapper, display and
// controls) after three seconds of processed drum-like audio and writes PNGs to look at.
//
//   pelm_tests --gtest_also_run_disabled_tests --gtest_filter='*EditorSnapshot*'
//
// Pictures go to $PELM_SNAPSHOT_DIR, or /tmp: pelm-editor-<scale>[-bands].png.

#include "DrumsSupport.h"
#include "EditorTestSupport.h"

#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/TopBar.h"

#include <cmath>

namespace
{
void setParam (TransientProcessor& p, const char* id, float value)
{
    auto* param = p.getState().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST (DISABLED_EditorSnapshot, WritesPictures)
{
    edtest::ScopedHome home;
    const auto dir = juce::File (juce::SystemStats::getEnvironmentVariable ("PELM_SNAPSHOT_DIR", "/tmp"));

    for (bool bands : { false, true })
    {
        TransientPlugin plugin;
        setParam (plugin, "attack", 60);
        setParam (plugin, "sustain", -40);
        setParam (plugin, "bands", bands ? 1.0f : 0.0f);
        setParam (plugin, "lattack", 40);
        setParam (plugin, "lsustain", 20);
        setParam (plugin, "mattack", 70);
        setParam (plugin, "msustain", -30);
        setParam (plugin, "hattack", -20);
        setParam (plugin, "hsustain", -60);
        edtest::processDrums (plugin, 3.5);

        std::unique_ptr<juce::AudioProcessorEditor> host (plugin.createEditor());
        auto* scaled = dynamic_cast<pelm::ScaledEditor*> (host.get());
        ASSERT_NE (scaled, nullptr);
        scaled->setVisible (true);

        for (int percent : { 100, 85, 75, 125, 150, 200 })
        {
            scaled->chooseSize (percent);

            // let the meters and enable rules catch up, as they would a moment after opening
            if (auto* editor = dynamic_cast<juce::Timer*> (scaled->content->getChildComponent (0)))
                for (int tick = 0; tick < 3; ++tick)
                    editor->timerCallback();

            const auto picture = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
            auto file = dir.getChildFile ("pelm-editor-" + juce::String (percent) + (bands ? "-bands" : "") + ".png");
            file.deleteFile();
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk());
            juce::PNGImageFormat().writeImageToStream (picture, out);
            std::cout << file.getFullPathName() << " " << picture.getWidth() << "x" << picture.getHeight() << std::endl;
        }
    }
}

namespace
{
// The preset menu drawn as the window's look draws an open menu, since an open menu is a window
// of its own on the desktop, which a headless run has none of.
juce::Image paintMenu (const juce::PopupMenu& menu, juce::LookAndFeel& look, float scale)
{
    struct Row
    {
        juce::PopupMenu::Item item;
        int height;
    };
    std::vector<Row> rows;
    int width = 160, height = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize (item.text, item.isSeparator, -1, w, h);
        rows.push_back ({ item, h });
        width = std::max (width, w + 40);
        height += h;
    }

    const auto border = look.getPopupMenuBorderSize();
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * scale),
                       juce::roundToInt ((float) (height + 2 * border) * scale), true);
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (scale));
    look.drawPopupMenuBackground (g, width, height + 2 * border);

    int y = border;
    for (const auto& r : rows)
    {
        const juce::Rectangle<int> area (0, y, width, r.height);
        if (r.item.isSectionHeader)
            look.drawPopupMenuSectionHeader (g, area, r.item.text);
        else
            look.drawPopupMenuItem (g, area, r.item.isSeparator, r.item.isEnabled, r.item.text == "Room",
                                    r.item.isTicked, r.item.subMenu != nullptr, r.item.text, {}, nullptr, nullptr);
        y += r.height;
    }

    return image;
}

void writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
    std::cout << file.getFullPathName() << " " << image.getWidth() << "x" << image.getHeight() << std::endl;
}
} // namespace

// The top bar at 100 % and 200 %, and the browser open with user presets in a category, beside
// the bar as the window shows it: pelm-topbar-<scale>.png and pelm-presets.png.
TEST (DISABLED_EditorSnapshot, WritesTopBarPictures)
{
    edtest::ScopedHome home;
    const auto dir = juce::File (juce::SystemStats::getEnvironmentVariable ("PELM_SNAPSHOT_DIR", "/tmp"));

    presets::Store store;
    presets::Preset preset;
    preset.values = { { "attack", 60.0f }, { "sustain", -40.0f } };
    for (auto [name, category] : { std::pair { "Big room snare", "" }, std::pair { "Tight kick", "" },
                                   std::pair { "Room", "Drums" }, std::pair { "Overheads", "Drums" } })
    {
        preset.name = name;
        ASSERT_TRUE (store.save (preset, category).ok());
    }

    TransientPlugin plugin;
    edtest::processDrums (plugin, 1.0);
    std::unique_ptr<juce::AudioProcessorEditor> host (plugin.createEditor());
    auto* scaled = dynamic_cast<pelm::ScaledEditor*> (host.get());
    ASSERT_NE (scaled, nullptr);
    auto* bar = dynamic_cast<TopBar*> (scaled->getBar());
    ASSERT_NE (bar, nullptr);
    scaled->setVisible (true);

    bar->loadUserPreset (store.folder.getChildFile ("Tight kick.pelmpreset"));
    setParam (plugin, "attack", 40);
    bar->switchSlot (1);
    bar->refresh();

    for (int percent : { 100, 200 })
    {
        scaled->chooseSize (percent);
        const auto barHeight = pelm::ScaledEditor::barHeightAt ((float) percent / 100.0f);
        const auto picture = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
        writePng (picture.getClippedImage ({ 0, 0, picture.getWidth(), barHeight }),
                  dir.getChildFile ("pelm-topbar-" + juce::String (percent) + ".png"));
    }

    // the browser open below the name, as in the window at 100 %
    scaled->chooseSize (100);
    const auto window = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
    auto menu = bar->presetMenu();
    const auto drawn = paintMenu (menu, scaled->getLookAndFeel(), 1.0f);
    const auto left = scaled->getLocalArea (&bar->presetButton, bar->presetButton.getLocalBounds()).getX();
    juce::Image both (juce::Image::RGB, 520, pelm::ScaledEditor::kBarHeight + drawn.getHeight() + 40, true);
    {
        juce::Graphics g (both);
        g.drawImageAt (window, 0, 0);
        g.drawImageAt (drawn, left, pelm::ScaledEditor::kBarHeight);
    }
    writePng (both, dir.getChildFile ("pelm-presets.png"));

    // Save As asking for the name inside the window, at the bar's scale
    for (int percent : { 100, 200 })
    {
        scaled->chooseSize (percent);
        bar->chooseMenuItem (TopBar::saveAsId);
        ASSERT_NE (bar->asking, nullptr);
        const auto asked = edtest::paintComponent (*scaled, juce::Colours::magenta).image;
        const auto area = scaled->getLocalArea (bar->asking.get(), bar->asking->getLocalBounds());
        writePng (asked.getClippedImage (area.expanded (40)),
                  dir.getChildFile ("pelm-save-as-" + juce::String (percent) + ".png"));
        bar->asking->cancel.onClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
}
