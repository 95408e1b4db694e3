#pragma once

namespace scentra {

// Controls and commands of the main window. The numbers are the resource ids of the window's
// design; the Qt layer keys its widgets and actions by them.
enum ViewerId : int {
    // Controls.
    kGrid = 1000,
    kClearButton = 1001,
    kFindNextButton = 1002,
    kFilterGroup = 1003,
    kSource1Box = 1004,
    kColorKeyGroup = 1005,
    kStatusText = 1007,
    kRefreshButton = 1008,
    kFindButton = 1009,
    kSource2Box = 1010,
    kSource3Box = 1011,
    kProgressBar = 1012,
    kStopButton = 1013,
    kAutoRefreshBox = 1019,
    kSource1Label = 1031,
    kSource3Swatch = 1032,
    kSource2Label = 1033,
    kSource3Label = 1034,
    kSource2Swatch = 1035,
    kSource1Swatch = 1036,
    kSwitchKindButton = 1038,

    // Menu commands.
    kSaveLogAsCommand = 32773,
    kExitCommand = 32779,
    kPreferencesCommand = 32780,
    kAboutCommand = 32783,
    kFindInLogCommand = 32784,
    kFindNextCommand = 32799,
    kSendLogCommand = 32800,
    kOpenLogCommand = 57601,
    kCloseLogCommand = 57602,
};

// Timers of the main window. 1 is the auto refresh; 2, 3 and 5 drive the slices of a fill, a
// filter pass and a search; 6 drives the slices of reading a large log file.
enum ViewerTimer : int {
    kRefreshTimer = 1,
    kFillTimer = 2,
    kFilterTimer = 3,
    kSearchTimer = 5,
    kLoadTimer = 6,
};

}  // namespace scentra
