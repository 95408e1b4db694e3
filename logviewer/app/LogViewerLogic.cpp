#include "LogViewerLogic.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

#include "Logging/LogFile.h"
#include "Logging/SharedMemLog.h"
#include "Logging/TextModeReader.h"
#include "PrivateTempFolder.h"
#include "SearchMatch.h"
#include "ViewerIds.h"
#include "ViewerTexts.h"
#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace scentra {

namespace {

constexpr int kSliceTimerMs = 1;
// The file load's slices follow each other as soon as the window has handled what is pending: a
// timer of 0 ms fires only after the events already queued, so input still comes between them,
// without a millisecond of idle time after each of the load's slices.
constexpr int kLoadSliceTimerMs = 0;
constexpr int kRowsPerProgressStep = 50;
constexpr int kFillRun = 64;  // rows a fill takes in one go from the load's heads

constexpr std::array<int, 4> kSourceBoxes{0, kSource1Box, kSource2Box, kSource3Box};

}  // namespace

std::string FormatText(std::string_view format, std::string_view value) {
    std::string out(format);
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) {
        out.replace(at, 2, value);
    }
    return out;
}

LogViewerLogic::LogViewerLogic(LogViewerView& view, CPreferencesFile& preferences)
    : view_(view), preferences_(preferences), grid_(log_) {}

// --- Start-up -----------------------------------------------------------------------------------

void LogViewerLogic::Initialize() {
    grid_.SetAscending(false);
    logLoaded_ = autoRefresh_ = sendAllowed_ = searchHit_ = false;
    filterOn_ = {true, true, true, true};
    for (int source = 1; source <= 3; ++source) {
        view_.SetChecked(kSourceBoxes[static_cast<std::size_t>(source)], true);
    }
    wholeWord_ = matchCase_ = true;
    scrollMargin_ = 10;
    selectedRow_ = currentRow_ = 1;
    searchRow_ = entriesRead_ = progressCounter_ = 0;

    preferences_.SetPath(DefaultPreferencesPath());
    zelvarPath_ = preferences_.ReadString(prefs::kZelvarFileName, "");
    if (zelvarPath_.empty()) {
        zelvarPath_ = DefaultLogFilePath(LogKind::Zelvar).string();
    }
    iqaPath_ = preferences_.ReadString(prefs::kIqaFileName, "");
    if (iqaPath_.empty()) {
        iqaPath_ = DefaultLogFilePath(LogKind::Iqa).string();
    }

    ChooseInitialLogKind();
    ApplyPreferences();
    initialized_ = true;
}

bool LogViewerLogic::KindAvailable(LogKind kind) {
    // The same answer as taking a snapshot of the channel or loading the file, without reading a
    // possibly large log twice before the real load.
    SharedMemLog channel(KindInfo(kind).channelName);
    if (channel.OpenForRead()) {
        return true;
    }
    TextModeReader reader;
    return reader.Open(kind == LogKind::Iqa ? iqaPath_ : zelvarPath_);
}

void LogViewerLogic::ChooseInitialLogKind() {
    const bool iqa = KindAvailable(LogKind::Iqa);
    const bool zelvar = KindAvailable(LogKind::Zelvar);
    kind_ = LogKind::Zelvar;
    if (zelvar) {
        if (!iqa) {
            view_.EnableItem(kSwitchKindButton, false);
            kindSwitchLocked_ = true;
        }
    } else if (iqa) {
        kind_ = LogKind::Iqa;
        ApplyKindTexts();
        view_.EnableItem(kSwitchKindButton, false);
        kindSwitchLocked_ = true;
    }
}

void LogViewerLogic::ApplyPreferences() {
    sendAllowed_ = preferences_.ReadString(prefs::kHaveBeenSet, "") == texts::kTrue;
    view_.EnableItem(kSendLogCommand, sendAllowed_);

    const std::string enabled = preferences_.ReadString(prefs::kAutoRefresh, "");
    int interval = preferences_.ReadInt(prefs::kRefreshInterval, 0);
    if (interval <= 0) {
        interval = texts::kDefaultRefreshSeconds;
    }
    refreshInterval_ = interval;
    if (enabled == texts::kTrue) {
        view_.SetChecked(kAutoRefreshBox, true);
        autoRefresh_ = true;
        RestartRefreshTimer();
    } else {
        view_.SetChecked(kAutoRefreshBox, false);
        autoRefresh_ = false;
        view_.StopTimer(kRefreshTimer);
    }

    accessType_ = preferences_.ReadString(prefs::kAccessType, texts::kDynamic);
    if (accessType_ == texts::kStatic) {
        view_.EnableItem(kClearButton, false);
    }
    LoadCurrentLog(AfterLoad::kPreferences);
}

// --- Loading ------------------------------------------------------------------------------------

const std::string& LogViewerLogic::KindPath() const {
    return kind_ == LogKind::Iqa ? iqaPath_ : zelvarPath_;
}

std::string LogViewerLogic::ChannelName() const {
    return std::string(KindInfo(kind_).channelName);
}

PackedHead LogViewerLogic::HeadAt(int index) const {
    if (index >= log_.Count()) {
        return PackEntryHead({});  // past the last entry the ring holds nothing to show
    }
    if (headsValid_ && heads_.size() == static_cast<std::size_t>(log_.Count())) {
        return heads_[static_cast<std::size_t>(index)];
    }
    return PackEntryHead(ScanEntryHead(log_.EntryAt(index)));
}

void LogViewerLogic::ClearGrid() {
    grid_.Clear();
    view_.GridRowsReset();
}

void LogViewerLogic::StopSliceTimers() {
    view_.StopTimer(kFillTimer);
    view_.StopTimer(kFilterTimer);
    view_.StopTimer(kSearchTimer);
    view_.StopTimer(kLoadTimer);
}

void LogViewerLogic::LoadCurrentLog(AfterLoad next) {
    afterLoad_ = next;
    pendingPasses_.clear();
    if (loader_.Active()) {
        CancelFileLoad();
    }
    const bool fromFile = accessType_ == texts::kStatic;
    // Refresh and the switch of the log kind read nothing for an access type they do not know;
    // the preferences read the channel for every value but "Static".
    const bool fromChannel =
        next == AfterLoad::kPreferences ? !fromFile : accessType_ == texts::kDynamic;
    if (fromFile) {
        if (!loader_.Start(KindPath())) {
            LoadFinished(false);
            return;
        }
        // The file is read into a ring of its own: the log shown, and the grid over it, stay as
        // they are until the new one has been read, so a read that fails or is stopped leaves
        // them. The grid's work on them ends here.
        StopSliceTimers();
        SliceDeadline deadline(sliceBudget_);
        switch (loader_.Run(loading_, deadline)) {
            case LogFileLoader::Result::Done:
                TakeLoadedLog();
                return;
            case LogFileLoader::Result::Failed:
                LoadFinished(false);
                return;
            case LogFileLoader::Result::Running:
                break;
        }
        // A large file: the rest is read in slices with the window busy.
        if (!loadInSlices_) {
            stateBeforeLoad_ = state_;
        }
        loadInSlices_ = true;
        view_.StopTimer(kRefreshTimer);
        view_.ShowWaitCursor(true);
        EnterBusyState();
        view_.SetStatusText(texts::kPopulating);
        view_.SetProgressPos(0);
        view_.StartTimer(kLoadTimer, kLoadSliceTimerMs);
        return;
    }
    if (fromChannel) {
        StopSliceTimers();
        ClearGrid();
        const bool ok = ReadLiveChannel(log_, ChannelName());
        if (ok) {
            headsValid_ = false;  // a ring of other entries
        }
        LoadFinished(ok);
        return;
    }
    LoadFinished(logLoaded_, false);
}

void LogViewerLogic::LoadSlice() {
    view_.StopTimer(kLoadTimer);
    if (!loader_.Active()) {
        return;
    }
    SliceDeadline deadline(sliceBudget_);
    switch (loader_.Run(loading_, deadline)) {
        case LogFileLoader::Result::Running:
            view_.StartTimer(kLoadTimer, kLoadSliceTimerMs);
            return;
        case LogFileLoader::Result::Done:
            TakeLoadedLog();
            return;
        case LogFileLoader::Result::Failed:
            loading_.Allocate(0, 0);
            LoadFinished(false);
            return;
    }
}

void LogViewerLogic::TakeLoadedLog() {
    // The grid lets go of the rows of the old entries before they go.
    ClearGrid();
    log_.Swap(loading_);
    loading_.Allocate(0, 0);
    heads_ = loader_.TakeHeads();
    headsValid_ = true;
    LoadFinished(true);
}

void LogViewerLogic::CancelFileLoad() {
    loader_.Cancel();
    loading_.Allocate(0, 0);
    view_.StopTimer(kLoadTimer);
}

void LogViewerLogic::RestoreStateBeforeLoad() {
    if (stateBeforeLoad_ == WindowState::kNoLog) {
        // From the read's busy state; the title stays whatever it was.
        const std::optional<std::string> title = titlePath_;
        ShowNoLog();
        if (title) {
            SetTitle(*title);
        }
    } else {
        EnterIdleState();
    }
}

void LogViewerLogic::LoadFinished(bool ok, bool attempted) {
    const bool sliced = loadInSlices_;
    loadInSlices_ = false;
    if (sliced) {
        view_.ShowWaitCursor(false);
        view_.SetStatusText("");
        view_.SetProgressPos(0);
    }
    const std::string source = accessType_ == texts::kStatic ? KindPath() : ChannelName();
    switch (afterLoad_) {
        case AfterLoad::kRefresh:
            logLoaded_ = ok;
            if (ok && attempted) {
                SetTitle(source);
            }
            if (logLoaded_) {
                view_.SetupColumns();
                view_.LayoutWindow();
                view_.StopTimer(kRefreshTimer);
                Populate();
                RestartRefreshTimer();
            } else {
                EnterBusyState();
                ShowNoLog();
                ResumeSearch();
            }
            return;

        case AfterLoad::kOpen:
            if (ok) {
                logLoaded_ = true;
                accessType_ = std::string(texts::kStatic);
                view_.EnableItem(kClearButton, false);
                preferences_.WriteString(prefs::kAccessType, texts::kStatic);
                Populate();
                for (int s = 1; s <= 3; ++s) {
                    view_.SetChecked(kSourceBoxes[static_cast<std::size_t>(s)], true);
                    filterOn_[static_cast<std::size_t>(s)] = true;
                }
                SelectRow(1);
            } else {
                // The grid keeps only its header, the title names the chosen file, and the
                // window stays in the state it had before the open, with "&Close Log" enabled
                // as the open made it.
                logLoaded_ = false;
                ClearGrid();
                if (sliced) {
                    RestoreStateBeforeLoad();
                }
                view_.EnableItem(kCloseLogCommand, true);
            }
            RestartRefreshTimer();
            return;

        case AfterLoad::kPreferences:
            logLoaded_ = ok;
            if (ok) {
                SetTitle(source);
                if (accessType_ != texts::kStatic) {
                    view_.EnableItem(kClearButton, true);
                }
                view_.SetupColumns();
                view_.LayoutWindow();
                EnterIdleState();
                Populate();
            } else {
                EnterBusyState();
                ShowNoLog();
            }
            return;
    }
}

// --- Window states ------------------------------------------------------------------------------

void LogViewerLogic::EnterBusyState() {
    for (int s = 1; s <= 3; ++s) {
        view_.EnableItem(kSourceBoxes[static_cast<std::size_t>(s)], false);
    }
    for (int id : {kClearButton, kRefreshButton, kAutoRefreshBox, kFindButton, kFindNextButton,
                   kFindNextCommand, kOpenLogCommand, kExitCommand, kCloseLogCommand,
                   kSaveLogAsCommand, kSendLogCommand, kPreferencesCommand, kFindInLogCommand}) {
        view_.EnableItem(id, false);
    }
    view_.EnableItem(kStopButton, true);
    state_ = WindowState::kBusy;
}

void LogViewerLogic::EnterIdleState() {
    for (int s = 1; s <= 3; ++s) {
        view_.EnableItem(kSourceBoxes[static_cast<std::size_t>(s)], true);
    }
    view_.EnableItem(kClearButton, accessType_ == texts::kDynamic);
    for (int id : {kRefreshButton, kAutoRefreshBox, kFindButton, kOpenLogCommand, kExitCommand,
                   kCloseLogCommand, kSaveLogAsCommand, kPreferencesCommand, kFindInLogCommand}) {
        view_.EnableItem(id, true);
    }
    if (searchHit_) {
        view_.EnableItem(kFindNextButton, true);
        view_.EnableItem(kFindNextCommand, true);
    }
    view_.EnableItem(kStopButton, false);
    view_.EnableItem(kSendLogCommand, sendAllowed_);
    view_.FocusItem(kRefreshButton);
    state_ = WindowState::kIdle;
}

void LogViewerLogic::ShowNoLog() {
    // Entered from the busy state: only what differs from it changes.
    for (int id :
         {kRefreshButton, kAutoRefreshBox, kOpenLogCommand, kExitCommand, kPreferencesCommand}) {
        view_.EnableItem(id, true);
    }
    view_.EnableItem(kStopButton, false);
    ClearGrid();
    SetTitle("");
    view_.LayoutWindow();
    view_.SetupColumns();
    state_ = WindowState::kNoLog;
}

void LogViewerLogic::SetTitle(const std::string& path) {
    titlePath_ = path;
    const std::string name = std::filesystem::path(path).filename().string();
    view_.SetTitle(FormatText(texts::kTitleFormat, name.empty() ? texts::kNoFileLoaded : name));
}

void LogViewerLogic::RestartRefreshTimer() {
    if (!autoRefresh_) {
        return;
    }
    const long long ms = static_cast<long long>(refreshInterval_) * 1000;
    view_.StartTimer(kRefreshTimer, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
}

// --- The fill -----------------------------------------------------------------------------------

void LogViewerLogic::Populate() {
    view_.StopTimer(kRefreshTimer);
    view_.ShowWaitCursor(true);
    EnterBusyState();
    view_.SetStatusText(texts::kPopulating);
    view_.SetGridRedraw(false);
    StopSliceTimers();
    pendingPasses_.clear();

    entriesRead_ = 0;
    progressCounter_ = 0;
    rowsCommitted_ = false;
    fillTotal_ = log_.Count();
    if (fillTotal_ == 0) {
        ClearGrid();
        StopWork();
        EnterBusyState();
        ShowNoLog();
        logLoaded_ = false;
        RestartRefreshTimer();
        ResumeSearch();
        return;
    }
    view_.SetProgressRange(0, fillTotal_ / kRowsPerProgressStep);
    view_.SetProgressPos(0);

    // The oldest entry becomes row 1 when it has a timestamp of any length; without one it is
    // skipped and the rows start with the next entry.
    const PackedHead first = HeadAt(0);
    const bool skipFirst = PackedTimestamp(first) == TimestampClass::kNone;
    grid_.Clear(skipFirst ? 1 : 0);
    view_.GridRowsReset();
    grid_.Reserve(fillTotal_);
    if (!skipFirst) {
        grid_.Append(PackedSource(first));
        entriesRead_ = 1;
    }
    nextIndex_ = 1;
    view_.StartTimer(kFillTimer, kSliceTimerMs);
}

void LogViewerLogic::PopulateStep() {
    view_.StopTimer(kFillTimer);
    if (rowsCommitted_) {
        EndFill();
        return;
    }
    SliceDeadline deadline(sliceBudget_);
    const bool haveHeads = headsValid_ && heads_.size() == static_cast<std::size_t>(fillTotal_);
    const int readBefore = entriesRead_;
    for (;;) {
        if (entriesRead_ >= fillTotal_) {
            // Handing millions of rows to the grid is a long piece of work of its own: after a
            // slice that took most of its time, it comes at the next tick.
            if (entriesRead_ > readBefore && deadline.Left() < sliceBudget_ / 2) {
                view_.StartTimer(kFillTimer, kSliceTimerMs);
                return;
            }
            view_.SetProgressPos(0);
            EndFill();
            return;
        }
        if (haveHeads && nextIndex_ < fillTotal_) {
            // The heads the load kept: a run of rows at a time, up to a malformed entry.
            const int room =
                std::min({kFillRun, fillTotal_ - entriesRead_, fillTotal_ - nextIndex_});
            const PackedHead* run = heads_.data() + nextIndex_;
            int taken = 0;
            while (taken < room && PackedTimestamp(run[taken]) == TimestampClass::kWellFormed) {
                ++taken;
            }
            grid_.AppendHeads(run, taken);
            nextIndex_ += taken;
            entriesRead_ += taken;
            for (progressCounter_ += taken; progressCounter_ >= kRowsPerProgressStep;
                 progressCounter_ -= kRowsPerProgressStep) {
                view_.StepProgress();
            }
            if (taken < room) {
                ++nextIndex_;
                EndFill();  // a malformed entry ends the fill; the progress bar stays where it is
                return;
            }
            if (deadline.Expired(static_cast<unsigned>(taken))) {
                view_.StartTimer(kFillTimer, kSliceTimerMs);
                return;
            }
            continue;
        }
        const PackedHead head = HeadAt(nextIndex_);
        ++nextIndex_;
        if (PackedTimestamp(head) != TimestampClass::kWellFormed) {
            EndFill();  // a malformed entry ends the fill; the progress bar stays where it is
            return;
        }
        ++entriesRead_;
        grid_.Append(PackedSource(head));
        if (++progressCounter_ == kRowsPerProgressStep) {
            view_.StepProgress();
            progressCounter_ = 0;
        }
        if (deadline.Expired()) {
            view_.StartTimer(kFillTimer, kSliceTimerMs);
            return;
        }
    }
}

void LogViewerLogic::CommitRows() {
    grid_.Commit();
    view_.GridRowsReset();
}

void LogViewerLogic::EndFill() {
    if (!rowsCommitted_) {
        const SliceDeadline commit(sliceBudget_);
        CommitRows();
        if (commit.Left().count() <= 0 && grid_.RowCount() > 0) {
            // The grid took a slice's time to take millions of rows: the rest of the end of the
            // fill (selection, layout, painting) comes at the next tick.
            rowsCommitted_ = true;
            view_.StartTimer(kFillTimer, kSliceTimerMs);
            return;
        }
    }
    rowsCommitted_ = false;
    selectedRow_ = currentRow_;
    if (filterOn_[1] && filterOn_[2] && filterOn_[3]) {
        view_.SetStatusText("");
        EnterIdleState();
        view_.ShowWaitCursor(false);
        ColorVisibleRows();
    } else {
        HideUncheckedSources();
    }
    RestartRefreshTimer();
    view_.LayoutWindow();
    view_.SetupColumns();
    ResumeSearch();
}

// --- Filter passes ------------------------------------------------------------------------------

void LogViewerLogic::HideUncheckedSources() {
    // One pass per unchecked box, one after the other.
    pendingPasses_.clear();
    for (int s = 1; s <= 3; ++s) {
        if (!filterOn_[static_cast<std::size_t>(s)]) {
            pendingPasses_.push_back(s);
        }
    }
    if (pendingPasses_.empty()) {
        return;
    }
    const int first = pendingPasses_.front();
    pendingPasses_.pop_front();
    ApplySourceFilter(first);
}

void LogViewerLogic::ApplySourceFilter(int source) {
    view_.StopTimer(kRefreshTimer);
    view_.SetStatusText(texts::kFiltering);
    EnterBusyState();
    view_.ShowWaitCursor(true);
    view_.SetGridRedraw(false);
    StopSliceTimers();

    filterSource_ = source;
    filterRow_ = 0;
    progressCounter_ = 0;
    if (grid_.CountOf(1) + grid_.CountOf(2) + grid_.CountOf(3) == 0) {
        EndFilterPass();
        return;
    }
    view_.SetProgressRange(0, grid_.CountOf(source) / kRowsPerProgressStep);
    view_.StartTimer(kFilterTimer, kSliceTimerMs);
}

void LogViewerLogic::FilterStep() {
    view_.StopTimer(kFilterTimer);
    view_.SetGridRedraw(false);
    SliceDeadline deadline(sliceBudget_);
    const bool shown = filterOn_[static_cast<std::size_t>(filterSource_)];
    const int rows = grid_.RowCount();
    while (filterRow_ < rows) {
        ++filterRow_;
        if (grid_.SourceOf(filterRow_) != filterSource_) {
            continue;
        }
        view_.SetGridRowHidden(filterRow_, !shown);
        if (++progressCounter_ == kRowsPerProgressStep) {
            view_.StepProgress();
            progressCounter_ = 0;
        }
        if (deadline.Expired()) {
            view_.StartTimer(kFilterTimer, kSliceTimerMs);
            return;
        }
    }
    EndFilterPass();
}

void LogViewerLogic::EndFilterPass() {
    if (!pendingPasses_.empty()) {
        const int next = pendingPasses_.front();
        pendingPasses_.pop_front();
        ApplySourceFilter(next);
        return;
    }
    view_.LayoutWindow();
    ScrollToSelection();
    ColorVisibleRows();
    view_.SetupColumns();
    view_.ShowWaitCursor(false);
    EnterIdleState();
    view_.SetStatusText("");
    view_.SetProgressPos(0);
    RestartRefreshTimer();
    ResumeSearch();
}

// --- Selection, order, details ------------------------------------------------------------------

void LogViewerLogic::ColorVisibleRows() {
    // The tints come from the model for the rows being painted; what is left is the selection.
    if (!filterOn_[1] && !filterOn_[2] && !filterOn_[3]) {
        return;
    }
    SelectRow(selectedRow_);
}

void LogViewerLogic::SelectRow(int row) {
    const int current = view_.SelectGridRow(row);
    currentRow_ = current > 0 ? current : 1;
    selectedRow_ = currentRow_;
    view_.SetGridRedraw(true);
}

void LogViewerLogic::ScrollToSelection() {
    if (scrollMargin_ < grid_.RowCount()) {
        view_.SetGridTopRow(selectedRow_ > scrollMargin_ ? selectedRow_ - scrollMargin_ : 1);
    }
    view_.SetGridRedraw(true);
}

void LogViewerLogic::ToggleSort() {
    view_.SetGridRedraw(false);
    grid_.SetAscending(!grid_.Ascending());
    // The rows are shown afresh in the other order; rows of unchecked sources are hidden again.
    view_.GridRowsReset();
    if (grid_.RowCount() > 0 && !(filterOn_[1] && filterOn_[2] && filterOn_[3])) {
        HideUncheckedSources();
        return;
    }
    ColorVisibleRows();
    view_.SetGridRedraw(true);
}

std::string_view LogViewerLogic::SourceName(int source) const {
    if (source < 1 || source > 3) {
        return {};
    }
    return KindInfo(kind_).sourceNames[static_cast<std::size_t>(source - 1)];
}

void LogViewerLogic::ShowEntryDetails(int row) {
    if (row < 1 || row > grid_.RowCount()) {
        return;
    }
    LogEntryFields fields;
    grid_.FieldsOf(row, fields);
    const std::string_view source = SourceName(fields.source);
    if (fields.timestamp.empty() && source.empty() && fields.description.empty()) {
        return;
    }
    view_.StopTimer(kRefreshTimer);
    view_.ShowEntryDetails(fields.timestamp, source, fields.description);
    RestartRefreshTimer();
}

void LogViewerLogic::StopWork() {
    view_.StopTimer(kRefreshTimer);
    StopSliceTimers();
    pendingPasses_.clear();
    rowsCommitted_ = false;
    if (loader_.Active()) {
        // Stopping the read of a log file: nothing of the new log has reached the log shown, which
        // stays. An open stopped so is an open that failed.
        CancelFileLoad();
        if (afterLoad_ == AfterLoad::kOpen) {
            LoadFinished(false);
            return;
        }
        loadInSlices_ = false;
        if (stateBeforeLoad_ == WindowState::kNoLog) {
            view_.ShowWaitCursor(false);
            view_.SetStatusText("");
            view_.SetProgressPos(0);
            RestoreStateBeforeLoad();
            RestartRefreshTimer();
            return;
        }
        // Otherwise on as for any stopped work: the rows shown stay, the window goes idle.
    }
    view_.SetProgressPos(0);
    view_.SetStatusText("");
    if (grid_.FilledRows() != grid_.RowCount()) {
        CommitRows();  // the rows filled so far stay in the grid
    }
    if (grid_.RowCount() >= 2) {
        view_.SetGridRedraw(false);
        view_.LayoutWindow();
        view_.SetupColumns();
        ColorVisibleRows();
    }
    EnterIdleState();
    view_.ShowWaitCursor(false);
    RestartRefreshTimer();
    view_.SetGridRedraw(true);
}

// --- Search -------------------------------------------------------------------------------------

void LogViewerLogic::FindInLog() {
    view_.StopTimer(kRefreshTimer);
    const FindResult result = view_.RunFind({searchText_, wholeWord_, matchCase_});
    searchText_ = result.text;
    wholeWord_ = result.wholeWord;
    matchCase_ = result.matchCase;
    if (!result.ok) {
        RestartRefreshTimer();
        return;
    }
    progressCounter_ = 0;
    view_.SetProgressRange(0, grid_.RowCount() / 20);
    view_.SetProgressPos(0);
    searching_ = true;
    view_.StartTimer(kSearchTimer, kSliceTimerMs);
}

void LogViewerLogic::FindNext() {
    SearchStep(view_.GridSelectedRow());
}

void LogViewerLogic::ResumeSearch() {
    // A refresh during a search (auto refresh keeps running during one started by Find Next)
    // reloads and refills the grid, which holds the search's timer meanwhile. Once the refresh's
    // work is done, the search goes on from where it was, over the rows the grid now has.
    if (searching_ && state_ != WindowState::kBusy) {
        SearchStep(searchRow_);
    }
}

void LogViewerLogic::SearchStep(int after) {
    view_.StopTimer(kSearchTimer);
    searching_ = true;
    view_.ShowWaitCursor(true);
    EnterBusyState();
    if (searchText_.empty()) {
        searchHit_ = false;
        NotFound();
        return;
    }
    view_.SetStatusText(texts::kSearching);
    SliceDeadline deadline(sliceBudget_);
    const int rows = grid_.RowCount();
    for (int row = after + 1;; ++row) {
        searchRow_ = row;
        if (++progressCounter_ == kRowsPerProgressStep) {
            view_.StepProgress();
            progressCounter_ = 0;
        }
        if (row > rows || row < 1) {
            NotFound();
            return;
        }
        const int source = grid_.SourceOf(row);
        const bool hidden = source != 0 && !filterOn_[static_cast<std::size_t>(source)];
        if (!hidden) {
            grid_.FieldsOf(row, scratch_);
            if (DescriptionMatches(scratch_.description, searchText_, wholeWord_, matchCase_)) {
                searchHit_ = true;
                Found(row);
                return;
            }
        }
        if (deadline.Expired()) {
            view_.StartTimer(kSearchTimer, kSliceTimerMs);
            return;
        }
    }
}

void LogViewerLogic::Found(int row) {
    view_.StopTimer(kSearchTimer);
    searching_ = false;
    selectedRow_ = row;
    ScrollToSelection();
    ColorVisibleRows();
    view_.EnableItem(kFindNextButton, true);
    view_.SetProgressPos(0);
    view_.SetStatusText("");
    view_.ShowWaitCursor(false);
    EnterIdleState();
    RestartRefreshTimer();
}

void LogViewerLogic::NotFound() {
    view_.StopTimer(kSearchTimer);
    searching_ = false;
    // No refresh while the box is up: its event loop would run one in the middle of this.
    view_.StopTimer(kRefreshTimer);
    view_.EnableItem(kFindNextButton, false);
    view_.ShowWaitCursor(false);
    view_.ShowMessage(FormatText(texts::kNotFoundFormat, searchText_), texts::kFindCaption,
                      MessageIcon::kQuestion, MessageButtons::kOk);
    view_.SetGridTopRow(1);
    view_.SetProgressPos(0);
    view_.SetStatusText("");
    searchRow_ = 0;
    if (logLoaded_) {
        EnterIdleState();
    } else {
        // A refresh during the search found no log: the window shows none.
        EnterBusyState();
        ShowNoLog();
    }
    RestartRefreshTimer();
}

// --- Commands -----------------------------------------------------------------------------------

void LogViewerLogic::OnCommand(int id) {
    switch (id) {
        case kClearButton:
            ClearLiveLog();
            break;
        case kRefreshButton:
            RefreshLog();
            break;
        case kSwitchKindButton:
            SwitchLogKind();
            break;
        case kStopButton:
            searching_ = false;  // "Stop" ends a search, also one a refresh holds
            StopWork();
            break;
        case kFindButton:
        case kFindInLogCommand:
            FindInLog();
            break;
        case kFindNextButton:
        case kFindNextCommand:
            FindNext();
            break;
        case kOpenLogCommand:
            OpenLog();
            break;
        case kCloseLogCommand:
            CloseLog();
            break;
        case kSaveLogAsCommand:
            SaveLogAs();
            break;
        case kSendLogCommand:
            SendLog();
            break;
        case kExitCommand:
            view_.StopTimer(kRefreshTimer);
            view_.CloseWindow();
            break;
        case kPreferencesCommand:
            EditPreferences();
            break;
        case kAboutCommand:
            ShowAbout();
            break;
        default:
            break;
    }
}

void LogViewerLogic::OnSourceBox(int source, bool checked) {
    if (source < 1 || source > 3) {
        return;
    }
    view_.StopTimer(kRefreshTimer);
    filterOn_[static_cast<std::size_t>(source)] = checked;
    pendingPasses_.clear();
    ApplySourceFilter(source);
}

void LogViewerLogic::OnAutoRefreshBox(bool checked) {
    autoRefresh_ = checked;
    if (checked) {
        RestartRefreshTimer();
    } else {
        view_.StopTimer(kRefreshTimer);
    }
    preferences_.WriteString(prefs::kAutoRefresh, checked ? texts::kTrue : texts::kFalse);
}

void LogViewerLogic::OnTimer(int id) {
    switch (id) {
        case kRefreshTimer:
            view_.StopTimer(kRefreshTimer);
            RefreshLog();
            break;
        case kFillTimer:
            PopulateStep();
            break;
        case kFilterTimer:
            FilterStep();
            break;
        case kSearchTimer:
            SearchStep(searchRow_);
            break;
        case kLoadTimer:
            LoadSlice();
            break;
        default:
            break;
    }
}

void LogViewerLogic::OnGridRowChosen(int row) {
    if (row >= 1) {
        selectedRow_ = row;
    }
}

void LogViewerLogic::OnGridDoubleClick(int row, int column) {
    currentRow_ = row;
    if (row == 0 && column == 1) {
        ToggleSort();
    } else if (row >= 1 && column == 3) {
        ShowEntryDetails(row);
    }
}

void LogViewerLogic::OnGridScrolled() {
    ColorVisibleRows();
}

void LogViewerLogic::OnResized(bool maximized, bool minimized) {
    scrollMargin_ = maximized ? 15 : 10;
    if (!initialized_ || minimized) {
        return;
    }
    view_.LayoutWindow();
    view_.SetupColumns();
    if (grid_.RowCount() >= 2) {
        ColorVisibleRows();
    }
}

void LogViewerLogic::RefreshLog() {
    LoadCurrentLog(AfterLoad::kRefresh);
}

void LogViewerLogic::ClearLiveLog() {
    if (ClearLiveChannel(ChannelName())) {
        RefreshLog();
    }
}

void LogViewerLogic::ApplyKindTexts() {
    const bool iqa = kind_ == LogKind::Iqa;
    const LogKindInfo& info = KindInfo(kind_);
    view_.SetItemText(kSource2Label, info.sourceNames[1]);
    view_.SetItemText(kSource3Label, iqa ? "Test" : "Driver");
    view_.SetItemText(kSwitchKindButton, iqa ? texts::kViewZelvarLog : texts::kViewIqaLog);
    view_.SetItemText(kSource3Box, iqa ? texts::kIqaTest : texts::kTransportDriver);
    view_.SetItemText(kSource2Box, info.sourceNames[1]);
}

void LogViewerLogic::SwitchLogKind() {
    kind_ = kind_ == LogKind::Zelvar ? LogKind::Iqa : LogKind::Zelvar;
    ApplyKindTexts();
    RefreshLog();
}

bool LogViewerLogic::ChooseLogFile(bool open) {
    view_.StopTimer(kRefreshTimer);
    if (open) {
        accessType_ = std::string(texts::kStatic);
    }
    const std::string filter = FormatText(texts::kFileFilterFormat, KindInfo(kind_).filterWord);
    const std::optional<std::string> chosen = view_.ChooseLogFile(open, filter, ".log", KindPath());
    if (!chosen) {
        RestartRefreshTimer();
        return false;
    }
    std::string& path = kind_ == LogKind::Iqa ? iqaPath_ : zelvarPath_;
    if (open) {
        path = *chosen;
    } else if (accessType_ == texts::kStatic) {
        std::string why;
        if (!platform::SaveCopy(path, *chosen, &why)) {
            ReportRefusedSave(*chosen, why);
        }
        path = *chosen;
        view_.EnableItem(kClearButton, false);
    } else if (accessType_ == texts::kDynamic) {
        std::string why;
        if (!log_.SaveToFile(*chosen, &why)) {
            ReportRefusedSave(*chosen, why);
        }
        path = ChannelName();
        view_.EnableItem(kClearButton, true);
    }
    SetTitle(path);
    preferences_.WriteString(kind_ == LogKind::Iqa ? prefs::kIqaFileName : prefs::kZelvarFileName,
                             path);
    RestartRefreshTimer();
    return true;
}

void LogViewerLogic::ReportRefusedSave(const std::string& path, const std::string& why) {
    // A copy that cannot be written goes unsaid, as ever; one refused in a shared folder (a link
    // or another user's file under the chosen name) is someone's doing and is said.
    if (platform::IsRefusal(why)) {
        platform::Report("Cannot save the log file " + path, why);
    }
}

void LogViewerLogic::OpenLog() {
    view_.StopTimer(kRefreshTimer);
    if (!ChooseLogFile(true)) {
        return;
    }
    ClearGrid();
    view_.EnableItem(kCloseLogCommand, true);
    // LoadCurrentLog reads the file, as the access type is "Static" now.
    LoadCurrentLog(AfterLoad::kOpen);
}

void LogViewerLogic::SaveLogAs() {
    view_.StopTimer(kRefreshTimer);
    ChooseLogFile(false);
}

void LogViewerLogic::CloseLog() {
    view_.StopTimer(kRefreshTimer);
    const MessageAnswer answer = view_.ShowMessage(texts::kAreYouSure, texts::kCloseLogCaption,
                                                   MessageIcon::kNone, MessageButtons::kYesNo);
    if (answer == MessageAnswer::kYes) {
        EnterBusyState();
        ShowNoLog();
        logLoaded_ = false;
        return;  // the refresh timer stays off; the "Auto Refresh" box keeps its state
    }
    RestartRefreshTimer();
}

void LogViewerLogic::SendLog() {
    view_.StopTimer(kRefreshTimer);
    if (accessType_ == texts::kDynamic) {
        // The live entries go into a file of their own in a private folder that only this user
        // can enter, and both are gone once the dialog has closed.
        PrivateTempFolder folder;
        int error = folder.Error();
        std::filesystem::path path;
        if (folder.Ok()) {
            path = folder.Path() / (std::string(KindInfo(kind_).filterWord) + ".log");
            errno = 0;
            if (!log_.SaveToFile(path)) {
                error = errno != 0 ? errno : EIO;
            }
        }
        if (error != 0) {
            // Without its file the dialog could only send a mail without the log, or a cut one.
            view_.ShowMessage(
                FormatText(texts::kSendLogNotWrittenFormat, platform::SystemErrorText(error)),
                texts::kSendLogCaption, MessageIcon::kError, MessageButtons::kOk);
        } else {
            view_.RunSendLog(preferences_, path.string());
        }
    } else {
        view_.RunSendLog(preferences_, KindPath());
    }
    RestartRefreshTimer();
}

void LogViewerLogic::EditPreferences() {
    view_.StopTimer(kRefreshTimer);
    if (view_.RunPreferences(preferences_)) {
        ApplyPreferences();
    } else {
        RestartRefreshTimer();
    }
}

void LogViewerLogic::ShowAbout() {
    view_.StopTimer(kRefreshTimer);
    view_.ShowAbout();
    RestartRefreshTimer();
}

}  // namespace scentra
