/*
 * Parses cue sheet text one line at a time into a CueSheet, checking each command's arguments and
 * order and stopping at the first error. LineCursor splits a line into tokens in one of three
 * modes, and the number and time helpers turn tokens into values. Commands before the first TRACK
 * fill the sheet's own fields and later ones fill the last track. ParseCueSheetText adds a fresh
 * sheet and an INDEX 01 check, and CueSheetTextFromBytes chooses how a file's bytes are decoded.
 */
#include "providers/cue_sheet.h"

#include <cwctype>

#include "platform/text.h"

namespace {

// Cap on a line's characters, newline included; a longer line fails the parse.
constexpr size_t kMaxLine = 4095;

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// True only when both strings have the same length and match character for character after
// towupper; b must end in a null.
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return i == a.size() && !b[i];
}

// Plain stops at any blank. QuotedOrWord takes quoted text or a word up to a blank. QuotedOrRest
// takes quoted text or the rest of the line, spaces kept, up to a tab or line end.
enum class TokenMode { Plain, QuotedOrWord, QuotedOrRest };

// Cursor over one line.
class LineCursor {
public:
    explicit LineCursor(std::wstring line) : line_(std::move(line)) {}

    // Skips leading blanks and returns false when none remain. A quoted token loses its quotes,
    // and one blank after the closing quote is skipped; an unclosed quote swallows the rest of the
    // line and returns false. After an unquoted token its one delimiter is skipped.
    bool Next(TokenMode mode, std::wstring& token) {
        while (at_ < line_.size() && IsBlank(line_[at_])) ++at_;
        if (at_ >= line_.size()) return false;
        if (mode != TokenMode::Plain && line_[at_] == L'"') {
            const size_t close = line_.find(L'"', at_ + 1);
            if (close == std::wstring::npos) {
                at_ = line_.size();
                return false;
            }
            token = line_.substr(at_ + 1, close - at_ - 1);
            at_ = close + 1;
            if (at_ < line_.size() && IsBlank(line_[at_])) ++at_;
            return true;
        }
        const size_t begin = at_;
        while (at_ < line_.size()) {
            const wchar_t c = line_[at_];
            if (c == L'\t' || c == L'\r' || c == L'\n' || (c == L' ' && mode != TokenMode::QuotedOrRest))
                break;
            ++at_;
        }
        token = line_.substr(begin, at_ - begin);
        if (at_ < line_.size()) ++at_;  // the delimiter
        return true;
    }

private:
    std::wstring line_;
    size_t at_ = 0;
};

// Decimal digits only; returns -1 for empty text, any other character, or a value that would
// overflow.
int64_t ParseNumber64(const std::wstring& text) {
    if (text.empty()) return -1;
    int64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return -1;
        // Checked before the multiply so that value * 10 + 9 can never pass INT64_MAX.
        if (value > (INT64_MAX - 9) / 10) return -1;
        value = value * 10 + (c - L'0');
    }
    return value;
}

// Also returns -1 above INT32_MAX, so any result that is not -1 fits an int.
int ParseNumber(const std::wstring& text) {
    const int64_t v = ParseNumber64(text);
    return (v < 0 || v > INT32_MAX) ? -1 : static_cast<int>(v);
}

// MM:SS:FF, with one or two digits each for SS and FF; "03:25:40" gives seconds 205 and frames 40.
// Fewer than two colons, SS of 60 or more, or FF of 75 or more fail.
bool ParseTime(const std::wstring& text, int32_t& seconds, int32_t& frames) {
    const size_t a = text.find(L':');
    const size_t b = a == std::wstring::npos ? a : text.find(L':', a + 1);
    if (b == std::wstring::npos) return false;
    const std::wstring m = text.substr(0, a), s = text.substr(a + 1, b - a - 1), f = text.substr(b + 1);
    if (m.empty() || s.empty() || s.size() > 2 || f.empty() || f.size() > 2) return false;
    const int mm = ParseNumber(m), ss = ParseNumber(s), ff = ParseNumber(f);
    // Capping minutes at 1000000 keeps mm * 60 + ss within int32.
    if (mm < 0 || ss < 0 || ff < 0 || ss >= 60 || ff >= 75 || mm > 1000000) return false;
    seconds = mm * 60 + ss;
    frames = ff;
    return true;
}

// Sets a text once; false when it was set already.
bool SetOnce(std::wstring& target, const std::wstring& value) {
    if (!target.empty()) return false;
    target = value;
    return true;
}

}  // namespace

// The seen flags catch repeated commands. flagsSeen and isrcSeen are reset at each TRACK, and
// indexNumber stays -1 until the current track's first INDEX, so FLAGS and ISRC must come before
// it.
bool ParseCueSheet(const std::wstring& text, std::wstring& error, int& line, CueSheet& sheet) {
    line = 0;
    bool catalogSeen = false, leadOutSeen = false, flagsSeen = false, isrcSeen = false;
    int indexNumber = -1;
    sheet.leadIn = 0;
    const auto fail = [&](const wchar_t* message) {
        error = message;
        return false;
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L'\n', pos);
        end = end == std::wstring::npos ? text.size() : end + 1;
        // A line is taken with its newline; a chunk cut off at kMaxLine that does not end in a
        // newline fails as too long.
        if (end - pos > kMaxLine) end = pos + kMaxLine;
        const std::wstring lineText = text.substr(pos, end - pos);
        pos = end;
        ++line;
        if (lineText.size() == kMaxLine && lineText.back() != L'\n') return fail(L"line too long");

        LineCursor cur(lineText);
        std::wstring cmd, a, b;
        // Blank lines are skipped, and commands not handled below are ignored.
        if (!cur.Next(TokenMode::Plain, cmd)) continue;
        const bool inTrack = !sheet.tracks.empty();
        CueSheetTrack* track = inTrack ? &sheet.tracks.back() : nullptr;
        // Picks the track's field inside a track, and the sheet's field before the first TRACK.
        const auto target = [&](std::wstring CueSheetTrack::*t, std::wstring CueSheet::*s) -> std::wstring& {
            return track ? track->*t : sheet.*s;
        };
        if (EqualsNoCase(cmd, L"CATALOG")) {
            if (catalogSeen) return fail(L"found multiple CATALOG commands");
            if (!cur.Next(TokenMode::QuotedOrWord, a)) return fail(L"CATALOG is missing catalog number");
            if (a.size() >= 24) return fail(L"CATALOG number is too long");
            sheet.catalog = a;
            catalogSeen = true;
        } else if (EqualsNoCase(cmd, L"FLAGS")) {
            if (flagsSeen) return fail(L"found multiple FLAGS commands");
            if (!track || indexNumber != -1)
                return fail(L"FLAGS command must come after TRACK but before INDEX");
            // Only PRE is recognized; other flags are read and ignored.
            while (cur.Next(TokenMode::Plain, a))
                if (EqualsNoCase(a, L"PRE")) track->preEmphasis = true;
            flagsSeen = true;
        } else if (EqualsNoCase(cmd, L"INDEX")) {
            if (!track) return fail(L"found INDEX before any TRACK");
            if (!cur.Next(TokenMode::Plain, a)) return fail(L"INDEX is missing index number");
            const int number = ParseNumber(a);
            if (number < 0) return fail(L"INDEX has invalid index number");
            indexNumber = number;
            // The first INDEX of a track must be 0 or 1, and each later one must be the previous
            // number plus one.
            if (!track->indexes.empty()) {
                if (number != track->indexes.back().number + 1)
                    return fail(L"INDEX numbers must be sequential");
            } else if (number >= 2) {
                return fail(L"first INDEX number of a TRACK must be 0 or 1");
            }
            if (!cur.Next(TokenMode::Plain, b))
                return fail(L"INDEX is missing an offset after the index number");
            CueSheetIndex index;
            if (!ParseTime(b, index.seconds, index.frames))
                return fail(L"illegal INDEX offset (not of the form MM:SS:FF)");
            index.number = static_cast<uint8_t>(number);
            // INDEX 01 sets start; 03:25:40 gives 205 + 40/75, about 205.53 seconds. When it is
            // the track's first INDEX, an INDEX 00 at the same time is put before it, so a track's
            // indexes always start at number 0.
            if (number == 1) {
                track->start = index.seconds + index.frames / 75.0;
                if (track->indexes.empty()) track->indexes.push_back({0, index.seconds, index.frames});
            }
            track->indexes.push_back(index);
        } else if (EqualsNoCase(cmd, L"ISRC")) {
            if (isrcSeen) return fail(L"found multiple ISRC commands");
            if (!track || indexNumber != -1)
                return fail(L"ISRC command must come after TRACK but before INDEX");
            if (!cur.Next(TokenMode::Plain, a)) return fail(L"ISRC is missing ISRC number");
            std::wstring code;
            // Hyphens are dropped. The rest must be 12 characters: the first five digits or
            // upper-case letters, the last seven digits. For example, "US-S1Z-99-00001" becomes
            // "USS1Z9900001".
            for (wchar_t c : a)
                if (c != L'-') code += c;
            bool ok = code.size() == 12;
            for (size_t i = 0; ok && i < 12; ++i) {
                const wchar_t c = code[i];
                ok = (c >= L'0' && c <= L'9') || (i < 5 && c >= L'A' && c <= L'Z');
            }
            if (!ok) return fail(L"invalid ISRC number");
            track->isrc = code;
            isrcSeen = true;
        } else if (EqualsNoCase(cmd, L"TRACK")) {
            // A new track may only start once the previous one has an INDEX.
            if (track && track->indexes.empty())
                return fail(L"previous TRACK must specify at least one INDEX");
            if (!cur.Next(TokenMode::Plain, a)) return fail(L"TRACK is missing track number");
            const int number = ParseNumber(a);
            if (number < 0) return fail(L"TRACK has invalid track number");
            if (number == 0) return fail(L"TRACK number must be greater than 0");
            if (number == 255) return fail(L"TRACK number 255 is reserved for the lead-out");
            if (number > 255) return fail(L"TRACK number must be between 1 and 254, inclusive");
            if (!cur.Next(TokenMode::Plain, b))
                return fail(L"TRACK is missing a track type after the track number");
            CueSheetTrack t;
            t.number = static_cast<uint8_t>(number);
            // Any type other than AUDIO, in any letter case, marks the track non-audio.
            t.nonAudio = !EqualsNoCase(b, L"AUDIO");
            sheet.tracks.push_back(std::move(t));
            indexNumber = -1;
            flagsSeen = isrcSeen = false;
        } else if (EqualsNoCase(cmd, L"REM")) {
            if (!cur.Next(TokenMode::Plain, a)) continue;
            // REM subcommands are matched case-sensitively, unlike commands, and unknown ones are
            // ignored.
            if (a == L"FLAC__lead-in") {
                if (!cur.Next(TokenMode::Plain, b)) return fail(L"FLAC__lead-in is missing offset");
                const int64_t v = ParseNumber64(b);
                if (v < 0) return fail(L"illegal FLAC__lead-in offset");
                // A repeated lead-in is allowed, and the last one wins.
                sheet.leadIn = static_cast<uint64_t>(v);
            } else if (a == L"FLAC__lead-out") {
                if (leadOutSeen) return fail(L"multiple FLAC__lead-out commands");
                if (!cur.Next(TokenMode::Plain, b)) return fail(L"FLAC__lead-out is missing track number");
                if (ParseNumber(b) < 0) return fail(L"illegal FLAC__lead-out track number");
                std::wstring offset;
                if (!cur.Next(TokenMode::Plain, offset)) return fail(L"FLAC__lead-out is missing offset");
                const int64_t v = ParseNumber64(offset);
                if (v < 0) return fail(L"illegal FLAC__lead-out offset");
                // Only an offset of 0 is accepted.
                if (v != 0) return fail(L"FLAC__lead-out offset does not match end-of-stream offset");
                leadOutSeen = true;
            } else if (a == L"DATE" || a == L"GENRE" || a == L"COMMENT") {
                const bool date = a == L"DATE";
                // DATE takes one word; GENRE and COMMENT take quoted text or the rest of the line.
                // A missing value is ignored.
                if (!cur.Next(date ? TokenMode::Plain : TokenMode::QuotedOrRest, b)) continue;
                std::wstring& t = date            ? target(&CueSheetTrack::DATE, &CueSheet::DATE)
                                  : a == L"GENRE" ? target(&CueSheetTrack::GENRE, &CueSheet::GENRE)
                                                  : target(&CueSheetTrack::COMMENT, &CueSheet::COMMENT);
                // SetOnce fails only on a non-empty field, so a value that follows an empty quoted
                // one is still accepted.
                if (!SetOnce(t, b)) {
                    error = std::wstring(L"Found multiply ") + (track ? L"track's " : L"album's ") + a +
                            L" commands";
                    return false;
                }
            }
        } else if (EqualsNoCase(cmd, L"PERFORMER") || EqualsNoCase(cmd, L"TITLE")) {
            const bool performer = EqualsNoCase(cmd, L"PERFORMER");
            if (!cur.Next(TokenMode::QuotedOrRest, a)) continue;
            std::wstring& t = performer ? target(&CueSheetTrack::PERFORMER, &CueSheet::PERFORMER)
                                        : target(&CueSheetTrack::TITLE, &CueSheet::TITLE);
            if (!SetOnce(t, a)) {
                error = std::wstring(L"Found multiply ") + (track ? L"track's " : L"album's ") +
                        (performer ? L"PERFORMER" : L"TITLE") + L" commands";
                return false;
            }
        } else if (EqualsNoCase(cmd, L"FILE")) {
            // A FILE lacking its name or type stores nothing, so a later FILE is still accepted.
            if (!sheet.fileName.empty() || !sheet.fileType.empty())
                return fail(L"Found multiply FILE commands");
            if (cur.Next(TokenMode::QuotedOrWord, a) && cur.Next(TokenMode::Plain, b)) {
                sheet.fileName = a;
                sheet.fileType = b;
            }
        }
    }
    // The last track gets the same INDEX check that TRACK applies to the track before it.
    if (sheet.tracks.empty()) return fail(L"there must be at least one TRACK command");
    if (sheet.tracks.back().indexes.empty()) return fail(L"previous TRACK must specify at least one INDEX");
    return true;
}

// Starts from an empty sheet and drops the error text. It also requires INDEX 01 in every track,
// which ParseCueSheet does not, so a track with only INDEX 00 passes ParseCueSheet but fails here.
bool ParseCueSheetText(const std::wstring& text, CueSheet& sheet) {
    sheet = CueSheet{};
    std::wstring error;
    int line = 0;
    if (!ParseCueSheet(text, error, line, sheet)) return false;
    for (const auto& t : sheet.tracks) {
        bool hasOne = false;
        for (const auto& i : t.indexes) hasOne = hasOne || i.number == 1;
        if (!hasOne) return false;
    }
    return true;
}

std::wstring CueSheetTextFromBytes(std::string_view bytes) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // substr clamps, so input shorter than the mark simply fails the comparison.
    if (bytes.substr(0, kBom.size()) == kBom)
        return platform::Decode(bytes.substr(kBom.size()), platform::Encoding::kUtf8);
    return platform::DecodeUndeclared(bytes);
}
