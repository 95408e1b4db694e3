#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scentra {

class CPreferencesFile;

enum class MessageIcon { kNone, kQuestion, kError };
enum class MessageButtons { kOk, kYesNo };
enum class MessageAnswer { kOk, kYes, kNo };

// What the Find dialog starts with and what it hands back.
struct FindRequest {
    std::string text;
    bool wholeWord = true;
    bool matchCase = true;
};
struct FindResult {
    bool ok = false;   // "Find Next" (true) or "Cancel"
    std::string text;  // the confirmed text (the previous one after Cancel)
    bool wholeWord = true;
    bool matchCase = true;
};

// What the main window's logic asks of its window. Rows are numbered from 1 in the order shown;
// ids are those of ViewerIds.h. Everything modal goes through here, so a test can answer it.
class LogViewerView {
public:
    virtual ~LogViewerView() = default;

    // Buttons, check boxes and menu items.
    virtual void EnableItem(int id, bool enabled) = 0;
    virtual void SetItemText(int id, std::string_view text) = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    virtual void FocusItem(int id) = 0;
    virtual void SetTitle(std::string_view title) = 0;
    virtual void SetStatusText(std::string_view text) = 0;
    // The progress bar: its range, its position, and a step of one that starts over at the low
    // end once it passes the high end.
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void StepProgress() = 0;
    virtual void ShowWaitCursor(bool on) = 0;
    // Timers: a started timer fires every `milliseconds` until stopped; starting a running timer
    // starts its period again.
    virtual void StartTimer(int id, int milliseconds) = 0;
    virtual void StopTimer(int id) = 0;

    // The grid. GridRowsReset: the rows were replaced (or re-ordered); all are shown again.
    virtual void GridRowsReset() = 0;
    virtual void SetGridRowHidden(int row, bool hidden) = 0;
    // Rows are being added (`count` of them; at the top in descending order, else at the end),
    // and have been: the rows already there keep whether they are hidden, the selection and
    // the scrolling go with them, and the new rows are shown.
    virtual void BeginGridRowsAdded(int count) = 0;
    virtual void EndGridRowsAdded() = 0;
    // Painting off during bulk work, on again after it.
    virtual void SetGridRedraw(bool on) = 0;
    // Selects a whole row without scrolling; returns the row current afterwards (0 for none).
    virtual int SelectGridRow(int row) = 0;
    // The row selected now (0 for none).
    virtual int GridSelectedRow() = 0;
    // Scrolls so that `row` (or the first shown row after it) is the top row.
    virtual void SetGridTopRow(int row) = 0;
    // Column widths and header texts for the grid's current width.
    virtual void SetupColumns() = 0;
    // Places the controls for the current client size.
    virtual void LayoutWindow() = 0;
    virtual void CloseWindow() = 0;

    // Modal boxes and dialogs.
    virtual MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                                      MessageIcon icon, MessageButtons buttons) = 0;
    // The open or save file dialog. `filter` is in the "Name (*.x)|*.x|...||" form. Nothing when
    // cancelled.
    virtual std::optional<std::string> ChooseLogFile(bool open, std::string_view filter,
                                                     std::string_view defaultExtension,
                                                     std::string_view initialPath) = 0;
    virtual FindResult RunFind(const FindRequest& request) = 0;
    virtual bool RunPreferences(CPreferencesFile& preferences) = 0;
    virtual void RunSendLog(CPreferencesFile& preferences, const std::string& attachmentPath) = 0;
    virtual void ShowEntryDetails(std::string_view timestamp, std::string_view source,
                                  std::string_view description) = 0;
    virtual void ShowAbout() = 0;
};

// The first "%s" of `format` replaced by `value`.
std::string FormatText(std::string_view format, std::string_view value);

}  // namespace scentra
