// Reads Ogg Vorbis files through vorbisfile into 32-bit float PCM, planes in WAVE channel
// order, at the rate and channel count of the file's first link. The file is read through the
// decoder's own 64-bit positions.
//
// A chained file (files joined end to end, one serial number for all of them or one each,
// or the links a stream recorder keeps of a broadcast) plays whole: each link is found by
// its first page and read as a file of its own (vorbis_link.h: its own length, start and
// end trimmed as the file alone would be, its damage), one after the other; a link of
// another rate or channel count goes through the program's format conversion to the first
// link's, and its length counts at the first link's rate. The open finds the links by halving
// the file and reads each one's first and last pages; a link the halving does not tell apart
// is found where reading meets it, and a link's length is what it hands out once read: the
// track's length follows what reading finds. A file whose links, as the halving finds them,
// include one of another codec known in Ogg (Opus, Speex, FLAC) is refused: the FFmpeg reader
// takes every link of such a chain in turn. Where a link cannot be converted (more channels
// than stereo, of another count) or is of another codec found only where reading meets it, the
// track ends there, and the source's notice says so (no damage: the track's format cannot hold
// the link); a Vorbis link vorbisfile cannot read (damaged headers) is skipped and reported, of
// a length nothing tells.
// Seeks land on the sample, in a converted link where decoding from its start puts it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/vorbis/vorbis_link.h"
#include "providers/binary_file.h"
#include "providers/joined_parts.h"
#include "providers/ogg_page_reader.h"
#include "providers/provider_base.h"

class OggDecoder final : public KoDecoderBase, private JoinedParts::Source {
public:
    OggDecoder();
    ~OggDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read, is no Ogg Vorbis, or whose first
    // link has more channels or another rate than the output can carry.
    KoResult Open(const std::wstring& path) override;
    // For a list entry: the format and length as the file's first pages and its links' last
    // ones state them (the links found by halving the file, not walked); the whole file is
    // looked at when the decoder is first read or sought.
    KoResult OpenStated(const std::wstring& path);
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when vorbisfile cannot seek there.
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"OGG"; }

    // What a Vorbis identification header says: its stream's rate and channels, and the bit
    // rates its encoder aimed at.
    struct Identity {
        uint32_t rate = 0;
        int channels = 0;
        int32_t upper = 0, nominal = 0, lower = 0;
    };
    // The identification header that begins the first packet of the page at `at`.
    static bool ReadIdentity(const OggPageReader& pages, uint64_t at, Identity& id);

private:
    struct Link : JoinedPart {
        std::shared_ptr<VorbisLink> reader;
        uint64_t offset = 0;  // where its bytes begin in the file
        uint64_t bytes = 0;   // how many there are
        int id = 0;           // how the link's notes find it as links are added before it
    };

    KoResult OpenFile(const std::wstring& path, bool stated);
    // The file's pages.
    OggPageReader Pages() const;
    // Each link read as a file of its own.
    KoResult OpenLinks(const OggPageReader& pages);
    // What the links' first and last pages state.
    KoResult OpenStatedLinks(const OggPageReader& pages);
    // The links whose bytes lie from `from` to `to`, opened and put into the track from its
    // link `at` on: one, or more where the bytes show that another link begins among them. A
    // link whose headers are damaged is told and passed over; a link that ends the track
    // (another codec, or more channels than the track can take) is said, and the links from it
    // on go: false.
    bool AddLinks(const OggPageReader& pages, uint64_t from, uint64_t to, size_t at);
    // How the notes of the link of id `id` name their places in the track.
    VorbisLink::Teller LinkTeller(int id);
    // The link of id `id`.
    size_t IndexOf(int id) const;
    // The links' first frames and the track's length, from the links' lengths.
    void Restate();
    // The length, the bit rate and the information text.
    void Describe(int64_t size, int64_t frames, const Identity& id, const char* vendor, uint32_t serial);
    // A list entry's decoder opens the whole file; false when it cannot.
    bool Prepare();

    // The links as the track's parts: each read by its VorbisLink, the current one sought there or
    // (in order) read on from its start; read to its end, its length is what it handed out, and
    // another link its reading found among its bytes is added after it.
    size_t PartCount() const override { return links_.size(); }
    JoinedPart& PartInTrack(size_t index) override { return links_[index]; }
    std::shared_ptr<KoEffectBase> StartPart(const JoinedParts::Start& start, std::wstring& why) override;
    void LeavePart(size_t index) override;
    void PartEnded(size_t index, int64_t frames) override;
    std::wstring PartFailure(size_t index, bool conversion) override;

    KoBinaryFile file_;
    std::wstring path_;
    bool stated_ = false;      // opened for a list entry: links_ is empty
    std::vector<Link> links_;  // the links the track plays, in order
    int ids_ = 0;              // the ids given
    JoinedParts joined_{*this};
};
