#include "LogViewerLogic.h"

#include <cerrno>
#include <climits>
#include <system_error>

#include "Logging/SharedMemLog.h"
#include "Logging/TextModeReader.h"
#include "PrivateTempFolder.h"
#include "ViewerIds.h"
#include "ViewerTexts.h"
#include "platform/SharedFolder.h"
#include "platform/SystemError.h"

namespace scentra {

namespace {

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
    : view_(view),
      preferences_(preferences),
      grid_(log_),
      runner_(view, *this),
      fill_(view, log_, grid_),
      filter_(view, grid_, filterOn_),
      search_(view, grid_, filterOn_) {}

LogViewerLogic::~LogViewerLogic() = default;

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
    searchRow_ = 0;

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
    shownKind_ = kind_;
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
    // A button disabled here stays disabled for the whole run.
    const bool iqa = KindAvailable(LogKind::Iqa);
    const bool zelvar = KindAvailable(LogKind::Zelvar);
    kind_ = LogKind::Zelvar;
    if (zelvar) {
        if (!iqa) {
            view_.EnableItem(kSwitchKindButton, false);
        }
    } else if (iqa) {
        kind_ = LogKind::Iqa;
        ApplyKindTexts();
        view_.EnableItem(kSwitchKindButton, false);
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

// --- Long work ----------------------------------------------------------------------------------
//
// Every job is started through the runner, which stops the job that runs first. Its ending comes
// back to JobEnded, which maps it onto the window's states as the commands describe:
//
//   read     done: the log replaced, the command goes on (refresh and preferences: title and fill;
//                  open: fill, boxes checked, row 1)
//            failed: refresh and preferences: no log; open: the grid's header only, the title
//                  naming the file, the window as before the read
//            stopped: open: as failed; otherwise the log, the grid and the title as they were,
//                  and the window as before the read (idle, or no log; no log as well when the
//                  log kind was switched since the log shown was loaded)
//   fill     done: idle, or the filter passes of the unchecked boxes
//            failed (no entries): no log
//            stopped: idle with the rows filled so far
//   filter   done or stopped: idle
//   search   done: the row found, idle; failed: the not-found box, then the state the window
//            had when the search began (idle, or no log); stopped: idle, the row kept
//
// A job stopped for another has no ending of its own: the next job is the window's now. A search
// stopped so (by a refresh, or by the passes of a sort) goes on once no job runs.

void LogViewerLogic::JobEnded(LongJob& job, JobEnd end, const LongJob* next) {
    if (next != nullptr) {
        if (&job == &search_) {
            searchRow_ = search_.Row();
            resumeSearch_ = true;
        }
        return;
    }
    if (&job == &fileRead_ || &job == &channelRead_ || &job == &fileGrowth_) {
        ReadEnded(job, end);
    } else if (&job == &fill_) {
        FillEnded(end);
    } else if (&job == &filter_) {
        FilterEnded(end);
    } else if (&job == &search_) {
        SearchEnded(end);
    }
    if (resumeSearch_ && runner_.Running() == nullptr) {
        // The work that held the search is done: it goes on after the row it had come to, over
        // the rows the grid has now.
        resumeSearch_ = false;
        StartSearch(searchRow_, true, search_.HoldsRefresh());
    }
}

bool LogViewerLogic::ReadRunning() const {
    return runner_.IsRunning(fileRead_) || runner_.IsRunning(channelRead_) ||
           runner_.IsRunning(fileGrowth_);
}

void LogViewerLogic::EndAsStopped() {
    view_.SetProgressPos(0);
    view_.SetStatusText("");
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

void LogViewerLogic::StopWork() {
    resumeSearch_ = false;  // "Stop" ends a search, also one that other work holds
    view_.StopTimer(kRefreshTimer);
    if (runner_.Running() != nullptr) {
        runner_.Stop();  // its ending puts the window in order
    } else {
        EndAsStopped();
    }
}

// --- Loading ------------------------------------------------------------------------------------

const std::string& LogViewerLogic::KindPath() const {
    return kind_ == LogKind::Iqa ? iqaPath_ : zelvarPath_;
}

std::string LogViewerLogic::ChannelName() const {
    return std::string(KindInfo(kind_).channelName);
}

void LogViewerLogic::LoadCurrentLog(AfterLoad next) {
    afterLoad_ = next;
    const bool fromFile = accessType_ == texts::kStatic;
    // Refresh and the switch of the log kind read nothing for an access type they do not know;
    // the preferences read the channel for every value but "Static".
    const bool fromChannel =
        next == AfterLoad::kPreferences ? !fromFile : accessType_ == texts::kDynamic;
    if (fromFile) {
        // A refresh of the file shown reads only what it gained, when it only grew.
        if (next == AfterLoad::kRefresh && CanReadGrowth() &&
            fileGrowth_.Prepare(KindPath(), fileEnd_, log_)) {
            StartRead(fileGrowth_);
            return;
        }
        if (next == AfterLoad::kRefresh) {
            lastRefreshRead_ = RefreshRead::kWhole;
        }
        fileRead_.SetPath(KindPath());
        StartRead(fileRead_);
    } else if (fromChannel) {
        channelRead_.SetChannel(ChannelName());
        StartRead(channelRead_);
    } else if (logLoaded_) {
        // An access type it does not know: nothing is read, and the log there is shown afresh.
        view_.SetupColumns();
        view_.LayoutWindow();
        view_.StopTimer(kRefreshTimer);
        Populate();
        RestartRefreshTimer();
    } else {
        // Nothing to read, and no log: as a read that fails.
        fileRead_.SetPath({});
        StartRead(fileRead_);
    }
}

void LogViewerLogic::StartRead(LongJob& read) {
    // The log is read into a ring of the job's own: the log shown, and the grid over it, stay as
    // they are until it has been read. A read that follows a read keeps the state the first one
    // started from; other work the read stops ends as "Stop" ends it when the read is given up.
    if (!ReadRunning()) {
        stateBeforeRead_ = state_ == WindowState::kNoLog ? WindowState::kNoLog : WindowState::kIdle;
    }
    runner_.Start(read);
    if (runner_.IsRunning(read) && &read == &fileRead_ && afterLoad_ == AfterLoad::kOpen) {
        // An open has emptied the grid, and whatever becomes of the read, the log held before is
        // not shown again: once the chosen file could be opened it goes, so that the two are not
        // held at once.
        log_.Allocate(0, 0);
        fill_.UseHeads({});
        fileEnd_ = LogFileEnd();
    }
    if (runner_.IsRunning(read)) {
        // More than one slice: the window is busy until the read ends.
        readBusy_ = true;
        view_.ShowWaitCursor(true);
        EnterBusyState();
        view_.SetStatusText(texts::kPopulating);
        view_.SetProgressPos(0);
    }
}

void LogViewerLogic::ReadEnded(const LongJob& read, JobEnd end) {
    const bool sliced = readBusy_;
    readBusy_ = false;
    if (sliced) {
        view_.ShowWaitCursor(false);
        view_.SetStatusText("");
        view_.SetProgressPos(0);
    }
    switch (end) {
        case JobEnd::kDone:
            if (&read == &fileGrowth_) {
                GrowthSucceeded();
            } else {
                LoadSucceeded(&read == &fileRead_);
            }
            return;
        case JobEnd::kFailed:
            LoadFailed(sliced);
            return;
        case JobEnd::kStopped:
            // An open stopped is an open that failed; any other load leaves what was shown.
            if (afterLoad_ == AfterLoad::kOpen) {
                LoadFailed(sliced);
            } else {
                RestoreStateBeforeRead();
                RestartRefreshTimer();
            }
            return;
    }
}

void LogViewerLogic::LoadSucceeded(bool fromFile) {
    ClearGrid();  // the grid lets go of the rows of the old entries before they go
    if (fromFile) {
        std::vector<PackedHead> heads;
        fileRead_.TakeInto(log_, heads);
        fill_.UseHeads(std::move(heads));
        fileEnd_ = fileRead_.End();
        fileEndPath_ = KindPath();
        cutChangesHeads_ = fileRead_.CutChangesHeads();
    } else {
        channelRead_.TakeInto(log_);
        fill_.UseHeads({});
        fileEnd_ = LogFileEnd();
    }
    shownKind_ = kind_;
    logLoaded_ = true;
    const std::string source = fromFile ? KindPath() : ChannelName();
    switch (afterLoad_) {
        case AfterLoad::kRefresh:
            SetTitle(source);
            view_.SetupColumns();
            view_.LayoutWindow();
            view_.StopTimer(kRefreshTimer);
            Populate();
            RestartRefreshTimer();
            return;

        case AfterLoad::kOpen:
            accessType_ = std::string(texts::kStatic);
            view_.EnableItem(kClearButton, false);
            preferences_.WriteString(prefs::kAccessType, texts::kStatic);
            Populate();
            for (int s = 1; s <= 3; ++s) {
                view_.SetChecked(kSourceBoxes[static_cast<std::size_t>(s)], true);
                filterOn_[static_cast<std::size_t>(s)] = true;
            }
            SelectRow(1);
            RestartRefreshTimer();
            return;

        case AfterLoad::kPreferences:
            SetTitle(source);
            if (!fromFile) {
                view_.EnableItem(kClearButton, true);
            }
            view_.SetupColumns();
            view_.LayoutWindow();
            EnterIdleState();
            Populate();
            return;
    }
}

bool LogViewerLogic::CanReadGrowth() const {
    // (A growth read under way is read again whole: it cannot be prepared while it runs.)
    return growthReads_ && logLoaded_ && fileEnd_.valid && shownKind_ == kind_ &&
           fileEndPath_ == KindPath() && !runner_.IsRunning(fileGrowth_);
}

void LogViewerLogic::GrowthSucceeded() {
    // The log becomes what a read of the whole file would have made of it; the grid's rows are
    // added to when they are those of a whole fill, else made afresh.
    LogFileGrowth& growth = fileGrowth_.Growth();
    const int oldCount = log_.Count();
    const int oldSlot = log_.SlotSize();
    const int gained = growth.Gained().Count();
    const bool replaced = growth.ReplacesNewest() && oldCount > 0;
    const int gone = growth.ApplyTo(log_, fileRead_.Loader().MaxEntries());
    fileEnd_ = growth.End();
    const int count = log_.Count();
    const int slot = log_.SlotSize();

    // The heads the fill keeps, brought up to date.
    std::vector<PackedHead>& heads = fill_.Heads();
    bool headsKept =
        heads.size() == static_cast<std::size_t>(oldCount) && !(slot > oldSlot && cutChangesHeads_);
    if (headsKept) {
        heads.erase(heads.begin(), heads.begin() + gone);
        heads.resize(static_cast<std::size_t>(count - gained));
        bool cutChanges = slot > oldSlot ? false : cutChangesHeads_;
        for (int i = count - gained; i < count; ++i) {
            const PackedHead head = PackEntryHead(ScanEntryHead(log_.EntryAt(i)));
            const std::string_view stored = log_.StoredEntryAt(i);
            if (slot > 0 && stored.size() >= static_cast<std::size_t>(slot) &&
                PackEntryHead(ScanEntryHead(stored)) != head) {
                cutChanges = true;
            }
            heads.push_back(head);
        }
        cutChangesHeads_ = cutChanges;
    } else {
        // Heads the cut at a longer slot would change: the fill reads each entry again.
        heads.clear();
        cutChangesHeads_ = true;
    }

    shownKind_ = kind_;
    logLoaded_ = true;
    SetTitle(KindPath());
    if (headsKept && gone == 0 && AddGrowthRows(oldCount, replaced)) {
        lastRefreshRead_ = RefreshRead::kGrowthRowsAdded;
        return;
    }
    lastRefreshRead_ = RefreshRead::kGrowthRowsRemade;
    ClearGrid();
    view_.SetupColumns();
    view_.LayoutWindow();
    view_.StopTimer(kRefreshTimer);
    Populate();
    RestartRefreshTimer();
}

bool LogViewerLogic::AddGrowthRows(int oldCount, bool replaced) {
    const bool hiddenAgree = hiddenAgrees_[1] && hiddenAgrees_[2] && hiddenAgrees_[3];
    if (!rowsComplete_ || !hiddenAgree || rehidePending_ ||
        grid_.FilledRows() != grid_.RowCount() ||
        (!filterOn_[1] && !filterOn_[2] && !filterOn_[3])) {
        return false;  // (with every box unchecked a fill leaves no row selected)
    }
    const std::vector<PackedHead>& heads = fill_.Heads();
    const int count = log_.Count();
    const int first = grid_.FirstIndex();
    const int rows = grid_.RowCount();
    // The fill went on from the oldest entry up to the first malformed one: `stop` is where it
    // stopped (the count when it went through).
    const int stop = first + rows;
    const auto wellFormed = [&](int index) {
        return PackedTimestamp(heads[static_cast<std::size_t>(index)]) ==
               TimestampClass::kWellFormed;
    };
    int from = -1;       // the entry the rows go on from; none when the fill stopped before
    int changedSeq = 0;  // the row of the completed entry, when it has one
    if (replaced) {
        const int newest = oldCount - 1;
        if (newest == 0) {
            return false;  // the oldest is a row by rules of its own
        }
        if (newest < stop) {
            if (!wellFormed(newest)) {
                return false;
            }
            changedSeq = newest - first + 1;
            from = oldCount;
        } else if (newest == stop) {
            from = newest;  // the fill stopped at it: it is looked at again
        }
    } else if (stop == oldCount) {
        from = oldCount;
    }
    int added = 0;
    if (from >= 0) {
        int end = from;
        while (end < count && wellFormed(end)) {
            ++end;
        }
        added = end - from;
        grid_.AppendHeads(heads.data() + from, added);
    }

    view_.SetGridRedraw(false);
    if (added > 0) {
        view_.BeginGridRowsAdded(added);
        grid_.Commit();
        view_.EndGridRowsAdded();
    }
    if (changedSeq > 0) {
        const int source = PackedSource(heads[static_cast<std::size_t>(oldCount - 1)]);
        if (source != grid_.SourceOf(grid_.RowOf(changedSeq))) {
            grid_.SetSource(changedSeq, source);
            grid_.Commit();
            view_.SetGridRowHidden(grid_.RowOf(changedSeq),
                                   source != 0 && !filterOn_[static_cast<std::size_t>(source)]);
        }
    }
    // The new rows of unchecked sources are hidden, as the passes after a fill would hide them.
    const int total = grid_.RowCount();
    for (int seq = total - added + 1; seq <= total; ++seq) {
        const int source = grid_.SourceOf(grid_.RowOf(seq));
        if (source != 0 && !filterOn_[static_cast<std::size_t>(source)]) {
            view_.SetGridRowHidden(grid_.RowOf(seq), true);
        }
    }
    EndAddedRows();
    return true;
}

void LogViewerLogic::EndAddedRows() {
    // As a fill (and the passes after it) would leave the window: the row selected before
    // selected again, the grid scrolled as the fill's new rows and the passes leave it.
    view_.SetupColumns();
    view_.LayoutWindow();
    selectedRow_ = currentRow_;
    view_.SetProgressPos(0);
    view_.SetStatusText("");
    view_.ShowWaitCursor(false);
    EnterIdleState();
    if (AllSourcesShown()) {
        view_.SetGridTopRow(1);
        ColorVisibleRows();
    } else {
        view_.LayoutWindow();
        if (scrollMargin_ < grid_.RowCount()) {
            ScrollToSelection();
        } else {
            view_.SetGridTopRow(1);
        }
        ColorVisibleRows();
        view_.SetupColumns();
    }
    RestartRefreshTimer();
    view_.LayoutWindow();
    view_.SetupColumns();
    view_.SetGridRedraw(true);
}

void LogViewerLogic::LoadFailed(bool sliced) {
    logLoaded_ = false;
    if (afterLoad_ != AfterLoad::kOpen) {
        EnterBusyState();
        ShowNoLog();
        return;
    }
    // The grid keeps only its header, the title names the chosen file, and the window stays in
    // the state it had before the open, with "&Close Log" enabled as the open made it.
    ClearGrid();
    if (sliced) {
        RestoreStateBeforeRead();
    }
    view_.EnableItem(kCloseLogCommand, true);
    RestartRefreshTimer();
}

void LogViewerLogic::RestoreStateBeforeRead() {
    if (stateBeforeRead_ == WindowState::kNoLog || shownKind_ != kind_) {
        // No log before the read (the title stays what it was), or the log shown is of the other
        // kind, whose source names the window no longer shows.
        const std::optional<std::string> title = titlePath_;
        if (shownKind_ != kind_) {
            logLoaded_ = false;
        }
        EnterBusyState();
        ShowNoLog();
        if (title && stateBeforeRead_ == WindowState::kNoLog) {
            SetTitle(*title);
        }
        return;
    }
    EndAsStopped();
    if (rehidePending_) {
        // A sort during the read showed every row again.
        HideUncheckedSources();
    }
}

void LogViewerLogic::ClearGrid() {
    rowsComplete_ = false;
    grid_.Clear();
    view_.GridRowsReset();
}

// --- The fill -----------------------------------------------------------------------------------

void LogViewerLogic::Populate() {
    rehidePending_ = false;  // the fill makes every row afresh
    rowsComplete_ = false;
    view_.StopTimer(kRefreshTimer);
    view_.ShowWaitCursor(true);
    EnterBusyState();
    view_.SetStatusText(texts::kPopulating);
    view_.SetGridRedraw(false);
    runner_.Start(fill_);
}

void LogViewerLogic::FillEnded(JobEnd end) {
    switch (end) {
        case JobEnd::kDone:
            // The fill's rows are all shown; passes hide those of unchecked sources.
            rowsComplete_ = true;
            for (int s = 1; s <= 3; ++s) {
                hiddenAgrees_[static_cast<std::size_t>(s)] = filterOn_[static_cast<std::size_t>(s)];
            }
            selectedRow_ = currentRow_;  // the row selected before the fill is selected again
            if (AllSourcesShown()) {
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
            return;

        case JobEnd::kFailed:
            // No entries: the log counts as not loaded.
            view_.SetProgressPos(0);
            view_.SetStatusText("");
            view_.ShowWaitCursor(false);
            EnterBusyState();
            ShowNoLog();
            logLoaded_ = false;
            RestartRefreshTimer();
            return;

        case JobEnd::kStopped:
            EndAsStopped();
            return;
    }
}

// --- Filter passes ------------------------------------------------------------------------------

void LogViewerLogic::HideUncheckedSources() {
    // One pass per unchecked box, one after the other.
    std::vector<int> sources;
    for (int s = 1; s <= 3; ++s) {
        if (!filterOn_[static_cast<std::size_t>(s)]) {
            sources.push_back(s);
        }
    }
    if (!sources.empty()) {
        ApplySourceFilter(std::move(sources));
    }
}

void LogViewerLogic::ApplySourceFilter(std::vector<int> sources) {
    rehidePending_ = false;
    view_.StopTimer(kRefreshTimer);
    view_.SetStatusText(texts::kFiltering);
    EnterBusyState();
    view_.ShowWaitCursor(true);
    view_.SetGridRedraw(false);
    for (int s : sources) {
        if (s >= 1 && s <= 3) {
            hiddenAgrees_[static_cast<std::size_t>(s)] = false;
        }
    }
    passSources_ = sources;
    filter_.SetSources(std::move(sources));
    runner_.Start(filter_);
}

void LogViewerLogic::FilterEnded(JobEnd end) {
    if (end == JobEnd::kStopped) {
        EndAsStopped();  // some rows of the pass's source keep their old visibility
        return;
    }
    for (int s : passSources_) {
        if (s >= 1 && s <= 3) {
            hiddenAgrees_[static_cast<std::size_t>(s)] = true;
        }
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
    search_.RestartProgressCount();
    view_.SetProgressRange(0, grid_.RowCount() / 20);
    view_.SetProgressPos(0);
    // From the row last found, or from row 1; the refresh waits until the search ends.
    StartSearch(searchRow_, false, true);
}

void LogViewerLogic::FindNext() {
    // From the row selected now; the refresh timer goes on meanwhile.
    StartSearch(view_.GridSelectedRow(), true, false);
}

void LogViewerLogic::StartSearch(int after, bool firstRowNow, bool holdsRefresh) {
    stateBeforeSearch_ = state_ == WindowState::kNoLog ? WindowState::kNoLog : WindowState::kIdle;
    view_.ShowWaitCursor(true);
    EnterBusyState();
    if (searchText_.empty()) {
        searchHit_ = false;
    } else {
        view_.SetStatusText(texts::kSearching);
    }
    search_.Set({searchText_, wholeWord_, matchCase_, after, firstRowNow, holdsRefresh});
    runner_.Start(search_);
}

void LogViewerLogic::SearchEnded(JobEnd end) {
    searchRow_ = search_.Row();
    switch (end) {
        case JobEnd::kDone:
            searchHit_ = true;
            Found(searchRow_);
            return;
        case JobEnd::kFailed:
            NotFound();
            return;
        case JobEnd::kStopped:
            // The search keeps the row it had come to.
            if (stateBeforeSearch_ == WindowState::kNoLog) {
                view_.SetProgressPos(0);
                view_.SetStatusText("");
                view_.ShowWaitCursor(false);
                EnterBusyState();
                ShowNoLog();
                RestartRefreshTimer();
            } else {
                EndAsStopped();
            }
            return;
    }
}

void LogViewerLogic::Found(int row) {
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
    // The search's work is finished before the box reports it: the box's event loop runs the
    // window's next events.
    view_.StopTimer(kRefreshTimer);  // no refresh while the box is up
    view_.EnableItem(kFindNextButton, false);
    view_.ShowWaitCursor(false);
    view_.SetGridTopRow(1);
    view_.SetProgressPos(0);
    view_.SetStatusText("");
    searchRow_ = 0;
    if (stateBeforeSearch_ == WindowState::kNoLog) {
        // A refresh that held the search found no log.
        EnterBusyState();
        ShowNoLog();
    } else {
        EnterIdleState();
    }
    view_.ShowMessage(FormatText(texts::kNotFoundFormat, searchText_), texts::kFindCaption,
                      MessageIcon::kQuestion, MessageButtons::kOk);
    RestartRefreshTimer();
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
    rehidePending_ = false;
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
    // Not while a job runs that the refresh would start over; its end starts the timer.
    if (!autoRefresh_ || runner_.HoldsRefresh()) {
        return;
    }
    const long long ms = static_cast<long long>(refreshInterval_) * 1000;
    view_.StartTimer(kRefreshTimer, ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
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
    // The rows are shown afresh in the other order, every one of them; rows of unchecked sources
    // are to be hidden again. A read under way is not disturbed: the fill after it hides them,
    // and a read given up hides them then. A fill hides them at its end.
    view_.GridRowsReset();
    for (int s = 1; s <= 3; ++s) {
        hiddenAgrees_[static_cast<std::size_t>(s)] = filterOn_[static_cast<std::size_t>(s)];
    }
    if (grid_.RowCount() > 0 && !AllSourcesShown() && !runner_.IsRunning(fill_)) {
        if (ReadRunning()) {
            rehidePending_ = true;
        } else {
            HideUncheckedSources();  // a filter pass under way starts over; a search waits
            return;
        }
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

// --- Input --------------------------------------------------------------------------------------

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
    ApplySourceFilter({source});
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
    if (id == kRefreshTimer) {
        view_.StopTimer(kRefreshTimer);
        RefreshLog();
        return;
    }
    runner_.OnTimer(id);  // a slice of the job that runs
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

// --- Commands -----------------------------------------------------------------------------------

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
    // The access type is "Static" now: the chosen file is read.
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
