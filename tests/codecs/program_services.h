// The program's own services for the codec tests: the start-up hooks and the
// registration that main() runs, over scratch settings, data and runtime folders, with
// a conversion of playlist items through the program's encoding manager.
#pragma once

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program_entry.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "platform/thread.h"
#include "playlist/media_probe.h"
#include "playlist/path_collect.h"
#include "playlist/playlist_model.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager_iface.h"
#include "tests/support/test_support.h"

namespace codectest {

class ProgramServices {
public:
    ProgramServices() {
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        ResetProviderKeys();
        InstallProgramHooks();
        RegisterProgramInterfaces(mgr_, nullptr, L"quillet");
    }
    ~ProgramServices() {
        ResetProviderKeys();
        SetMediaProbe({});
    }
    ProgramServices(const ProgramServices&) = delete;
    ProgramServices& operator=(const ProgramServices&) = delete;

    IKoQueryInterface& Manager() { return mgr_; }

    // The playlist item the program makes of a file it adds, or null unless it makes one.
    PlaylistItemPtr AddedItem(const std::wstring& path) {
        PlaylistItemList items;
        AddPathItems(items, mgr_, path, kItemModeDecode, false, {});
        return items.size() == 1 ? items.front() : nullptr;
    }
    std::shared_ptr<IKoProviderManager> Providers() { return KoInterfaceRef<IKoProviderManager>(mgr_).Get(); }

    // Converts the item to the format of `formatKey` in `folder`, with the stored choice
    // `record` when given (else the format's defaults); the track's outcome, or a failure
    // when the batch does not end within 60 s. `log` (when given) gets the lines the
    // batch writes to its log.
    KoTrackFinishedParam Convert(const PlaylistItemPtr& item, const std::filesystem::path& folder,
                                 const std::wstring& formatKey, std::vector<std::wstring>* log = nullptr,
                                 const KoProviderFormatPtr& record = nullptr) {
        std::filesystem::create_directories(folder);
        auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_).Get();
        destination->SetType(kDestinationSpecificFolder);
        destination->SetFolder(Utf8ToWide(folder.string()));
        EXPECT_TRUE(Providers()->SaveLastFormat(formatKey, record ? &record : nullptr));
        auto encoder = KoInterfaceRef<IKoEncodingMgr>(mgr_).Get();
        KoTrackFinishedParam outcome;
        outcome.message = L"no track finished";
        boost::signals2::scoped_connection finished =
            encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& r) { outcome = *r; });
        boost::signals2::scoped_connection lines = encoder->ConnectLog([log](const std::wstring& line) {
            if (log) log->push_back(line);
        });
        platform::Event cancel{true, false};
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the batch did not end in time";
            cancel.Set();
        });
        watchdog.start(60000);
        encoder->EncodeList({{1, item}}, &cancel, nullptr);
        return outcome;
    }

private:
    testsupport::ScratchDir dir_;
    testsupport::ScopedEnv home_{"HOME", dir_.str()};
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    KoProgramMgr mgr_;
};

}  // namespace codectest
