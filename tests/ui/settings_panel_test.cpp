// The output format settings panel and the Quality dialog over the program's own services (its
// start-up hooks and registration), with test encoders filed under one format key: the lists the
// panel offers (every preset, "VBR 1" beside "VBR 10"; only the channel counts the mask allows),
// each choice stored at once as the key's record and the encoder's own, the encoder's default
// marked, an encoder that refuses its defaults leaving nothing to choose and nothing stored, and
// each encoder getting its own last record back. The Quality dialog hosts the panel over its
// placeholder and ends with 2 on Escape.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/language.h"
#include "core/settings.h"
#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager.h"
#include "resources/resource_ids.h"
#include "tests/codecs/program_services.h"
#include "ui/dialog_template.h"
#include "ui/quality_dlg.h"
#include "ui/settings_panel.h"

namespace {

constexpr CodecId kCodecA = 0xBEEF7001;
constexpr CodecId kCodecRefusing = 0xBEEF7002;
constexpr CodecId kCodecC = 0xBEEF7003;
constexpr uint32_t kDefaultValue = 5;

uint32_t SettingValue(const KoProviderFormat& record) {
    if (record.settings.size() != 4) return 0xFFFFFFFF;
    return static_cast<uint32_t>(record.settings[0]) | (static_cast<uint32_t>(record.settings[1]) << 8) |
           (static_cast<uint32_t>(record.settings[2]) << 16) | (static_cast<uint32_t>(record.settings[3]) << 24);
}

// An encoder of the format "qtest": presets "VBR <n>" at 44100 and 48000 Hz, in mono, stereo and
// 5.1, 16 and 24 bit; its default is "VBR 5". One of them refuses to make defaults.
class TestEncoder : public KoProviderBase {
public:
    TestEncoder(CodecId codec, std::wstring name, bool refuseDefaults)
        : codec_(codec), name_(std::move(name)), refuse_(refuseDefaults) {
        AddFormat(L"qtest", L"Quillet test", kFormatEncode);
    }

    KoResult GetVersionText(std::wstring& text) override {
        text = name_;
        return KO_OK;
    }
    CodecId GetCodecId() override { return codec_; }
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override {
        if (!record || record->codecId != codec_ || SettingValue(*record) > 99) return KO_E_INVALID_ARG;
        text = L"VBR " + std::to_wstring(SettingValue(*record));
        return KO_OK;
    }
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override {
        if (refuse_ || !record) return KO_E_INVALID_ARG;
        if (record->format.formatTag == 0) record->format = MakeWaveFormat(44100, 2, 16, true);
        if (record->format.samplesPerSec != 44100 && record->format.samplesPerSec != 48000) return KO_E_INVALID_ARG;
        *record = *MakeProviderFormat(codec_, record->format, &kDefaultValue);
        return KO_OK;
    }
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override {
        for (uint32_t rate : {44100u, 48000u})
            for (uint16_t channels : {1, 2, 6})
                for (uint16_t bits : {16, 24}) {
                    const WAVEFORMATEXTENSIBLE f = MakeWaveFormat(rate, channels, bits, true);
                    if (format && !WaveFormatEquals(format, &f)) continue;
                    // "VBR 10" comes before "VBR 1", which it begins with.
                    for (uint32_t value : {10u, 1u, 5u}) callback(MakeProviderFormat(codec_, f, &value));
                }
        return KO_OK;
    }

private:
    CodecId codec_;
    std::wstring name_;
    bool refuse_;
};

class SettingsPanelTest : public ::testing::Test {
protected:
    SettingsPanelTest() {
        KoRegisterProviderKey(L"mpc", [](KoProviderList& list, IKoQueryInterface&) {
            list.push_back(std::make_shared<TestEncoder>(kCodecA, L"Test encoder A", false));
            list.push_back(std::make_shared<TestEncoder>(kCodecRefusing, L"Test encoder B", true));
            list.push_back(std::make_shared<TestEncoder>(kCodecC, L"Test encoder C", false));
        });
    }
    // The windows go before their logic.
    ~SettingsPanelTest() override { Close(); }
    void Close() {
        host_.reset();
        logic_.reset();
    }

    KoProviderManager& Providers() { return static_cast<KoProviderManager&>(*services_.Providers()); }

    // The panel of one format key (every output format when empty) over a dialog of its own.
    void Open(const std::wstring& key) {
        formatChanges_ = Providers().ConnectFormatChanged([this] { ++changes_; });
        host_ = std::make_unique<win::Dialog>();
        ASSERT_NE(host_->Create(), nullptr);
        host_->resize(600, 300);
        logic_ = Providers().CreateSettingsLogic(key);
        ASSERT_NE(logic_, nullptr);
        panel_ = Providers().CreateSettingsDialog(logic_, host_->handle());
        ASSERT_NE(panel_, nullptr);
    }

    QComboBox* Combo(int id) { return qobject_cast<QComboBox*>(win::WidgetOf(win::GetDlgItem(panel_, id))); }

    std::vector<std::wstring> Texts(int id) {
        std::vector<std::wstring> texts;
        QComboBox* combo = Combo(id);
        for (int i = 0; combo && i < combo->count(); ++i) texts.push_back(combo->itemText(i).toStdWString());
        return texts;
    }
    std::wstring Selected(int id) {
        QComboBox* combo = Combo(id);
        return combo && combo->currentIndex() >= 0 ? combo->currentText().toStdWString() : L"<none>";
    }

    // The user opens the list and takes the entry with the text.
    void Choose(int id, const std::wstring& text) {
        QComboBox* combo = Combo(id);
        ASSERT_NE(combo, nullptr);
        const int index = combo->findText(QString::fromStdWString(text), Qt::MatchExactly);
        ASSERT_GE(index, 0) << "no entry " << WideToUtf8(text);
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        view->setCurrentIndex(view->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_EQ(combo->currentIndex(), index);
    }

    KoRegistry Store() { return KoRegistry(platform::Hive::CurrentUser, Providers().GetSettingsKey()); }
    bool Stored(const std::wstring& name, KoProviderFormat& record) {
        KoByteString bytes;
        return Store().QueryBinary(name, bytes) && ParseProviderFormat(bytes, record);
    }
    // The key's record, which must equal the encoder's own.
    KoProviderFormat StoredFormat(CodecId encoder) {
        KoProviderFormat format;
        KoProviderFormat own;
        EXPECT_TRUE(Stored(L"qtest\\Format", format));
        wchar_t name[32];
        swprintf(name, 32, L"qtest\\0x%X", static_cast<unsigned>(encoder));
        EXPECT_TRUE(Stored(name, own));
        EXPECT_EQ(format, own);
        return format;
    }

    codectest::ProgramServices services_;
    std::unique_ptr<win::Dialog> host_;
    SettingsLogicPtr logic_;
    win::HWND panel_ = nullptr;
    boost::signals2::scoped_connection formatChanges_;
    int changes_ = 0;
};

TEST_F(SettingsPanelTest, OpeningOffersEveryPresetAndStoresWhatItShows) {
    Open(L"qtest");
    EXPECT_EQ(Texts(kIdcFormatCombo), std::vector<std::wstring>{L"qtest"});
    EXPECT_EQ(Texts(kIdcEncoderCombo),
              (std::vector<std::wstring>{L"Test encoder A", L"Test encoder B", L"Test encoder C"}));
    EXPECT_EQ(Selected(kIdcEncoderCombo), L"Test encoder A");
    EXPECT_EQ(Texts(kIdcRateCombo), (std::vector<std::wstring>{L"44100 Hz", L"48000 Hz"}));
    EXPECT_EQ(Texts(kIdcChannelsCombo), (std::vector<std::wstring>{L"Mono", L"Stereo", L"5.1"}));
    EXPECT_EQ(Texts(kIdcBitsCombo), (std::vector<std::wstring>{L"16 bit", L"24 bit"}));
    EXPECT_EQ(Texts(kIdcCodecSettingsCombo), (std::vector<std::wstring>{L"VBR 10", L"VBR 1", L"VBR 5 (default)"}));
    EXPECT_EQ(Selected(kIdcRateCombo), L"44100 Hz");
    EXPECT_EQ(Selected(kIdcChannelsCombo), L"Stereo");
    EXPECT_EQ(Selected(kIdcBitsCombo), L"16 bit");
    EXPECT_EQ(Selected(kIdcCodecSettingsCombo), L"VBR 5 (default)");

    std::wstring last;
    EXPECT_TRUE(Store().QueryString(L"LastFormat", last));
    EXPECT_EQ(last, L"qtest");
    const KoProviderFormat stored = StoredFormat(kCodecA);
    EXPECT_EQ(stored.codecId, kCodecA);
    EXPECT_EQ(SettingValue(stored), kDefaultValue);
    EXPECT_EQ(stored.format, MakeWaveFormat(44100, 2, 16, true));
    EXPECT_EQ(changes_, 1);
}

TEST_F(SettingsPanelTest, EveryChoiceIsStoredAtOnceAndAFormatChangeResetsToTheDefault) {
    Open(L"qtest");
    Choose(kIdcCodecSettingsCombo, L"VBR 1");
    EXPECT_EQ(SettingValue(StoredFormat(kCodecA)), 1u);
    Choose(kIdcRateCombo, L"48000 Hz");
    KoProviderFormat stored = StoredFormat(kCodecA);
    EXPECT_EQ(stored.format, MakeWaveFormat(48000, 2, 16, true));
    EXPECT_EQ(SettingValue(stored), kDefaultValue);
    EXPECT_EQ(Selected(kIdcCodecSettingsCombo), L"VBR 5 (default)");
    Choose(kIdcChannelsCombo, L"Mono");
    Choose(kIdcBitsCombo, L"24 bit");
    Choose(kIdcCodecSettingsCombo, L"VBR 10");
    stored = StoredFormat(kCodecA);
    EXPECT_EQ(stored.format, MakeWaveFormat(48000, 1, 24, true));
    EXPECT_EQ(SettingValue(stored), 10u);
    EXPECT_EQ(changes_, 6);

    // Opened again, the panel shows the stored choice.
    Close();
    Open(L"qtest");
    EXPECT_EQ(Selected(kIdcRateCombo), L"48000 Hz");
    EXPECT_EQ(Selected(kIdcChannelsCombo), L"Mono");
    EXPECT_EQ(Selected(kIdcBitsCombo), L"24 bit");
    EXPECT_EQ(Selected(kIdcCodecSettingsCombo), L"VBR 10");
}

TEST_F(SettingsPanelTest, AnEncoderThatRefusesItsDefaultsOffersAndStoresNothing) {
    Open(L"qtest");
    Choose(kIdcCodecSettingsCombo, L"VBR 1");
    const KoProviderFormat chosen = StoredFormat(kCodecA);
    const int changes = changes_;

    Choose(kIdcEncoderCombo, L"Test encoder B");
    for (int id : {kIdcRateCombo, kIdcChannelsCombo, kIdcBitsCombo, kIdcCodecSettingsCombo})
        EXPECT_TRUE(Texts(id).empty()) << "list " << id << " still offers the other encoder's entries";
    EXPECT_EQ(StoredFormat(kCodecA), chosen);
    KoProviderFormat none;
    EXPECT_FALSE(Stored(L"qtest\\0xBEEF7002", none));
    EXPECT_EQ(changes_, changes);

    // Another encoder starts from its defaults; the first gets its own last record back.
    Choose(kIdcEncoderCombo, L"Test encoder C");
    EXPECT_EQ(StoredFormat(kCodecC).codecId, kCodecC);
    EXPECT_EQ(Selected(kIdcCodecSettingsCombo), L"VBR 5 (default)");
    Choose(kIdcEncoderCombo, L"Test encoder A");
    EXPECT_EQ(Selected(kIdcCodecSettingsCombo), L"VBR 1");
    EXPECT_EQ(StoredFormat(kCodecA), chosen);
}

// A record holds its own encoder's settings only: after Speex (16 parameter bytes) every
// other format's first record is exactly what its encoder makes as its defaults (TTA,
// which has no parameters, had Speex's bytes).
TEST_F(SettingsPanelTest, ARecordHoldsNoneOfThePreviousFormatsSettings) {
    Open(L"");
    const std::vector<std::wstring> keys = Texts(kIdcFormatCombo);
    ASSERT_NE(std::find(keys.begin(), keys.end(), L"spx"), keys.end());
    ASSERT_NE(std::find(keys.begin(), keys.end(), L"tta"), keys.end());
    for (const std::wstring& key : keys) {
        if (key == L"spx") continue;
        SCOPED_TRACE(WideToUtf8(key));
        Choose(kIdcFormatCombo, L"spx");
        KoProviderFormat speex;
        ASSERT_TRUE(Stored(L"spx\\Format", speex));
        EXPECT_EQ(speex.settings.size(), 16u);
        Choose(kIdcFormatCombo, key);
        KoProviderFormat stored;
        if (!Stored(key + L"\\Format", stored)) continue;  // an encoder with nothing to offer
        const KoProviderPtr provider = Providers().FindEncoderProvider(key);
        ASSERT_TRUE(provider);
        auto defaults = std::make_shared<KoProviderFormat>();
        ASSERT_EQ(provider->MakeDefaultSettings(defaults), KO_OK);
        KoProviderFormat expected;  // as the store keeps it
        ASSERT_TRUE(ParseProviderFormat(SerializeProviderFormat(*defaults), expected));
        EXPECT_EQ(stored.settings, expected.settings);
        EXPECT_EQ(stored, expected);
    }
}

TEST_F(SettingsPanelTest, OnlyTheChannelCountsOfTheMaskAreOffered) {
    services_.Manager().GetInitParam("KoProviderManager")->SetInt("ChannelsMask", 3);
    Open(L"qtest");
    EXPECT_NE(Providers().GetSettingsKey().find(L"providers\\0x03\\"), std::wstring::npos);
    EXPECT_EQ(Texts(kIdcChannelsCombo), (std::vector<std::wstring>{L"Mono", L"Stereo"}));
}

TEST_F(SettingsPanelTest, TheQualityDialogHostsThePanelAndEndsWith2OnEscape) {
    ProvidersLogic logic(services_.Manager());
    ASSERT_EQ(logic.PanelId(), 1001);
    struct Seen {
        QSize client, expectedClient;
        QRect panel, placeholder;
        bool fixed = false;
        std::wstring format;
        std::vector<std::wstring> formats;
    } seen;
    win::PostCall([&] {
        auto* dialog = dynamic_cast<CQualityDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        const win::DialogBaseUnits units = KoDialogUnitsOf(dialog);
        seen.client = dialog->size();
        seen.expectedClient = win::MapDialogRect(QRect(0, 0, 290, 108), units).size();
        seen.placeholder = win::MapDialogRect(QRect(7, 7, 276, 94), units);
        seen.fixed = dialog->minimumSize() == dialog->maximumSize();
        panel_ = logic.PanelWindow(logic.PanelId());
        if (QWidget* panel = win::WidgetOf(panel_)) seen.panel = panel->geometry();
        seen.format = Selected(kIdcFormatCombo);
        seen.formats = Texts(kIdcFormatCombo);
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(ShowQualityDialog(&logic, nullptr, KoInterfaceRef<IKoUiMgr>(services_.Manager()).Get().get()), 2);
    EXPECT_EQ(seen.client, seen.expectedClient);
    EXPECT_EQ(seen.panel, seen.placeholder);
    EXPECT_TRUE(seen.fixed);
    EXPECT_EQ(seen.format, L"mp3");
    for (const wchar_t* key : {L"flac", L"mp3", L"ogg", L"qtest", L"wav"})
        EXPECT_NE(std::find(seen.formats.begin(), seen.formats.end(), key), seen.formats.end()) << WideToUtf8(key);
    EXPECT_EQ(std::find(seen.formats.begin(), seen.formats.end(), L"koraw"), seen.formats.end());
    std::wstring last;
    EXPECT_TRUE(Store().QueryString(L"LastFormat", last));
    EXPECT_EQ(last, L"mp3");
    EXPECT_EQ(ShowQualityDialog(nullptr, nullptr, nullptr), -1);
}

// Escape closes the dialog wherever the focus stands: on the dialog, or on a list of the panel
// (where it is when the dialog opens), which is a dialog of its own inside the Quality dialog.
TEST_F(SettingsPanelTest, EscapeClosesTheQualityDialogWhereverTheFocusIs) {
    for (int focus : {0, kIdcFormatCombo, kIdcEncoderCombo, kIdcCodecSettingsCombo}) {
        SCOPED_TRACE(focus);
        ProvidersLogic logic(services_.Manager());
        auto stillOpen = std::make_shared<bool>(false);
        auto returned = std::make_shared<bool>(false);
        win::PostCall([&, stillOpen, returned] {
            auto* dialog = dynamic_cast<CQualityDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            panel_ = logic.PanelWindow(logic.PanelId());
            QWidget* target = focus ? win::WidgetOf(win::GetDlgItem(panel_, focus)) : dialog;
            ASSERT_NE(target, nullptr);
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Escape);
            // A dialog that Escape left open is ended here, so that the test goes on.
            win::PostCall([stillOpen, returned, dialog] {
                if (*returned || dialog->ended()) return;
                *stillOpen = true;
                dialog->EndDialog(99);
            });
        });
        EXPECT_EQ(ShowQualityDialog(&logic, nullptr, KoInterfaceRef<IKoUiMgr>(services_.Manager()).Get().get()), 2);
        *returned = true;
        EXPECT_FALSE(*stillOpen);
    }
}

}  // namespace
