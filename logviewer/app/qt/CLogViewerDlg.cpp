/*
 * Builds the main window around a logic object constructed with this window and the preferences,
 * and gives it a menu, a row of buttons, source filter boxes, a color key, the log grid, a status
 * line and a progress bar. Menu items, buttons, source boxes, timers and grid events are all
 * forwarded to logic_, and the window's id-addressed calls (EnableItem, SetItemText, StartTimer,
 * the grid-row calls) find their widget through controls_, actions_ or timers_. Rows on this
 * interface count from 1 with 0 meaning none, while the grid and the model count from 0. While any
 * QuietScope on quiet_ is alive, the grid's current-row and scroll signals are not passed on, so
 * the window's own grid changes do not come back to the logic. Modal boxes and dialogs are run
 * through host_.
 */
#include "CLogViewerDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "CAboutDlg.h"
#include "CEntryDetailsDlg.h"
#include "CFindDlg.h"
#include "CLogGridView.h"
#include "CPreferencesDlg.h"
#include "CSendMessageDlg.h"
#include "CSplashDlg.h"
#include "LogGridModel.h"
#include "ModalHost.h"
#include "ProgramPicture.h"
#include "ViewerIds.h"
#include "ViewerTexts.h"

namespace scentra {

namespace {

// Uses the local 8-bit encoding with an explicit length, so the view needs no terminating null.
QString ToQString(std::string_view text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Fixed vertical places of the window's rows of controls, in client pixels.
constexpr int kButtonsTop = 10;
constexpr int kGroupsTop = 48;
constexpr int kGroupsHeight = 58;
// Controls inside a group box start 24 pixels below the group's top, clear of its title.
constexpr int kGroupContentTop = kGroupsTop + 24;
// The grid starts 10 pixels below the groups, at 116.
constexpr int kGridTop = kGroupsTop + kGroupsHeight + 10;
constexpr int kProgressWidth = 320;
constexpr int kProgressHeight = 18;
constexpr int kMinButtonWidth = 88;

// The grid's "Timestamp" column is 1300 twips wide.
constexpr int kTimestampTwips = 1300;

// "Name (*.x)|*.x|Other (*.*)|*.*||" becomes "Name (*.x);;Other (*)": Qt's "*.*" matches only
// names with a dot, where the Windows one matches every file.
QString QtFilter(std::string_view filter) {
    // Entries come in name and pattern pairs, and only the names are kept, since Qt reads the
    // patterns from the parentheses. For example, "Logs (*.log)|*.log|All (*.*)|*.*||" gives "Logs
    // (*.log);;All (*)".
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // The empty name made by the closing "||" ends the list; a trailing lone entry is dropped
        // by the loop's bound.
        if (parts[i].isEmpty()) {
            break;
        }
        QString name = parts[i];
        name.replace(QStringLiteral("(*.*)"), QStringLiteral("(*)"));
        filters << name;
    }
    return filters.join(QStringLiteral(";;"));
}

// Keeps the grid's own signals from reaching the logic while the logic itself changes the grid.
class QuietScope {
public:
    // A depth counter rather than a flag, so nested scopes keep the signals quiet until the
    // outermost one ends.
    explicit QuietScope(int& depth) : depth_(depth) { ++depth_; }
    ~QuietScope() { --depth_; }
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;

private:
    int& depth_;
};

}  // namespace

// The window's client area, below the menu: the controls are placed in it by LayoutWindow.
class CLogViewerDlg::ClientArea : public QWidget {
public:
    ClientArea(CLogViewerDlg& owner, QWidget* parent) : QWidget(parent), owner_(owner) {}

protected:
    // Every size change of the client area is passed to the owner, which decides how to lay it
    // out.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        owner_.ClientResized();
    }

private:
    CLogViewerDlg& owner_;
};

CLogViewerDlg::CLogViewerDlg(ModalHost& host, ViewerOptions options, QWidget* parent)
    : QDialog(parent),
      host_(host),
      options_(options),
      logic_(*this, preferences_),
      findDlg_(std::make_unique<CFindDlg>(this)) {
    setWindowTitle(ToQString(texts::kInitialCaption));
    setWindowIcon(QIcon(QPixmap::fromImage(ProgramPicture(64))));
    // A top-level window with minimize, maximize and close buttons, although it is a QDialog.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    menuBar_ = new QMenuBar(this);
    // As the layout's menu bar, the menu sits above the client area and the client area fills what
    // is left.
    layout->setMenuBar(menuBar_);
    client_ = new ClientArea(*this, this);
    layout->addWidget(client_);

    BuildMenu();
    BuildControls();

    // One timer per id; only the refresh timer repeats, and each timeout reaches the logic as
    // OnTimer(id).
    for (int id : {kRefreshTimer, kFillTimer, kFilterTimer, kSearchTimer, kLoadTimer}) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(id != kRefreshTimer);
        connect(timer, &QTimer::timeout, this, [this, id] { logic_.OnTimer(id); });
        timers_.insert(id, timer);
    }
    setMinimumSize(820, 420);
    resize(1000, 640);
}

CLogViewerDlg::~CLogViewerDlg() {
    for (QTimer* timer : std::as_const(timers_)) {
        // Stopped so that no timeout reaches the logic while the window is being torn down.
        timer->stop();
    }
    // Undoes a wait cursor still set, keeping the application's override-cursor stack balanced.
    ShowWaitCursor(false);
    // The grid goes while the logic its signals reach is still there.
    gridViewport_->removeEventFilter(this);
    gridViewport_ = nullptr;
    delete grid_;
    grid_ = nullptr;
}

void CLogViewerDlg::Initialize() {
    // The splash screen runs as a modal dialog to its end before the logic starts.
    if (options_.showSplash) {
        CSplashDlg splash;
        host_.Exec(splash);
    }
    logic_.Initialize();
}

// --- Building -----------------------------------------------------------------------------------

void CLogViewerDlg::BuildMenu() {
    // Each action sends its id to the logic, and is stored by id so that EnableItem and
    // SetItemText can reach it.
    auto add = [this](QMenu* menu, int id, const QString& text) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, [this, id] { logic_.OnCommand(id); });
        actions_.insert(id, action);
        return action;
    };
    QMenu* file = menuBar_->addMenu(QStringLiteral("&File"));
    add(file, kOpenLogCommand, QStringLiteral("&Open Log..."));
    add(file, kCloseLogCommand, QStringLiteral("&Close Log"));
    file->addSeparator();
    add(file, kSaveLogAsCommand, QStringLiteral("Save Log &As..."));
    add(file, kSendLogCommand, QStringLiteral("Send Log..."))
        ->setStatusTip(QStringLiteral("Email the log to someone"));
    file->addSeparator();
    add(file, kExitCommand, QStringLiteral("E&xit"));

    QMenu* edit = menuBar_->addMenu(QStringLiteral("&Edit"));
    add(edit, kPreferencesCommand, QStringLiteral("&Preferences..."));
    edit->addSeparator();
    add(edit, kFindInLogCommand, QStringLiteral("Find in &Log..."));
    // Find Next starts disabled, like its button.
    add(edit, kFindNextCommand, QStringLiteral("Find &Next..."))->setEnabled(false);

    QMenu* help = menuBar_->addMenu(QStringLiteral("&Help"));
    add(help, kAboutCommand, QStringLiteral("&About Scentra..."));
}

QPushButton* CLogViewerDlg::AddButton(int id, const QString& text) {
    auto* button = new QPushButton(text, client_);
    // Buttons forward clicks as commands; check boxes and labels are not connected here.
    connect(button, &QPushButton::clicked, this, [this, id] { logic_.OnCommand(id); });
    controls_.insert(id, button);
    return button;
}

QCheckBox* CLogViewerDlg::AddCheckBox(int id, const QString& text) {
    auto* box = new QCheckBox(text, client_);
    controls_.insert(id, box);
    return box;
}

QLabel* CLogViewerDlg::AddLabel(int id, const QString& text) {
    auto* label = new QLabel(text, client_);
    controls_.insert(id, label);
    return label;
}

QLabel* CLogViewerDlg::AddSwatch(int id, const QColor& tint) {
    // 24 x 23 pixels: a black frame around the source's tint.
    QPixmap pixmap(24, 23);
    pixmap.fill(Qt::black);
    QPainter painter(&pixmap);
    // An invalid tint shows as white.
    painter.fillRect(1, 1, 22, 21, tint.isValid() ? tint : QColor(Qt::white));
    painter.end();
    auto* swatch = new QLabel(client_);
    swatch->setPixmap(pixmap);
    swatch->setFixedSize(24, 23);
    controls_.insert(id, swatch);
    return swatch;
}

void CLogViewerDlg::BuildControls() {
    // Group boxes first, so the controls placed over them stay in front.
    filterGroup_ = new QGroupBox(QStringLiteral("Filter Options"), client_);
    colorKeyGroup_ = new QGroupBox(QStringLiteral("Color Key"), client_);
    controls_.insert(kFilterGroup, filterGroup_);
    controls_.insert(kColorKeyGroup, colorKeyGroup_);

    AddButton(kClearButton, QStringLiteral("Clear"));
    AddButton(kRefreshButton, QStringLiteral("Refresh"));
    AddButton(kSwitchKindButton, ToQString(texts::kViewIqaLog));
    auto* autoRefresh = AddCheckBox(kAutoRefreshBox, QStringLiteral("Auto Refresh"));
    connect(autoRefresh, &QCheckBox::clicked, this,
            [this](bool checked) { logic_.OnAutoRefreshBox(checked); });
    AddButton(kFindButton, QStringLiteral("Find..."));
    AddButton(kFindNextButton, QStringLiteral("Find Next"))->setEnabled(false);

    // Maps source numbers 1 to 3 to their box ids; each box starts checked and reports its source
    // number and new state.
    const std::array<std::pair<int, QString>, 3> boxes{
        std::pair{static_cast<int>(kSource1Box), QStringLiteral("Application")},
        std::pair{static_cast<int>(kSource2Box), QStringLiteral("Zelvar")},
        std::pair{static_cast<int>(kSource3Box), ToQString(texts::kTransportDriver)}};
    for (int source = 1; source <= 3; ++source) {
        const auto& [id, text] = boxes[static_cast<std::size_t>(source - 1)];
        auto* box = AddCheckBox(id, text);
        box->setChecked(true);
        connect(box, &QCheckBox::clicked, this,
                [this, source](bool checked) { logic_.OnSourceBox(source, checked); });
    }

    AddLabel(kSource1Label, QStringLiteral("Application"));
    AddLabel(kSource2Label, QStringLiteral("Zelvar"));
    AddLabel(kSource3Label, QStringLiteral("Driver"));
    AddSwatch(kSource1Swatch, LogGridModel::Tint(1));
    AddSwatch(kSource2Swatch, LogGridModel::Tint(2));
    AddSwatch(kSource3Swatch, LogGridModel::Tint(3));

    grid_ = new CLogGridView(client_);
    // No horizontal scroll bar: FitColumns sizes the columns to the viewport's width.
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The model reads the logic's grid data.
    model_ = new LogGridModel(logic_.Grid(), this);
    grid_->setModel(model_);
    controls_.insert(kGrid, grid_);
    // Wired after setModel, because the grid's selection model only exists once a model is set.
    WireGrid();

    status_ = new QLabel(client_);
    status_->setAlignment(Qt::AlignCenter);
    controls_.insert(kStatusText, status_);
    progress_ = new QProgressBar(client_);
    progress_->setTextVisible(false);
    // A range of 0 to 1 at value 0 shows an empty bar rather than the endless busy animation.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    progress_->resize(kProgressWidth, kProgressHeight);
    controls_.insert(kProgressBar, progress_);
    AddButton(kStopButton, QStringLiteral("Stop"))->setEnabled(false);
}

void CLogViewerDlg::WireGrid() {
    gridViewport_ = grid_->viewport();
    gridViewport_->installEventFilter(this);
    connect(grid_->horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int column) { logic_.OnGridDoubleClick(0, column); });
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        logic_.OnGridDoubleClick(index.row() + 1, index.column());
    });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                // Current-row changes made by the window itself, inside a QuietScope, are not
                // reported.
                if (quiet_ == 0 && current.isValid()) {
                    logic_.OnGridRowChosen(current.row() + 1);
                }
            });
    connect(grid_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) {
        if (quiet_ == 0) {
            logic_.OnGridScrolled();
        }
    });
}

// --- Layout -------------------------------------------------------------------------------------

void CLogViewerDlg::ClientResized() {
    // Once the logic is initialized, it gets each resize along with the maximized and minimized
    // state; before that, the window lays itself out.
    if (logic_.Initialized()) {
        logic_.OnResized(isMaximized(), isMinimized());
    } else {
        LayoutWindow();
    }
}

void CLogViewerDlg::LayoutWindow() {
    // All positions are in client-area pixels; cx is the middle column that the buttons and the
    // progress bar are placed around.
    const int w = client_->width();
    const int h = client_->height();
    const int cx = w / 2;
    auto size = [](QWidget* widget, int minWidth) {
        QSize hint = widget->sizeHint();
        hint.setWidth(std::max(hint.width(), minWidth));
        return hint;
    };
    auto place = [](QWidget* widget, int left, int top, QSize s) {
        widget->setGeometry(left, top, s.width(), s.height());
    };

    // The row of buttons, arranged around the middle.
    QWidget* refresh = Control(kRefreshButton);
    const QSize refreshSize = size(refresh, kMinButtonWidth);
    // Refresh ends 105 pixels left of the middle; Clear sits 25 pixels left of it, and the other
    // buttons follow to the right at 25 or 15 pixels, each placed from the right edge of the one
    // before.
    place(refresh, cx - 105 - refreshSize.width(), kButtonsTop, refreshSize);
    QWidget* clear = Control(kClearButton);
    const QSize clearSize = size(clear, kMinButtonWidth);
    place(clear, refresh->x() - 25 - clearSize.width(), kButtonsTop, clearSize);
    QWidget* switchKind = Control(kSwitchKindButton);
    place(switchKind, refresh->geometry().right() + 1 + 25, kButtonsTop,
          size(switchKind, kMinButtonWidth));
    QWidget* autoRefresh = Control(kAutoRefreshBox);
    const QSize autoSize = size(autoRefresh, 0);
    place(autoRefresh, switchKind->geometry().right() + 1 + 15,
          kButtonsTop + (refreshSize.height() - autoSize.height()) / 2, autoSize);
    QWidget* find = Control(kFindButton);
    place(find, autoRefresh->geometry().right() + 1 + 25, kButtonsTop, size(find, kMinButtonWidth));
    QWidget* findNext = Control(kFindNextButton);
    place(findNext, find->geometry().right() + 1 + 15, kButtonsTop,
          size(findNext, kMinButtonWidth));

    // The progress bar in the middle of the bottom edge, "Stop" beside it, the status above it.
    const int progressWidth = kProgressWidth & ~1;
    progress_->setGeometry(cx - progressWidth / 2, h - 10 - kProgressHeight, progressWidth,
                           kProgressHeight);
    QWidget* stop = Control(kStopButton);
    stop->setGeometry(progress_->geometry().right() + 1 + 50, progress_->y(),
                      size(stop, kMinButtonWidth).width(), kProgressHeight);
    status_->setGeometry(progress_->x(), progress_->y() - (kProgressHeight + 2), progressWidth,
                         kProgressHeight + 2);

    // The grid between the groups and the progress bar, 20 pixels from either side.
    grid_->setGeometry(20, kGridTop, std::max(1, w - 40),
                       std::max(1, h - 40 - kProgressHeight - kGridTop));

    // The color key against the right edge, laid out from its right end.
    QWidget* swatch1 = Control(kSource1Swatch);
    QWidget* swatch2 = Control(kSource2Swatch);
    QWidget* swatch3 = Control(kSource3Swatch);
    QWidget* label1 = Control(kSource1Label);
    QWidget* label2 = Control(kSource2Label);
    QWidget* label3 = Control(kSource3Label);
    // The width is 20, plus 36 for each swatch with its two gaps (24 + 7 + 5), plus each label at
    // no less than its minimum.
    const int keyWidth = 20 + 3 * (24 + 7 + 5) + std::max(label1->sizeHint().width(), 70) +
                         std::max(label2->sizeHint().width(), 50) +
                         std::max(label3->sizeHint().width(), 50);
    colorKeyGroup_->setGeometry(w - 20 - keyWidth, kGroupsTop, keyWidth, kGroupsHeight);
    const int swatchTop = kGroupContentTop - 2;
    int right = colorKeyGroup_->geometry().right() + 1;
    // Laid out from the right: each swatch 7 pixels left of the current edge, its label 5 pixels
    // left of the swatch, and the next pair then ends at that label.
    for (auto [swatch, label] :
         {std::pair{swatch3, label3}, std::pair{swatch2, label2}, std::pair{swatch1, label1}}) {
        swatch->move(right - 7 - swatch->width(), swatchTop);
        const QSize labelSize = label->sizeHint();
        place(label, swatch->x() - 5 - labelSize.width(),
              swatchTop + (swatch->height() - labelSize.height()) / 2, labelSize);
        right = label->x();
    }

    // The filter boxes over their group, which fills the room left of the color key.
    const int filterRight = colorKeyGroup_->x() - 10;
    filterGroup_->setGeometry(20, kGroupsTop, std::max(1, filterRight - 20), kGroupsHeight);
    QWidget* box1 = Control(kSource1Box);
    QWidget* box2 = Control(kSource2Box);
    QWidget* box3 = Control(kSource3Box);
    const QSize box2Size = size(box2, 0);
    // Centres the boxes against a 23-pixel row, the swatches' height.
    const int boxTop = kGroupContentTop + (23 - box2Size.height()) / 2;
    // The middle box is centred on half the group's width, and the others sit 50 pixels to either
    // side.
    place(box2, filterGroup_->width() / 2 - box2Size.width() / 2, boxTop, box2Size);
    const QSize box1Size = size(box1, 0);
    place(box1, box2->x() - 50 - box1Size.width(), boxTop, box1Size);
    place(box3, box2->geometry().right() + 1 + 50, boxTop, size(box3, 0));

    client_->update();
}

void CLogViewerDlg::SetupColumns() {
    const QuietScope quiet(quiet_);
    // Columns 0 and 2 are hidden.
    grid_->setColumnHidden(0, true);
    grid_->setColumnHidden(2, true);
    FitColumns();
    // Turning redraw back on also flushes any hidden-row changes that are still pending.
    SetGridRedraw(true);
}

void CLogViewerDlg::FitColumns() {
    // 1300 twips held a 12-character timestamp in the font the window was designed for; a wider
    // font gets the room that timestamp needs.
    const int designWidth = kTimestampTwips * logicalDpiX() / 1440;
    const int textWidth =
        grid_->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 14;
    const int timestampWidth = std::max(designWidth, textWidth);
    grid_->setColumnWidth(1, timestampWidth);
    const int rest = grid_->viewport()->width() - timestampWidth;
    // The last column takes the rest of the viewport, but never less than 1 pixel; for example, a
    // viewport of 900 with a timestamp of 86 leaves 814.
    grid_->setColumnWidth(3, rest < 1 ? 1 : rest);
}

bool CLogViewerDlg::eventFilter(QObject* watched, QEvent* event) {
    // The grid's area takes its size only once the window is shown, and again whenever the
    // scroll bar comes or goes: the description column follows it, in whatever state the window
    // is (the columns set at start-up, before the window was shown, were for no width at all).
    if (event->type() == QEvent::Resize && watched == gridViewport_) {
        const QuietScope quiet(quiet_);
        FitColumns();
    }
    return QDialog::eventFilter(watched, event);
}

void CLogViewerDlg::keyPressEvent(QKeyEvent* event) {
    // The main window is the program: Escape does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CLogViewerDlg::closeEvent(QCloseEvent* event) {
    for (QTimer* timer : std::as_const(timers_)) {
        timer->stop();
    }
    ShowWaitCursor(false);
    QDialog::closeEvent(event);
}

// --- Controls -----------------------------------------------------------------------------------

void CLogViewerDlg::EnableItem(int id, bool enabled) {
    // Widgets are looked up first, then menu actions; an id found in neither is ignored.
    if (QWidget* widget = Control(id)) {
        widget->setEnabled(enabled);
    } else if (QAction* action = Action(id)) {
        action->setEnabled(enabled);
    }
}

void CLogViewerDlg::SetItemText(int id, std::string_view text) {
    const QString value = ToQString(text);
    // Buttons and check boxes both take the text as QAbstractButton.
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
        button->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(Control(id))) {
        label->setText(value);
    } else if (QAction* action = Action(id)) {
        action->setText(value);
    }
    LayoutWindow();  // a new text can change a control's width
}

void CLogViewerDlg::SetChecked(int id, bool checked) {
    // Only buttons and check boxes can be checked; other ids are ignored.
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) {
        button->setChecked(checked);
    }
}

void CLogViewerDlg::FocusItem(int id) {
    if (QWidget* widget = Control(id)) {
        widget->setFocus();
    }
}

void CLogViewerDlg::SetTitle(std::string_view title) {
    setWindowTitle(ToQString(title));
}

void CLogViewerDlg::SetStatusText(std::string_view text) {
    status_->setText(ToQString(text));
}

QString CLogViewerDlg::StatusText() const {
    return status_->text();
}

void CLogViewerDlg::SetProgressRange(int low, int high) {
    progressLow_ = low;
    progressHigh_ = high;
    // The peak starts over at the bottom of the new range.
    progressPeak_ = low;
    SetProgressPos(low);
}

void CLogViewerDlg::SetProgressPos(int position) {
    progressPos_ = position;
    progressPeak_ = std::max(progressPeak_, position);
    // A fill steps the bar every 50 rows; the bar is painted once a turn of the event loop (after
    // each slice of work), not at every step.
    if (!progressPaintPending_) {
        progressPaintPending_ = true;
        QTimer::singleShot(0, this, [this] { PaintProgress(); });
    }
}

void CLogViewerDlg::PaintProgress() {
    progressPaintPending_ = false;
    // An empty range would make the bar an endless "busy" animation; it shows as empty instead.
    progress_->setRange(progressLow_,
                        progressHigh_ > progressLow_ ? progressHigh_ : progressLow_ + 1);
    // The value is clamped into the range, so a position past the end shows as a full bar.
    progress_->setValue(std::clamp(progressPos_, progress_->minimum(), progress_->maximum()));
}

void CLogViewerDlg::StepProgress() {
    const int next = progressPos_ + 1;
    // Wraps back to the bottom once past the top. For example, with a range of 0 to 100, position
    // 100 steps to 0.
    SetProgressPos(next > progressHigh_ ? progressLow_ : next);
}

void CLogViewerDlg::ShowWaitCursor(bool on) {
    // Repeated calls with the same state do nothing, so each override cursor set is restored
    // exactly once.
    if (on == waitCursor_) {
        return;
    }
    waitCursor_ = on;
    if (on) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void CLogViewerDlg::StartTimer(int id, int milliseconds) {
    if (QTimer* timer = Timer(id)) {
        // QTimer::start restarts a running timer; an unknown id is ignored.
        timer->start(milliseconds);
    }
}

void CLogViewerDlg::StopTimer(int id) {
    if (QTimer* timer = Timer(id)) {
        timer->stop();
    }
}

// --- Grid ---------------------------------------------------------------------------------------

void CLogViewerDlg::GridRowsReset() {
    const QuietScope quiet(quiet_);
    model_->Reset();
}

void CLogViewerDlg::BeginGridRowsAdded(int count) {
    const QuietScope quiet(quiet_);
    model_->BeginRowsAdded(count);
}

void CLogViewerDlg::EndGridRowsAdded() {
    const QuietScope quiet(quiet_);
    model_->EndRowsAdded();
}

void CLogViewerDlg::SetGridRowHidden(int row, bool hidden) {
    // Converts to the grid's 0-based row. Nothing is redrawn until FlushRowChanges runs, for
    // example through SetGridRedraw(true).
    grid_->SetRowHiddenQuietly(row - 1, hidden);
}

void CLogViewerDlg::SetGridRedraw(bool on) {
    const QuietScope quiet(quiet_);
    grid_->setUpdatesEnabled(on);
    if (on) {
        grid_->FlushRowChanges();
    }
}

int CLogViewerDlg::SelectGridRow(int row) {
    const QuietScope quiet(quiet_);
    // Pending hidden rows are applied first, so the selection and the row mapping agree.
    grid_->FlushRowChanges();
    // Returns 0 for a row out of range; otherwise it returns the row actually made current,
    // counted from 1.
    if (row < 1 || row > model_->rowCount()) {
        return 0;
    }
    // Selecting a row does not scroll the grid to it; scrolling is ScrollToSelection's business.
    const bool autoScroll = grid_->hasAutoScroll();
    grid_->setAutoScroll(false);
    grid_->selectionModel()->setCurrentIndex(
        model_->index(row - 1, 1), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    grid_->setAutoScroll(autoScroll);
    const QModelIndex current = grid_->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

int CLogViewerDlg::GridSelectedRow() {
    const QModelIndex current = grid_->currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

void CLogViewerDlg::SetGridTopRow(int row) {
    const QuietScope quiet(quiet_);
    grid_->FlushRowChanges();
    const int rows = model_->rowCount();
    if (rows == 0) {
        return;
    }
    // The clamped row, or the first shown row after it; when every row from there down is hidden,
    // the grid is left as it is.
    const int top = grid_->FirstShownRowFrom(std::clamp(row, 1, rows) - 1);
    if (top < 0) {
        return;
    }
    grid_->scrollTo(model_->index(top, 1), QAbstractItemView::PositionAtTop);
}

void CLogViewerDlg::CloseWindow() {
    // Closes the dialog with an Accepted result.
    accept();
}

// --- Modal boxes and dialogs --------------------------------------------------------------------

MessageAnswer CLogViewerDlg::ShowMessage(std::string_view text, std::string_view caption,
                                         MessageIcon icon, MessageButtons buttons) {
    const bool wait = waitCursor_;
    // The wait cursor is taken off while the box is up and is put back as it was.
    ShowWaitCursor(false);
    const MessageAnswer answer =
        host_.Message(this, ToQString(text), ToQString(caption), icon, buttons);
    ShowWaitCursor(wait);
    return answer;
}

std::optional<std::string> CLogViewerDlg::ChooseLogFile(bool open, std::string_view filter,
                                                        std::string_view defaultExtension,
                                                        std::string_view initialPath) {
    QString suffix = ToQString(defaultExtension);
    // Qt's default suffix takes no leading dot, so ".log" becomes "log".
    if (suffix.startsWith(QLatin1Char('.'))) {
        suffix.remove(0, 1);
    }
    const std::optional<QString> chosen =
        host_.ChooseFile(this, open, QtFilter(filter), suffix, ToQString(initialPath));
    if (!chosen) {
        return std::nullopt;
    }
    // A cancelled dialog gives nullopt; a chosen path goes back in the local 8-bit encoding.
    return chosen->toLocal8Bit().toStdString();
}

FindResult CLogViewerDlg::RunFind(const FindRequest& request) {
    // The one Find dialog is reused, so its history lasts across searches.
    return findDlg_->Run(request, host_);
}

bool CLogViewerDlg::RunPreferences(CPreferencesFile& preferences) {
    CPreferencesDlg dialog(this);
    return dialog.Run(preferences, host_);
}

void CLogViewerDlg::RunSendLog(CPreferencesFile& preferences, const std::string& attachmentPath) {
    CSendMessageDlg dialog(preferences, attachmentPath, host_, this);
    // The port comes from the window's options.
    dialog.SetPort(options_.smtpPort);
    // The dialog's About request runs the logic's About command.
    dialog.SetAboutHandler([this] { logic_.OnCommand(kAboutCommand); });
    dialog.Run();
}

void CLogViewerDlg::ShowEntryDetails(std::string_view timestamp, std::string_view source,
                                     std::string_view description) {
    CEntryDetailsDlg dialog(ToQString(timestamp), ToQString(source), ToQString(description), this);
    host_.Exec(dialog);
}

void CLogViewerDlg::ShowAbout() {
    CAboutDlg dialog(this);
    host_.Exec(dialog);
}

}  // namespace scentra
