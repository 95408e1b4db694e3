#pragma once

#include <QDialog>
#include <QHash>
#include <cstdint>
#include <memory>

#include "LogViewerLogic.h"
#include "PreferencesFile.h"
#include "SmtpClient.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QTimer;

namespace scentra {

class CFindDlg;
class CLogGridView;
class LogGridModel;
class ModalHost;

// Settings of a main window that the program leaves at their defaults.
struct ViewerOptions {
    bool showSplash = true;                              // the splash window at start-up
    std::uint16_t smtpPort = CSmtpClient::kDefaultPort;  // the mail server's port
};

// The viewer's main window: the grid, the filter and color key groups, the buttons, the status
// text, the progress bar and "Stop", and the menu. It carries out what LogViewerLogic asks of it.
class CLogViewerDlg : public QDialog, private LogViewerView {
public:
    explicit CLogViewerDlg(ModalHost& host, ViewerOptions options = {}, QWidget* parent = nullptr);
    ~CLogViewerDlg() override;

    // The window's initialisation: the splash, then the logic's start-up (log kind, preferences,
    // first fill).
    void Initialize();

    LogViewerLogic& Logic() { return logic_; }
    CLogGridView* Grid() const { return grid_; }
    LogGridModel* Model() const { return model_; }
    CPreferencesFile& Preferences() { return preferences_; }
    // A control or menu item by its id, for the window's tests.
    QWidget* Control(int id) const { return controls_.value(id, nullptr); }
    QAction* Action(int id) const { return actions_.value(id, nullptr); }
    QTimer* Timer(int id) const { return timers_.value(id, nullptr); }
    CFindDlg& FindDialog() { return *findDlg_; }
    QString StatusText() const;
    int ProgressPosition() const { return progressPos_; }
    int ProgressHigh() const { return progressHigh_; }
    // The highest position since the range was last set.
    int ProgressPeak() const { return progressPeak_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ClientArea;

    void BuildControls();
    void BuildMenu();
    QPushButton* AddButton(int id, const QString& text);
    QCheckBox* AddCheckBox(int id, const QString& text);
    QLabel* AddLabel(int id, const QString& text);
    QLabel* AddSwatch(int id, const QColor& tint);
    void ClientResized();
    void WireGrid();
    // The column widths for the grid's width now: the description takes the rest.
    void FitColumns();
    void PaintProgress();

    // LogViewerView
    void EnableItem(int id, bool enabled) override;
    void SetItemText(int id, std::string_view text) override;
    void SetChecked(int id, bool checked) override;
    void FocusItem(int id) override;
    void SetTitle(std::string_view title) override;
    void SetStatusText(std::string_view text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int position) override;
    void StepProgress() override;
    void ShowWaitCursor(bool on) override;
    void StartTimer(int id, int milliseconds) override;
    void StopTimer(int id) override;
    void GridRowsReset() override;
    void SetGridRowHidden(int row, bool hidden) override;
    void BeginGridRowsAdded(int count) override;
    void EndGridRowsAdded() override;
    void SetGridRedraw(bool on) override;
    int SelectGridRow(int row) override;
    int GridSelectedRow() override;
    void SetGridTopRow(int row) override;
    void SetupColumns() override;
    void LayoutWindow() override;
    void CloseWindow() override;
    MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageIcon icon,
                              MessageButtons buttons) override;
    std::optional<std::string> ChooseLogFile(bool open, std::string_view filter,
                                             std::string_view defaultExtension,
                                             std::string_view initialPath) override;
    FindResult RunFind(const FindRequest& request) override;
    bool RunPreferences(CPreferencesFile& preferences) override;
    void RunSendLog(CPreferencesFile& preferences, const std::string& attachmentPath) override;
    void ShowEntryDetails(std::string_view timestamp, std::string_view source,
                          std::string_view description) override;
    void ShowAbout() override;

    ModalHost& host_;
    ViewerOptions options_;
    CPreferencesFile preferences_;
    LogViewerLogic logic_;

    QMenuBar* menuBar_ = nullptr;
    ClientArea* client_ = nullptr;
    CLogGridView* grid_ = nullptr;
    QWidget* gridViewport_ = nullptr;  // the grid's area, whose size the columns follow
    LogGridModel* model_ = nullptr;
    QGroupBox* filterGroup_ = nullptr;
    QGroupBox* colorKeyGroup_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QHash<int, QWidget*> controls_;
    QHash<int, QAction*> actions_;
    QHash<int, QTimer*> timers_;
    std::unique_ptr<CFindDlg> findDlg_;

    int progressLow_ = 0;
    int progressHigh_ = 0;
    int progressPos_ = 0;
    int progressPeak_ = 0;
    bool progressPaintPending_ = false;
    bool waitCursor_ = false;
    int quiet_ = 0;  // above 0 while the logic changes the grid itself
};

}  // namespace scentra
