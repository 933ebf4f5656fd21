/*
 * Tests the store that keeps a provider format record for each format key, plus the last format
 * chosen, under a settings key. Records are kept as binary values read through the platform
 * registry layer. LoadLastFormat picks the stored last format when a catalogued provider still has
 * that key, and otherwise falls back to a fixed order of keys.
 */
#include "providers/format_choice_store.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// The trailing backslash matters: SettingsKey returns the key with it, and sub-keys are built by
// appending to it.
const std::wstring kKey = L"Software\\Brenmoor\\Quillet\\providers\\0xff\\";

class FormatChoiceStoreTest : public ::testing::Test {
protected:
    ScratchDir dir_;
    // dir_ is declared first so it exists before these members use its path. They redirect
    // XDG_CONFIG_HOME and XDG_CONFIG_DIRS into the scratch directory for the lifetime of the
    // fixture.
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
    ScopedEnv system_{"XDG_CONFIG_DIRS", (dir_.path() / "etc").string()};
};

class NamedProvider : public KoProviderBase {
public:
    // Only the presence of a provider under a key matters to LoadLastFormat, so no real codec is
    // needed.
    CodecId GetCodecId() override { return kCodecNone; }
};

ProviderCatalogue Catalogue(std::initializer_list<const wchar_t*> keys) {
    ProviderCatalogue catalogue;
    for (const wchar_t* key : keys) catalogue[key].push_back(std::make_shared<NamedProvider>());
    return catalogue;
}

TEST_F(FormatChoiceStoreTest, StoredRecordReadsBack) {
    // The key is passed here without its trailing backslash, and SettingsKey still returns kKey
    // with one.
    KoFormatChoiceStore store(L"Software\\Brenmoor\\Quillet\\providers\\0xff");
    EXPECT_EQ(store.SettingsKey(), kKey);
    const uint32_t quality = 5;
    KoProviderFormatPtr record = MakeProviderFormat(kCodecMp3, MakeWaveFormat(44100, 2, 16, true), &quality);
    ASSERT_TRUE(store.SaveLastFormat(L"mp3", &record));

    // Laid out as sub-key "mp3" with the binary value "Format", beside "LastFormat".
    platform::RegValue raw;
    ASSERT_TRUE(platform::RegQueryValue(platform::Hive::CurrentUser, kKey + L"mp3", L"Format", raw));
    EXPECT_EQ(raw.type, platform::kRegBinary);
    EXPECT_EQ(raw.data, SerializeProviderFormat(*record));
    // LastFormat sits on the settings key itself, so the trailing backslash is cut off.
    ASSERT_TRUE(platform::RegQueryValue(platform::Hive::CurrentUser, kKey.substr(0, kKey.size() - 1),
                                        L"LastFormat", raw));
    EXPECT_EQ(platform::RegAsString(raw), L"mp3");

    KoProviderFormat read;
    ASSERT_TRUE(store.ReadFormat(L"mp3", read));
    EXPECT_EQ(read, *record);
    EXPECT_EQ(store.ReadLastFormatValue(), L"mp3");
}

TEST_F(FormatChoiceStoreTest, WithoutARecordOnlyTheLastFormatIsWritten) {
    KoFormatChoiceStore store(kKey);
    KoProviderFormatPtr empty;
    // Both an empty record pointer and nullptr store only LastFormat, which is why no "wav" record
    // can be read back afterwards.
    EXPECT_TRUE(store.SaveLastFormat(L"wav", &empty));
    EXPECT_TRUE(store.SaveLastFormat(L"ogg", nullptr));
    EXPECT_EQ(store.ReadLastFormatValue(), L"ogg");
    KoProviderFormat record;
    EXPECT_FALSE(store.ReadFormat(L"wav", record));
}

TEST_F(FormatChoiceStoreTest, UnusableValuesLeaveTheRecordAlone) {
    KoFormatChoiceStore store(kKey);
    KoProviderFormat original;
    original.codecId = kCodecFlac;
    KoProviderFormat record = original;
    EXPECT_FALSE(store.ReadFormat(L"flac", record));  // missing

    ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, kKey + L"flac", L"Format",
                                      platform::RegBinary(KoByteString(44, 1))));
    // A 44-byte value is too short to be read as a record.
    EXPECT_FALSE(store.ReadFormat(L"flac", record));  // too short

    ASSERT_TRUE(platform::RegSetValue(platform::Hive::CurrentUser, kKey + L"flac", L"Format",
                                      platform::RegString(L"not bytes")));
    EXPECT_FALSE(store.ReadFormat(L"flac", record));  // another type
    // None of the three failed reads changed the record passed in.
    EXPECT_EQ(record, original);
}

TEST_F(FormatChoiceStoreTest, LastFormatFallsBackInOrder) {
    EXPECT_EQ(LoadLastFormat(kKey, {}), L"");
    // The results show the order of preference: mp3 before wav before flac. An empty catalogue
    // gives an empty string, and ogg is never chosen by the fallback.
    EXPECT_EQ(LoadLastFormat(kKey, Catalogue({L"flac", L"mp3", L"wav"})), L"mp3");
    EXPECT_EQ(LoadLastFormat(kKey, Catalogue({L"flac", L"wav"})), L"wav");
    EXPECT_EQ(LoadLastFormat(kKey, Catalogue({L"ogg", L"flac"})), L"flac");

    KoFormatChoiceStore store(kKey);
    store.SaveLastFormat(L"ogg", nullptr);
    EXPECT_EQ(LoadLastFormat(kKey, Catalogue({L"flac", L"mp3", L"ogg"})), L"ogg");
    // A stored key that no provider encodes any more is passed over.
    EXPECT_EQ(LoadLastFormat(kKey, Catalogue({L"flac", L"mp3"})), L"mp3");
}

}  // namespace
