// The FFmpeg loader over a companion folder of links to the system's libraries, with
// stand-in libraries that are too old, of another major version or missing an entry
// point, and over the system's libraries found by their sonames.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_api.h"
#include "core/utilities.h"
#include "platform/module.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The four libraries a decoding load brings in, in the same order LoadedLibraries walks them, so a
// vector built from this array compares equal to LoadedLibraries() after avformat, avcodec, avutil
// and the resampler have all loaded.
constexpr FfLibrary kDecodingSet[] = {FfLibrary::kAvutil, FfLibrary::kResample, FfLibrary::kAvcodec,
                                      FfLibrary::kAvformat};

// Where the system keeps a library: the file the dynamic loader finds for its soname.
std::string SystemLibraryPath(const std::wstring& soname) {
    // dlopen by soname makes the dynamic loader search as it would for the program; RTLD_DI_ORIGIN
    // then gives the folder of the file it found, and the soname is appended to it. Empty when the
    // library cannot be opened or dlinfo fails; the handle is closed either way before returning.
    void* handle = dlopen(WideToUtf8(soname).c_str(), RTLD_NOW | RTLD_LOCAL | platform::ModuleKeepFlags());
    if (!handle) return {};
    char origin[4096] = {};
    std::string path;
    if (dlinfo(handle, RTLD_DI_ORIGIN, origin) == 0) path = std::string(origin) + "/" + WideToUtf8(soname);
    dlclose(handle);
    return path;
}

// Asks about these seven library kinds in this fixed order, so the result lists the loaded ones in
// that order, as the expected vectors in the cases do.
std::vector<FfLibrary> LoadedLibraries() {
    std::vector<FfLibrary> loaded;
    for (FfLibrary l : {FfLibrary::kAvutil, FfLibrary::kResample, FfLibrary::kAvcodec, FfLibrary::kAvformat,
                        FfLibrary::kSwscale, FfLibrary::kPostproc, FfLibrary::kAvfilter})
        if (IsFfmpegLibraryLoaded(l)) loaded.push_back(l);
    return loaded;
}

class FfmpegLoaderTest : public testing::Test {
protected:
    FfmpegLoaderTest() {
        // Starts from a reset loader because, as TheFirstCallDecides shows, only the first load
        // call after a reset takes effect; the destructor resets again so no test leaves libraries
        // loaded for the next one.
        ResetFfmpegLibraries();
        const FfmpegFileNames names = SystemFfmpegFileNames();
        // The companion folder: links to the system's libraries under the same names.
        fs::create_directories(companion_);
        for (const std::wstring* name : {&names.avformat, &names.avcodec, &names.avutil, &names.resample}) {
            const std::string target = SystemLibraryPath(*name);
            EXPECT_FALSE(target.empty()) << WideToUtf8(*name);
            // Each link carries the soname itself, so a load from the companion folder with the
            // system's names finds these links.
            fs::create_symlink(target, companion_ / WideToUtf8(*name));
        }
        fs::create_directories(stubs_);
    }
    ~FfmpegLoaderTest() override { ResetFfmpegLibraries(); }

    // A folder holding the system's links with one library replaced by a stand-in.
    std::wstring FolderWithStub(const std::string& stub, const std::wstring& asName) {
        // Each stub gets its own folder, named after it, so the cases do not overwrite each
        // other's files.
        const fs::path folder = stubs_ / stub;
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(companion_))
            fs::copy_symlink(entry.path(), folder / entry.path().filename());
        // The link is removed first because copy_file with default options fails when the
        // destination already exists.
        fs::remove(folder / WideToUtf8(asName));
        // The stub library from the FFMPEG_STUBS folder takes the file name of the library it
        // replaces, so the loader opens it when it asks for that soname.
        fs::copy_file(fs::path(FFMPEG_STUBS) / ("lib" + stub + ".so"), folder / WideToUtf8(asName));
        return Utf8ToWide(folder.string());
    }

    // An empty folder makes the loader use the system's libraries, as the "no folder" case shows;
    // the three trailing empty names leave the other libraries unloaded.
    bool LoadDecodingSet(const std::wstring& folder) {
        return LoadFfmpegLibraries(folder, names_.avformat, names_.avcodec, names_.avutil, names_.resample,
                                   L"", L"", L"");
    }

    // dir_ is declared before companion_ and stubs_ because members are initialised in declaration
    // order and both paths are built from it.
    testsupport::ScratchDir dir_;
    const fs::path companion_ = dir_ / "companion" / "ffmpeg";
    const fs::path stubs_ = dir_ / "stubs";
    const FfmpegFileNames names_ = SystemFfmpegFileNames();
};

TEST_F(FfmpegLoaderTest, TheDebianSonamesOfTheHeadersMajorVersions) {
    EXPECT_EQ(names_.avformat, L"libavformat.so.59");
    EXPECT_EQ(names_.avcodec, L"libavcodec.so.59");
    EXPECT_EQ(names_.avutil, L"libavutil.so.57");
    EXPECT_EQ(names_.resample, L"libswresample.so.4");
}

TEST_F(FfmpegLoaderTest, FoldersAndSetsOfNames) {
    const std::wstring folder = Utf8ToWide(companion_.string());
    const std::wstring none;
    const FfmpegFileNames& n = names_;
    struct Case {
        const char* what;
        std::wstring folder, avformat, avcodec, avutil, resample;
        bool result;
        std::vector<FfLibrary> loaded;
    };
    const std::vector<FfLibrary> decoding(std::begin(kDecodingSet), std::end(kDecodingSet));
    const Case cases[] = {
        {"a folder without a separator gets one", folder, n.avformat, n.avcodec, n.avutil, n.resample, true,
         decoding},
        {"a folder with its separator", folder + L"/", n.avformat, n.avcodec, n.avutil, n.resample, true,
         decoding},
        {"no folder: the system's libraries", none, n.avformat, n.avcodec, n.avutil, n.resample, true,
         decoding},
        {"avutil alone", folder, none, none, n.avutil, none, true, {FfLibrary::kAvutil}},
        {"avutil and the resampler",
         folder,
         none,
         none,
         n.avutil,
         n.resample,
         true,
         {FfLibrary::kAvutil, FfLibrary::kResample}},
        {"no resampler: a set that is refused", folder, n.avformat, n.avcodec, n.avutil, none, false, {}},
        {"avcodec without avformat: refused", folder, none, n.avcodec, n.avutil, n.resample, false, {}},
        {"nothing named", folder, none, none, none, none, false, {}},
        {"a folder without the libraries",
         folder + L"/missing",
         n.avformat,
         n.avcodec,
         n.avutil,
         n.resample,
         false,
         {}},
        {"a file that is not there", folder, L"libavformat.so.1", n.avcodec, n.avutil, n.resample, false, {}},
    };
    for (const Case& c : cases) {
        // Reset before each case, since a load after an earlier one without a reset would change
        // nothing.
        ResetFfmpegLibraries();
        EXPECT_EQ(LoadFfmpegLibraries(c.folder, c.avformat, c.avcodec, c.avutil, c.resample, L"", L"", L""),
                  c.result)
            << c.what;
        EXPECT_EQ(LoadedLibraries(), c.loaded) << c.what;
        // Ffmpeg().loaded follows the call's result, so it is also true for the partial sets that
        // succeed, such as avutil alone.
        EXPECT_EQ(Ffmpeg().loaded, c.result) << c.what;
    }
}

// Each stub replaces one library of the decoding set; every case refuses the whole set and leaves
// nothing loaded, but only the two avutil version cases set the too-old flag.
TEST_F(FfmpegLoaderTest, StandInsThatAreRefused) {
    struct Case {
        const char* what;
        std::string stub;
        std::wstring asName;
        bool tooOld;
    };
    const Case cases[] = {
        {"avutil 52.91.100 is below the minimum", "ffstub_avutil_old", names_.avutil, true},
        {"avutil 58 is not the major the program reads", "ffstub_avutil_next", names_.avutil, true},
        {"avcodec without a name the program never calls", "ffstub_avcodec_incomplete", names_.avcodec,
         false},
    };
    for (const Case& c : cases) {
        ResetFfmpegLibraries();
        EXPECT_FALSE(LoadDecodingSet(FolderWithStub(c.stub, c.asName))) << c.what;
        EXPECT_TRUE(LoadedLibraries().empty()) << c.what;
        EXPECT_EQ(FfmpegLibraryTooOld(), c.tooOld) << c.what;
        EXPECT_FALSE(Ffmpeg().loaded) << c.what;
    }

    // One library at a time: a complete library that is too old stays loaded, and the
    // caller sees the flag; an incomplete one is unloaded at once.
    ResetFfmpegLibraries();
    // FFMPEG_STUBS is a string literal, so it joins the file name at compile time.
    const std::string old = FFMPEG_STUBS "/libffstub_avutil_old.so";
    EXPECT_TRUE(LoadFfmpegLibrary(FfLibrary::kAvutil, old));
    EXPECT_TRUE(FfmpegLibraryTooOld());
    // Loaded before: nothing happens, the flag stays as it was.
    EXPECT_TRUE(LoadFfmpegLibrary(FfLibrary::kAvutil, WideToUtf8(names_.avutil)));
    EXPECT_TRUE(FfmpegLibraryTooOld());
    // Unloading also clears the library's function pointers, as the null avutil_version shows.
    UnloadFfmpegLibrary(FfLibrary::kAvutil);
    EXPECT_FALSE(IsFfmpegLibraryLoaded(FfLibrary::kAvutil));
    EXPECT_EQ(Ffmpeg().avutil.avutil_version, nullptr);
    EXPECT_FALSE(LoadFfmpegLibrary(FfLibrary::kAvcodec, FFMPEG_STUBS "/libffstub_avcodec_incomplete.so"));
    EXPECT_FALSE(FfmpegLibraryTooOld());
    EXPECT_FALSE(IsFfmpegLibraryLoaded(FfLibrary::kAvcodec));
    EXPECT_EQ(Ffmpeg().avcodec.avcodec_version, nullptr);
}

TEST_F(FfmpegLoaderTest, TheFirstCallDecides) {
    // The first call after a reset names no library and fails; the loader keeps that outcome, so
    // the next call with a full set also returns false and loads nothing.
    EXPECT_FALSE(LoadFfmpegLibraries(Utf8ToWide(companion_.string()), L"", L"", L"", L"", L"", L"", L""));
    // Later calls, even with names that would load, change nothing.
    EXPECT_FALSE(LoadDecodingSet(L""));
    EXPECT_TRUE(LoadedLibraries().empty());

    ResetFfmpegLibraries();
    ASSERT_TRUE(LoadDecodingSet(L""));
    // After a full set has loaded, a call naming nothing still returns true and the four libraries
    // stay loaded.
    EXPECT_TRUE(LoadFfmpegLibraries(L"", L"", L"", L"", L"", L"", L"", L""));
    EXPECT_EQ(LoadedLibraries().size(), 4u);
    const FfmpegApi& api = Ffmpeg();
    // avutil_version packs the major version above bit 16, so shifting by 16 gives the major,
    // compared with the headers' own.
    EXPECT_EQ(api.avutil.avutil_version() >> 16, unsigned(LIBAVUTIL_VERSION_MAJOR));
    EXPECT_GE(api.avformat.avformat_version(), kMinAvformatVersion);
}

TEST_F(FfmpegLoaderTest, GuardedCallsWithoutTheLibraries) {
    const FfmpegApi& api = Ffmpeg();
    // Nothing loaded: the neutral value, and the function is never reached.
    EXPECT_EQ(FfCall(api.avformat, api.avformat.avformat_alloc_context, nullptr), nullptr);
    EXPECT_EQ(FfCall(api.avformat, api.avformat.avformat_seek_file, -1, nullptr, -1, 0, 0, 0, 0), -1);
    AVFrame* frame = nullptr;
    // Not reached while avutil is unloaded, so frame stays null.
    FfCallVoid(api.avutil, api.avutil.av_frame_free, &frame);

    ASSERT_TRUE(LoadDecodingSet(L""));
    frame = FfCall(api.avutil, api.avutil.av_frame_alloc, nullptr);
    EXPECT_NE(frame, nullptr);
    // Once loaded, the same guarded call frees the frame and sets the pointer to null.
    FfCallVoid(api.avutil, api.avutil.av_frame_free, &frame);
    EXPECT_EQ(frame, nullptr);
}

}  // namespace
