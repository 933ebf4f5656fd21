// A file decoded as the program opens it (and as its list entry does), read whole and after each
// seek asked for, each run of samples summed up in a hash a channel, with its length, the
// decoder's length, position and damage. Two builds that print the same for a file decode it
// alike: where their reads' blocks end aside (the "blocks" count), the output is the same.
//
//   seek_dump FILE FRAMES [PLACE...]
//
// Each PLACE is a frame, or below 1 a fraction of the track's length, sought as the player seeks
// (SeekFraction); after the seek there, FRAMES frames are read. The rest of the track is read
// after the last seek. With SEEK_DUMP_RAW=PATH the samples read after the seeks go there too.
// SEEK_DUMP_LIST=1 makes the list entry alone and reads nothing from it: under strace, the bytes
// the listing of the file reads.
#include <unistd.h>
#include <QCoreApplication>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_entry.h"
#include "core/program_mgr.h"
#include "core/utilities.h"
#include "providers/provider_base.h"
#include "providers/provider_manager_iface.h"

namespace {

constexpr uint64_t kFnvStart = 1469598103934665603ULL;

uint64_t Fnv(uint64_t hash, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    return hash;
}

// Where SEEK_DUMP_RAW names a file: the samples read after the seeks, interleaved, for a diff that
// shows where two builds part.
std::FILE* afterSeeks = nullptr;

void WriteInterleaved(const KoSoundData& block, size_t channels, size_t bytes) {
    for (int32_t frame = 0; frame < block.frameCount; ++frame)
        for (size_t c = 0; c < channels; ++c)
            std::fwrite(block.planes[c].get() + static_cast<size_t>(frame) * bytes, bytes, 1, afterSeeks);
}

void PrintDamage(KoDecoderBase& decoder) {
    const KoDecodeDamage damage = decoder.GetDamage();
    std::printf("  damage skipped=%" PRId64 " first=[%s] fatal=[%s] notice=[%s] total=%" PRId64
                " pos=%" PRId64 "\n",
                damage.skipped, WideToUtf8(damage.firstSkipped).c_str(), WideToUtf8(damage.fatal).c_str(),
                WideToUtf8(damage.notice).c_str(), decoder.GetTotalFrames(), decoder.GetPosition());
}

// Reads up to `most` frames (-1: to the end) in reads of `block` frames.
void ReadOut(KoDecoderBase& decoder, int64_t most, int32_t block, const char* what) {
    const WAVEFORMATEXTENSIBLE format = decoder.GetOutputFormat();
    const size_t bytes = format.bitsPerSample / 8;
    // One hash a channel, so that where the blocks end does not change it.
    std::vector<uint64_t> hashes(format.channels, kFnvStart);
    int64_t got = 0;
    int blocks = 0;
    bool failed = false;
    while (most < 0 || got < most) {
        const auto ask = static_cast<int32_t>(most < 0 ? block : std::min<int64_t>(block, most - got));
        const KoSoundDataPtr read = decoder.Read(ask);
        if (!read || !read->valid) {
            failed = true;
            break;
        }
        if (read->frameCount == 0) break;
        for (size_t c = 0; c < hashes.size(); ++c)
            hashes[c] = Fnv(hashes[c], read->planes[c].get(), static_cast<size_t>(read->frameCount) * bytes);
        if (afterSeeks && std::string_view(what) == "after seek")
            WriteInterleaved(*read, hashes.size(), bytes);
        got += read->frameCount;
        ++blocks;
    }
    uint64_t all = kFnvStart;
    for (const uint64_t hash : hashes) all = Fnv(all, reinterpret_cast<const uint8_t*>(&hash), sizeof hash);
    std::printf("%s: frames=%" PRId64 " blocks=%d failed=%d hash=%016" PRIx64 "\n", what, got, blocks, failed,
                all);
    PrintDamage(decoder);
}

void Dump(KoDecoderBase& decoder, bool listed, int argc, char** argv) {
    const WAVEFORMATEXTENSIBLE format = decoder.GetOutputFormat();
    std::printf("decoder %s rate=%u ch=%u bits=%u total=%" PRId64 " info=[%s]\n",
                WideToUtf8(decoder.GetShortName()).c_str(), format.samplesPerSec, format.channels,
                format.bitsPerSample, decoder.GetTotalFrames(), WideToUtf8(decoder.GetInfoText()).c_str());
    PrintDamage(decoder);
    ReadOut(decoder, -1, listed ? 4096 : 16384, "whole");
    const int64_t total = decoder.GetTotalFrames();
    for (int i = 3; i < argc; ++i) {
        // As the player seeks: to a fraction of the track.
        const double place = std::atof(argv[i]);
        const double fraction = place >= 1 && total > 0 ? place / static_cast<double>(total) : place;
        const KoResult sought = decoder.SeekFraction(static_cast<float>(fraction));
        std::printf("seek %s -> %d at %" PRId64 "\n", argv[i], static_cast<int>(sought),
                    decoder.GetPosition());
        ReadOut(decoder, std::atoll(argv[2]), 3000, "after seek");
    }
    ReadOut(decoder, -1, 8192, "rest");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: seek_dump FILE FRAMES [PLACE...]\n");
        return 2;
    }
    // Settings of its own, so that no user's choices change what is opened.
    char folder[] = "/tmp/quillet-seek-dump-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    ::setenv("XDG_CONFIG_HOME", folder, 1);
    ::setenv("XDG_DATA_HOME", folder, 1);
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    if (const char* raw = std::getenv("SEEK_DUMP_RAW")) afterSeeks = std::fopen(raw, "wb");
    QCoreApplication app(argc, argv);
    {
        KoProgramMgr mgr;
        InstallProgramHooks();
        RegisterProgramInterfaces(mgr, nullptr, L"quillet --no-langs");
        auto providers = KoInterfaceRef<IKoProviderManager>(mgr).Get();
        const std::wstring path = Utf8ToWide(std::filesystem::absolute(argv[1]).string());
        const bool listOnly = std::getenv("SEEK_DUMP_LIST") != nullptr;
        for (const bool listed : {false, true}) {
            if (listOnly && !listed) continue;
            const KoDecoderList list =
                listed ? providers->OpenFileForList(path, nullptr) : providers->OpenFile(path, nullptr);
            std::printf("== %s decoders=%zu\n", listed ? "list" : "open", list.size());
            for (const auto& any : list)
                if (const auto decoder = std::dynamic_pointer_cast<KoDecoderBase>(any)) {
                    if (listOnly)
                        std::printf("decoder %s total=%" PRId64 "\n",
                                    WideToUtf8(decoder->GetShortName()).c_str(), decoder->GetTotalFrames());
                    else
                        Dump(*decoder, listed, argc, argv);
                }
        }
    }
    if (afterSeeks) std::fclose(afterSeeks);
    std::filesystem::remove_all(folder);
    return 0;
}
