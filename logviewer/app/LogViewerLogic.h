#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "GridRows.h"
#include "LogFileLoader.h"
#include "LogViewerView.h"
#include "Logging/LocalLog.h"
#include "Logging/LogKind.h"
#include "PreferencesFile.h"

namespace scentra {

// The main window of the viewer without its toolkit: where the log comes from, loading it, the
// grid's fill, filter passes, order and selection, the search, the window states and every
// command. It talks to its window only through LogViewerView.
//
// Long work (reading a large log file, the fill, filter passes, the search) runs in slices of
// about kSliceBudget, each started by a one-shot timer of 1 ms, so the window stays responsive
// and "Stop" is handled between slices.
class LogViewerLogic {
public:
    enum class WindowState { kIdle, kBusy, kNoLog };

    LogViewerLogic(LogViewerView& view, CPreferencesFile& preferences);
    LogViewerLogic(const LogViewerLogic&) = delete;
    LogViewerLogic& operator=(const LogViewerLogic&) = delete;

    // The window's initialisation after the splash: start values, the preferences' path and the
    // two log paths, the log kind, the preferences applied and the first fill.
    void Initialize();

    // Input from the window.
    void OnCommand(int id);
    void OnSourceBox(int source, bool checked);
    void OnAutoRefreshBox(bool checked);
    void OnTimer(int id);
    void OnGridRowChosen(int row);                // a click or a keyboard move
    void OnGridDoubleClick(int row, int column);  // row 0 is the header
    void OnGridScrolled();
    void OnResized(bool maximized, bool minimized);

    // Operations other parts of the window use.
    void RefreshLog();
    void ApplyPreferences();
    void StopWork();

    // The time one slice of long work may take (kSliceBudget). Tests set 0 to cut every piece of
    // work into slices of a few dozen rows.
    void SetSliceBudget(std::chrono::nanoseconds budget) { sliceBudget_ = budget; }

    // State, for the window and for tests.
    const LocalLog& Log() const { return log_; }
    LocalLog& Log() { return log_; }
    const GridRows& Grid() const { return grid_; }
    // The file load (tests put a failing read in it).
    LogFileLoader& FileLoader() { return loader_; }
    LogKind Kind() const { return kind_; }
    const std::string& AccessType() const { return accessType_; }
    bool LogLoaded() const { return logLoaded_; }
    bool AutoRefresh() const { return autoRefresh_; }
    int RefreshIntervalSeconds() const { return refreshInterval_; }
    bool SendAllowed() const { return sendAllowed_; }
    WindowState State() const { return state_; }
    bool SourceShown(int source) const { return filterOn_[static_cast<std::size_t>(source)]; }
    bool Ascending() const { return grid_.Ascending(); }
    int SelectedRow() const { return selectedRow_; }
    int ScrollMargin() const { return scrollMargin_; }
    bool SearchHit() const { return searchHit_; }
    int SearchRow() const { return searchRow_; }
    const std::string& SearchText() const { return searchText_; }
    const std::string& KindPath() const;
    bool Initialized() const { return initialized_; }
    // The source's name shown in the details dialog ("" for none).
    std::string_view SourceName(int source) const;

private:
    enum class AfterLoad { kRefresh, kOpen, kPreferences };

    // Loading.
    void LoadCurrentLog(AfterLoad next);
    void LoadSlice();
    void TakeLoadedLog();
    void CancelFileLoad();
    void RestoreStateBeforeLoad();
    void LoadFinished(bool ok, bool attempted = true);
    void ClearGrid();
    PackedHead HeadAt(int index) const;
    std::string ChannelName() const;

    // States.
    void EnterBusyState();
    void EnterIdleState();
    void ShowNoLog();
    void SetTitle(const std::string& path);
    void RestartRefreshTimer();

    // Grid.
    void Populate();
    void PopulateStep();
    void EndFill();
    void CommitRows();
    void ApplySourceFilter(int source);
    void HideUncheckedSources();
    void FilterStep();
    void EndFilterPass();
    void ColorVisibleRows();
    void SelectRow(int row);
    void ScrollToSelection();
    void ToggleSort();
    void ShowEntryDetails(int row);

    // Search.
    void FindInLog();
    void FindNext();
    void SearchStep(int after);
    void ResumeSearch();
    void Found(int row);
    void NotFound();

    // Commands.
    void ClearLiveLog();
    void SwitchLogKind();
    void ApplyKindTexts();
    bool ChooseLogFile(bool open);
    void OpenLog();
    void SaveLogAs();
    static void ReportRefusedSave(const std::string& path, const std::string& why);
    void CloseLog();
    void SendLog();
    void EditPreferences();
    void ShowAbout();
    void ChooseInitialLogKind();
    bool KindAvailable(LogKind kind);
    void StopSliceTimers();

    LogViewerView& view_;
    CPreferencesFile& preferences_;
    LocalLog log_;
    GridRows grid_;
    LogFileLoader loader_;
    LocalLog loading_{0, 0};  // a file being read, until it is complete

    std::chrono::nanoseconds sliceBudget_ = kSliceBudget;
    LogKind kind_ = LogKind::Zelvar;
    std::string zelvarPath_;
    std::string iqaPath_;
    std::string accessType_;
    bool logLoaded_ = false;
    bool autoRefresh_ = false;
    int refreshInterval_ = 30;
    bool sendAllowed_ = false;
    bool initialized_ = false;
    bool kindSwitchLocked_ = false;
    WindowState state_ = WindowState::kNoLog;

    // Loading.
    AfterLoad afterLoad_ = AfterLoad::kRefresh;
    bool loadInSlices_ = false;
    WindowState stateBeforeLoad_ = WindowState::kNoLog;
    std::optional<std::string> titlePath_;  // what the title was last made from

    // The packed heads of the ring's entries, when a file load left them (oldest first).
    std::vector<PackedHead> heads_;
    bool headsValid_ = false;

    // Fill.
    int fillTotal_ = 0;  // entries in the ring when the fill began
    int nextIndex_ = 0;  // ring index the fill reads next
    int entriesRead_ = 0;
    int progressCounter_ = 0;
    bool rowsCommitted_ = false;  // the fill's rows are in the grid; the rest of its end is due

    // Filter passes.
    std::array<bool, 4> filterOn_{true, true, true, true};  // index 1 to 3
    std::deque<int> pendingPasses_;
    int filterSource_ = 1;
    int filterRow_ = 0;

    // Selection and scrolling.
    int selectedRow_ = 1;
    int currentRow_ = 1;
    int scrollMargin_ = 10;

    // Search.
    std::string searchText_;
    bool wholeWord_ = true;
    bool matchCase_ = true;
    int searchRow_ = 0;
    bool searchHit_ = false;
    bool searching_ = false;  // a search runs (or waits for a refresh's work to end)
    LogEntryFields scratch_;
};

}  // namespace scentra
