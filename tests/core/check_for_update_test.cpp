// The update check: when it starts the updater (switch, hourly throttle, companion
// program present) and how (argument vector, working folder), on the real settings store.
#include "core/check_for_update.h"

#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "core/our_products.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "tests/support/test_support.h"

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

namespace {

// The companion program is "installed" when a path is given.
class FakeOurProducts : public KoOurProductsEmpty {
public:
    // An empty path means the companion program is not installed.
    std::wstring exe;
    bool GetInstalledExePath(const std::string& code, std::wstring& path) override {
        // Only the companion's code "DZR" is answered; any other product reads as not installed.
        if (code != "DZR" || exe.empty()) return false;
        path = exe;
        return true;
    }
};

// One recorded launcher call: the argument vector and the working folder it was given.
struct Start {
    std::vector<std::string> argv;
    std::string folder;
};

class CheckForUpdateTest : public ::testing::Test {
protected:
    // The companion folder is created, but its executable is not; only the folder is used to build
    // the updater path. The services are registered in dependency order, and the check service
    // depends on all three.
    CheckForUpdateTest() {
        std::filesystem::create_directories(dir_ / "Companion App");
        products_->exe = (dir_ / "Companion App" / "dzr").wstring();
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterObject<IKoOurProducts>(mgr_, products_, {});
        KoRegisterService<IKoCheckForUpdate, KoCheckForUpdate>(
            mgr_, {"KoProgramInfo", "KoProgramSettings", "KoOurProducts"});
        // Set before the first Service() call, so the service is built with automatic checks
        // enabled by default.
        mgr_.GetInitParam("KoCheckForUpdate")->SetInt("EnabledByDefault", 1);
        // The fake clock returns now_, which the tests advance by hand; the fake launcher only
        // records calls and reports success.
        Service().SetClock([this] { return now_; });
        Service().SetLauncher([this](const std::vector<std::string>& argv, const std::string& folder) {
            starts_.push_back({argv, folder});
            return true;
        });
    }

    KoCheckForUpdate& Service() {
        return *std::static_pointer_cast<KoCheckForUpdate>(KoInterfaceRef<IKoCheckForUpdate>(mgr_).Get());
    }
    std::shared_ptr<IKoProgramSettings> Settings() { return KoInterfaceRef<IKoProgramSettings>(mgr_).Get(); }
    // The default is empty when nothing has been stored yet.
    KoByteString LastCheck() { return Settings()->GetBinary(L"CheckForUpdate\\LastCheck", {}); }

    ScratchDir dir_;
    // Declared before mgr_, so the settings store lands in the scratch folder.
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    KoProgramMgr mgr_;
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<FakeOurProducts> products_ = std::make_shared<FakeOurProducts>();
    std::vector<Start> starts_;
    int64_t now_ = 1700000000;
};

// The manual check starts the updater with just the product switch, the automatic check adds
// --silent, and both run in the companion's folder with a trailing slash.
TEST_F(CheckForUpdateTest, UpdaterGetsAnArgumentVectorAndItsFolder) {
    Service().CheckNow();
    Service().AutoCheck();
    const std::string folder = (dir_ / "Companion App").string() + "/";
    ASSERT_EQ(starts_.size(), 2u);
    EXPECT_EQ(starts_[0].argv, (std::vector<std::string>{folder + "update_manager.exe", "--product=QL"}));
    EXPECT_EQ(starts_[0].folder, folder);
    EXPECT_EQ(starts_[1].argv,
              (std::vector<std::string>{folder + "update_manager.exe", "--product=QL", "--silent"}));
    EXPECT_EQ(starts_[1].folder, folder);
}

// 3599 seconds after an automatic start, the next one is skipped; one second more, and it starts
// again.
TEST_F(CheckForUpdateTest, AutomaticStartsAreThrottledToOneAnHour) {
    Service().AutoCheck();
    EXPECT_EQ(LastCheck(), (KoByteString{0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0}));  // 1700000000, little-endian
    now_ += 3599;
    Service().AutoCheck();
    EXPECT_EQ(starts_.size(), 1u);
    // The manual check is never throttled and leaves the time alone.
    Service().CheckNow();
    EXPECT_EQ(starts_.size(), 2u);
    EXPECT_EQ(LastCheck(), (KoByteString{0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0}));
    now_ += 1;
    Service().AutoCheck();
    EXPECT_EQ(starts_.size(), 3u);
}

// A stored value of the wrong length counts as no earlier check. A skipped check leaves the stored
// value exactly as it was.
TEST_F(CheckForUpdateTest, StoredTimesThatDoNotAllowAStart) {
    struct Case {
        KoByteString stored;
        bool starts;
    } cases[] = {
        {{}, true},                                            // never checked
        {{0x00, 0xF1, 0x53}, true},                            // not 8 bytes: no earlier check
        {{0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0, 0}, true},       // 9 bytes
        {{0x10, 0x0E + 0xF1, 0x53, 0x65, 0, 0, 0, 0}, false},  // an hour in the future
        {{0xF1, 0xE2, 0x53, 0x65, 0, 0, 0, 0}, false},         // 3599 seconds ago
    };
    for (const auto& c : cases) {
        starts_.clear();
        Settings()->SetBinary(L"CheckForUpdate\\LastCheck", c.stored);
        Service().AutoCheck();
        // The stored size is printed on failure to tell the cases apart.
        EXPECT_EQ(starts_.size(), c.starts ? 1u : 0u) << c.stored.size();
        if (!c.starts) {
            EXPECT_EQ(LastCheck(), c.stored);
        }
    }
}

// A stored time ahead of the clock blocks automatic starts until the clock is a full hour past it;
// the clock is moved so the second call falls one second short and the third lands on the
// threshold.
TEST_F(CheckForUpdateTest, FutureTimeSuppressesUntilTheClockPassesIt) {
    Settings()->SetBinary(L"CheckForUpdate\\LastCheck", {0x00, 0xF1 + 0x0E, 0x53 + 0x10, 0x65, 0, 0, 0, 0});
    Service().AutoCheck();
    EXPECT_TRUE(starts_.empty());
    now_ += 0x100E00 + 3599;  // not yet an hour past the stored time
    Service().AutoCheck();
    EXPECT_TRUE(starts_.empty());
    now_ += 1;
    Service().AutoCheck();
    EXPECT_EQ(starts_.size(), 1u);
}

// The init parameter is read again after the service exists, so the default applies for as long as
// no explicit setting is stored.
TEST_F(CheckForUpdateTest, SwitchFollowsTheDefaultUntilSet) {
    EXPECT_TRUE(Service().GetAutoCheck());
    mgr_.GetInitParam("KoCheckForUpdate")->SetInt("EnabledByDefault", 0);
    EXPECT_FALSE(Service().GetAutoCheck());
    Service().AutoCheck();
    EXPECT_TRUE(starts_.empty());
    // A disabled automatic check records no time either.
    EXPECT_TRUE(LastCheck().empty());

    Service().SetAutoCheck(true);
    // SetAutoCheck stores 1 or 0 under the AutoCheck key, which then overrides the default.
    EXPECT_EQ(Settings()->GetInt(L"CheckForUpdate\\AutoCheck", -1), 1);
    Service().AutoCheck();
    EXPECT_EQ(starts_.size(), 1u);
    Service().SetAutoCheck(false);
    EXPECT_EQ(Settings()->GetInt(L"CheckForUpdate\\AutoCheck", -1), 0);
    EXPECT_FALSE(Service().GetAutoCheck());
}

TEST_F(CheckForUpdateTest, WithoutTheCompanionProgramNothingStarts) {
    products_->exe.clear();
    Service().CheckNow();
    Service().AutoCheck();
    EXPECT_TRUE(starts_.empty());
    // The stored time is 8 bytes long, the length the throttle accepts.
    EXPECT_EQ(LastCheck().size(), 8u);  // the attempt still counts for the throttle
}

TEST_F(CheckForUpdateTest, RealStartRunsTheUpdaterInItsFolder) {
    const auto folder = dir_ / "Companion App";
    const auto updater = folder / "update_manager.exe";
    // The script writes to a temporary file and renames it, so WaitForFile never sees a
    // half-written ran.txt.
    WriteAll(updater,
             "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > ran.tmp && mv ran.tmp ran.txt\n");
    chmod(updater.c_str(), 0755);
    // Built directly, without the fixture's fake launcher, so the updater really runs.
    KoCheckForUpdate service(mgr_);  // with the real launcher
    service.CheckNow();
    const auto out = folder / "ran.txt";
    ASSERT_TRUE(testsupport::WaitForFile(out));
    std::istringstream lines(ReadAll(out));
    std::string pwd, arg, extra;
    std::getline(lines, pwd);
    std::getline(lines, arg);
    EXPECT_EQ(std::filesystem::canonical(pwd), std::filesystem::canonical(folder));
    EXPECT_EQ(arg, "--product=QL");
    // A manual check passes exactly one argument, without --silent.
    EXPECT_FALSE(std::getline(lines, extra));
}

TEST(CheckForUpdateNull, NullObjectDoesNothing) {
    KoProgramMgr mgr;
    // With nothing registered, Get still returns an object; its automatic check is off, and its
    // calls do nothing.
    auto service = KoInterfaceRef<IKoCheckForUpdate>(mgr).Get();
    EXPECT_FALSE(service->GetAutoCheck());
    service->AutoCheck();
    service->CheckNow();
}

}  // namespace
