/*
 * Keeps the template tag vocabulary in two maps, one by kind and one by tag text. They are filled
 * from the fixed row table, with names from the language service, on first use, and refilled when
 * the language changes. FormatTemplate expands the innermost "[...]" group first, one group per
 * round, and then the whole text. Each value enters the text as a numbered mark and is put back
 * only at the end, so the tag and group patterns never see it. TemplateToDisplay swaps each tag
 * for its display name and drops all brackets.
 */
#include "playlist/item_meta.h"

#include <set>
#include <vector>

#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

#include "core/language.h"
#include "playlist/playlist_texts.h"

namespace {

// Scope name under which the language service is looked up and the init parameters are read.
constexpr const char* kScope = "KoPlaylistItemMeta";

// One template tag: its literal text with angle brackets, the kind it resolves to, the text id of
// its display name and the English name used when no translation comes back.
struct TagRow {
    const wchar_t* tagText;
    MetaType kind;
    int textId;
    const wchar_t* englishName;
};

// Each tag text and each kind appears once; a repeated one would keep only its last row in the
// maps.
constexpr TagRow kTagRows[] = {
    {L"<Title>", MetaType::Title, 11501, L"Title"},
    {L"<Artist>", MetaType::Artist, 11502, L"Artist"},
    {L"<Album Artist>", MetaType::AlbumArtist, 11503, L"Album Artist"},
    {L"<Album>", MetaType::Album, 11504, L"Album"},
    {L"<Track Artist>", MetaType::TrackArtist, 11505, L"Track Artist"},
    {L"<Composer>", MetaType::Composer, 11506, L"Composer"},
    {L"<Genre>", MetaType::Genre, 11507, L"Genre"},
    {L"<Track Number>", MetaType::TrackNumber, 11508, L"Track Number"},
    {L"<Total Tracks>", MetaType::TotalTracks, 11509, L"Total Tracks"},
    {L"<Disc Number>", MetaType::DiscNumber, 11510, L"Disc Number"},
    {L"<Total Discs>", MetaType::TotalDiscs, 11511, L"Total Discs"},
    {L"<Date>", MetaType::Date, 11512, L"Date"},
    {L"<Channels>", MetaType::Channels, 11513, L"Channels Count"},
    {L"<Bits per Sample>", MetaType::BitsPerSample, 11514, L"Bits per Sample at Decoding"},
    {L"<Sample Rate>", MetaType::SampleRate, 11515, L"Source Sample Rate"},
    {L"<Bitrate>", MetaType::Bitrate, 11516, L"Bitrate, in kbps"},
    {L"<Bitrate Float>", MetaType::BitrateFloat, 11517, L"Bitrate (float)"},
    {L"<Length hhmmss>", MetaType::LengthHms, 11518, L"Length"},
    {L"<Length hhmmssxxx>", MetaType::LengthHmsMs, 11519, L"Length with milliseconds"},
    {L"<Length Seconds>", MetaType::LengthSeconds, 11520, L"Length, seconds count"},
    {L"<Length Seconds Float>", MetaType::LengthSecondsFloat, 11521, L"Length, seconds count (float)"},
    {L"<Length Samples>", MetaType::LengthSamples, 11522, L"Samples Count"},
    {L"<Codec>", MetaType::Codec, 11523, L"Codec Name"},
    {L"<Encoding>", MetaType::Encoding, 11524, L"Encoding Type"},
    {L"<Tag Type>", MetaType::TagType, 11525, L"Tags Types"},
    {L"<Encoded by>", MetaType::EncodedBy, 11526, L"Encoded by"},
    {L"<Encoder>", MetaType::Encoder, 11527, L"Encoder"},
    {L"<Filename>", MetaType::FileName, 11528, L"Filename"},
    {L"<Filename Ext>", MetaType::FileNameExt, 11529, L"Filename with Extension"},
    {L"<Subsong>", MetaType::Subsong, 11530, L"Sub-song Index in Multi-track File / Cue Sheet"},
    {L"<File Size Bytes>", MetaType::FileSizeBytes, 11531, L"File Size in Bytes"},
    {L"<File Size Natural>", MetaType::FileSizeText, 11532, L"File Size"},
    {L"<When Created>", MetaType::CreatedDateTime, 11533, L"Creation Date and Time"},
    {L"<When Created Date>", MetaType::CreatedDate, 11534, L"Creation Date"},
    {L"<When Created Time>", MetaType::CreatedTime, 11535, L"Creation Time"},
};

// Captures a whole tag, brackets included, from a "<" to the first ">" that follows at least one
// character.
const boost::wregex& TagExpression() {
    static const boost::wregex expression(L"(<.+?>)");
    return expression;
}

// The content may hold no "[", so a match is always an innermost group: in "[a[b]c]" the search
// fails at the first "[" and finds "[b]". Group 1 is the text between the brackets.
const boost::wregex& GroupExpression() {
    static const boost::wregex expression(L"\\[([^\\[]*?)\\]");
    return expression;
}

// Unlike TagExpression this also matches "<>", so after expansion every leftover tag, whether
// unknown or without a value, is removed.
const boost::wregex& AnyTagExpression() {
    static const boost::wregex expression(L"<.*?>");
    return expression;
}

// "01:02:03.456" -> "01h02m03s456ms"; empty when the text is no duration.
std::wstring LengthToUnits(const std::wstring& value) {
    // Hours are optional and the match must span the whole text. "2:05" cannot fill the hour
    // group, so backtracking leaves it unmatched and gives "2m05s".
    static const boost::wregex expression(L"(?:(\\d+):)?(\\d+):(\\d+)(?:\\.(\\d+))?");
    static const wchar_t* const suffixes[] = {L"h", L"m", L"s", L"ms"};
    boost::wsmatch match;
    if (!boost::regex_match(value, match, expression)) return {};
    std::wstring out;
    // The i-th captured field gets the i-th suffix; absent hours or milliseconds add nothing.
    for (int i = 0; i < 4; ++i)
        if (match[i + 1].matched && match[i + 1].length() > 0) out += match[i + 1].str() + suffixes[i];
    return out;
}

}  // namespace

std::vector<KoText> KoPlaylistTexts() {
    std::vector<KoText> texts = {
#define KO_TEXT KO_TEXT_ELEMENT
#include "playlist/playlist_texts.inc"
#undef KO_TEXT
    };
    // After the include file's rows comes one entry per tag row, so every tag name can be
    // translated.
    for (const auto& row : kTagRows) texts.push_back({row.textId, row.englishName});
    return texts;
}

// Only keeps the manager; the tag table is built by the first call that needs it.
KoPlaylistItemMeta::KoPlaylistItemMeta(IKoQueryInterface& mgr) : mgr_(mgr) {}

KoPlaylistItemMeta::~KoPlaylistItemMeta() = default;

void KoPlaylistItemMeta::BuildTagTable(bool rebuild) {
    auto language = KoInterfaceRef<IKoMultiLanguage>(mgr_, kScope).Get();
    // An empty table marks the first build, which also subscribes to language changes. The scoped
    // connection ends with this object, so the callback cannot reach it afterwards. Later calls
    // return at once unless rebuilding, and a rebuild empties both maps before refilling them.
    if (byKind_.empty()) {
        languageConnection_ = language->ConnectLanguageChanged([this] { BuildTagTable(true); });
    } else if (!rebuild) {
        return;
    } else {
        byKind_.clear();
        byText_.clear();
    }
    // A non-zero "ArtistId" setting gives the Artist tag its display name from that text id
    // instead of the row's own.
    const int artistId = mgr_.GetInitParam(kScope)->GetInt("ArtistId", 0);
    for (const auto& row : kTagRows) {
        const int id = row.kind == MetaType::Artist && artistId != 0 ? artistId : row.textId;
        std::wstring name = language->FormatText(id, row.englishName);
        // Without a language service the English name stands.
        if (name.empty()) name = row.englishName;
        byKind_[row.kind] = TagEntry{row.kind, row.tagText, name};
        byText_[row.tagText] = row.kind;
    }
}

// Kinds outside the row table, such as Comment, give false and leave the outputs untouched.
bool KoPlaylistItemMeta::GetTagInfo(MetaType kind, std::wstring& displayName, std::wstring* tagText) {
    BuildTagTable(false);
    auto it = byKind_.find(kind);
    if (it == byKind_.end()) return false;
    displayName = it->second.displayName;
    if (tagText) *tagText = it->second.tagText;
    return true;
}

bool KoPlaylistItemMeta::FindTagType(const std::wstring& tagText, MetaType& kind) {
    BuildTagTable(false);
    auto it = byText_.find(tagText);
    if (it == byText_.end()) return false;
    kind = it->second;
    return true;
}

// While a template expands, each value stands in the text as a mark: a character the
// template does not hold, the value's number, the same character again. The patterns of
// the grammar see no "<", ">", "[" or "]" of a value, so a value is never read as template.
class KoPlaylistItemMeta::ValueMarks {
public:
    // The first candidate character the template does not hold becomes the mark: a template
    // containing U+E000 gets U+E001.
    explicit ValueMarks(const std::wstring& templ) {
        while (templ.find(mark_) != std::wstring::npos) ++mark_;
    }

    // The mark carries the value's index: the first value becomes mark, "0", mark, and the second
    // mark, "1", mark.
    std::wstring Add(std::wstring value) {
        values_.push_back(std::move(value));
        return mark_ + std::to_wstring(values_.size() - 1) + mark_;
    }

    std::wstring Restore(const std::wstring& text) const {
        std::wstring out;
        for (size_t i = 0; i < text.size(); ++i) {
            // A mark character with another one after it opens a mark; a lone one is copied as
            // text.
            const size_t close = text[i] == mark_ ? text.find(mark_, i + 1) : std::wstring::npos;
            if (close == std::wstring::npos) {
                out += text[i];
                continue;
            }
            // The digits between the two marks index the stored values; i moves to the closing
            // mark, and the loop then steps past it.
            out += values_.at(std::stoul(text.substr(i + 1, close - i - 1)));
            i = close;
        }
        return out;
    }

private:
    wchar_t mark_ = L'\uE000';  // from the private use area on, the first the template does not hold
    std::vector<std::wstring> values_;
};

void KoPlaylistItemMeta::ExpandTags(std::wstring& text, size_t begin, size_t end, bool optional,
                                    const PlaylistItemPtr& item, ValueMarks& values) {
    std::wstring work = text.substr(begin, end - begin);

    // Tags go into a set, so a tag used twice is resolved once and replace_all covers every use.
    std::set<std::wstring> tags;
    for (boost::wsregex_iterator it(work.begin(), work.end(), TagExpression()), last; it != last; ++it)
        tags.insert((*it)[1].str());

    std::vector<std::pair<std::wstring, std::wstring>> replacements;
    for (const auto& tag : tags) {
        auto known = byText_.find(tag);
        if (known == byText_.end() || !item) continue;
        std::wstring value;
        // A tag with no item, no table entry or no resolvable value stays, to be stripped below. A
        // length that LengthToUnits cannot read becomes empty and counts as no value.
        if (!item->GetMetaResolved(known->second, value)) continue;
        if (known->second == MetaType::LengthHms || known->second == MetaType::LengthHmsMs)
            value = LengthToUnits(value);
        if (!value.empty()) replacements.emplace_back(tag, values.Add(std::move(value)));
    }

    if (!replacements.empty()) {
        for (const auto& [tag, value] : replacements) boost::algorithm::replace_all(work, tag, value);
    } else if (optional) {
        work.clear();
    }
    work = boost::regex_replace(work, AnyTagExpression(), std::wstring(),
                                boost::regex_constants::format_literal);

    // For a group, begin and end lie just inside its brackets, so one step out each way removes
    // the brackets too. In "[<Artist> - ]<Title>" with no artist, the text becomes "<Title>". With
    // artist X it becomes X's mark, then " - ", then "<Title>".
    const size_t before = optional ? begin - 1 : begin;
    const size_t after = optional ? end + 1 : end;
    text = text.substr(0, before) + work + text.substr(after);
}

bool KoPlaylistItemMeta::FormatTemplate(const std::wstring& templ, const PlaylistItemPtr& item,
                                        std::wstring& out) {
    BuildTagTable(false);
    ValueMarks values(templ);
    out = templ;
    // Each round removes one group's brackets, so the next search finds the next innermost group.
    // Beyond 99 groups, the rest keep their brackets and only the final pass expands their tags.
    for (int i = 0; i < 99; ++i) {
        boost::wsmatch group;
        if (!boost::regex_search(out, group, GroupExpression())) break;
        const auto begin = static_cast<size_t>(group.position(1));
        const auto end = begin + static_cast<size_t>(group.length(1));
        ExpandTags(out, begin, end, true, item, values);
    }
    // The last pass is not optional: text without values keeps its literal parts instead of
    // vanishing. A "[" with no matching "]" is never a group and stays as text.
    ExpandTags(out, 0, out.size(), false, item, values);
    out = values.Restore(out);
    // Always true, even when no tag had a value.
    return true;
}

// With English names, "[<Artist> - ]<Title>" becomes "Artist - Title". Each round takes the first
// tag left and replaces all of its occurrences; an unknown tag becomes empty.
bool KoPlaylistItemMeta::TemplateToDisplay(const std::wstring& templ, std::wstring& out) {
    BuildTagTable(false);
    out = templ;
    // A display name that holds a tag text could feed the loop forever; a
    // template has far fewer distinct tags than this.
    for (int guard = 0; guard < 1000; ++guard) {
        boost::wsmatch tag;
        if (!boost::regex_search(out, tag, TagExpression())) break;
        const std::wstring text = tag[1].str();
        std::wstring name;
        if (auto known = byText_.find(text); known != byText_.end())
            name = byKind_[known->second].displayName;
        boost::algorithm::replace_all(out, text, name);
    }
    // Every bracket goes, including any that come from display names.
    static const boost::wregex brackets(L"[\\[\\]]");
    out = boost::regex_replace(out, brackets, std::wstring(), boost::regex_constants::format_literal);
    return true;
}
