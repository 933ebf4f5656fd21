#include "codecs/flac/flac_provider.h"

#include <FLAC++/metadata.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "codecs/flac/flac_decoder.h"
#include "codecs/flac/flac_encoder.h"
#include "codecs/flac/flac_settings.h"
#include "core/temp_path.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "providers/tag_readers.h"
#include "providers/vorbis_comments.h"

namespace {

// The metadata chain's I/O on a stdio stream, with 64-bit offsets.
size_t FlacChainRead(void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    return std::fread(buffer, size, count, static_cast<FILE*>(handle));
}
size_t FlacChainWrite(const void* buffer, size_t size, size_t count, FLAC__IOHandle handle) {
    return std::fwrite(buffer, size, count, static_cast<FILE*>(handle));
}
int FlacChainSeek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    return ::fseeko(static_cast<FILE*>(handle), static_cast<off_t>(offset), whence);
}
FLAC__int64 FlacChainTell(FLAC__IOHandle handle) {
    return ::ftello(static_cast<FILE*>(handle));
}
int FlacChainEof(FLAC__IOHandle handle) {
    return std::feof(static_cast<FILE*>(handle));
}

constexpr FLAC__IOCallbacks kChainCallbacks{FlacChainRead, FlacChainWrite, FlacChainSeek,
                                            FlacChainTell, FlacChainEof,   nullptr};

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using StdioFile = std::unique_ptr<FILE, FileCloser>;

// A regular file as a stdio stream ("rb" or "r+b"); empty when it is none.
StdioFile OpenStream(const std::wstring& path, bool write) {
    platform::UniqueFd fd(::open(WideToUtf8(path).c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    FILE* file = ::fdopen(fd.Get(), write ? "r+b" : "rb");
    if (!file) return {};
    fd.Release();
    return StdioFile(file);
}

// Flushes and closes; false when anything written did not reach the file.
bool CloseWritten(StdioFile file) {
    FILE* f = file.release();
    const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    return std::fclose(f) == 0 && flushed;
}

}  // namespace

FlacProvider::FlacProvider() {
    AddFormat(L"flac", L"Free Lossless Audio Codec", kFormatEncode | kFormatDecode | kFormatTags);
}

KoResult FlacProvider::GetVersionText(std::wstring& text) {
    text = L"Free Lossless Audio Codec (ver. " + Utf8ToWide(FLAC__VERSION_STRING) + L")";
    return KO_OK;
}

KoResult FlacProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record) return KO_E_INVALID_ARG;
    return DescribeFlacSettings(*record, text) ? KO_OK : KO_E_INVALID_ARG;
}

KoResult FlacProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    if (record->format.formatTag == 0) {
        record->format = MakeWaveFormat(44100, 2, 16, true);
    } else if (!IsFlacFormatSupported(record->format)) {
        return KO_E_INVALID_ARG;
    }
    record->settings = SerializeFlacLevel(kFlacDefaultLevel);
    record->codecId = kCodecFlac;
    return KO_OK;
}

KoResult FlacProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    auto emit = [&callback](const WAVEFORMATEXTENSIBLE& f) {
        for (int32_t level = 0; level <= kFlacMaxLevel; ++level)
            callback(std::make_shared<KoProviderFormat>(KoProviderFormat{kCodecFlac, f, SerializeFlacLevel(level)}));
    };
    if (format) {
        emit(*format);
        return KO_OK;
    }
    for (uint32_t rate : kFlacPresetRates)
        for (uint16_t channels = 1; channels <= 6; ++channels)
            for (uint16_t bits : {8, 16, 24}) emit(MakeWaveFormat(rate, channels, bits, true));
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> FlacProvider::CreateEncoder(const KoProviderFormatPtr& record) {
    int32_t level = 0;
    if (!record || !ParseFlacLevel(record->settings, level)) return nullptr;
    return std::make_unique<FlacEncoder>(*record);
}

KoDecoderList FlacProvider::OpenFile(const std::wstring& path, const CoverArtOptions* options) {
    KoTrackEntries entries = ReadFlacTags(path, false, options);
    if (entries.empty()) return {};
    entries.back()->MergeFrom(ReadId3Tag(path, options, false));
    return MakeTrackDecoders(entries, path, &NewFlacDecoder);
}

KoResult FlacProvider::WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring&) {
    if (!tag) return KO_E_INVALID_ARG;
    FLAC::Metadata::Chain chain;
    if (!chain.is_valid()) return KO_E_NOT_SUPPORTED;
    {
        StdioFile in = OpenStream(path, false);
        if (!in) return KO_E_INVALID_ARG;
        if (!chain.read(in.get(), kChainCallbacks)) return KO_E_CODEC;
    }

    FLAC::Metadata::Iterator iterator;
    if (!iterator.is_valid()) return KO_E_NOT_SUPPORTED;
    iterator.init(chain);
    // The iterator hands out wrappers of the chain's own blocks: changes made through
    // them are changes of the chain, and deleting a wrapper leaves the block.
    FLAC::Metadata::VorbisComment* comments = nullptr;
    std::unique_ptr<FLAC::Metadata::Prototype> found;
    do {
        if (iterator.get_block_type() == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            found.reset(iterator.get_block());
            comments = dynamic_cast<FLAC::Metadata::VorbisComment*>(found.get());
            break;
        }
    } while (iterator.next());
    std::unique_ptr<FLAC::Metadata::VorbisComment> created;
    if (comments) {
        // The speakers of the channels are the stream's, not a tag: they stay.
        for (uint32_t i = comments->get_num_comments(); i-- > 0;) {
            const FLAC::Metadata::VorbisComment::Entry entry = comments->get_comment(i);
            if (entry.is_valid() && IsSpeakerMaskComment(entry.get_field_name())) continue;
            if (!comments->delete_comment(i)) return KO_E_NOT_SUPPORTED;
        }
    } else {
        created = std::make_unique<FLAC::Metadata::VorbisComment>();
        if (!created->is_valid()) return KO_E_NOT_SUPPORTED;
        comments = created.get();
    }
    for (int32_t field = 0; field < kTagFieldCount; ++field) {
        std::wstring text;
        const char* name = TagFieldName(field);
        if (!name || tag->GetText(field, text) != KO_OK) continue;
        // Of several values only the first is written.
        const std::string value = WideToUtf8(text.substr(0, text.find(kTagValueSeparator)));
        FLAC::Metadata::VorbisComment::Entry entry(name, value.c_str(), static_cast<uint32_t>(value.size()));
        if (entry.is_valid()) comments->append_comment(entry);
    }
    if (created) {
        // After the last block; the iterator stands on it after the search.
        while (iterator.next()) {
        }
        // The chain takes the block over.
        if (!iterator.insert_block_after(created.get())) return KO_E_NOT_SUPPORTED;
        created.release();
    }

    chain.sort_padding();
    chain.merge_padding();
    if (!chain.check_if_tempfile_needed(true)) {
        StdioFile file = OpenStream(path, true);
        if (!file) return KO_E_IO;
        const bool written = chain.write(true, file.get(), kChainCallbacks);
        const bool closed = CloseWritten(std::move(file));
        return written && closed ? KO_OK : KO_E_CODEC;
    }

    // The whole file moves: a new one is written beside it and renamed over it.
    StdioFile in = OpenStream(path, false);
    if (!in) return KO_E_IO;
    struct stat st {};
    if (::fstat(::fileno(in.get()), &st) != 0) return KO_E_IO;
    // Beside an output still being made, the rewrite is a temporary output too: locked from its
    // first moment to its rename (the stream writes through a second descriptor of the file), so
    // that no sweep takes it.
    KoTempPath temp(path);
    if (!temp.Create(st.st_mode & 0777)) return KO_E_IO;
    platform::UniqueFd fd(::dup(temp.Descriptor()));
    if (!fd.Valid()) return KO_E_IO;
    StdioFile out(::fdopen(fd.Get(), "wb"));
    if (!out) return KO_E_IO;
    fd.Release();
    const bool written = chain.write(true, in.get(), kChainCallbacks, out.get(), kChainCallbacks);
    in.reset();
    const bool closed = CloseWritten(std::move(out));
    if (!written || !closed) return KO_E_CODEC;
    return platform::ReplaceFile(WideToUtf8(temp.GetPath()), WideToUtf8(path)) ? KO_OK : KO_E_IO;
}

void RegisterFlacProvider(KoProviderList& list, IKoQueryInterface&) {
    list.push_back(std::make_shared<FlacProvider>());
}

bool InstallFlacProvider() {
    return KoRegisterProviderKey(L"flac", &RegisterFlacProvider);
}
