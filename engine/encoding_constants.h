// Settings keys, start-up parameter names and text ids of the batch conversion: the
// destination, the output file names, the encoding manager and the end-of-batch actions.
#pragma once

#include <vector>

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

// Text ids with their English defaults, listed in encoding_texts.inc.
enum KoEncodingTextId : int {
#define KO_ENCODING_TEXT(name, english_name, id, english) name = id,
#include "engine/encoding_texts.inc"
#undef KO_ENCODING_TEXT
};

#define KO_ENCODING_TEXT(name, english_name, id, english) \
    inline constexpr const wchar_t* english_name = english;
#include "engine/encoding_texts.inc"
#undef KO_ENCODING_TEXT

struct KoText;
// Every text of encoding_texts.inc, in its order.
std::vector<KoText> KoEncodingTexts();
