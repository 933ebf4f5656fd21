// Numbered texts of the user interface, each with its English default beside its id. A text
// is looked up in the current language pack by id (LoadResourceText); a pack that lacks the id
// leaves the English default.
//
// Id ranges: 401..418 the dialogs' messages and labels; 10350..10369 the output format settings panel;
// 11362..11430 the destination, existing-file and file-name template dialogs (11411..11414 the existing-file
// policies); 33151..33197 the toolbar and player commands' tooltips; and 40000..49999 the texts of menus and
// dialog templates: menu M's start at 40000 + 100 x (M - 100), dialog D's at 42000 + 50 x (D - 200), each in
// the order of its table; dialogs numbered above 359 take theirs in turn from 49000.
#pragma once

#include <string>

struct KoText {
    int id = 0;
    const wchar_t* english = L"";

    // The text in the current language.
    std::wstring Load() const;
};

// Encoding dialog.
inline constexpr KoText kTextTimes{401, L"Time elapsed / remained: %s / %s"};
inline constexpr KoText kTextConfirmCancel{402,
                                           L"Encoding is in progress. Are you sure you want to cancel it?"};

// Log window lines. The English pack says "Starting, ..."; the built-in defaults are older texts.
inline constexpr KoText kTextFinishedOk{407, L"Finished successfully"};
inline constexpr KoText kTextStartingSubsong{408, L"Start encoding, input file: %s, track number: %s"};
inline constexpr KoText kTextStarting{409, L"Start encoding, input file: %s"};
inline constexpr wchar_t kTextStartingStream[] = L"Start encoding stream";

// The Tools menu: its Language submenu, and the question when a new language needs a restart.
inline constexpr KoText kTextLanguage{404, L"Language"};
inline constexpr KoText kTextRestartForLanguage{
    0, L"The new language will be used after the program restarts. Restart it now?"};

// The track list panel.
inline constexpr KoText kTextGroupBy{403, L"Group by: %s"};
inline constexpr KoText kTextSourceFolder{410, L"Source track folder"};
inline constexpr KoText kTextShowSettings{411, L"Show"};
inline constexpr KoText kTextHideSettings{412, L"Hide"};
inline constexpr KoText kTextSelectedTracks{413, L"Selected tracks: %d (%s)"};
inline constexpr KoText kTextTotalTracks{414, L"Total tracks: %d (%s)"};
inline constexpr KoText kTextDestination{415, L"Destination"};
inline constexpr KoText kTextExistingFiles{416, L"Existing Files"};
inline constexpr KoText kTextFilenameTemplate{417, L"Filename Template"};
inline constexpr KoText kTextQuality{418, L"Quality"};

// The existing-file policies, in policy order.
inline constexpr KoText kTextIfExistOverwrite{11411, L"Overwrite"};
inline constexpr KoText kTextIfExistSkip{11412, L"Skip"};
inline constexpr KoText kTextIfExistAsk{11413, L"Ask"};
inline constexpr KoText kTextIfExistAddNumber{11414, L"Add number"};

// The existing-file policies' descriptions, in policy order.
inline constexpr KoText kTextIfExistOverwriteInfo{11418, L"Overwrite file without encoding interruption"};
inline constexpr KoText kTextIfExistSkipInfo{11419, L"Skip file without encoding interruption"};
inline constexpr KoText kTextIfExistAskInfo{11420, L"Pause encoding and show overwrite prompt"};
inline constexpr KoText kTextIfExistAddNumberInfo{
    11421, L"Add number to end of the file name e.g. 'mysong.mp3' will be renamed to 'mysong (1).mp3'"};

// The Destination dialog's toolbar (also its tooltips) and folder picker.
inline constexpr KoText kTextBrowseFolder{11362, L"Browse for folder"};
inline constexpr KoText kTextOpenOutputFolder{11363, L"Open output folder"};
inline constexpr KoText kTextSelectDirectory{11430, L"Please select directory"};

// The file-name template dialog.
inline constexpr KoText kTextPatternBanner{11426, L"Press Insert button to add a rule"};
inline constexpr KoText kTextParsingError{11427, L"<<parsing error>>"};
inline constexpr KoText kTextPresets{11428, L"Presets"};
inline constexpr KoText kTextEmptyName{11429, L"<<empty string>>"};

// The output format settings panel: the description of settings the provider describes with
// nothing, the codec settings list's banner, and the mark of the encoder's default (one %s: the
// entry's own text).
inline constexpr KoText kTextNoAdditionalSettings{10350, L"No additional settings"};
inline constexpr KoText kTextCodecSettingsBanner{10351, L"Choose codec settings"};
inline constexpr KoText kTextDefaultPreset{10369, L"%s (default)"};

// Toolbar commands (also their tooltips).
inline constexpr KoText kTextAddFiles{33151, L"Add file(s) to convert"};
inline constexpr KoText kTextAddFolder{33152, L"Add directory to convert"};
inline constexpr KoText kTextRemoveSelected{33153, L"Remove selected tracks from the list"};
inline constexpr KoText kTextRemoveAll{33154, L"Remove all tracks from the list"};
inline constexpr KoText kTextConvertChecked{33184, L"Convert checked tracks"};
inline constexpr KoText kTextConvertAll{33185, L"Convert all tracks"};

// Player commands (the player panel's tooltips).
inline constexpr KoText kTextPlayerPlay{33160, L"Play"};
inline constexpr KoText kTextPause{33161, L"Pause"};
inline constexpr KoText kTextNext{33162, L"Next"};
inline constexpr KoText kTextStop{33163, L"Stop"};
inline constexpr KoText kTextPrevious{33164, L"Previous"};
inline constexpr KoText kTextMute{33165, L"Mute"};
inline constexpr KoText kTextUnmute{33166, L"Mute"};
inline constexpr KoText kTextPlayPause{33169, L"Play / Pause"};
inline constexpr KoText kTextRepeat{33187, L"Repeat"};
inline constexpr KoText kTextShuffle{33189, L"Shuffle"};
inline constexpr KoText kTextVolumeIconSilent{33194, L"Mute"};
inline constexpr KoText kTextVolumeIconLow{33195, L"Mute"};
inline constexpr KoText kTextVolumeIconMiddle{33196, L"Mute"};
inline constexpr KoText kTextToggleMute{33197, L"Mute"};

// Menu 101.
inline constexpr KoText kTextMenuTools{40100, L"Tools"};
inline constexpr KoText kTextMenuLog{40101, L"Log"};
inline constexpr KoText kTextMenuOptions{40102, L"Options"};
inline constexpr KoText kTextMenuHelp{40103, L"Help"};
inline constexpr KoText kTextMenuOnlineHelp{40104, L"Online Help"};
inline constexpr KoText kTextMenuCheckUpdates{40105, L"Check for Updates"};
inline constexpr KoText kTextMenuAbout{40106, L"About"};

// Menu 106 (the track list's context menu).
inline constexpr KoText kTextMenuTrackList{40600, L"Track List"};
inline constexpr KoText kTextMenuPlay{40601, L"Play"};
inline constexpr KoText kTextMenuOpenFolder{40602, L"Open Containing Folder"};
inline constexpr KoText kTextMenuAddFiles{40603, L"Add Files"};
inline constexpr KoText kTextMenuAddFolder{40604, L"Add Directory"};
inline constexpr KoText kTextMenuSelectAll{40605, L"Select All"};
inline constexpr KoText kTextMenuRemoveSelected{40606, L"Remove Selected Tracks"};
inline constexpr KoText kTextMenuRemoveAll{40607, L"Remove All Tracks"};
inline constexpr KoText kTextMenuGroupNone{40608, L"Do not Group"};
inline constexpr KoText kTextMenuGroupByAlbum{40609, L"Group by: Album"};
inline constexpr KoText kTextMenuGroupByArtist{40610, L"Group by: Artist, Album"};

// Dialog 203 (the track list panel).
inline constexpr KoText kTextSettingsCaption{42150, L"Settings"};
inline constexpr KoText kTextSettingsHide{42151, L"Hide"};

// Dialog 204 (Destination).
inline constexpr KoText kTextDestinationCaption{42200, L"Destination"};
inline constexpr KoText kTextSourceFolderRadio{42201, L"Source track folder"};
inline constexpr KoText kTextSpecificFolderRadio{42202, L"Specific folder"};

// Dialog 205 (log window).
inline constexpr KoText kTextLogCaption{42250, L"Log"};
inline constexpr KoText kTextLogClear{42251, L"Clear"};
inline constexpr KoText kTextLogCopy{42252, L"Copy"};

// Dialog 210 (Quality).
inline constexpr KoText kTextQualityCaption{42500, L"Quality"};

// Dialog 211 (encoding).
inline constexpr KoText kTextEncodingCaption{42550, L"Encoding"};
inline constexpr KoText kTextEncodingCancel{42551, L"Cancel"};
inline constexpr KoText kTextEncodingLog{42552, L"Log"};

// Dialog 212 (Existing Files).
inline constexpr KoText kTextIfExistCaption{42600, L"Existing Files"};
inline constexpr KoText kTextIfExistPrompt{42601, L"Action to perform if destination file already exist:"};

// The text of a toolbar or player command; null for a command without one.
const KoText* KoFindCommandText(int command);

// Dialog 11201 (playlist fill progress).
inline constexpr KoText kTextFillCaption{49000, L"Adding in progress..."};
inline constexpr KoText kTextFillCancel{49001, L"Cancel"};

// Dialog 10301 (output format settings panel).
inline constexpr KoText kTextFormatLabel{49002, L"Format:"};
inline constexpr KoText kTextEncoderLabel{49003, L"Encoder:"};
inline constexpr KoText kTextRateLabel{49004, L"Sample rate:"};
inline constexpr KoText kTextChannelsLabel{49005, L"Channels:"};
inline constexpr KoText kTextBitsLabel{49006, L"Sample format:"};
inline constexpr KoText kTextCodecSettingsLabel{49007, L"Codec settings:"};

// Dialog 11351 (file-name template).
inline constexpr KoText kTextPatternCaption{49008, L"Filename Template"};
inline constexpr KoText kTextPatternInsert{49009, L"Insert >>"};
inline constexpr KoText kTextPatternPreviewLabel{49010, L"Output filenames preview"};

// Dialog 202 (Options).
inline constexpr KoText kTextOptionsCaption{42100, L"Options"};
inline constexpr KoText kTextOptionsGeneral{42101, L"General"};
inline constexpr KoText kTextOptionsAutoUpdate{42102, L"Check for update at program start"};
inline constexpr KoText kTextOptionsTaskbar{42103, L"Use Windows 7 Taskbar features"};
inline constexpr KoText kTextOptionsGlass{42104, L"Use Aero UI"};
inline constexpr KoText kTextOptionsAfter{42105, L"After completion of encoding"};
inline constexpr KoText kTextOptionsShowLog{42106, L"Show log"};
inline constexpr KoText kTextOptionsOpenFolder{42107, L"Open output folder"};
inline constexpr KoText kTextOptionsPlayOutput{42108, L"###"};
inline constexpr KoText kTextOptionsOk{42109, L"OK"};
inline constexpr KoText kTextOptionsCancel{42110, L"Cancel"};
inline constexpr KoText kTextListenWith{406, L"Listen output files with %s"};

// Dialog 10056 (About box).
inline constexpr KoText kTextAboutCopy{49050, L"Copy"};
inline constexpr KoText kTextAboutOk{49051, L"OK"};
inline constexpr KoText kTextAboutCopyright{10070, L"Copyright \u00A9 2008-2015 Brenmoor. All rights reserved."};
inline constexpr KoText kTextAboutWebSite{10071, L"For the latest product information, visit us at <a>%s</a>"};
inline constexpr KoText kTextAboutNotice{
    10072,
    L"This program is provided as it is, without warranty of any kind. The libraries it uses keep their own "
    L"licences, listed on the Copyrights page."};
inline constexpr KoText kTextAboutProductInfo{10073, L"Product information:\n    Build: %s\n    Release date: %s"};
inline constexpr KoText kTextAboutGeneral{10074, L"General"};
inline constexpr KoText kTextAboutComputer{10075, L"Computer"};
inline constexpr KoText kTextAboutCopyrights{10076, L"Copyrights"};
inline constexpr KoText kTextAboutCaption{10094, L"About %s"};

// A command's tooltip: its text cut at the first tab and to at most 79 characters.
std::wstring KoToolTipText(const KoText& text);
