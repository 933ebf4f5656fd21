// Numbers of the program's resources and commands, with the values of the design: menus,
// toolbars and their image strips, dialog templates and their controls, and the command ids
// that menus, toolbars and panels send.
#pragma once

// Menus.
inline constexpr int kIdrMainMenu = 101;
inline constexpr int kIdrTrackListMenu = 106;  // the track list's context menu

// Accelerator tables.
inline constexpr int kIdrSourceAccel = 104;

// Toolbars and the bitmaps of their images.
inline constexpr int kIdrMainToolbar = 101;      // also the bitmap of its normal images
inline constexpr int kIdrMenuImages = 103;       // also its bitmap
inline constexpr int kIdrTrackListImages = 105;  // the context menu's images, also its bitmap
inline constexpr int kIdrDestinationToolbar = 11352;  // Browse / Open of the Destination dialog, also its bitmap
inline constexpr int kIdbToolbarHot = 306;
inline constexpr int kIdbToolbarDisabled = 307;
inline constexpr int kIdbToolbarPressed = 308;
inline constexpr int kIdrPlayerToolbar = 102;  // the player's transport buttons, also their bitmap

// Bitmaps of the track list's marks.
inline constexpr int kIdbPlayingMarks = 301;   // playing, paused, stopped (and one unused)
inline constexpr int kIdbEncodingMarks = 303;  // success, failure, then 20 frames of a spinner

// Dialog templates.
inline constexpr int kIddMain = 201;
inline constexpr int kIddSource = 203;
inline constexpr int kIddLog = 205;
inline constexpr int kIddPlayer = 208;
inline constexpr int kIddToolbarBand = 209;
inline constexpr int kIddEncoding = 211;
inline constexpr int kIddSeekBar = 213;
inline constexpr int kIddPlaylistFill = 11201;
inline constexpr int kIddDestination = 204;
inline constexpr int kIddQuality = 210;
inline constexpr int kIddIfExist = 212;
inline constexpr int kIddFormatSettings = 10301;
inline constexpr int kIddOutFilesPattern = 11351;

// Images stored as PNG data.
inline constexpr int kIdPngIfExist = 305;  // 16x16, beside the existing-file policy's description

inline constexpr int kIddOptions = 202;
inline constexpr int kIddAbout = 10056;

// Controls of the main dialog (201).
inline constexpr int kIdcToolbarPlaceholder = 1002;
inline constexpr int kIdcTrackListPlaceholder = 1003;
inline constexpr int kIdcPlayerPlaceholder = 1004;
inline constexpr int kIdcSeekBarPlaceholder = 1005;
inline constexpr int kIdcTimeText = 1006;

// Controls of the source panel (203).
inline constexpr int kIdcTrackList = 1301;
inline constexpr int kIdcSourceStatus = 1302;
inline constexpr int kIdcSettingsCaption = 1303;
inline constexpr int kIdcSettingsToggle = 1304;
inline constexpr int kIdcSettingsList = 1305;

// Controls of the log window (205).
inline constexpr int kIdcLogEdit = 1401;
inline constexpr int kIdcLogClear = 1402;
inline constexpr int kIdcLogCopy = 1403;

// Controls of the player panel (208).
inline constexpr int kIdcVolume = 1702;
inline constexpr int kIdcTransportPlaceholder = 1703;

// Controls of the seek bar panel (213).
inline constexpr int kIdcSeekBar = 2101;

// Controls of the encoding dialog (211).
inline constexpr int kIdcEncodingProgress = 1901;
inline constexpr int kIdcEncodingTimes = 1902;
inline constexpr int kIdcEncodingCount = 1903;
inline constexpr int kIdcEncodingStart = 1904;  // a skinned dialog's start button

// Controls of the playlist fill dialog (11201).
inline constexpr int kIdcFillProgress = 11211;
inline constexpr int kIdcFillText = 11212;

// Controls of the Quality dialog (210).
inline constexpr int kIdcQualityPlaceholder = 1801;

// Controls of the Destination dialog (204).
inline constexpr int kIdcDestinationFolder = 11361;
inline constexpr int kIdcSourceFolderRadio = 11364;
inline constexpr int kIdcSpecificFolderRadio = 11365;
inline constexpr int kIdcDestinationToolbar = 11366;

// Controls of the Existing Files dialog (212).
inline constexpr int kIdcIfExistList = 11371;
inline constexpr int kIdcIfExistDescription = 11372;
inline constexpr int kIdcIfExistImage = 2001;

// Controls of the output format settings panel (10301).
inline constexpr int kIdcFormatCombo = 10311;
inline constexpr int kIdcEncoderCombo = 10312;
inline constexpr int kIdcRateCombo = 10313;
inline constexpr int kIdcChannelsCombo = 10314;
inline constexpr int kIdcBitsCombo = 10315;
inline constexpr int kIdcCodecSettingsCombo = 10316;

// Controls of the file-name template dialog (11351).
inline constexpr int kIdcPatternInsert = 11391;
inline constexpr int kIdcPatternEdit = 11392;
inline constexpr int kIdcPatternPreview = 11393;

// Ids of frame parts.
inline constexpr int kIdwRebar = 0xE800;
inline constexpr int kIdwSizeGrip = 0xE801;
inline constexpr int kIdwFirstBand = 0xEB00;

// Commands.
inline constexpr int kCmdAddFiles = 33151;
inline constexpr int kCmdAddFolder = 33152;
inline constexpr int kCmdRemoveSelected = 33153;
inline constexpr int kCmdRemoveAll = 33154;
inline constexpr int kCmdSelectAll = 33170;
inline constexpr int kCmdGroupNone = 33171;
inline constexpr int kCmdGroupByAlbum = 33172;
inline constexpr int kCmdGroupByArtist = 33173;
inline constexpr int kCmdOpenContainingFolder = 33181;
inline constexpr int kCmdPlay = 33201;
inline constexpr int kCmdPlayerPlay = 33160;
inline constexpr int kCmdPause = 33161;
inline constexpr int kCmdNext = 33162;
inline constexpr int kCmdStop = 33163;
inline constexpr int kCmdPrevious = 33164;
inline constexpr int kCmdMute = 33165;
inline constexpr int kCmdUnmute = 33166;
inline constexpr int kCmdPlayPauseKey = 33168;  // a key's play / pause, shown nowhere
inline constexpr int kCmdPlayPause = 33169;
inline constexpr int kCmdConvertChecked = 33184;
inline constexpr int kCmdConvertAll = 33185;
// The navigation modes 0..3 (in order, loop, repeat one, random); the player shows Repeat and Shuffle.
inline constexpr int kCmdNavigateInOrder = 33186;
inline constexpr int kCmdRepeat = 33187;
inline constexpr int kCmdRepeatOne = 33188;
inline constexpr int kCmdShuffle = 33189;
// A skinned player's volume-level icons (silent, low, middle, high); each toggles the mute.
inline constexpr int kCmdVolumeIconSilent = 33194;
inline constexpr int kCmdVolumeIconLow = 33195;
inline constexpr int kCmdVolumeIconMiddle = 33196;
inline constexpr int kCmdToggleMute = 33197;  // also the high-volume icon
inline constexpr int kCmdOnlineHelp = 32781;
inline constexpr int kCmdCheckForUpdates = 32788;
inline constexpr int kCmdShowLog = 32789;
inline constexpr int kCmdOptions = 32790;
inline constexpr int kCmdFirstProduct = 33101;
inline constexpr int kCmdBrowseFolder = 11362;
inline constexpr int kCmdOpenOutputFolder = 11363;
inline constexpr int kCmdAbout = 57664;
inline constexpr int kCmdAppExit = 57665;

// Controls of the About box (10056).
inline constexpr int kIdcAboutCaption = 10054;
inline constexpr int kIdcAboutCustomLink = 10055;
inline constexpr int kIdcAboutCopyright = 10053;
inline constexpr int kIdcAboutCopy = 10058;
inline constexpr int kIdcAboutProductInfo = 10059;
inline constexpr int kIdcAboutReport = 10060;
inline constexpr int kIdcAboutPage = 10061;
inline constexpr int kIdcAboutTabs = 10068;
inline constexpr int kIdcAboutIcon = 10077;
inline constexpr int kIdcAboutWebSite = 10078;
inline constexpr int kIdcAboutNotice = 10079;
inline constexpr int kIdcAboutSocialFirst = 10080;  // .. 10084, present in skinned dialogs only
inline constexpr int kIdcAboutSocialLast = 10084;
// The About box's tab commands.
inline constexpr int kCmdAboutGeneral = 10062;
inline constexpr int kCmdAboutComputer = 10063;
inline constexpr int kCmdAboutCopyrights = 10064;

// Controls of the Options dialog (202).
inline constexpr int kIdcOptionsTaskbar = 1501;
inline constexpr int kIdcOptionsAutoUpdate = 1502;
inline constexpr int kIdcOptionsShowLog = 1503;
inline constexpr int kIdcOptionsOpenFolder = 1504;
inline constexpr int kIdcOptionsPlayOutput = 1505;
inline constexpr int kIdcOptionsGlass = 1506;

// The program's icon.
inline constexpr int kIdiProgram = 101;
