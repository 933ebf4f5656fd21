/*
 * Provides the program's numbered texts as one static array and finds the text of a command. The
 * array is filled by including resource_texts.inc with KO_TEXT defined as KO_TEXT_ELEMENT. The
 * same list that declares the constants in the header thus becomes the array's elements here.
 */
#include "resources/resource_texts.h"

#include "core/language.h"
#include "resources/resource_ids.h"

std::span<const KoText> KoResourceTexts() {
    static constexpr KoText kTexts[] = {
#define KO_TEXT KO_TEXT_ELEMENT
#include "resources/resource_texts.inc"
#undef KO_TEXT
    };
    return kTexts;
}

std::wstring KoToolTipText(const KoText& text) {
    constexpr size_t kMaxTip = 79;
    std::wstring tip = text.Load();
    // The part after a tab is cut first, then the length is capped: "Add files\tCtrl+O" becomes
    // "Add files", and a 100-character text keeps its first 79.
    if (const size_t tab = tip.find(L'\t'); tab != std::wstring::npos) tip.erase(tab);
    if (tip.size() > kMaxTip) tip.erase(kMaxTip);
    return tip;
}

const KoText* KoFindCommandText(int command) {
    static constexpr const KoText* kTexts[] = {
        &kTextAddFiles,     &kTextAddFolder,         &kTextRemoveSelected,   &kTextRemoveAll,
        &kTextConvertChecked, &kTextConvertAll,      &kTextPlayerPlay,       &kTextPause,
        &kTextNext,         &kTextStop,              &kTextPrevious,         &kTextMute,
        &kTextUnmute,       &kTextPlayPause,         &kTextRepeat,           &kTextShuffle,
        &kTextVolumeIconSilent, &kTextVolumeIconLow, &kTextVolumeIconMiddle, &kTextToggleMute};
    // Matches a command to a text by the text's id, so these texts share their ids with the
    // commands; the three checks below cover commands whose texts are not in this table.
    for (const KoText* text : kTexts)
        if (text->id == command) return text;
    if (command == kCmdBrowseFolder) return &kTextBrowseFolder;
    if (command == kCmdOpenOutputFolder) return &kTextOpenOutputFolder;
    // The log has no command text of its own: its menu text serves.
    if (command == kCmdShowLog) return &kTextMenuLog;
    return nullptr;
}
