// Cue sheets: the parsed form and the one parser of the cue sheet text format. It lives
// here, below the codec providers, because the tag readers parse cue sheets embedded in
// tags (an APE "CUESHEET" item, a FLAC "cuesheet=" comment) as well as the cue sheet
// provider reading .cue files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CueSheetIndex {
    uint8_t number = 0;
    int32_t seconds = 0;  // minutes × 60 + seconds
    int32_t frames = 0;   // 0 to 74, 1/75 second each
};

struct CueSheetTrack {
    std::wstring DATE, PERFORMER, TITLE, GENRE, COMMENT;
    std::vector<CueSheetIndex> indexes;
    double start = 0;  // INDEX 01 in seconds
    bool preEmphasis = false;
    std::wstring isrc;
    uint8_t number = 0;  // 1 to 254
    bool nonAudio = false;
};

struct CueSheet {
    std::wstring DATE, PERFORMER, TITLE, GENRE, COMMENT;
    std::vector<CueSheetTrack> tracks;
    uint64_t leadIn = 0;
    std::wstring catalog;
    std::wstring fileName;
    std::wstring fileType;
    // The file that holds the sheet; the parser leaves it empty for the caller to set.
    std::wstring sourcePath;
};

// Parses a whole sheet; false when it does not parse or a track lacks INDEX 01.
bool ParseCueSheetText(const std::wstring& text, CueSheet& sheet);
// Parses line by line; on false `error` says why and `line` is the last line read, and
// the sheet holds what came before the error.
bool ParseCueSheet(const std::wstring& text, std::wstring& error, int& line, CueSheet& sheet);

// The text of a cue sheet file: UTF-8 when it starts with a byte-order mark (which is
// dropped), else text of no declared encoding (platform::DecodeUndeclared): UTF-8 when
// it is valid UTF-8 throughout, otherwise Windows-1252, the code page of sheets written
// by Windows programs.
std::wstring CueSheetTextFromBytes(std::string_view bytes);
