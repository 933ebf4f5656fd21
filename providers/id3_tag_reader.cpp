// ReadId3Tag: ID3v2 (2.2, 2.3, 2.4) and ID3v1/1.1 tags through TagLib.
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2frame.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/utilities.h"
#include "platform/text.h"
#include "providers/binary_file.h"
#include "providers/id3_frames.h"
#include "providers/tag_readers.h"

namespace {

// A file read for TagLib exactly as it asks: TagLib's own file stream reads through the C
// library's buffer, a block of 4 kB and more at each place it seeks to, several times over
// for the few bytes of a file's tags.
class ExactFileStream final : public TagLib::IOStream {
public:
    explicit ExactFileStream(const std::wstring& path) : name_(WideToUtf8(path)) { file_.OpenRead(path); }
    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        // No more than the file holds from here, whatever a damaged tag asks for.
        const int64_t left = position_ < 0 ? 0 : std::max<int64_t>(file_.Size() - position_, 0);
        TagLib::ByteVector bytes(
            static_cast<unsigned>(std::min<uint64_t>(length, static_cast<uint64_t>(left))), '\0');
        const int64_t got = file_.ReadAt(static_cast<uint64_t>(position_), bytes.data(), bytes.size());
        bytes.resize(static_cast<unsigned>(std::max<int64_t>(got, 0)));
        position_ += static_cast<long>(bytes.size());
        return bytes;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_.IsOpen(); }
    void seek(long offset, Position from) override {
        position_ = offset + (from == Beginning ? 0 : from == Current ? position_ : length());
    }
    long tell() const override { return position_; }
    long length() override { return static_cast<long>(std::max<int64_t>(file_.Size(), 0)); }
    void truncate(long) override {}

private:
    std::string name_;
    KoBinaryFile file_;
    long position_ = 0;
};

// A file seen only for its ID3 tags: an ID3v2 tag at its start and an ID3v1 record in
// its last 128 bytes, whatever the audio format between them.
class Id3Source final : public TagLib::File {
public:
    explicit Id3Source(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }

    bool StartsWith(const TagLib::ByteVector& id, long offset, TagLib::File::Position from) {
        if (length() < static_cast<long>(id.size()) || (from == End && length() < -offset)) return false;
        seek(offset, from);
        return readBlock(id.size()) == id;
    }
};

// TagLib rewrites the genre frame as it reads it ("(17)" becomes "17", "(x)" is lost);
// the genre keeps its text as the file holds it under an id no file can carry.
const TagLib::ByteVector kRawGenreId("tcon", 4);

// TagLib keeps the frame header type to its frame classes; the factory's hook is the
// one way to reach it, so its parameter type is taken from the hook itself.
class FactoryHook : public TagLib::ID3v2::FrameFactory {
public:
    using FrameFactory::updateFrame;
};
template <class T>
struct HookArgument;
template <class R, class C, class A>
struct HookArgument<R (C::*)(A) const> {
    using type = A;
};
using FrameHeaderPtr = HookArgument<decltype(&FactoryHook::updateFrame)>::type;

class RawGenreFactory final : public TagLib::ID3v2::FrameFactory {
protected:
    bool updateFrame(FrameHeaderPtr header) const override {
        if (!FrameFactory::updateFrame(header)) return false;
        if (header->frameID() == "TCON") header->setFrameID(kRawGenreId);
        return true;
    }
};

using FrameHeader = std::remove_pointer_t<FrameHeaderPtr>;

// TagLib 1.x loses frames of tags that other readers read whole: it skips an extended
// header by a size read as version 2.4 writes it (a version 2.3 size leaves out its own
// four bytes, so every frame is lost), then ends the frames that many bytes before the
// tag's end (a last frame there is lost), and it stops at a frame of size zero. TagLib
// is therefore given the tag without them: the extended header taken out, frames of size
// zero dropped, and a version 2.2 or 2.3 tag's unsynchronisation undone first (it covers
// the extended header too).
constexpr char kUnsynchronised = '\x80', kExtendedHeader = '\x40', kFooter = '\x10';

bool LooksLikeFrameId(const TagLib::ByteVector& bytes) {
    for (const char c : bytes)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The extended header's length in bytes at the start of the frames, 0 when the flag is
// set over frames that follow at once (as some taggers write); none when it runs past
// the tag, which is then not read.
std::optional<unsigned> ExtendedHeaderBytes(const TagLib::ByteVector& body, int version) {
    if (body.size() < 4) return std::nullopt;
    const TagLib::ByteVector size = body.mid(0, 4);
    if (LooksLikeFrameId(size)) return 0u;
    uint64_t bytes = 0;
    if (version >= 4) {
        for (const char c : size) {
            if (c & 0x80) return std::nullopt;
            bytes = bytes << 7 | static_cast<unsigned char>(c);
        }
    } else {
        bytes = 4 + uint64_t{size.toUInt(true)};
    }
    if (bytes < 4 || bytes > body.size()) return std::nullopt;
    return static_cast<unsigned>(bytes);
}

// The frames up to the padding, without those of size zero; a frame that runs past the
// tag ends it as TagLib reads it.
TagLib::ByteVector FramesWithoutEmpty(const TagLib::ByteVector& frames, int version) {
    const unsigned headerBytes = TagLib::ID3v2::Frame::headerSize(static_cast<unsigned>(version));
    TagLib::ByteVector kept;
    unsigned at = 0;
    while (at + headerBytes <= frames.size() && frames[at] != 0) {
        const TagLib::ByteVector rest = frames.mid(at);
        const uint64_t size = FrameHeader(rest, static_cast<unsigned>(version)).frameSize();
        if (size > rest.size() - headerBytes) {
            kept.append(rest);
            break;
        }
        if (size > 0) kept.append(rest.mid(0, headerBytes + static_cast<unsigned>(size)));
        at += headerBytes + static_cast<unsigned>(size);
    }
    return kept;
}

// The ID3v2 tag at the start of the file, in a form TagLib reads whole; none when there
// is no tag or its extended header cannot be skipped. Later versions are handed over as
// they are.
std::optional<TagLib::ByteVector> ReadableId3v2(Id3Source& source) {
    source.seek(0);
    TagLib::ByteVector header = source.readBlock(TagLib::ID3v2::Header::size());
    const TagLib::ID3v2::Header parsed(header);
    if (header.size() < TagLib::ID3v2::Header::size() || parsed.tagSize() == 0) return std::nullopt;
    const uint64_t available = static_cast<uint64_t>(source.length()) - header.size();
    TagLib::ByteVector body =
        source.readBlock(static_cast<unsigned long>(std::min<uint64_t>(parsed.tagSize(), available)));
    const int version = static_cast<int>(parsed.majorVersion());
    if (version < 2) return std::nullopt;
    if (version > 4) return header + body;
    if (version <= 3 && parsed.unsynchronisation()) {
        body = TagLib::ID3v2::SynchData::decode(body);
        header[5] = static_cast<char>(header[5] & ~kUnsynchronised);
    }
    if (version >= 3 && parsed.extendedHeader()) {
        const std::optional<unsigned> skip = ExtendedHeaderBytes(body, version);
        if (!skip) return std::nullopt;
        body = body.mid(*skip);
        header[5] = static_cast<char>(header[5] & ~kExtendedHeader);
    }
    // The tag's size leaves out a footer; TagLib takes its bytes from the frames as well.
    if (version >= 4) header[5] = static_cast<char>(header[5] & ~kFooter);
    body = FramesWithoutEmpty(body, version);
    return header.mid(0, 6) + TagLib::ID3v2::SynchData::fromUInt(body.size()) + body;
}

const RawGenreFactory& GenreFactory() {
    static const RawGenreFactory factory;
    return factory;
}

std::wstring FirstText(const TagLib::ID3v2::Frame& frame) {
    if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(&frame)) {
        const TagLib::StringList fields = text->fieldList();
        return fields.isEmpty() ? std::wstring() : FromTagLib(fields.front());
    }
    if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(&frame))
        return FromTagLib(comment->text());
    if (const auto* lyrics = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(&frame))
        return FromTagLib(lyrics->text());
    return {};
}

// The first frame's text, cut at its first U+0000.
std::wstring FrameText(const TagLib::ID3v2::Tag& tag, const char* id) {
    const TagLib::ID3v2::FrameList& frames = tag.frameList(id);
    if (frames.isEmpty()) return {};
    std::wstring text = FirstText(*frames.front());
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

std::wstring RawGenre(const TagLib::ID3v2::Tag& tag) {
    const TagLib::ID3v2::FrameList& frames = tag.frameList(kRawGenreId);
    if (frames.isEmpty()) return {};
    const auto* raw = dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(frames.front());
    if (!raw) return {};
    std::wstring text = Id3RawFrameText(raw->data());
    // Version 2.4 names ID3v1 genres by their bare number.
    if (tag.header()->majorVersion() >= 4 && !text.empty() && text.size() <= 3 &&
        text.find_first_not_of(L"0123456789") == std::wstring::npos)
        text = L"(" + text + L")";
    return Id3GenreName(text);
}

// The field of a frame id, -1 when it carries none. Version 2.3 years are read as the
// recording time of version 2.4.
int32_t FieldOfFrame(const TagLib::ByteVector& id) {
    if (id == "TDRC") return kTagYear;
    for (const Id3FrameField& m : kId3FrameFields)
        if (id == m.frameId) return m.field;
    return -1;
}

void ApplyId3v2Frames(const TagLib::ID3v2::Tag& tag, IKoTag& out, const CoverArtOptions* options) {
    std::wstring text = FrameText(tag, "TPOS");
    if (!text.empty()) out.SetText(kTagDiscNumber, text);
    text = FrameText(tag, "TRCK");
    if (!text.empty()) out.SetText(kTagTrackNumber, text);
    text = RawGenre(tag);
    if (!text.empty()) out.SetText(kTagGenre, text);

    for (const TagLib::ID3v2::Frame* frame : tag.frameList()) {
        const TagLib::ByteVector id = frame->frameID();
        if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            const TagLib::ByteVector data = picture->picture();
            int32_t type = static_cast<int32_t>(picture->type());
            if (type < 0 || type > kPictureTypeMax) type = 0;
            if (WantsEmbeddedPictures(options) && !data.isEmpty() && CanAddPicture(out, options, type))
                out.AddPicture(type, KoByteString(data.begin(), data.end()));
            continue;
        }
        const int32_t field = FieldOfFrame(id);
        if (field < 0) continue;
        text = FirstText(*frame);
        const size_t nul = text.find(L'\0');
        if (nul != std::wstring::npos) text.resize(nul);
        if (!text.empty()) out.SetText(field, text);
    }
}

// The fields of an ID3v1 record that the ID3v2 tag left empty.
void ApplyId3v1Record(const TagLib::ID3v1::Tag& record, IKoTag& out) {
    const auto fill = [&out](int32_t field, const TagLib::String& value) {
        const std::wstring text = FromTagLib(value);
        if (!text.empty() && !out.HasText(field)) out.SetText(field, text);
    };
    fill(kTagTitle, record.title());
    fill(kTagArtist, record.artist());
    fill(kTagAlbum, record.album());
    if (record.year() != 0) fill(kTagYear, TagLib::String::number(static_cast<int>(record.year())));
    fill(kTagComment, record.comment());
    if (record.track() != 0) fill(kTagTrackNumber, TagLib::String::number(static_cast<int>(record.track())));
    const unsigned genre = record.genreNumber();
    if (genre < static_cast<unsigned>(kId3GenreCount)) fill(kTagGenre, TagLib::String(kId3Genres[genre]));
}

}  // namespace

KoTagPtr ReadId3Tag(const std::wstring& path, const CoverArtOptions* options, bool searchPictureFiles) {
    auto result = std::make_shared<KoTag>();
    ExactFileStream stream(CueTrackFilePath(path));
    if (!stream.isOpen()) return result;
    if (searchPictureFiles) SearchPicturesBefore(path, *result, options);

    UseSystemTextForId3();
    Id3Source source(&stream);
    bool hasV1 = false, hasV2 = false;
    if (source.StartsWith(TagLib::ID3v2::Header::fileIdentifier(), 0, TagLib::File::Beginning)) {
        if (const std::optional<TagLib::ByteVector> bytes = ReadableId3v2(source)) {
            TagLib::ByteVectorStream tagStream(*bytes);
            Id3Source tagSource(&tagStream);
            const TagLib::ID3v2::Tag tag(&tagSource, 0, &GenreFactory());
            hasV2 = true;
            ApplyId3v2Frames(tag, *result, options);
        }
    }
    if (source.StartsWith(TagLib::ID3v1::Tag::fileIdentifier(), -128, TagLib::File::End)) {
        const TagLib::ID3v1::Tag record(&source, source.length() - 128);
        ApplyId3v1Record(record, *result);
        hasV1 = true;
    }
    if (hasV1) result->AddKind(L"id3v1");
    if (hasV2) result->AddKind(L"id3v2");

    if (searchPictureFiles) SearchPicturesAfter(path, *result, options);
    return result;
}
