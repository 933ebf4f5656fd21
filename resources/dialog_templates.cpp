/*
 * Holds every dialog and panel layout of the program in one table, built inside Templates() on
 * first use and shared by the two lookups below. Each entry gives a dialog id, its client size in
 * dialog units, its caption, its controls with their places, and resize rules that name controls
 * by the same ids the controls carry. KoDialogTemplates hands out the whole table and
 * KoFindDialogTemplate one entry by id. Both give references or pointers into the same static
 * vector, which is never changed and lives until the program ends, so callers may keep them.
 */
#include "resources/dialog_templates.h"

#include "resources/resource_ids.h"

namespace {

using K = KoControlKind;

// A function-local static is initialized once, on the first call, even when threads reach it
// together, so the table is built once and never rebuilt. A control with no resize rule keeps its
// place and size. In the encoding dialog, the count label kIdcEncodingCount has no rule and stays
// at 7,7, while the button with id 2 moves right by the full width change. The resize rules refer
// to that button by the same bare id 2, so the two must change together.
const std::vector<KoDialogTemplate>& Templates() {
    // Worked case: the main window widened by 40 and heightened by 20 units. The track list grows
    // from 473×182 to 513×202. The seek bar moves from y 218 to 238 and widens to 515. The centred
    // player placeholder moves from x 129 to 149 and down to y 247. The time text moves to
    // 415,250. The player panel's own size, 228×32, equals that placeholder, as the format
    // settings panel's 276×94 equals the Quality placeholder. Templates given {} as caption have
    // none of their own.
    static const std::vector<KoDialogTemplate> templates = {
        // The main window: placeholders for its panels and the playback time.
        {kIddMain,
         487,
         260,
         {},
         {
             {K::Placeholder, kIdcToolbarPlaceholder, 0, 0, 487, 30, {}},
             {K::Placeholder, kIdcTrackListPlaceholder, 7, 35, 473, 182, {}},
             {K::Placeholder, kIdcSeekBarPlaceholder, 6, 218, 475, 9, {}},
             {K::Placeholder, kIdcPlayerPlaceholder, 129, 227, 228, 32, {}},
             {K::LabelRight, kIdcTimeText, 375, 230, 106, 8, {}},
         },
         {
             {kIdcToolbarPlaceholder, kAnchorSizeX},
             {kIdcTrackListPlaceholder, kAnchorSizeX | kAnchorSizeY},
             {kIdcSeekBarPlaceholder, kAnchorSizeX | kAnchorMoveY},
             {kIdcPlayerPlaceholder, kAnchorCenterX | kAnchorMoveY},
             {kIdcTimeText, kAnchorMoveX | kAnchorMoveY},
         }},
        // The track list panel: the list, its status line and the settings list under a caption.
        {kIddSource,
         325,
         174,
         {},
         {
             {K::ListView, kIdcTrackList, 0, 0, 325, 91, {}},
             {K::StatusText, kIdcSourceStatus, 0, 92, 325, 11, {}},
             {K::Label, kIdcSettingsCaption, 3, 104, 237, 11, kTextSettingsCaption},
             {K::Button, kIdcSettingsToggle, 269, 104, 56, 13, kTextSettingsHide},
             {K::ListView, kIdcSettingsList, 0, 132, 325, 42, {}},
         },
         {
             {kIdcTrackList, kAnchorSizeX | kAnchorSizeY},
             {kIdcSourceStatus, kAnchorSizeX | kAnchorMoveY},
             {kIdcSettingsCaption, kAnchorMoveY},
             {kIdcSettingsToggle, kAnchorMoveX | kAnchorMoveY},
             {kIdcSettingsList, kAnchorSizeX | kAnchorMoveY},
         }},
        // The log window.
        {kIddLog,
         379,
         133,
         kTextLogCaption,
         {
             {K::ReadOnlyText, kIdcLogEdit, 0, 0, 379, 114, {}},
             {K::Button, kIdcLogClear, 3, 116, 50, 14, kTextLogClear},
             {K::Button, kIdcLogCopy, 56, 116, 50, 14, kTextLogCopy},
         },
         {
             {kIdcLogEdit, kAnchorSizeX | kAnchorSizeY},
             {kIdcLogClear, kAnchorMoveY},
             {kIdcLogCopy, kAnchorMoveY},
         }},
        // The player panel: the volume and, in place of the placeholder, the transport buttons.
        {kIddPlayer,
         228,
         32,
         {},
         {
             {K::Trackbar, kIdcVolume, 18, 8, 55, 14, {}},
             {K::Placeholder, kIdcTransportPlaceholder, 78, 6, 36, 13, {}},
         },
         {}},
        // The seek bar panel: one trackbar across the whole panel.
        {kIddSeekBar, 400, 8, {}, {{K::Trackbar, kIdcSeekBar, 7, 0, 386, 8, {}}}, {{kIdcSeekBar, kAnchorSizeX}}},
        // The toolbar band: no controls; its bars are made by its window.
        {kIddToolbarBand, 237, 22, {}, {}, {}},
        // The encoding dialog.
        {kIddEncoding,
         331,
         48,
         kTextEncodingCaption,
         {
             {K::Button, 2, 274, 27, 50, 14, kTextEncodingCancel},
             {K::ProgressBar, kIdcEncodingProgress, 49, 7, 275, 14, {}},
             {K::Label, kIdcEncodingTimes, 7, 30, 225, 8, {}},
             {K::LabelCenter, kIdcEncodingCount, 7, 7, 40, 16, {}},
             {K::Link, kCmdShowLog, 238, 30, 30, 8, kTextEncodingLog},
         },
         {
             {2, kAnchorMoveX},
             {kIdcEncodingProgress, kAnchorSizeX},
             {kIdcEncodingTimes, kAnchorSizeX},
             {kCmdShowLog, kAnchorMoveX},
         }},
        // The progress of adding files to a playlist.
        {kIddPlaylistFill,
         336,
         48,
         kTextFillCaption,
         {
             {K::ProgressBar, kIdcFillProgress, 7, 7, 322, 14, {}},
             {K::Label, kIdcFillText, 7, 30, 260, 8, {}},
             {K::Button, 2, 270, 27, 59, 14, kTextFillCancel},
         },
         {
             {kIdcFillProgress, kAnchorSizeX},
             {kIdcFillText, kAnchorSizeX},
             {2, kAnchorMoveX},
         }},
        // The output destination: beside each source track or in one folder, with the folder's
        // Browse and Open buttons over the placeholder.
        {kIddDestination,
         303,
         62,
         kTextDestinationCaption,
         {
             {K::RadioButton, kIdcSourceFolderRadio, 7, 6, 111, 12, kTextSourceFolderRadio},
             {K::RadioButton, kIdcSpecificFolderRadio, 7, 22, 111, 12, kTextSpecificFolderRadio},
             {K::ReadOnlyEdit, kIdcDestinationFolder, 7, 38, 236, 14, {}},
             {K::Placeholder, kIdcDestinationToolbar, 244, 38, 52, 14, {}},
         },
         {
             {kIdcDestinationFolder, kAnchorSizeX},
             {kIdcDestinationToolbar, kAnchorMoveX},
         }},
        // What a conversion does with an output file that exists: the policy, an image and the
        // policy's description.
        {kIddIfExist,
         201,
         69,
         kTextIfExistCaption,
         {
             {K::Label, kIdcStatic, 7, 8, 187, 8, kTextIfExistPrompt},
             {K::ComboBox, kIdcIfExistList, 7, 19, 87, 13, {}},
             {K::Label, kIdcIfExistImage, 7, 36, 12, 11, {}},
             {K::LabelWrap, kIdcIfExistDescription, 20, 38, 174, 24, {}},
         },
         {}},
        // The Quality dialog: the output format settings panel covers the placeholder.
        {kIddQuality,
         290,
         108,
         kTextQualityCaption,
         {
             {K::Placeholder, kIdcQualityPlaceholder, 7, 7, 276, 94, {}},
         },
         {{kIdcQualityPlaceholder, kAnchorSizeX | kAnchorSizeY}}},
        // The output format settings panel: six lists under each other, each with its label.
        {kIddFormatSettings,
         276,
         94,
         {},
         {
             {K::Label, kIdcStatic, 0, 2, 74, 8, kTextFormatLabel},
             {K::ComboBox, kIdcFormatCombo, 76, 0, 200, 13, {}},
             {K::Label, kIdcStatic, 0, 18, 74, 8, kTextEncoderLabel},
             {K::ComboBox, kIdcEncoderCombo, 76, 16, 200, 13, {}},
             {K::Label, kIdcStatic, 0, 34, 74, 8, kTextRateLabel},
             {K::ComboBox, kIdcRateCombo, 76, 32, 200, 13, {}},
             {K::Label, kIdcStatic, 0, 50, 74, 8, kTextChannelsLabel},
             {K::ComboBox, kIdcChannelsCombo, 76, 48, 200, 13, {}},
             {K::Label, kIdcStatic, 0, 66, 74, 8, kTextBitsLabel},
             {K::ComboBox, kIdcBitsCombo, 76, 64, 200, 13, {}},
             {K::Label, kIdcStatic, 0, 82, 74, 8, kTextCodecSettingsLabel},
             {K::ComboBox, kIdcCodecSettingsCombo, 76, 80, 200, 13, {}},
         },
         {
             {kIdcFormatCombo, kAnchorSizeX},
             {kIdcEncoderCombo, kAnchorSizeX},
             {kIdcRateCombo, kAnchorSizeX},
             {kIdcChannelsCombo, kAnchorSizeX},
             {kIdcBitsCombo, kAnchorSizeX},
             {kIdcCodecSettingsCombo, kAnchorSizeX},
         }},
        // The file-name template: the pattern, its Insert menu and the names it gives the tracks.
        {kIddOutFilesPattern,
         277,
         183,
         kTextPatternCaption,
         {
             {K::Edit, kIdcPatternEdit, 7, 7, 201, 14, {}},
             {K::Button, kIdcPatternInsert, 212, 7, 58, 14, kTextPatternInsert},
             {K::Label, kIdcStatic, 7, 27, 200, 8, kTextPatternPreviewLabel},
             {K::ListView, kIdcPatternPreview, 7, 37, 263, 139, {}},
         },
         {
             {kIdcPatternEdit, kAnchorSizeX},
             {kIdcPatternInsert, kAnchorMoveX},
             {kIdcPatternPreview, kAnchorSizeX | kAnchorSizeY},
         }},
        // Options.
        {kIddOptions,
         226,
         147,
         kTextOptionsCaption,
         {
             {K::GroupBox, kIdcStatic, 7, 7, 212, 55, kTextOptionsGeneral},
             {K::CheckBox, kIdcOptionsAutoUpdate, 15, 19, 201, 12, kTextOptionsAutoUpdate},
             {K::CheckBox, kIdcOptionsTaskbar, 15, 32, 201, 12, kTextOptionsTaskbar},
             {K::CheckBox, kIdcOptionsGlass, 15, 45, 201, 12, kTextOptionsGlass},
             {K::GroupBox, kIdcStatic, 7, 66, 212, 53, kTextOptionsAfter},
             {K::CheckBox, kIdcOptionsShowLog, 15, 78, 201, 12, kTextOptionsShowLog},
             {K::CheckBox, kIdcOptionsOpenFolder, 15, 90, 201, 12, kTextOptionsOpenFolder},
             {K::CheckBox, kIdcOptionsPlayOutput, 15, 102, 201, 12, kTextOptionsPlayOutput},
             {K::Button, 1, 113, 126, 50, 14, kTextOptionsOk},
             {K::Button, 2, 169, 126, 50, 14, kTextOptionsCancel},
         },
         {}},
        // The About box: a title over three tabs; each tab's controls are shown by its window.
        {kIddAbout,
         332,
         195,
         {},
         {
             {K::Label, kIdcAboutCaption, 7, 7, 318, 10, {}},
             {K::TabControl, kIdcAboutTabs, 7, 20, 318, 150, {}},
             {K::Icon, kIdcAboutIcon, 16, 40, 30, 24, {}},
             {K::Label, kIdcAboutProductInfo, 56, 40, 262, 28, {}},
             {K::Label, kIdcAboutCopyright, 56, 72, 262, 10, {}},
             {K::MarkupLink, kIdcAboutWebSite, 56, 86, 262, 10, {}},
             {K::MarkupLink, kIdcAboutCustomLink, 56, 100, 262, 10, {}},
             {K::Label, kIdcAboutNotice, 16, 118, 302, 46, {}},
             {K::ReadOnlyText, kIdcAboutReport, 14, 38, 304, 108, {}},
             {K::Button, kIdcAboutCopy, 268, 150, 50, 14, kTextAboutCopy},
             {K::Placeholder, kIdcAboutPage, 14, 38, 304, 126, {}},
             {K::Button, 1, 275, 176, 50, 14, kTextAboutOk},
         },
         {
             {kIdcAboutCaption, kAnchorSizeX},
             {kIdcAboutTabs, kAnchorSizeX | kAnchorSizeY},
             {kIdcAboutProductInfo, kAnchorSizeX},
             {kIdcAboutCopyright, kAnchorSizeX},
             {kIdcAboutWebSite, kAnchorSizeX},
             {kIdcAboutCustomLink, kAnchorSizeX},
             {kIdcAboutNotice, kAnchorSizeX | kAnchorSizeY},
             {kIdcAboutReport, kAnchorSizeX | kAnchorSizeY},
             {kIdcAboutCopy, kAnchorMoveX | kAnchorMoveY},
             {kIdcAboutPage, kAnchorSizeX | kAnchorSizeY},
             {1, kAnchorMoveX | kAnchorMoveY},
         }},
    };
    // Several labels share kIdcStatic within one template, as in the format settings and If-exist
    // ones; no resize rule names it, and a rule that did could not single out one control. In the
    // About box, the report and page controls both start at 14,38 over the first tab's controls,
    // so which of them shows is left to the tab window.
    return templates;
}

}  // namespace

// Returns the same vector on every call, in declaration order: a caller that walks it meets the
// main window first and the About box last.
const std::vector<KoDialogTemplate>& KoDialogTemplates() {
    return Templates();
}

// Searches the fifteen entries linearly, comparing only the dialog id. If two entries ever shared
// an id, the first in the table would win. The later one could then never be found here, though
// KoDialogTemplates would still list it.
const KoDialogTemplate* KoFindDialogTemplate(int dialogId) {
    // The returned pointer is into the static vector, so it outlives the call and must not be
    // freed or held as owning.
    for (const KoDialogTemplate& t : Templates())
        if (t.id == dialogId) return &t;
    // An id that no entry carries gives null, which callers need to check before building a dialog
    // from it.
    return nullptr;
}
