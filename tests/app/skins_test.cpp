// The main window under every shipped skin and the native look, rendered offscreen as the
// program draws it: the player's buttons show their glyphs clearly against the buttons (the
// contrast asked of graphics; disabled ones by half or less of what enabled ones do), the window
// shows its size grip, and the settings caption is bold and 1.3 times the dialog font's height. The
// file picker's toolbar buttons show their images, a disabled check box is drawn disabled and a
// read-only field read-only. Under a skin, unticked check boxes and radio buttons show their rings
// as clearly as any control, ticked ones their ticks, and in every window the control that has the
// keyboard shows a ring, from the window's opening on.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "core/utilities.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "resources/images.h"
#include "resources/resource_ids.h"
#include "shell/ui_mgr.h"
#include "tests/app/program_run.h"
#include "ui/file_pickers.h"
#include "ui/main_dlg.h"

namespace {

using programtest::ProgramRun;
using programtest::WaitFor;

// The colour most pixels of the image have.
QRgb MostCommon(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) best = colour, most = count;
    return best;
}

// The pixels of the image that stand out from `background` by at least `ratio`.
int PixelsStandingOut(const QImage& image, QRgb background, double ratio) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (KoContrastRatio(QColor(image.pixel(x, y)), QColor(background)) >= ratio) ++n;
    return n;
}

// The strongest contrast of a pixel of the image against the image's most common colour.
double StrongestContrast(const QImage& image) {
    const QColor background(MostCommon(image));
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, KoContrastRatio(QColor(image.pixel(x, y)), background));
    return strongest;
}

// The strongest contrast of a check box's text (right of its indicator) against its background.
double TextContrast(QCheckBox& box) {
    const QImage image = box.grab().toImage();
    const int indicator = box.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box) +
                          box.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &box);
    return StrongestContrast(image.copy(QRect(indicator, 0, image.width() - indicator, image.height())));
}

// The indicator of a check box or radio button as drawn, and the window colour around it.
QImage Indicator(QAbstractButton& button, QRgb& window) {
    QStyleOptionButton option;
    option.initFrom(&button);
    const bool radio = qobject_cast<QRadioButton*>(&button) != nullptr;
    const QRect indicator = button.style()->subElementRect(
        radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &option, &button);
    const QImage image = button.grab().toImage();
    window = MostCommon(image);
    return image.copy(indicator);
}

// Each enabled box or button among `buttons` shows its ring all round: every quarter of an unticked
// one's indicator has pixels standing out from the window by the contrast asked of controls (a
// 14-pixel ring has four to thirteen in each; the style's own ring, a shade of the window, none). A
// ticked one shows its tick or dot inside the ring. The count of unticked ones.
template <class Button>
int ExpectRingsShow(const QList<Button*>& buttons) {
    int unticked = 0;
    for (Button* button : buttons) {
        if (!button->isEnabled() || !button->isVisible()) continue;
        QRgb window = 0;
        const QImage indicator = Indicator(*button, window);
        const std::string name = button->text().toStdString();
        if (button->isChecked()) {
            const QImage inside = indicator.copy(indicator.rect().adjusted(3, 3, -3, -3));
            EXPECT_GE(PixelsStandingOut(inside, window, kKoGraphicsContrast), 6)
                << "\"" << name << "\" shows no tick";
            continue;
        }
        ++unticked;
        const QSize half = indicator.size() / 2;
        for (const QPoint& corner : {QPoint(0, 0), QPoint(half.width(), 0), QPoint(0, half.height()),
                                     QPoint(half.width(), half.height())})
            EXPECT_GE(PixelsStandingOut(indicator.copy(QRect(corner, half)), window, kKoGraphicsContrast), 3)
                << "the ring of \"" << name << "\" hardly shows";
    }
    return unticked;
}

// Whether `with`, a control's picture while it has the keyboard, shows a ring that `without`, its
// picture without the keyboard, lacks: pixels that stand out from what was there by the contrast
// asked of controls run along every side of the place they take (at least every third pixel of a
// side: a dotted ring counts; a side the control's edge cuts off, as a link's ring at the end of its
// text, is spared), and that place is more than a dot.
bool ShowsRing(const QImage& with, const QImage& without) {
    if (with.size() != without.size()) return false;
    const auto marked = [&](int x, int y) {
        return KoContrastRatio(QColor(with.pixel(x, y)), QColor(without.pixel(x, y))) >= kKoGraphicsContrast;
    };
    QRect place;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (marked(x, y)) place |= QRect(x, y, 1, 1);
    if (place.width() < 6 || place.height() < 6) return false;
    // The share of a side's length where one of its two outermost lines of pixels is marked.
    const auto covered = [&](QPoint from, QPoint along, QPoint inward, int length) {
        int n = 0;
        for (int i = 0; i < length; ++i) {
            const QPoint at = from + along * i;
            if (marked(at.x(), at.y()) || marked(at.x() + inward.x(), at.y() + inward.y())) ++n;
        }
        return double(n) / length;
    };
    const int w = place.width(), h = place.height();
    const QRect edge = with.rect();
    return (covered(place.topLeft(), {1, 0}, {0, 1}, w) >= 0.3 || place.top() == edge.top()) &&
           (covered(place.bottomLeft(), {1, 0}, {0, -1}, w) >= 0.3 || place.bottom() == edge.bottom()) &&
           (covered(place.topLeft(), {0, 1}, {1, 0}, h) >= 0.3 || place.left() == edge.left()) &&
           (covered(place.topRight(), {0, 1}, {-1, 0}, h) >= 0.3 || place.right() == edge.right());
}

// The contrast of the ring that `with` shows (the colour most of its marked pixels have) against
// what lies on either side of it, the window's colour and the control's own fill (the colour most
// of `without` has): the lower of the two.
double RingContrast(const QImage& with, const QImage& without, QRgb window) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (KoContrastRatio(QColor(with.pixel(x, y)), QColor(without.pixel(x, y))) >= kKoGraphicsContrast)
                ++counts[with.pixel(x, y)];
    if (counts.empty()) return 1;
    const QColor ring(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->first);
    return std::min(KoContrastRatio(ring, QColor(window)),
                    KoContrastRatio(ring, QColor(MostCommon(without))));
}

// A control as a report names it: its class, its id and its text.
std::string Describe(QWidget* control) {
    std::string name = control->metaObject()->className();
    if (const win::HWND handle = win::HandleOf(control))
        name += " " + std::to_string(win::GetDlgCtrlID(handle));
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        name += " \"" + button->text().toStdString() + "\"";
    return name;
}

// The control that has the keyboard as `window` opens: null when none of its own has.
QWidget* FocusAtOpening(QWidget& window) {
    // The last window's closing may still have its activation of the main window to hand out.
    QApplication::processEvents();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QWidget* const first = QApplication::focusWidget();
    return first && window.isAncestorOf(first) ? first : nullptr;
}

// Goes round the window's Tab stops, from the control that has the keyboard as the window opens
// (none is a fault) back to it; the stops that show no ring while they have the keyboard (the
// first as the window opened), or one that stands out from the window or the control's own fill by
// less than the contrast asked of controls.
std::vector<std::string> StopsWithoutRing(QWidget& window) {
    const QRgb colour = MostCommon(window.grab().toImage());
    QWidget* const first = FocusAtOpening(window);
    if (!first) return {"no control has the keyboard as the window opens"};
    std::vector<std::pair<QWidget*, QImage>> focused{{first, first->grab().toImage()}};
    std::map<QWidget*, QImage> unfocused;
    QWidget* at = first;
    for (int presses = 0; presses < 40 && at != nullptr; ++presses) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == at) continue;  // a text's next link
        unfocused[at] = at->grab().toImage();
        if (now == first) break;
        if (now &&
            std::none_of(focused.begin(), focused.end(), [now](const auto& f) { return f.first == now; }))
            focused.emplace_back(now, now->grab().toImage());
        at = now;
    }
    // A window whose only stop keeps the keyboard: its picture without it.
    if (unfocused.empty() && at) {
        at->clearFocus();
        unfocused[at] = at->grab().toImage();
    }
    std::vector<std::string> ringless;
    for (const auto& [control, image] : focused) {
        const auto other = unfocused.find(control);
        if (other == unfocused.end() || !ShowsRing(image, other->second)) {
            ringless.push_back(Describe(control));
            continue;
        }
        const double contrast = RingContrast(image, other->second, colour);
        if (contrast < kKoGraphicsContrast)
            ringless.push_back(Describe(control) + ": its ring stands out by " + std::to_string(contrast));
    }
    return ringless;
}

struct SkinCase {
    const char* name;         // as the skins list shows it; empty: the native look
    const wchar_t* settings;  // stored in "Skin\Current"
};

class SkinsTest : public ProgramRun, public ::testing::WithParamInterface<SkinCase> {
protected:
    ~SkinsTest() override {
        // The skin dressed the whole application: the next test starts undressed.
        qApp->setStyleSheet(QString());
        qApp->setPalette(qApp->style()->standardPalette());
    }

    MainLogic* Logic() {
        auto* dialog = dynamic_cast<CMainDlg*>(win::WidgetOf(MainWindow()));
        return dialog ? dynamic_cast<MainLogic*>(dialog->GetLogic()) : nullptr;
    }
    QWidget* Panel(int panelId) { return win::WidgetOf(Logic()->PanelWindow(panelId)); }

    // Runs the program under the test's skin, or its native look, with `steps`.
    void RunUnderSkin(std::function<void()> steps) {
        const SkinCase& skin = GetParam();
        const std::wstring line = skin.name[0] == '\0' ? L"quillet --native-skin" : L"quillet";
        RegisterWithSkins(line);
        Service<IKoProgramSettings>()->SetString(kKoSettingSkinCurrent, skin.settings);
        Run(line, std::move(steps));
    }
};

TEST_P(SkinsTest, EveryControlShowsClearly) {
    const SkinCase& skin = GetParam();
    const bool native = skin.name[0] == '\0';
    RunUnderSkin([&] {
        EXPECT_EQ(WideToUtf8(Service<IKoUiMgr>()->GetCurrentSkin()), native ? "" : skin.name);
        // Tracks in the list: the player's buttons are enabled.
        auto playlists = Service<IKoPlaylistMgr>();
        for (const wchar_t* title : {L"One", L"Two"}) {
            auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
            item->meta[MetaType::Title] = title;
            playlists->AddItem(item, playlists->GetCurrentPlaylistId());
        }
        QWidget* main = win::WidgetOf(MainWindow());
        ASSERT_NE(Logic(), nullptr);
        auto* transport = qobject_cast<QToolBar*>(win::WidgetOf(
            win::GetDlgItem(Logic()->PanelWindow(Logic()->PlayerPanelId()), kIdrPlayerToolbar)));
        ASSERT_NE(transport, nullptr);
        ASSERT_TRUE(WaitFor([&] {
            for (QAction* action : transport->actions())
                if (action->property(win::kCommandIdProperty).toInt() == kCmdPlayerPlay)
                    return action->isEnabled();
            return false;
        }));
        const QImage window = main->grab().toImage();

        // Each shown button of the player: its glyph stands out from the button, by the contrast
        // asked of graphics while enabled, and still shows, dimmed, while disabled: by half or less
        // of what an enabled glyph does, so that the two are told apart at a glance.
        std::vector<int> enabled, disabled;
        std::vector<double> enabledInk, disabledInk;
        for (QAction* action : transport->actions()) {
            auto* button = qobject_cast<QToolButton*>(transport->widgetForAction(action));
            if (!button || !button->isVisible()) continue;
            const QRect place(button->mapTo(main, QPoint(0, 0)), button->size());
            const QImage image = window.copy(place);
            const int command = action->property(win::kCommandIdProperty).toInt();
            // A glyph covers some dozens of pixels of its 22-pixel cell.
            const double ratio = action->isEnabled() ? kKoGraphicsContrast : 1.5;
            EXPECT_GE(PixelsStandingOut(image, MostCommon(image), ratio), 20)
                << "the glyph of command " << command << " hardly shows";
            (action->isEnabled() ? enabled : disabled).push_back(command);
            (action->isEnabled() ? enabledInk : disabledInk).push_back(StrongestContrast(image));
        }
        EXPECT_EQ(enabled, (std::vector<int>{kCmdMute, kCmdPlayerPlay, kCmdNext}));
        EXPECT_EQ(disabled, (std::vector<int>{kCmdPrevious, kCmdStop}));
        if (!enabledInk.empty() && !disabledInk.empty()) {
            EXPECT_LE(*std::max_element(disabledInk.begin(), disabledInk.end()),
                      0.5 * *std::min_element(enabledInk.begin(), enabledInk.end()))
                << "a disabled glyph is hardly dimmer than an enabled one";
        }

        // The size grip shows its dots in the bottom-right corner.
        auto* grip = main->findChild<QSizeGrip*>();
        ASSERT_NE(grip, nullptr);
        ASSERT_TRUE(grip->isVisible());
        const QImage corner = window.copy(QRect(grip->mapTo(main, QPoint(0, 0)), grip->size()));
        EXPECT_GE(PixelsStandingOut(corner, MostCommon(corner), 1.2), 6) << "no size grip is drawn";

        // The settings caption: bold, 1.3 times the dialog font's height.
        auto* caption = qobject_cast<QLabel*>(win::WidgetOf(
            win::GetDlgItem(Logic()->PanelWindow(Logic()->TrackListPanelId()), kIdcSettingsCaption)));
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(caption->font().bold());
        const int dialogHeight = QFontInfo(caption->parentWidget()->font()).pixelSize();
        EXPECT_EQ(QFontInfo(caption->font()).pixelSize(), static_cast<int>(std::lround(dialogHeight * 1.3)));

        // The file picker's toolbar buttons show their images, however the skin pads buttons.
        std::map<std::string, int> inked;
        SetFilePickerHook([&](QFileDialog& picker) {
            for (const char* name : {"backButton", "forwardButton", "toParentButton", "newFolderButton",
                                     "listModeButton", "detailModeButton"}) {
                auto* button = picker.findChild<QToolButton*>(name);
                if (!button) continue;
                const QImage image = button->grab().toImage();
                const QImage inside = image.copy(image.rect().adjusted(2, 2, -2, -2));
                inked[name] = PixelsStandingOut(inside, MostCommon(inside), 1.15);
            }
            picker.reject();
        });
        win::PostCommand(MainWindow(), kCmdAddFiles);
        EXPECT_TRUE(WaitFor([&] { return inked.size() == 6; })) << "the picker did not show its buttons";
        SetFilePickerHook({});
        for (const auto& [name, pixels] : inked) EXPECT_GE(pixels, 8) << "the image of the picker's " << name;

        // Options: the box of a feature the system lacks ("Use Aero UI") is drawn disabled, its text
        // standing out far less than an enabled box's.
        EXPECT_TRUE(programtest::InModal(
            [&] { win::PostCommand(HostWindow(), kCmdOptions); },
            [&](QWidget& options) {
                auto* glass = qobject_cast<QCheckBox*>(
                    win::WidgetOf(win::GetDlgItem(win::HandleOf(&options), kIdcOptionsGlass)));
                auto* log = qobject_cast<QCheckBox*>(
                    win::WidgetOf(win::GetDlgItem(win::HandleOf(&options), kIdcOptionsShowLog)));
                ASSERT_TRUE(glass && log);
                EXPECT_FALSE(glass->isEnabled());
                EXPECT_LT(TextContrast(*glass), 0.6 * TextContrast(*log))
                    << "the disabled box is drawn as an enabled one";
                // An unticked box shows its ring, not only a ticked one its tick (the native look is
                // the system style's own).
                if (!native) {
                    EXPECT_GE(ExpectRingsShow(options.findChildren<QCheckBox*>()), 1);
                }
            }));

        // Destination: the folder field, which only the browse button sets, is drawn read-only: on
        // the dialog's own colour, not on a field's.
        EXPECT_TRUE(programtest::InModal(
            [&] {
                auto* list = qobject_cast<QTreeView*>(win::WidgetOf(
                    win::GetDlgItem(Logic()->PanelWindow(Logic()->TrackListPanelId()), kIdcSettingsList)));
                ASSERT_NE(list, nullptr);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  list->visualRect(list->model()->index(0, 1)).center());
            },
            [&](QWidget& destination) {
                auto* field = qobject_cast<QLineEdit*>(
                    win::WidgetOf(win::GetDlgItem(win::HandleOf(&destination), kIdcDestinationFolder)));
                ASSERT_NE(field, nullptr);
                EXPECT_TRUE(field->isReadOnly());
                EXPECT_EQ(QColor(MostCommon(field->grab().toImage())).name().toStdString(),
                          QColor(MostCommon(destination.grab().toImage())).name().toStdString());
                // The radio button not chosen shows its ring.
                if (!native) {
                    EXPECT_EQ(ExpectRingsShow(destination.findChildren<QRadioButton*>()), 1);
                }
            }));
    });
}

// In the main window, the dialogs of the settings list, Options, About and the log, a control has
// the keyboard from the moment the window opens, under every look. Under a skin, it shows a ring
// that stands out from the window and from the control by the contrast asked of controls, then and
// through each press of Tab: buttons, tool buttons, check boxes, radio buttons, tabs, links,
// drop-down lists, fields, lists and sliders. The native look draws the system style's own focus.
TEST_P(SkinsTest, TheControlWithTheKeyboardShowsARing) {
    const bool native = GetParam().name[0] == '\0';
    RunUnderSkin([&] {
        const auto expectRings = [native](QWidget& window, const std::string& name) {
            if (native) {
                EXPECT_NE(FocusAtOpening(window), nullptr)
                    << "no control has the keyboard as " << name << " opens";
            } else {
                EXPECT_EQ(StopsWithoutRing(window), std::vector<std::string>{}) << "in " << name;
            }
        };
        expectRings(*win::WidgetOf(MainWindow()), "the main window");
        // The settings list's rows, in order, each opening its dialog.
        const std::vector<std::string> rows{"Destination", "Existing Files", "Filename Template", "Quality"};
        for (int row = 0; row < int(rows.size()); ++row) {
            EXPECT_TRUE(
                programtest::InModal([&] { ClickSettingsRow(row); },
                                     [&](QWidget& dialog) { expectRings(dialog, rows[size_t(row)]); }));
        }
        for (const auto& opening : {std::pair{kCmdOptions, "Options"}, std::pair{kCmdAbout, "About"}}) {
            EXPECT_TRUE(programtest::InModal([&] { win::PostCommand(HostWindow(), opening.first); },
                                             [&](QWidget& dialog) { expectRings(dialog, opening.second); }));
        }
        QWidget* log = ShowLogWindow();
        ASSERT_NE(log, nullptr);
        expectRings(*log, "the log");
    });
}

// The setting holds the skin's name in the language it was chosen in; in another language the
// same skin is still the one chosen, and a name no skin has in any language starts the first.
TEST_F(SkinsTest, AStoredNameOfAnotherLanguageStillChoosesItsSkin) {
    for (const auto& names :
         std::vector<std::pair<std::wstring, std::string>>{{L"Dunkel", "Dark"}, {L"Sepia", "Light"}}) {
        const std::wstring& stored = names.first;
        const std::string& chosen = names.second;
        SCOPED_TRACE(WideToUtf8(stored));
        RegisterWithSkins(L"quillet");
        Service<IKoProgramSettings>()->SetString(kKoSettingSkinCurrent, stored);
        Run(L"quillet", [&] { EXPECT_EQ(WideToUtf8(Service<IKoUiMgr>()->GetCurrentSkin()), chosen); });
    }
}

INSTANTIATE_TEST_SUITE_P(Skins, SkinsTest,
                         ::testing::Values(SkinCase{"", L""}, SkinCase{"Light", L"Light"},
                                           SkinCase{"Dark", L"Dark"}),
                         [](const ::testing::TestParamInfo<SkinCase>& info) {
                             return std::string(info.param.name[0] ? info.param.name : "Native");
                         });

}  // namespace
