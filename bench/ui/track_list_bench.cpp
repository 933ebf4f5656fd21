// Cost of the track list as tracks arrive one by one, the way a playlist fill adds them: the
// playlist view service of the program over a shown tree view, flat and grouped, until the
// list has sized its columns; and of Remove Selected over all tracks but the first, with the
// command states following the selection as in the program. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QItemSelectionModel>
#include <QTreeView>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "app/program_entry.h"
#include "core/program_mgr.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "playlist/playlist_mgr.h"
#include "resources/resource_ids.h"
#include "shell/app_commands.h"
#include "ui/playlist_view.h"

namespace {

// Scratch settings and data folders, so that no real user file is touched.
void UseScratchFolders() {
    // The folder is made once per process, with mkdtemp filling in the XXXXXX. If that fails the
    // root falls back to /tmp, and later calls only recreate the subfolders and reset the
    // variables.
    static const std::filesystem::path root = [] {
        char pattern[] = "/tmp/quillet-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::filesystem::path(made ? made : "/tmp");
    }();
    for (const char* name : {"config", "data", "runtime"}) std::filesystem::create_directories(root / name);
    // The last argument 1 overwrites any value already set, so settings and data resolve under the
    // scratch root.
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
}

// The program's registration with its track list over a shown tree view, the way the main
// window holds it; the view is detached before the program ends.
struct ProgramTrackList {
    // Hooks are installed before the interfaces are registered. StoreState is set on
    // KoPlaylistMgr's init parameter before any playlist interface is fetched.
    ProgramTrackList() : mgr(std::make_unique<KoProgramMgr>()) {
        InstallProgramHooks();
        RegisterProgramInterfaces(*mgr, nullptr, L"quillet");
        mgr->GetInitParam("KoPlaylistMgr")->SetInt("StoreState", 0);
        tree.resize(800, 400);
        tree.show();
        view = KoInterfaceRef<IKoPlaylistView>(*mgr).Get();
        view->Attach(win::AttachWidget(&tree, 1301));
        playlists = KoInterfaceRef<IKoPlaylistMgr>(*mgr).Get();
    }
    // The view is detached while the manager still lives, then the references are dropped, with
    // the manager last because both interfaces come from it. The tree is destroyed only after this
    // body runs.
    ~ProgramTrackList() {
        view->Detach();
        view.reset();
        playlists.reset();
        mgr.reset();
    }

    std::unique_ptr<KoProgramMgr> mgr;
    QTreeView tree;
    std::shared_ptr<IKoPlaylistView> view;
    std::shared_ptr<IKoPlaylistMgr> playlists;
};

void BM_AddTracks(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool grouped = state.range(1) != 0;
    UseScratchFolders();
    for (auto _ : state) {
        // Building the program and setting group mode are kept outside the timing.
        state.PauseTiming();
        auto program = std::make_unique<ProgramTrackList>();
        auto& view = program->view;
        auto& playlists = program->playlists;
        if (grouped) {
            PlaylistViewParams params;
            // The mask names which fields of params SetViewParams applies; here the header and
            // item patterns.
            params.mask = kViewParamGroupHeader | kViewParamItemPattern;
            params.groupHeaderPattern = L"[<Date> - ]<Album>";
            params.itemPattern = L"[<Artist> - ]<Title>";
            view->SetViewParams(params);
            view->SetGroupMode(true);
        }
        state.ResumeTiming();

        for (int i = 0; i < count; ++i) {
            auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
            item->meta[MetaType::Title] = L"Track " + std::to_wstring(i);
            // The album changes every 12 tracks and the artist every 40. For example, i=25 gives
            // Album 2 and Artist 0. Lengths run from 200 to 299.
            item->meta[MetaType::Album] = L"Album " + std::to_wstring(i / 12);
            item->meta[MetaType::TrackArtist] = L"Artist " + std::to_wstring(i / 40);
            item->meta[MetaType::Date] = L"2001";
            item->SetLength(200 + i % 100);
            playlists->AddItem(item, 0);
        }
        // This throws std::bad_cast unless the view is a KoPlaylistView, which is the only type
        // that exposes AutoSizer.
        auto& real = dynamic_cast<KoPlaylistView&>(*view);
        // Events are pumped until column sizing has finished, for at most 60 seconds.
        win::PumpUntil([&] { return !real.AutoSizer().IsSizingPending(); }, std::chrono::seconds(60));
        benchmark::DoNotOptimize(program->tree.model()->rowCount());

        // Tearing down the program is also kept outside the timing.
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddTracks)
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_RemoveSelected(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    UseScratchFolders();
    for (auto _ : state) {
        state.PauseTiming();
        auto program = std::make_unique<ProgramTrackList>();
        auto& view = program->view;
        auto& playlists = program->playlists;
        QTreeView& tree = program->tree;
        for (int i = 0; i < count; ++i) {
            auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
            item->meta[MetaType::Title] = L"Track " + std::to_wstring(i);
            item->meta[MetaType::SourcePath] = L"/music/album/" + std::to_wstring(i) + L".flac";
            item->SetLength(200 + i % 100);
            playlists->AddItem(item, 0);
        }
        // Command states are created after the fill, so they follow the selection change below.
        auto states = std::make_unique<KoCommandStates>(*program->mgr);
        // Selects rows 1 to count−1 and keeps row 0. With 1000 tracks, 999 rows are selected.
        tree.selectionModel()->select(
            QItemSelection(tree.model()->index(1, 0), tree.model()->index(count - 1, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Timing starts only once the view reports the whole selection.
        win::PumpUntil([&] { return view->GetSelectedCount() == count - 1; }, std::chrono::seconds(60));
        state.ResumeTiming();

        KoRunAppCommand(*program->mgr, kCmdRemoveSelected);
        win::PumpUntil([&] { return view->GetSelectedCount() == 0; }, std::chrono::seconds(60));
        // After the selection empties, a call is posted and the loop waits for it to run, so
        // events queued before it get their turn inside the timed span.
        bool drained = false;
        win::PostCall([&] { drained = true; });
        win::PumpUntil([&] { return drained; }, std::chrono::seconds(60));
        benchmark::DoNotOptimize(playlists->GetItemCount());

        state.PauseTiming();
        // The command states are released before the program whose manager they were built from.
        states.reset();
        program.reset();
        state.ResumeTiming();
    }
    // Counts the removed tracks, which is every track but the first.
    state.SetItemsProcessed(state.iterations() * (count - 1));
}
BENCHMARK(BM_RemoveSelected)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The QApplication must exist before any widget is created in the benchmarks.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
