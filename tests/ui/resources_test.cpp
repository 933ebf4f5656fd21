// The program's resources: tooltips cut as the toolbar shows them, menu texts from the
// current language pack with the English defaults, and the toolbar image strips and their
// cutting into images.
#include <QColor>
#include <QImage>
#include <QPixmapCache>
#include <QToolBar>
#include <QToolButton>
#include <malloc.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language.h"
#include "core/utilities.h"
#include "resources/images.h"
#include "resources/menus.h"
#include "resources/resource_ids.h"
#include "resources/resource_texts.h"
#include "ui/toolbar_dlg.h"

namespace {

// Makes a pack the current resource module for the object's lifetime.
class ScopedPack {
public:
    explicit ScopedPack(const std::string& text)
        : old_(KoExchangeResourceInstance(KoStringTable::Parse(text))) {
        EXPECT_NE(KoGetResourceInstance(), nullptr) << "the pack did not parse";
    }
    ~ScopedPack() { KoExchangeResourceInstance(old_); }

private:
    KoResourceModule old_;
};

TEST(ResourceTexts, TooltipsAreCutAtTheFirstTabAndAfter79Characters) {
    const std::string long80(80, 'x');
    struct Case {
        std::string packText;  // of 33152; empty: no pack
        std::string tip;
    };
    const std::vector<Case> cases = {
        {"", "Add directory to convert"},
        {"Ordner hinzu", "Ordner hinzu"},
        {"Ordner\\tStrg+D", "Ordner"},
        {long80, std::string(79, 'x')},
        {std::string(79, 'y'), std::string(79, 'y')},
        {"\\tnothing before the tab", ""},
        {"\xc3\xa4" + std::string(80, 'z'), "\xc3\xa4" + std::string(78, 'z')},  // characters, not bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.packText);
        std::unique_ptr<ScopedPack> pack;
        if (!c.packText.empty()) pack = std::make_unique<ScopedPack>("33152\t" + c.packText + "\n");
        EXPECT_EQ(WideToUtf8(KoToolTipText(kTextAddFolder)), c.tip);
    }
}

std::vector<std::string> Describe(const win::Menu& menu) {
    std::vector<std::string> out;
    for (int pos = 0; pos < menu.ItemCount(); ++pos) {
        if (win::Menu* sub = menu.SubMenuAt(pos)) {
            out.push_back("[" + WideToUtf8(menu.GetItemTextAt(pos)) + "]");
            for (const std::string& line : Describe(*sub)) out.push_back("  " + line);
        } else if (menu.GetItemStateAt(pos) & win::MF_SEPARATOR) {
            out.push_back("-");
        } else {
            out.push_back(std::to_string(menu.ItemId(pos)) + " " + WideToUtf8(menu.GetItemTextAt(pos)));
        }
    }
    return out;
}

TEST(ResourceMenus, MainMenuTakesItsTextsFromThePackWithEnglishForTheRest) {
    auto english = KoLoadMenu(kIdrMainMenu);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(Describe(*english),
              (std::vector<std::string>{"[Tools]", "  32789 Log", "  32790 Options", "[Help]",
                                        "  32781 Online Help", "  32788 Check for Updates", "  -",
                                        "  57664 About"}));
    {
        ScopedPack pack(
            "40100\tExtras\n40102\tEinstellungen\n40106\t\xc3\x9c"
            "ber\n");
        auto german = KoLoadMenu(kIdrMainMenu);
        EXPECT_EQ(Describe(*german),
                  (std::vector<std::string>{"[Extras]", "  32789 Log", "  32790 Einstellungen", "[Help]",
                                            "  32781 Online Help", "  32788 Check for Updates", "  -",
                                            "  57664 \xc3\x9c"
                                            "ber"}));
    }
    EXPECT_EQ(KoLoadMenu(999), nullptr);
}

// The player's glyphs stand out from the buttons they are drawn on: the dark ink on light
// buttons, the buttons' text colour on dark ones, never an ink that shows less.
TEST(ResourceImages, GlyphInkStandsOutFromTheButtons) {
    EXPECT_DOUBLE_EQ(KoContrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(KoContrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0);
    EXPECT_NEAR(KoContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    const struct {
        QColor button, text, ink;
    } cases[] = {
        {QColor(0xec, 0xec, 0xec), QColor(0x1b, 0x1b, 0x1b), KoGlyphInk()},              // light skin
        {QColor(0xef, 0xef, 0xef), QColor(0, 0, 0), KoGlyphInk()},                       // the native look
        {QColor(0x2d, 0x2e, 0x31), QColor(0xe8, 0xea, 0xed), QColor(0xe8, 0xea, 0xed)},  // dark skin
        {QColor(0x2d, 0x2e, 0x31), QColor(0x30, 0x30, 0x30), KoGlyphInk()},  // its text shows even less
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button.name().toStdString());
        EXPECT_EQ(KoGlyphInkOn(c.button, c.text), c.ink);
    }
    // The glyphs are drawn in the ink asked for; the other strips keep their colours.
    const QColor light(0xe8, 0xea, 0xed);
    const QImage dark = KoLoadBitmap(kIdrPlayerToolbar), lit = KoLoadBitmap(kIdrPlayerToolbar, light);
    ASSERT_EQ(lit.size(), dark.size());
    int inked = 0;
    for (int y = 0; y < lit.height(); ++y)
        for (int x = 0; x < lit.width(); ++x)
            if (qAlpha(lit.pixel(x, y)) == 255 && QColor(lit.pixel(x, y)) == light) ++inked;
    EXPECT_GT(inked, 7 * 20) << "some dozens of glyph pixels per button";
    EXPECT_EQ(KoLoadBitmap(kIdrMainToolbar, light), KoLoadBitmap(kIdrMainToolbar));
    EXPECT_EQ(KoLoadBitmap(kIdrPlayerToolbar), dark) << "the default ink is back afterwards";
}

TEST(ResourceImages, ToolbarStripsHoldOneImagePerButton) {
    const KoToolbarResource* main = KoFindToolbar(kIdrMainToolbar);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->commands, (std::vector<int>{33151, 33152, 33153, 33154, 33184, 33185}));
    EXPECT_EQ(main->button, QSize(41, 32));
    const QImage normal = KoLoadBitmap(main->bitmapId);
    for (int id : {kIdrMainToolbar, kIdbToolbarHot, kIdbToolbarPressed, kIdbToolbarDisabled}) {
        SCOPED_TRACE(id);
        const QImage strip = KoLoadBitmap(id);
        EXPECT_EQ(strip.size(), QSize(246, 32));
        EXPECT_TRUE(strip.hasAlphaChannel());
        if (id != kIdrMainToolbar) {
            EXPECT_NE(strip, normal) << "a state looks like the normal image";
        }
    }
    // The disabled images carry no colour.
    const QImage disabled = KoLoadBitmap(kIdbToolbarDisabled);
    for (int y = 0; y < disabled.height(); ++y)
        for (int x = 0; x < disabled.width(); ++x) {
            const QColor c = disabled.pixelColor(x, y);
            ASSERT_TRUE(c.alpha() == 0 || (c.red() == c.green() && c.green() == c.blue())) << x << "," << y;
        }
    // Each image has something drawn in it, and no two are alike.
    const std::vector<QPixmap> images = KoLoadBitmapImageList(kIdrMainToolbar, 6);
    ASSERT_EQ(images.size(), 6u);
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].size(), QSize(41, 32));
        const QImage image = images[i].toImage();
        EXPECT_NE(image, QImage(image.size(), image.format())) << i;
        for (size_t j = 0; j < i; ++j) EXPECT_NE(image, images[j].toImage()) << i << " " << j;
    }
    EXPECT_EQ(KoLoadBitmap(kIdrMenuImages).size(), QSize(16, 16));
    EXPECT_TRUE(KoLoadBitmap(12345).isNull());
    EXPECT_TRUE(KoLoadBitmapImageList(12345, 3).empty());
    EXPECT_TRUE(KoLoadBitmapImageList(kIdrMainToolbar, 0).empty());
}

// A window made anew (every language switch makes them all again) draws the images the last one
// drew. The toolkit caches what it draws of an icon under a key made from the image's identity
// and never gives the key back, also not when its cache is emptied: images cut anew for every
// toolbar left their keys behind for good.
TEST(ResourceImages, ToolbarsMadeAnewLeaveNothingInTheToolkitsCache) {
    auto heapInUse = [] { return mallinfo2().uordblks; };
    auto drawToolbarOnce = [] {
        QWidget window;
        QToolBar* toolbar =
            KoCreateToolbar(kIdrMainToolbar, &window, nullptr, kIdbToolbarHot, kIdbToolbarPressed, kIdbToolbarDisabled);
        ASSERT_NE(toolbar, nullptr);
        toolbar->adjustSize();
        for (QAction* action : toolbar->actions())
            if (auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(action))) {
                button->grab();
                button->setEnabled(false);
                button->grab();
            }
        QPixmapCache::clear();
    };
    for (int i = 0; i < 5; ++i) drawToolbarOnce();
    const size_t before = heapInUse();
    for (int i = 0; i < 80; ++i) drawToolbarOnce();
    // Each toolbar drawn with images of its own left over 3 kB (270 kB in all); the toolkit's
    // own bookkeeping moves the figure by a few kilobytes either way.
    EXPECT_LT(static_cast<long>(heapInUse()) - static_cast<long>(before), 48 * 1024);
}

}  // namespace
