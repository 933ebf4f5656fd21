/*
 * Drives PlaylistFillWorker against a provider manager that serves WAV files and holds any file
 * named "slow…" at a gate, checking what the worker reads, when it publishes and how it cancels.
 * Each test writes files into a scratch folder and starts a worker. It then waits on the
 * provider's entered event to know the reader is inside a slow file, and acts (reads counts,
 * cancels, stops) before opening the gate. The end callback counts into done_, so a count of 0
 * shows the worker never reported an end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "platform/thread.h"
#include "playlist/fill_worker.h"
#include "playlist/m3u_text.h"
#include "tests/playlist/fake_providers.h"
#include "tests/playlist/item_paths.h"
#include "tests/support/test_support.h"

namespace {

using playlisttest::GatedProviderManager;
using playlisttest::ItemPaths;
using playlisttest::WriteWav;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// Upper bound for every wait on the worker or the provider's events, so a stuck worker fails the
// test instead of hanging it.
constexpr uint32_t kWaitMs = 10000;

class FillWorkerTest : public ::testing::Test {
protected:
    // The supported-audio filter is reset on construction and on destruction, so every test starts
    // from and leaves the same filter state; the gated provider is registered before any worker is
    // made.
    FillWorkerTest() {
        ResetSupportedAudioFilterForTesting();
        KoRegisterObject<IKoProviderManager>(mgr_, providers_, {});
    }
    ~FillWorkerTest() override {
        // Opens the gate before the members are destroyed, so a worker still held inside a slow
        // file can leave it.
        providers_->gate.Set();
        ResetSupportedAudioFilterForTesting();
    }

    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }
    // Every worker shares mgr_, decodes its items (kItemModeDecode) and bumps done_ from its end
    // callback; the callback captures this, so it must not run after the fixture is gone.
    std::unique_ptr<PlaylistFillWorker> Make(PlaylistFillMode mode, std::vector<std::wstring> paths) {
        return std::make_unique<PlaylistFillWorker>(mgr_, mode, std::move(paths), kItemModeDecode,
                                                    [this] { done_.fetch_add(1); });
    }

    ScratchDir dir_;
    // Shared between the registry and the test, which drives the provider's events directly.
    std::shared_ptr<GatedProviderManager> providers_ = std::make_shared<GatedProviderManager>();
    KoProgramMgr mgr_;
    std::atomic<int> done_{0};
};

TEST_F(FillWorkerTest, ReadsFilesFoldersAndPlaylistsInOrder) {
    std::filesystem::create_directories(dir_ / "tree" / "inner");
    WriteWav(dir_ / "a.wav", 8000, 1, 800);
    WriteWav(dir_ / "b.wav", 8000, 2, 800);
    WriteAll(dir_ / "notes.bin", "not audio");
    WriteWav(dir_ / "tree" / "inner" / "deep.wav", 8000, 1, 80);
    WriteAll(dir_ / "tree" / "cover.jpg", "jpeg");
    WriteAll(dir_ / "list.m3u8",
             std::string(kM3uUtf8Bom) + (dir_ / "b.wav").string() + "\n" + (dir_ / "tree").string() + "\n");

    struct Case {
        PlaylistFillMode mode;
        std::vector<std::wstring> paths;
        std::vector<std::wstring> expected;
    };
    // Files keeps unknown names as given, Folder recurses and keeps only supported audio
    // (notes.bin and cover.jpg are left out), and Playlists expands each entry, a folder entry
    // included, in list order.
    const std::vector<Case> cases = {
        // Unknown files given by name are added as plain files.
        {PlaylistFillMode::Files,
         {Path("a.wav"), Path("notes.bin"), Path("b.wav")},
         {Path("a.wav"), Path("notes.bin"), Path("b.wav")}},
        // A folder tree: only supported audio files, inner folders included.
        {PlaylistFillMode::Folder, {Path("tree")}, {Path("tree/inner/deep.wav")}},
        // A playlist naming a file and a folder.
        {PlaylistFillMode::Playlists, {Path("list.m3u8")}, {Path("b.wav"), Path("tree/inner/deep.wav")}},
    };
    for (const auto& c : cases) {
        // Reset per case because all three workers report into the same counter.
        done_ = 0;
        auto worker = Make(c.mode, c.paths);
        ASSERT_TRUE(worker->Start());
        ASSERT_TRUE(worker->WaitEnded(kWaitMs));
        std::wstring last;
        // PublishedCount gives the number of ready items and writes the path of the last one.
        EXPECT_EQ(worker->PublishedCount(&last), c.expected.size());
        EXPECT_EQ(last, c.expected.back());
        EXPECT_EQ(done_.load(), 1);
        EXPECT_EQ(ItemPaths(worker->TakeResult()), c.expected);
        EXPECT_EQ(worker->PublishedCount(nullptr), 0u);  // handed over once
    }
}

TEST_F(FillWorkerTest, PublishesOnceAtTheEnd) {
    WriteWav(dir_ / "a.wav", 8000, 1, 80);
    WriteWav(dir_ / "slow.wav", 8000, 1, 80);
    auto worker = Make(PlaylistFillMode::Files, {Path("a.wav"), Path("slow.wav")});
    ASSERT_TRUE(worker->Start());
    // Returns once the worker is inside slow.wav, so a.wav is fully read and the second open is
    // held.
    ASSERT_TRUE(providers_->entered.Wait(kWaitMs));
    // The first file is read, the second is being read: nothing is published yet, but
    // the progress tells of the first.
    std::wstring last = L"x";
    EXPECT_EQ(worker->PublishedCount(&last), 0u);
    EXPECT_EQ(last, L"");
    EXPECT_EQ(done_.load(), 0);
    // FoundCount is progress: it counts items read so far even while nothing is published.
    EXPECT_EQ(worker->FoundCount(&last), 1u);
    EXPECT_EQ(last, Path("a.wav"));
    providers_->gate.Set();
    ASSERT_TRUE(worker->WaitEnded(kWaitMs));
    // After the gate opens, both items are published together and the end callback has run exactly
    // once.
    EXPECT_EQ(worker->PublishedCount(&last), 2u);
    EXPECT_EQ(last, Path("slow.wav"));
    EXPECT_EQ(done_.load(), 1);
    EXPECT_EQ(worker->FoundCount(&last), 2u);
    EXPECT_EQ(last, Path("slow.wav"));
}

TEST_F(FillWorkerTest, CancelDuringAFolderScanAddsNothing) {
    std::filesystem::create_directories(dir_ / "tree");
    WriteWav(dir_ / "tree" / "a.wav", 8000, 1, 80);
    WriteWav(dir_ / "tree" / "b.wav", 8000, 1, 80);
    WriteWav(dir_ / "tree" / "slow.wav", 8000, 1, 80);
    auto worker = Make(PlaylistFillMode::Folder, {Path("tree")});
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(providers_->entered.Wait(kWaitMs));
    // Cancel while slow.wav is held; whatever files of the folder were read before it are dropped,
    // and the callback never runs.
    worker->Cancel();
    providers_->gate.Set();
    ASSERT_TRUE(worker->WaitEnded(kWaitMs));
    EXPECT_EQ(worker->PublishedCount(nullptr), 0u);
    EXPECT_TRUE(worker->TakeResult().empty());
    EXPECT_EQ(done_.load(), 0);
}

TEST_F(FillWorkerTest, CancelBetweenFilesStopsBeforeTheNext) {
    WriteWav(dir_ / "slow.wav", 8000, 1, 80);
    WriteWav(dir_ / "slow2.wav", 8000, 1, 80);
    auto worker = Make(PlaylistFillMode::Files, {Path("slow.wav"), Path("slow2.wav")});
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(providers_->entered.Wait(kWaitMs));
    // Cleared so that a later set could only come from opening slow2.wav, which the zero-time wait
    // below rules out.
    providers_->entered.Reset();
    worker->Cancel();
    providers_->gate.Set();
    ASSERT_TRUE(worker->WaitEnded(kWaitMs));
    EXPECT_FALSE(providers_->entered.Wait(0));  // the second file was never opened
    EXPECT_EQ(worker->PublishedCount(nullptr), 0u);
}

TEST_F(FillWorkerTest, StopLeavesAHungWorkerBehindWithItsState) {
    WriteWav(dir_ / "slow.wav", 8000, 1, 80);
    auto worker = Make(PlaylistFillMode::Files, {Path("slow.wav")});
    ASSERT_TRUE(worker->Start());
    ASSERT_TRUE(providers_->entered.Wait(kWaitMs));
    // Stop waits only 50 ms; the thread is still held at the gate, so it returns false and the
    // worker is marked cancelled.
    EXPECT_FALSE(worker->Stop(50));  // still inside the file: detached
    EXPECT_TRUE(worker->Cancelled());
    worker.reset();  // the object goes; the thread keeps its own reference to the state
    providers_->gate.Set();
    // The detached thread must end on its own without publishing; give it the time.
    EXPECT_TRUE(providers_->left.Wait(kWaitMs));
    EXPECT_EQ(done_.load(), 0);
}

TEST_F(FillWorkerTest, NothingToReadDoesNotStart) {
    auto worker = Make(PlaylistFillMode::Files, {});
    // Start returns false with no paths to read, and Stop on a worker that never started returns
    // true.
    EXPECT_FALSE(worker->Start());
    EXPECT_TRUE(worker->Stop());
    // Save mode does not start either, even when it is given a path.
    auto save = Make(PlaylistFillMode::Save, {Path("x.dzrpl")});
    EXPECT_FALSE(save->Start());
}

}  // namespace
