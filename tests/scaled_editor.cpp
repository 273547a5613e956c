// The window-size wrapper: sizes at each scale, the settings file, the size menu and the screen
// it must fit, the content resizing itself, a host's scale factor and the program menu. HOME
// points at a fresh folder in every test.

#include "EditorTestSupport.h"

#include "pelm/Palette.h"
#include "pelm/ScaledEditor.h"
#include "plugin/Entry.h"
#include "plugin/Params.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

namespace
{
// A product editor of a fixed size.
struct FixedEditor : juce::AudioProcessorEditor
{
    FixedEditor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p) { setSize (w, h); }
};

struct ScaledFixture : ::testing::Test
{
    edtest::ScopedHome home;
    TransientProcessor processor;

    std::unique_ptr<pelm::ScaledEditor> open (int w = 800, int h = 500)
    {
        return std::make_unique<pelm::ScaledEditor> (processor, new FixedEditor (processor, w, h));
    }

    // The menu's items as the user sees them.
    struct Item
    {
        int id;
        juce::String text;
        bool enabled, ticked;
    };

    static std::vector<Item> items (const juce::PopupMenu& menu)
    {
        std::vector<Item> result;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            result.push_back ({ item.itemID, item.text, item.isEnabled, item.isTicked });
        }
        return result;
    }

    // the bytes as given, so that a case can hold a byte-order mark
    void store (const char* bytes)
    {
        auto file = pelm::uiScaleFile();
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (bytes, std::strlen (bytes)));
    }

    static juce::String stored() { return pelm::uiScaleFile().loadFileAsString(); }
};
} // namespace

TEST_F (ScaledFixture, SettingsFileLivesInTheUsersConfigFolder)
{
    EXPECT_EQ (pelm::settingsFolder(), home.folder.getChildFile (".config/Tarnwick"));
    EXPECT_EQ (pelm::uiScaleFile(), home.folder.getChildFile (".config/Tarnwick/window-size.txt"));
    EXPECT_FALSE (pelm::uiScaleFile().getParentDirectory().exists()); // looking it up creates nothing

    // the variable names the folder when it is an absolute path, and only then
    const auto elsewhere = home.folder.getChildFile ("xdg");
    ::setenv ("XDG_CONFIG_HOME", elsewhere.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (pelm::settingsFolder(), elsewhere.getChildFile ("Tarnwick"));
    ::setenv ("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ (pelm::settingsFolder(), home.folder.getChildFile (".config/Tarnwick"));
    ::setenv ("XDG_CONFIG_HOME", "", 1);
    EXPECT_EQ (pelm::settingsFolder(), home.folder.getChildFile (".config/Tarnwick"));
    ::unsetenv ("XDG_CONFIG_HOME");
}

TEST_F (ScaledFixture, TheOldWindowSizeFileIsReadUntilTheNewOneExists)
{
    const auto old = home.folder.getChildFile (".config/Application Support/Tarnwick/window-size.txt");
    EXPECT_EQ (pelm::legacyUiScaleFile(), old);
    ASSERT_TRUE (old.getParentDirectory().createDirectory());
    ASSERT_TRUE (old.replaceWithText ("150"));
    EXPECT_FLOAT_EQ (open()->scale, 1.5f);

    // a size chosen now is written to the new place, and from then on read from there alone
    open()->chooseSize (85);
    EXPECT_EQ (stored(), "85");
    EXPECT_EQ (old.loadFileAsString(), "150");
    EXPECT_FLOAT_EQ (open()->scale, 0.85f);
}

TEST_F (ScaledFixture, ReadingTheStoredScale)
{
    struct Case
    {
        const char* content;
        float scale;
    };

    for (auto c : { Case { "85\n", 0.85f }, Case { " 85 ", 0.85f }, Case { "75", 0.75f }, Case { "75px", 0.75f },
                    Case { "100", 1.0f }, Case { "125", 1.25f }, Case { "150\n", 1.5f }, Case { "200", 2.0f },
                    Case { "90", 1.0f }, Case { "0", 1.0f }, Case { "abc", 1.0f }, Case { "175", 1.0f },
                    Case { "300", 1.0f }, Case { "20", 1.0f }, Case { "2000", 1.0f }, Case { "1.5", 1.0f },
                    Case { "", 1.0f }, Case { "-85", 1.0f }, Case { "x85", 1.0f }, Case { "0085", 0.85f },
                    Case { "\xef\xbb\xbf"
                           "75",
                           0.75f },
                    Case { "850", 1.0f },
                    // 2^32 + 85 wrapped round to 85 in the framework's parser; the other overflowed
                    Case { "4294967381", 1.0f }, Case { "-2147483648", 1.0f } })
    {
        store (c.content);
        EXPECT_FLOAT_EQ (open()->scale, c.scale) << "\"" << c.content << "\"";
    }

    pelm::uiScaleFile().deleteFile();
    EXPECT_FLOAT_EQ (open()->scale, 1.0f) << "missing file";

    // a folder where the file should be cannot be read
    pelm::uiScaleFile().createDirectory();
    EXPECT_FLOAT_EQ (open()->scale, 1.0f) << "unreadable file";
}

// Files the fuzzer found or that stand for its findings: each reads as one of the sizes.
TEST (ScaledEditorFile, RegressionCorpus)
{
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (PELM_SOURCE_DIR "/tests/corpus/window-size"),
                                                            false, "*", juce::File::findFiles))
    {
        const auto scale = pelm::ScaledEditor::readScale (entry.getFile());
        EXPECT_EQ (std::set<float> ({ 1.0f, 0.85f, 0.75f, 1.25f, 1.5f, 2.0f }).count (scale), 1u)
            << entry.getFile().getFileName();
        ++count;
    }

    EXPECT_GT (count, 0);
}

TEST_F (ScaledFixture, WindowSizeAndContentTransformAtEachScale)
{
    struct Case
    {
        const char* stored;
        int width, height;
        const char* buttonText;
        int bar;
        float barScale;
    };

    // below 125 % the bar stays 26 pixels high with its text at 100 %; from there up it scales
    // with the window (32.5 rounds to 33)
    for (auto c : { Case { "100", 800, 526, "100%", 26, 1.0f }, Case { "85", 680, 451, "85%", 26, 1.0f },
                    Case { "75", 600, 401, "75%", 26, 1.0f }, Case { "125", 1000, 658, "125%", 33, 1.25f },
                    Case { "150", 1200, 789, "150%", 39, 1.5f }, Case { "200", 1600, 1052, "200%", 52, 2.0f } })
    {
        store (c.stored);
        auto editor = open();

        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored;
        EXPECT_EQ (editor->scaleButton.getButtonText(), c.buttonText);

        // the content keeps its own size and is drawn scaled below the bar
        EXPECT_EQ (editor->content->getBounds(), juce::Rectangle<int> (0, 0, 800, 500));
        EXPECT_EQ (editor->getLocalArea (editor->content.get(), editor->content->getLocalBounds()),
                   juce::Rectangle<int> (0, c.bar, c.width, c.height - c.bar));

        // the bar's controls keep their 100 % layout, drawn at the bar's scale at the right edge
        const auto b = c.barScale;
        const auto inWindow = [&] (juce::Component& child) {
            return editor->getLocalArea (&child, child.getLocalBounds().toFloat());
        };
        EXPECT_EQ (editor->scaleButton.getBounds(),
                   juce::Rectangle<int> (juce::roundToInt ((float) c.width / b) - 50, 4, 44, 18));
        EXPECT_EQ (inWindow (editor->scaleButton),
                   juce::Rectangle<float> ((float) c.width - 50.0f * b, 4.0f * b, 44.0f * b, 18.0f * b));
        EXPECT_EQ (inWindow (editor->programBox).getBottom(), 22.0f * b);
        EXPECT_LE (inWindow (editor->scaleButton).getBottom(), (float) c.bar);

        // the button lies in front of the other children; only the tooltip window, kept on top, may lie above it
        for (auto* child : editor->getChildren())
        {
            if (child != &editor->scaleButton && ! child->isAlwaysOnTop())
            {
                EXPECT_LT (editor->getIndexOfChildComponent (child),
                           editor->getIndexOfChildComponent (&editor->scaleButton));
            }
        }
    }
}

TEST_F (ScaledFixture, SizeMenuOffersTheSixSizesAndRemembersTheChoice)
{
    auto editor = open();

    struct Step
    {
        int percent;
        int width, height;
    };

    for (auto s : { Step { 200, 1600, 1052 }, Step { 75, 600, 401 }, Step { 150, 1200, 789 }, Step { 85, 680, 451 },
                    Step { 125, 1000, 658 }, Step { 100, 800, 526 } })
    {
        editor->chooseSize (s.percent);

        EXPECT_FLOAT_EQ (editor->scale, (float) s.percent / 100.0f);
        EXPECT_EQ (stored(), juce::String (s.percent));
        EXPECT_EQ (editor->scaleButton.getButtonText(), juce::String (s.percent) + "%");
        EXPECT_EQ (editor->getWidth(), s.width);
        EXPECT_EQ (editor->getHeight(), s.height);

        // the menu lists the design's three sizes first, then the larger ones, the one in effect ticked
        const auto menu = items (editor->sizeMenu());
        ASSERT_EQ (menu.size(), 6u);
        const int order[] = { 100, 85, 75, 125, 150, 200 };
        for (size_t i = 0; i < menu.size(); ++i)
        {
            EXPECT_EQ (menu[i].id, order[i]);
            EXPECT_EQ (menu[i].text, juce::String (order[i]) + "%");
            EXPECT_EQ (menu[i].ticked, order[i] == s.percent) << order[i];
        }

        // and the next editor opens at it
        EXPECT_FLOAT_EQ (open()->scale, (float) s.percent / 100.0f);
    }

    // a size the menu does not offer changes nothing
    editor->chooseSize (90);
    EXPECT_FLOAT_EQ (editor->scale, 1.0f);
    EXPECT_EQ (stored(), "100");
}

namespace
{
// An editor on a screen of a given usable size.
struct OnScreen : pelm::ScaledEditor
{
    OnScreen (juce::AudioProcessor& p, juce::Rectangle<int> usable)
        : pelm::ScaledEditor (p, new FixedEditor (p, 800, 500)), area (usable)
    {
    }
    juce::Rectangle<int> screenArea() const override { return area; }
    juce::Rectangle<int> area;
};
} // namespace

TEST_F (ScaledFixture, SizesThatDoNotFitTheScreenAreDisabled)
{
    struct Case
    {
        juce::Rectangle<int> area;
        float hostScale;
        std::set<int> enabled;
    };

    // window sizes (800 x 500 content): 600 x 401, 680 x 451, 800 x 526, 1000 x 658, 1200 x 789, 1600 x 1052
    for (auto c : { Case { { 0, 0, 3840, 2100 }, 1.0f, { 75, 85, 100, 125, 150, 200 } },
                    Case { { 0, 0, 1600, 1052 }, 1.0f, { 75, 85, 100, 125, 150, 200 } }, // exactly fits
                    Case { { 0, 0, 1599, 1200 }, 1.0f, { 75, 85, 100, 125, 150 } },      // one pixel too narrow
                    Case { { 0, 0, 1920, 1051 }, 1.0f, { 75, 85, 100, 125, 150 } },      // one pixel too low
                    Case { { 0, 30, 1366, 700 }, 1.0f, { 75, 85, 100, 125 } },           // a laptop under a panel
                    Case { { 0, 0, 700, 460 }, 1.0f, { 75, 85 } }, Case { { 0, 0, 500, 300 }, 1.0f, {} },
                    // a host's factor of 2 doubles every size on the screen
                    Case { { 0, 0, 1920, 1080 }, 2.0f, { 75, 85, 100 } },
                    // no screen to ask: nothing is held back
                    Case { {}, 1.0f, { 75, 85, 100, 125, 150, 200 } } })
    {
        OnScreen editor (processor, c.area);
        if (c.hostScale != 1.0f)
            editor.setScaleFactor (c.hostScale);

        for (const auto& item : items (editor.sizeMenu()))
            EXPECT_EQ (item.enabled, c.enabled.count (item.id) == 1)
                << c.area.toString() << " x" << c.hostScale << ": " << item.id;
    }

    // the size in effect is ticked even when it no longer fits
    store ("200");
    OnScreen small (processor, { 0, 0, 1024, 600 });
    for (const auto& item : items (small.sizeMenu()))
    {
        if (item.id == 200)
        {
            EXPECT_TRUE (item.ticked && ! item.enabled);
        }
    }
}

TEST_F (ScaledFixture, OpeningWritesNothing)
{
    auto editor = open();
    EXPECT_FALSE (pelm::uiScaleFile().exists());
    EXPECT_FALSE (pelm::uiScaleFile().getParentDirectory().exists());
}

TEST_F (ScaledFixture, UnwritableFolderStillChangesTheScale)
{
    // a plain file where the folder should go: the folder cannot be created
    auto blocker = pelm::uiScaleFile().getParentDirectory().getParentDirectory();
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    auto editor = open();
    editor->chooseSize (85);

    EXPECT_FLOAT_EQ (editor->scale, 0.85f);
    EXPECT_EQ (editor->getWidth(), 680);
    EXPECT_FALSE (pelm::uiScaleFile().exists());

    // nothing was remembered, so the next editor opens at full size
    EXPECT_FLOAT_EQ (open()->scale, 1.0f);
}

TEST_F (ScaledFixture, ContentResizingItselfIsFollowedAtTheCurrentScale)
{
    store ("75");
    auto editor = open();

    editor->content->setSize (600, 400);
    EXPECT_EQ (editor->getWidth(), 450);
    EXPECT_EQ (editor->getHeight(), 326);

    // moved away from the origin, it is put back
    editor->content->setTopLeftPosition (30, 40);
    EXPECT_EQ (editor->content->getPosition(), juce::Point<int> (0, 0));
    EXPECT_EQ (editor->getLocalArea (editor->content.get(), editor->content->getLocalBounds()),
               juce::Rectangle<int> (0, 26, 450, 300));
}

TEST_F (ScaledFixture, PaintsTheBarAndTheButtonStyle)
{
    auto editor = open();
    editor->setVisible (true);

    const auto p = edtest::paintComponent (*editor, juce::Colours::red);
    EXPECT_TRUE (edtest::near (p.at (10, 10), pelm::kBg, 0));
    EXPECT_TRUE (edtest::near (p.at (10, 25), edtest::blend (pelm::kBg, pelm::kCream.withAlpha ((juce::uint8) 0x0f)), 1));
    EXPECT_TRUE (edtest::near (p.at (400, 25), p.at (10, 25), 0));
    EXPECT_NE (p.find ("100%"), nullptr) << edtest::describe (p.texts);

    EXPECT_EQ (editor->scaleButton.findColour (juce::TextButton::buttonColourId), pelm::kPanel);
    EXPECT_EQ (editor->scaleButton.findColour (juce::TextButton::textColourOffId),
               pelm::kCream.withAlpha ((juce::uint8) 0xb2));
    EXPECT_EQ (editor->scaleButton.getTooltip(), "Window size");
}

// The framework paints a scaled child's parent under it whatever the child; an opaque content's
// area is left to the content, so that its frequent repaints do not fill the window first.
TEST_F (ScaledFixture, LeavesTheAreaOfAnOpaqueContentToIt)
{
    for (int percent : { 100, 85, 200 })
    {
        for (bool opaque : { false, true })
        {
            store (juce::String (percent).toRawUTF8());
            auto editor = open();
            editor->content->setOpaque (opaque);

            juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
            {
                juce::Graphics g (image);
                g.fillAll (juce::Colours::magenta);
                editor->paint (g);
            }

            const auto inside = image.getPixelAt (editor->getWidth() / 2, editor->getHeight() / 2);
            EXPECT_EQ (inside, opaque ? juce::Colours::magenta : pelm::kBg) << percent;

            // the bar is the window's own
            EXPECT_EQ (image.getPixelAt (editor->getWidth() / 2, 10), pelm::kBg) << percent;
        }
    }
}

TEST_F (ScaledFixture, TheWindowOwnsTheTooltipWindowItsButtonsNeed)
{
    auto editor = open();

    std::vector<juce::TooltipWindow*> tooltipWindows;
    for (auto* child : editor->getChildren())
        if (auto* t = dynamic_cast<juce::TooltipWindow*> (child))
            tooltipWindows.push_back (t);

    ASSERT_EQ (tooltipWindows.size(), 1u);
    auto& tip = *tooltipWindows.front();
    EXPECT_EQ (tip.getParentComponent(), editor.get());
    EXPECT_FALSE (tip.isVisible());
    EXPECT_EQ (editor->scaleButton.getTooltip(), "Window size");

    // shown at the size button, the tip is drawn inside the window rather than on the desktop
    editor->setVisible (true);
    tip.displayTip (editor->scaleButton.getScreenBounds().getCentre(), editor->scaleButton.getTooltip());
    EXPECT_TRUE (tip.isVisible());
    EXPECT_FALSE (tip.isOnDesktop());
    EXPECT_TRUE (editor->getLocalBounds().contains (tip.getBounds())) << tip.getBounds().toString();

    EXPECT_LT (tip.getBounds().getCentre().getDistanceFrom (editor->scaleButton.getBounds().getCentre()), 60)
        << tip.getBounds().toString();

    const auto p = edtest::paintComponent (*editor, juce::Colours::red);
    EXPECT_NE (p.find ("Window size"), nullptr) << edtest::describe (p.texts);
}

TEST_F (ScaledFixture, EveryEditorOfThePluginIsWrappedAndOpensAtTheRememberedScale)
{
    TransientPlugin plugin;

    std::unique_ptr<juce::AudioProcessorEditor> first (plugin.createEditor());
    auto* scaled = dynamic_cast<pelm::ScaledEditor*> (first.get());
    ASSERT_NE (scaled, nullptr);
    ASSERT_NE (scaled->content, nullptr);
    EXPECT_FLOAT_EQ (scaled->scale, 1.0f);

    scaled->chooseSize (85);

    std::unique_ptr<juce::AudioProcessorEditor> second (plugin.createEditor());
    auto* again = dynamic_cast<pelm::ScaledEditor*> (second.get());
    ASSERT_NE (again, nullptr);
    EXPECT_NE (again, scaled);
    EXPECT_NE (again->content.get(), scaled->content.get());
    EXPECT_FLOAT_EQ (again->scale, 0.85f);
    EXPECT_EQ (again->getWidth(), juce::roundToInt (again->content->getWidth() * 0.85f));
}

TEST_F (ScaledFixture, ProgramMenuSelectsAndFollowsThePrograms)
{
    auto editor = open();
    auto& box = editor->programBox;

    ASSERT_EQ (box.getNumItems(), processor.getNumPrograms());
    for (int i = 0; i < box.getNumItems(); ++i)
        EXPECT_EQ (box.getItemText (i), processor.getProgramName (i));
    EXPECT_EQ (box.getText(), "Default");
    EXPECT_TRUE (box.isVisible());
    EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (800 - 50 - 6 - pelm::ScaledEditor::kProgramBoxWidth, 4,
                                                      pelm::ScaledEditor::kProgramBoxWidth, 18));

    // chosen in the menu: the processor's program, and with it the parameters
    box.setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_NE (processor.getState().getParameter ("sustain")->getValue(),
               processor.getState().getParameter ("sustain")->getDefaultValue());

    // chosen by the host: the menu follows
    processor.setCurrentProgram (4);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (box.getSelectedItemIndex(), 4);

    // a processor with a single program gets no menu
    juce::AudioProcessorGraph single;
    pelm::ScaledEditor plain (single, new FixedEditor (single, 400, 300));
    EXPECT_FALSE (plain.programBox.isVisible());
    EXPECT_EQ (plain.programBox.getNumItems(), 0);
}

// The plain program menu, as a product without a bar of its own gets it (the plug-in's own bar
// is tested with the bar).
TEST_F (ScaledFixture, ProgramMenuMarksSettingsThatDifferFromTheProgram)
{
    TransientPlugin plugin;
    auto editor = std::make_unique<pelm::ScaledEditor> (plugin, plugin.TransientProcessor::createEditor());
    editor->programMatches = [&plugin] (int index) { return plugin.settingsMatchProgram (index); };
    auto& box = editor->programBox;

    auto set = [&] (const char* id, float value) {
        auto* param = plugin.getState().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        editor->updateProgramBox();
    };

    box.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (box.getText(), "Punchier drums");

    // one value away from the program marks it; putting the value back clears the mark
    set ("attack", 10.0f);
    EXPECT_EQ (box.getText(), "Punchier drums *");
    EXPECT_EQ (box.getSelectedId(), 0);
    set ("attack", 40.0f);
    EXPECT_EQ (box.getText(), "Punchier drums");
    EXPECT_EQ (box.getSelectedItemIndex(), 1);

    // bypass is no part of a program
    set ("bypass", 1.0f);
    EXPECT_EQ (box.getText(), "Punchier drums");
    set ("bypass", 0.0f);

    // choosing the program again puts its values back
    set ("xlow", 300.0f);
    EXPECT_EQ (box.getText(), "Punchier drums *");
    box.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (box.getText(), "Punchier drums");
    EXPECT_FLOAT_EQ (plugin.getState().getRawParameterValue ("xlow")->load(), 200.0f);

    // the mark also follows a change made elsewhere (a host, automation) without being asked
    auto* mix = plugin.getState().getParameter ("mix");
    mix->setValueNotifyingHost (0.3f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_EQ (box.getText(), "Punchier drums *");

    // a saved state that equals a factory program shows that program's name, and a change to it
    // marks that program
    plugin.setCurrentProgram (3);
    juce::MemoryBlock snare;
    plugin.getStateInformation (snare);
    plugin.setCurrentProgram (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (box.getText(), "Default");

    plugin.setStateInformation (snare.getData(), (int) snare.getSize());
    editor->updateProgramBox();
    EXPECT_EQ (box.getText(), "Snappier snare");
    set ("hattack", 0.0f);
    EXPECT_EQ (box.getText(), "Snappier snare *");

    // a saved state that equals none shows the program it started from, marked
    set ("hattack", 40.0f);
    set ("out", 5.0f);
    juce::MemoryBlock own;
    plugin.getStateInformation (own);
    plugin.setCurrentProgram (6);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    plugin.setStateInformation (own.getData(), (int) own.getSize());
    editor->updateProgramBox();
    EXPECT_EQ (box.getText(), "Multiband punch *");
}

namespace
{
// Stands in for a plug-in format's window: it holds the editor in its own units, is told the
// editor's size with the host's factor applied whenever that changes (as the VST3 and LV2 clients
// tell their hosts) and shows black where the editor does not paint.
struct FormatWindow : juce::Component
{
    explicit FormatWindow (juce::AudioProcessorEditor& e) : editor (e)
    {
        addAndMakeVisible (editor);
        follow();
    }

    // The VST3 client puts the editor back to its size before the factor, in the editor's units;
    // the LV2 client (JUCE 8) only asks the editor for its new size.
    void giveHostScale (float factor, bool likeVst3)
    {
        const auto before = editor.getLocalArea (this, told);
        editor.setScaleFactor (factor);
        if (likeVst3)
            editor.setBounds (before.withPosition (0, 0));
        follow();
    }

    void follow()
    {
        told = getLocalArea (&editor, editor.getLocalBounds());
        setSize (told.getWidth(), told.getHeight());
    }

    void childBoundsChanged (juce::Component*) override { follow(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    juce::AudioProcessorEditor& editor;
    juce::Rectangle<int> told;
};
} // namespace

// A host's factor (a VST3 content scale, an LV2 ui:scaleFactor) applies once on top of the
// user's size: the host is told the combined size, the product editor fills it below the bar,
// and everything in it is painted.
TEST_F (ScaledFixture, HostScaleFactorCombinesWithTheUsersSizeAndFillsTheWindow)
{
    struct Case
    {
        float hostScale;
        int percent;
        int width, height;
    };

    for (bool likeVst3 : { true, false })
    {
        TransientPlugin plugin;
        std::unique_ptr<juce::AudioProcessorEditor> host (plugin.createEditor());
        auto* editor = dynamic_cast<pelm::ScaledEditor*> (host.get());
        ASSERT_NE (editor, nullptr);
        FormatWindow window (*editor);
        window.setVisible (true);

        for (auto c : { Case { 1.5f, 100, 1638, 1494 }, Case { 2.0f, 100, 2184, 1992 }, Case { 2.0f, 75, 1638, 1508 },
                        Case { 1.5f, 200, 3276, 2988 }, Case { 1.0f, 100, 1092, 996 } })
        {
            // the user's size first, then the host's factor; and the other way round
            for (bool hostFirst : { false, true })
            {
                if (hostFirst)
                    window.giveHostScale (c.hostScale, likeVst3);
                editor->chooseSize (c.percent);
                if (! hostFirst)
                    window.giveHostScale (c.hostScale, likeVst3);

                const auto where = juce::String (likeVst3 ? "VST3 " : "LV2 ") + juce::String (c.hostScale) + " "
                                 + juce::String (c.percent) + (hostFirst ? " host first" : "");
                EXPECT_EQ (window.told, juce::Rectangle<int> (0, 0, c.width, c.height)) << where;

                const auto content = window.getLocalArea (editor->content.get(),
                                                          editor->content->getLocalBounds().toFloat());
                EXPECT_NEAR (content.getRight(), (float) c.width, 1.0f) << where;
                EXPECT_NEAR (content.getBottom(), (float) c.height, 1.0f) << where;
                EXPECT_NEAR (content.getY(),
                             (float) pelm::ScaledEditor::barHeightAt ((float) c.percent / 100.0f) * c.hostScale, 0.01f)
                    << where;

                const auto p = edtest::paintComponent (window, juce::Colours::black);
                int black = 0;
                for (int y = 0; y < c.height; y += 3)
                    for (int x = 0; x < c.width; x += 3)
                        black += p.at (x, y) == juce::Colours::black ? 1 : 0;
                black += p.at (c.width - 1, c.height - 1) == juce::Colours::black ? 1 : 0;
                EXPECT_EQ (black, 0) << where;
            }
        }
    }
}

// The LV2's editor opens at the smallest size and takes the remembered one with the next message
// (suil keeps the first size as the host window's least); other formats open at it at once, and a
// size chosen in between stands.
TEST_F (ScaledFixture, Lv2EditorOpensSmallestAndThenTakesTheRememberedScale)
{
    store ("150");
    const auto smallest = (float) pelm::ScaledEditor::kSmallest / 100.0f;
    EXPECT_FLOAT_EQ (smallest,
                     (float) *std::min_element (pelm::ScaledEditor::kSizes.begin(), pelm::ScaledEditor::kSizes.end())
                         / 100.0f);

    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        int chosenInBetween; // 0: none
        float opened, then;
    };
    const Case cases[] {
        { juce::AudioProcessor::wrapperType_VST3, 0, 1.5f, 1.5f },
        { juce::AudioProcessor::wrapperType_LV2, 0, smallest, 1.5f },
        { juce::AudioProcessor::wrapperType_LV2, 85, smallest, 0.85f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ((int) c.wrapper) + " " + juce::String (c.chosenInBetween));
        store ("150");
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.wrapper);
        TransientPlugin plugin;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
        auto* scaled = dynamic_cast<pelm::ScaledEditor*> (editor.get());
        ASSERT_NE (scaled, nullptr);
        EXPECT_FLOAT_EQ (scaled->scale, c.opened);
        EXPECT_EQ (scaled->getWidth(), juce::roundToInt (scaled->content->getWidth() * c.opened));

        if (c.chosenInBetween != 0)
            scaled->chooseSize (c.chosenInBetween);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_FLOAT_EQ (scaled->scale, c.then);
        EXPECT_EQ (scaled->getWidth(), juce::roundToInt (scaled->content->getWidth() * c.then));
    }
}

// The LV2 tells its host of an edit in its editor as a change of state (the wrapper sends
// state:StateChanged for it); not of the host's own changes: a value set on another thread (a
// patch message in the block), a state loaded, or anything while no editor is open. Other formats
// tell their hosts of parameter changes themselves.
TEST_F (ScaledFixture, Lv2EditsInTheEditorAreToldAsAChangeOfState)
{
    struct Counter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            changes += d.nonParameterStateChanged ? 1 : 0;
        }
        std::atomic<int> changes { 0 };
    };

    for (const auto wrapper : { juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3 })
    {
        SCOPED_TRACE ((int) wrapper);
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        TransientPlugin plugin;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        Counter counter;
        plugin.addListener (&counter);
        auto* speed = plugin.getState().getParameter (pelmids::kSpeed);
        const bool lv2 = wrapper == juce::AudioProcessor::wrapperType_LV2;

        // no editor open
        speed->setValueNotifyingHost (0.2f);
        EXPECT_EQ (counter.changes, 0);

        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        // the editor's turn of a knob, and of a choice with a latency
        speed->beginChangeGesture();
        speed->setValueNotifyingHost (0.7f);
        speed->endChangeGesture();
        EXPECT_EQ (counter.changes, lv2 ? 1 : 0);
        plugin.getState().getParameter (pelmids::kLookahead)->setValueNotifyingHost (0.5f);
        EXPECT_EQ (counter.changes, lv2 ? 2 : 0);
        // a program chosen in the editor's menu
        plugin.setCurrentProgram (1);
        if (lv2)
            EXPECT_GT (counter.changes, 2);
        else
            EXPECT_EQ (counter.changes, 0);
        counter.changes = 0;

        // the host's: from the audio thread, and a state it loads
        std::thread audio ([speed] { speed->setValueNotifyingHost (0.4f); });
        audio.join();
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        speed->setValueNotifyingHost (0.9f);
        counter.changes = 0;
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_NEAR (speed->getValue(), 0.4f, 1.0e-4f);
        EXPECT_EQ (counter.changes, 0);

        editor.reset();
        plugin.removeListener (&counter);
    }
}
