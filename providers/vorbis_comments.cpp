/*
 * Reads tags from Ogg and FLAC containers. ReadOggComments feeds the file to libogg and takes at
 * most two packets: the first names the codec and the second holds the comment header, which goes
 * to ParseVorbisCommentBlock. ReadFlacTags runs TagReader, a libFLAC++ file decoder that applies
 * VORBIS_COMMENT entries and PICTURE blocks to one album tag and turns any embedded cue sheet into
 * one entry per track. VorbisCommentTexts goes the other way and turns a tag's fields back into
 * KEY=value strings.
 */
#include "providers/vorbis_comments.h"

#include <ogg/ogg.h>

#include <FLAC++/decoder.h>
#include <FLAC++/metadata.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "core/utilities.h"
#include "platform/text.h"
#include "providers/binary_file.h"
#include "providers/byte_order.h"

KoTagPtr ReadOggComments(const std::wstring& path, const CoverArtOptions* options) {
    auto tag = std::make_shared<KoTag>();
    KoBinaryFile file;
    // A file that cannot be opened returns an empty tag, and no picture search is made at all.
    if (!file.OpenRead(CueTrackFilePath(path))) return tag;
    SearchPicturesBefore(path, *tag, options);

    enum class Codec { Unknown, Vorbis, Speex, Flac } codec = Codec::Unknown;
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool streamReady = false;
    int packets = 0;
    bool done = false;
    while (!done) {
        char* buffer = ogg_sync_buffer(&sync, 200);
        const int64_t got = buffer ? file.Read(buffer, 200) : -1;
        if (got != 200) break;  // a short piece is not fed
        ogg_sync_wrote(&sync, 200);
        ogg_page page;
        while (!done && ogg_sync_pageout(&sync, &page) == 1) {
            const int serial = ogg_page_serialno(&page);
            // A page from another logical stream resets the stream state to that serial. Packets
            // are therefore assembled from whichever stream the latest page belongs to, and the
            // packet count runs across streams.
            if (!streamReady) {
                ogg_stream_init(&stream, serial);
                streamReady = true;
            } else if (stream.serialno != serial) {
                ogg_stream_reset_serialno(&stream, serial);
            }
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            while (!done && ogg_stream_packetout(&stream, &packet) == 1) {
                const auto* p = packet.packet;
                const auto n = static_cast<size_t>(packet.bytes);
                // The first packet only identifies the codec: a Speex header starts with "Speex",
                // a Vorbis identification header with byte 1 and "vorbis", and an Ogg FLAC header
                // with 0x7F and "FLAC". Anything else ends the read with no comments.
                if (++packets == 1) {
                    if (n > 4 && std::memcmp(p, "Speex", 5) == 0)
                        codec = Codec::Speex;
                    else if (n > 6 && p[0] == 1 && std::memcmp(p + 1, "vorbis", 6) == 0)
                        codec = Codec::Vorbis;
                    else if (n > 4 && p[0] == 0x7F && std::memcmp(p + 1, "FLAC", 4) == 0)
                        codec = Codec::Flac;
                    else
                        done = true;
                    continue;
                }
                // The second packet is the comment header. Vorbis puts byte 3 and "vorbis" (7
                // bytes) in front of the block, Speex stores the bare block, and FLAC puts a
                // 4-byte metadata block header in front of it. Whatever this packet holds, no
                // further packet is read.
                if (codec == Codec::Vorbis) {
                    if (n >= 7 && p[0] == 3 && std::memcmp(p + 1, "vorbis", 6) == 0)
                        ParseVorbisCommentBlock(*tag, p + 7, n - 7, options);
                } else if (codec == Codec::Speex) {
                    ParseVorbisCommentBlock(*tag, p, n, options);
                } else if (codec == Codec::Flac && n >= 4) {
                    ParseVorbisCommentBlock(*tag, p + 4, n - 4, options);
                }
                done = true;
            }
        }
    }
    // The stream state exists only once a page has arrived, so it is cleared only then.
    if (streamReady) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    SearchPicturesAfter(path, *tag, options);
    return tag;
}

namespace {

// A FLAC file decoder that reports only VORBIS_COMMENT and PICTURE blocks and aborts
// at the first audio frame.
class TagReader final : public FLAC::Decoder::File {
public:
    TagReader(const std::wstring& path, const CoverArtOptions* options)
        : path_(path),
          wanted_(CueTrackNumberOf(path)),
          options_(options),
          album_(std::make_shared<KoTag>()) {}

    // Starts with a fallback entry whose track tag and album tag are the same empty tag. It is
    // returned when libFLAC cannot open or recognise the file.
    KoTrackEntries Read(bool oggFlac) {
        KoTrackEntries fallback;
        {
            auto empty = std::make_shared<KoTag>();
            fallback.push_back(std::make_shared<KoSharedTag>(empty, empty, path_));
        }
        const std::string file = platform::ToUtf8(CueTrackFilePath(path_));
        // Both respond calls come before init, since libFLAC takes decoder settings only before
        // initialisation.
        set_metadata_respond(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        set_metadata_respond(FLAC__METADATA_TYPE_PICTURE);
        // libFLAC opens the file itself; a file that cannot be opened fails the init.
        const FLAC__StreamDecoderInitStatus status = oggFlac ? init_ogg(file) : init(file);
        if (status != FLAC__STREAM_DECODER_INIT_STATUS_OK) return fallback;
        SearchPicturesBefore(path_, *album_, options_);
        // Stops before the first audio frame; write_callback aborts if a frame is reached anyway,
        // and finish releases the decoder.
        process_until_end_of_metadata();
        finish();
        SearchPicturesAfter(path_, *album_, options_);
        // Without a cue sheet, one entry carries an empty track tag together with the album tag
        // holding everything read.
        if (entries_.empty())
            entries_.push_back(std::make_shared<KoSharedTag>(std::make_shared<KoTag>(), album_, path_));
        return entries_;
    }

protected:
    FLAC__StreamDecoderWriteStatus write_callback(const FLAC__Frame*, const FLAC__int32* const[]) override {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }

    void metadata_callback(const FLAC__StreamMetadata* metadata) override {
        if (metadata->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
            OnVorbisComment(metadata->data.vorbis_comment);
        else if (metadata->type == FLAC__METADATA_TYPE_PICTURE)
            OnPicture(metadata->data.picture);
    }

    void error_callback(FLAC__StreamDecoderErrorStatus) override {}

private:
    // Each cuesheet comment adds its tracks to entries_, so two such comments give two sets of
    // entries. Every other comment of two or more bytes that does not start with '=' goes to the
    // album tag.
    void OnVorbisComment(const FLAC__StreamMetadata_VorbisComment& block) {
        // Field names are ASCII and case-insensitive: "CUESHEET=" as tools write it.
        static constexpr std::string_view kCuePrefix = "cuesheet=";
        for (FLAC__uint32 i = 0; i < block.num_comments; ++i) {
            const auto& c = block.comments[i];
            if (!c.entry) continue;
            const std::string_view text(reinterpret_cast<const char*>(c.entry), c.length);
            if (StartsWithAsciiNoCase(text, kCuePrefix)) {
                OnCueSheetComment(text.substr(kCuePrefix.size()));
            } else if (c.length > 1 && c.entry[0] != '=') {
                ApplyVorbisComment(*album_, c.entry, c.length, options_);
            }
        }
    }

    void OnCueSheetComment(std::string_view bytes) {
        CueSheet sheet;
        // A sheet that fails to parse adds nothing. Its tracks take the FLAC file behind any cue
        // track path as their source.
        if (!ParseCueSheetText(platform::FromUtf8(bytes), sheet)) return;
        sheet.sourcePath = CueTrackFilePath(path_);
        CueSheetToSharedTags(entries_, sheet, album_, wanted_);
    }

    void OnPicture(const FLAC__StreamMetadata_Picture& picture) {
        // Empty pictures are dropped, and picture types above kPictureTypeMax are stored as 0, as
        // they are for a base64 picture comment.
        if (!WantsEmbeddedPictures(options_) || !picture.data || picture.data_length == 0) return;
        const int32_t type = picture.type > kPictureTypeMax ? 0 : static_cast<int32_t>(picture.type);
        if (CanAddPicture(*album_, options_, type))
            album_->AddPicture(type, KoByteString(picture.data, picture.data + picture.data_length));
    }

    std::wstring path_;
    int wanted_;
    const CoverArtOptions* options_;
    KoTagPtr album_;
    KoTrackEntries entries_;
};

}  // namespace

KoTrackEntries ReadFlacTags(const std::wstring& path, bool oggFlac, const CoverArtOptions* options) {
    TagReader reader(path, options);
    return reader.Read(oggFlac);
}

// Skips fields that have no Vorbis name or no text. Only the part before the first
// kTagValueSeparator is kept; with no separator, find gives npos and substr keeps the whole text.
std::vector<std::string> VorbisCommentTexts(IKoTag& tag) {
    std::vector<std::string> texts;
    for (int32_t field = 0; field < kTagFieldCount; ++field) {
        std::wstring text;
        const char* name = TagFieldName(field);
        if (!name || tag.GetText(field, text) != KO_OK) continue;
        // Of several values only the first is written.
        texts.push_back(std::string(name) + "=" + WideToUtf8(text.substr(0, text.find(kTagValueSeparator))));
    }
    return texts;
}
