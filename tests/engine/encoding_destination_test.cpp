/*
 * Checks the encoding destination service against a real settings store: stored values outside
 * their ranges fall back to defaults, the folder falls back to an init parameter and then to the
 * home's Music folder, "OnlySpecific" forces the type at construction, and setters store and
 * signal only real changes. The fixture registers program info, settings and the destination
 * service, each after what it names as a dependency. Tests build an EncodingDestination directly
 * on the manager, or fetch the registered one through KoInterfaceRef. Without registration, the
 * manager still hands out a destination that skips existing files and connects nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// The real settings store in a scratch configuration folder, with a scratch home whose
// Music folder is the fallback destination.
class Destination : public ::testing::Test {
protected:
    Destination() {
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoEncodingDestination, EncodingDestination>(*mgr_, {"KoProgramSettings"});
    }

    std::shared_ptr<IKoProgramSettings> Settings() { return KoInterfaceRef<IKoProgramSettings>(*mgr_).Get(); }

    // The environment members come after dir_, so they are set after the scratch folder exists.
    // mgr_ is declared last, so it is destroyed first, before the variables are restored and the
    // folder goes.
    ScratchDir dir_;
    ScopedEnv home_{"HOME", dir_.str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::unique_ptr<KoProgramMgr> mgr_ = std::make_unique<KoProgramMgr>();
};

TEST_F(Destination, StoredValuesOutsideTheirRangesBecomeTheDefaults) {
    struct Case {
        int ifExist, type, expectedIfExist, expectedType;
    };
    // A stored pair outside its range is replaced, e.g. {7, 5} reads as {1, 1}; pairs in range,
    // such as {3, 0}, read back unchanged.
    for (const Case c : {Case{7, 5, 1, 1}, Case{-1, -1, 1, 1}, Case{3, 0, 3, 0}, Case{0, 1, 0, 1}}) {
        Settings()->SetInt(L"Destination\\IfExist", c.ifExist);
        Settings()->SetInt(L"Destination\\Type", c.type);
        EncodingDestination destination(*mgr_);
        EXPECT_EQ(destination.GetIfExist(), c.expectedIfExist) << c.ifExist;
        EXPECT_EQ(destination.GetType(), c.expectedType) << c.type;
    }
}

TEST_F(Destination, FolderFallsBackToTheParameterThenToMusicWithoutBeingStored) {
    {
        EncodingDestination destination(*mgr_);
        // Nothing is stored and no parameter is set, so the folder comes from HOME, which points
        // into the scratch folder, with "/Music/" appended.
        EXPECT_EQ(destination.GetFolder(), Utf8ToWide(dir_.str()) + L"/Music/");
    }
    mgr_->GetInitParam("KoEncodingDestination")->SetString("DefaultFolder", L"/srv/out");
    {
        EncodingDestination destination(*mgr_);
        EXPECT_EQ(destination.GetFolder(), L"/srv/out/");
    }
    // The fallback folder is never written back; a stored folder then wins over the parameter.
    EXPECT_EQ(Settings()->GetString(L"Destination\\Folder", L"<none>"), L"<none>");
    Settings()->SetString(L"Destination\\Folder", L"/stored");
    EXPECT_EQ(EncodingDestination(*mgr_).GetFolder(), L"/stored/");
}

TEST_F(Destination, OnlySpecificIgnoresTheStoredTypeAtStart) {
    Settings()->SetInt(L"Destination\\Type", 0);
    EXPECT_EQ(EncodingDestination(*mgr_).GetType(), kDestinationSourceFolder);
    // The parameter is read only when a service is constructed, so the first service above still
    // took the stored type.
    mgr_->GetInitParam("KoEncodingDestination")->SetInt("OnlySpecific", 1);
    EncodingDestination destination(*mgr_);
    EXPECT_EQ(destination.GetType(), kDestinationSpecificFolder);
    destination.SetType(kDestinationSourceFolder);  // still changeable afterwards
    EXPECT_EQ(destination.GetType(), kDestinationSourceFolder);
}

TEST_F(Destination, SettersStoreAndSignalRealChangesOnly) {
    auto destination = KoInterfaceRef<IKoEncodingDestination>(*mgr_).Get();
    std::vector<std::wstring> folders;
    std::vector<int> types, policies;
    destination->ConnectFolderChanged([&](const std::wstring& f) { folders.push_back(f); });
    destination->ConnectTypeChanged([&](const DestinationFolderType& t) { types.push_back(t); });
    destination->ConnectIfExistChanged([&](const DestinationIfExist& p) { policies.push_back(p); });

    // The folder is kept with a trailing slash, so "/data/Out/" matches the stored value and does
    // not signal. An empty folder is ignored; a change of case alone counts as a change.
    destination->SetFolder(L"/data/Out");
    destination->SetFolder(L"/data/Out/");  // the same folder
    destination->SetFolder(L"");
    destination->SetFolder(L"/data/out");  // case matters
    EXPECT_EQ(folders, (std::vector<std::wstring>{L"/data/Out/", L"/data/out/"}));
    EXPECT_EQ(Settings()->GetString(L"Destination\\Folder", L""), L"/data/out/");

    // A type outside the enumeration and the current type both neither store nor signal; only the
    // switch to the source folder emits 0.
    destination->SetType(static_cast<DestinationFolderType>(2));
    destination->SetType(kDestinationSpecificFolder);  // the current type
    destination->SetType(kDestinationSourceFolder);
    EXPECT_EQ(types, (std::vector<int>{0}));
    EXPECT_EQ(Settings()->GetInt(L"Destination\\Type", -1), 0);

    destination->SetIfExist(static_cast<DestinationIfExist>(4));
    destination->SetIfExist(kIfExistSkip);  // the current policy
    destination->SetIfExist(kIfExistAddNumber);
    EXPECT_EQ(policies, (std::vector<int>{3}));
    EXPECT_EQ(Settings()->GetInt(L"Destination\\IfExist", -1), 3);

    // A new service reads what the setters stored.
    EncodingDestination again(*mgr_);
    EXPECT_EQ(again.GetFolder(), L"/data/out/");
    EXPECT_EQ(again.GetType(), kDestinationSourceFolder);
    EXPECT_EQ(again.GetIfExist(), kIfExistAddNumber);
}

// The manager has no destination registered here.
TEST(DestinationNullObject, SkipsExistingFilesAndConnectsNothing) {
    KoProgramMgr mgr;
    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr).Get();
    EXPECT_EQ(destination->GetIfExist(), kIfExistSkip);
    EXPECT_EQ(destination->GetType(), kDestinationSourceFolder);
    EXPECT_TRUE(destination->GetFolder().empty());
    EXPECT_FALSE(destination->ConnectFolderChanged([](const std::wstring&) {}).connected());
}

}  // namespace
