// Settings keys, start-up parameter names and text ids of the batch conversion: the
// destination, the output file names, the encoding manager and the end-of-batch actions.
#pragma once

// Settings keys (section "\" name).
inline constexpr const wchar_t* kKeyDestinationIfExist = L"Destination\\IfExist";
inline constexpr const wchar_t* kKeyDestinationFolder = L"Destination\\Folder";
inline constexpr const wchar_t* kKeyDestinationType = L"Destination\\Type";
inline constexpr const wchar_t* kKeyOutFilesPattern = L"EncodingOutFiles\\Pattern";
// Read only when "Pattern" is absent: older settings kept the template here.
inline constexpr const wchar_t* kKeyOutFilesNamingPattern = L"EncodingOutFiles\\NamingPattern";
inline constexpr const wchar_t* kKeyAtFinishShowLog = L"AtFinish\\ShowLog";
inline constexpr const wchar_t* kKeyAtFinishOpenFolder = L"AtFinish\\OpenFolder";
inline constexpr const wchar_t* kKeyAtFinishPlayInDzr = L"AtFinish\\PlayInDZR";

// Start-up parameters.
inline constexpr const char* kParamDefaultFolder = "DefaultFolder";      // of KoEncodingDestination
inline constexpr const char* kParamOnlySpecific = "OnlySpecific";        // of KoEncodingDestination
inline constexpr const char* kParamGetSamplesCount = "GetSamplesCount";  // of KoEncodingMgr
inline constexpr const char* kParamTagsFromMeta = "TagsFromMeta";        // of KoEncodingMgr
inline constexpr const char* kParamNotifyDelay = "NotifyDelay";          // of KoEncodingMgr

// Scopes of the services' own lookups.
inline constexpr const char* kScopeEncodingDestination = "KoEncodingDestination";
inline constexpr const char* kScopeEncodingOutFiles = "KoEncodingOutFiles";
inline constexpr const char* kScopeEncodingMgr = "KoEncodingMgr";

// The companion player's product code.
inline constexpr const char* kProductCodePlayer = "DZR";

// Text ids with their English defaults.
enum KoEncodingTextId : int {
    kTextOverwriteQuestion = 11431,  // "Destination file already exist:\n\n%s\n\nOverwrite it?"
    kTextGroupSourceAudio = 11438,
    kTextGroupSourceCodec = 11439,
    kTextGroupSourceFile = 11440,
    kTextErrorOpeningStream = 11461,
    kTextErrorOpeningFile = 11462,
    kTextErrorOutputName = 11463,
    kTextErrorOutputFolder = 11464,
    kTextExistSkipped = 11465,
    kTextExistSkippedByUser = 11466,
    kTextCanceled = 11467,
    kTextNoResources = 11468,
    kTextErrorCreatingOutput = 11469,
    kTextIncompatibleFormats = 11470,
    kTextProcessingError = 11471,
    kTextExistCannotReplace = 11472,
    kTextOutputFile = 11473,
    kTextTagsNotSaved = 11474,
    kTextExistRenamed = 11475,
    kTextOutputIsSource = 11476,
    kTextDecodingError = 11477,
    kTextDamageSkipped = 11478,
    kTextOutputShort = 11479,
    kTextEncoderFailed = 11480,
};

inline constexpr const wchar_t* kDefOverwriteQuestion =
    L"Destination file already exist:\n\n%s\n\nOverwrite it?";
inline constexpr const wchar_t* kDefGroupSourceAudio = L"Technical, Source Audio Info";
inline constexpr const wchar_t* kDefGroupSourceCodec = L"Technical, Source Codec Info";
inline constexpr const wchar_t* kDefGroupSourceFile = L"Technical, Source File Info";
inline constexpr const wchar_t* kDefErrorOpeningStream = L"Error opening source stream";
inline constexpr const wchar_t* kDefErrorOpeningFile = L"Error opening source file";
inline constexpr const wchar_t* kDefErrorOutputName = L"Error generating output filename";
inline constexpr const wchar_t* kDefErrorOutputFolder = L"Error creating output directory";
inline constexpr const wchar_t* kDefExistSkipped = L"Output file already exist, skipped";
inline constexpr const wchar_t* kDefExistSkippedByUser =
    L"Output file already exist, skipped by user permission";
inline constexpr const wchar_t* kDefCanceled = L"Canceled by user";
inline constexpr const wchar_t* kDefNoResources = L"Not enough system resources";
inline constexpr const wchar_t* kDefErrorCreatingOutput = L"Error creating output file";
inline constexpr const wchar_t* kDefIncompatibleFormats =
    L"Incompatible source and destination sound data formats";
inline constexpr const wchar_t* kDefProcessingError = L"Processing error";
inline constexpr const wchar_t* kDefExistCannotReplace = L"Output file already exist and cannot be replaced";
inline constexpr const wchar_t* kDefOutputFile = L"Output file: %s";
inline constexpr const wchar_t* kDefTagsNotSaved = L"Warning: can't save tags to output file";
inline constexpr const wchar_t* kDefExistRenamed = L"Output file already exist, name changed to %s";
inline constexpr const wchar_t* kDefOutputIsSource =
    L"Output file is the source file itself, not overwritten";
// The decoder's own (English) account of the damage fills %s.
inline constexpr const wchar_t* kDefDecodingError = L"Source file is damaged: %s";
inline constexpr const wchar_t* kDefDamageSkipped =
    L"Warning: damaged source, %d damaged part(s) skipped; the first: %s";
// An external encoder that ended well but wrote another amount of audio than it was given.
inline constexpr const wchar_t* kDefOutputShort = L"The encoder wrote %d of %d samples";
// The encoder's own (English) account of its failure fills %s.
inline constexpr const wchar_t* kDefEncoderFailed = L"Encoder error: %s";
