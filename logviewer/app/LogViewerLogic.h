#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ChannelReadJob.h"
#include "FileGrowthJob.h"
#include "FileReadJob.h"
#include "FillJob.h"
#include "FilterJob.h"
#include "GridRows.h"
#include "JobRunner.h"
#include "LogViewerView.h"
#include "Logging/LocalLog.h"
#include "Logging/LogKind.h"
#include "LongJob.h"
#include "PreferencesFile.h"
#include "SearchJob.h"

namespace scentra {

// The main window of the viewer without its toolkit: where the log comes from, loading it, the
// grid's fill, filter passes, order and selection, the search, the window states and every
// command. It talks to its window only through LogViewerView.
//
// Long work (reading a log, the fill, filter passes, the search) is a job each (LongJob), run by
// one JobRunner in slices of about kSliceBudget, each started by a one-shot timer, so the window
// stays responsive and "Stop" is handled between slices. The commands start jobs; the runner
// stops whatever runs before another job starts, and hands every ending here, where it becomes
// the window's state: busy while a job runs, then idle, or no log.
class LogViewerLogic : private JobRunner::Owner {
public:
    enum class WindowState { kIdle, kBusy, kNoLog };

    LogViewerLogic(LogViewerView& view, CPreferencesFile& preferences);
    LogViewerLogic(const LogViewerLogic&) = delete;
    LogViewerLogic& operator=(const LogViewerLogic&) = delete;
    ~LogViewerLogic() override;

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
    void SetSliceBudget(std::chrono::nanoseconds budget) { runner_.SetSliceBudget(budget); }
    // Whether a refresh of the file shown reads only what it gained when it only grew (on unless
    // a test compares it with a whole read).
    void SetGrowthReads(bool on) { growthReads_ = on; }

    // State, for the window and for tests.
    const LocalLog& Log() const { return log_; }
    LocalLog& Log() { return log_; }
    const GridRows& Grid() const { return grid_; }
    // The file load (tests put a failing read in it).
    LogFileLoader& FileLoader() { return fileRead_.Loader(); }
    // The job that runs now, if any, and the jobs (tests).
    const LongJob* RunningJob() const { return runner_.Running(); }
    const FileReadJob& FileRead() const { return fileRead_; }
    const LongJob& GrowthRead() const { return fileGrowth_; }
    // How the last refresh of a file went: read whole, or only what it gained (and then whether
    // the grid's rows were added to, or made afresh).
    enum class RefreshRead { kWhole, kGrowthRowsAdded, kGrowthRowsRemade };
    RefreshRead LastRefreshRead() const { return lastRefreshRead_; }
    const LongJob& Fill() const { return fill_; }
    const LongJob& Filter() const { return filter_; }
    const LongJob& Search() const { return search_; }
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
    // What a load is for: the command that goes on by its result.
    enum class AfterLoad { kRefresh, kOpen, kPreferences };

    // Long work: starting each job, and what each ending makes of the window.
    void JobEnded(LongJob& job, JobEnd end, const LongJob* next) override;
    void LoadCurrentLog(AfterLoad next);
    void StartRead(LongJob& read);
    void ReadEnded(const LongJob& read, JobEnd end);
    void LoadSucceeded(bool fromFile);
    bool CanReadGrowth() const;
    void GrowthSucceeded();
    // Adds the rows of the entries from `oldCount` on (the newest of the old ones completed when
    // `replaced`) as a fill over the whole log would have made them; false when it cannot.
    bool AddGrowthRows(int oldCount, bool replaced);
    // The end of a fill or of the filter passes after it, for rows added without them.
    void EndAddedRows();
    void LoadFailed(bool sliced);
    void RestoreStateBeforeRead();
    void Populate();
    void FillEnded(JobEnd end);
    void ApplySourceFilter(std::vector<int> sources);
    void HideUncheckedSources();
    void FilterEnded(JobEnd end);
    void StartSearch(int after, bool firstRowNow, bool holdsRefresh);
    void SearchEnded(JobEnd end);
    void Found(int row);
    void NotFound();
    // The end of work that was stopped: the rows shown stay, the window is idle.
    void EndAsStopped();
    bool ReadRunning() const;
    bool AllSourcesShown() const { return filterOn_[1] && filterOn_[2] && filterOn_[3]; }

    // States.
    void EnterBusyState();
    void EnterIdleState();
    void ShowNoLog();
    void SetTitle(const std::string& path);
    void RestartRefreshTimer();
    void ClearGrid();
    std::string ChannelName() const;

    // Grid.
    void ColorVisibleRows();
    void SelectRow(int row);
    void ScrollToSelection();
    void ToggleSort();
    void ShowEntryDetails(int row);

    // Commands.
    void FindInLog();
    void FindNext();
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

    LogViewerView& view_;
    CPreferencesFile& preferences_;
    LocalLog log_;
    GridRows grid_;
    std::array<bool, 4> filterOn_{true, true, true, true};  // the source boxes, index 1 to 3

    // Long work: one runner, a job of each kind.
    JobRunner runner_;
    FileReadJob fileRead_;
    FileGrowthJob fileGrowth_;
    ChannelReadJob channelRead_;
    FillJob fill_;
    FilterJob filter_;
    SearchJob search_;

    LogKind kind_ = LogKind::Zelvar;
    std::string zelvarPath_;
    std::string iqaPath_;
    std::string accessType_;
    bool logLoaded_ = false;
    bool autoRefresh_ = false;
    int refreshInterval_ = 30;
    bool sendAllowed_ = false;
    bool initialized_ = false;
    WindowState state_ = WindowState::kNoLog;

    // Loading.
    AfterLoad afterLoad_ = AfterLoad::kRefresh;
    bool readBusy_ = false;  // a read went on past its first slice: the window shows it busy
    WindowState stateBeforeRead_ = WindowState::kNoLog;  // idle or no log
    LogKind shownKind_ = LogKind::Zelvar;                // the kind of the log shown
    std::optional<std::string> titlePath_;               // what the title was last made from
    bool rehidePending_ = false;  // rows shown again by a sort during a read are to be hidden
    // Where the read of the file shown ended (for a refresh that reads only what it gained), and
    // whether a head changes when an entry of the longest length loses its last character.
    LogFileEnd fileEnd_;
    std::string fileEndPath_;
    bool cutChangesHeads_ = false;
    bool growthReads_ = true;
    RefreshRead lastRefreshRead_ = RefreshRead::kWhole;
    // The grid's rows are those a fill over the whole log made (it was not stopped), and each
    // source's rows are hidden or shown as its box says (index 1 to 3; no pass left undone).
    bool rowsComplete_ = false;
    std::array<bool, 4> hiddenAgrees_{true, true, true, true};
    std::vector<int> passSources_;  // the sources of the filter passes under way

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
    bool resumeSearch_ = false;  // another job stopped a search, which goes on after it
    WindowState stateBeforeSearch_ = WindowState::kIdle;  // idle or no log
};

}  // namespace scentra
