#include "widgets/CCaptureDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "widgets/CCaptureApp.h"
#include "widgets/CaptureDialogs.h"

namespace capture {

// What changes with every item (the item texts, the counters, the tiles) is shown at most this
// often, all of it together: a feeder can deliver items faster than anyone can read them, and
// laying out and drawing them all would cost more than handling the items. The newest state is
// always shown.
constexpr qint64 kDisplayInterval = 100;

// The client area: the window's controls sit on it and the image tiles are painted on it.
class CaptureClientArea final : public QWidget {
public:
    CaptureClientArea(const CaptureLogic& logic, QWidget* parent) : QWidget(parent), logic_(logic) {
        setAutoFillBackground(true);
    }

    // The image of a slot changed: its tile is repainted with the next showing. Only the tiles
    // are repainted, not the controls around them.
    void TileChanged(int slot) {
        const Rect& tile = logic_.Images().Tile(slot);
        changed_ += QRect(tile.x, tile.y, tile.width, tile.height);
        // What the slot showed before goes too, should the new tile be smaller.
        changed_ += drawn_[static_cast<std::size_t>(slot)];
    }

    void RepaintChangedTiles() {
        if (!changed_.isEmpty()) {
            update(changed_);
            changed_ = QRegion();
        }
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const ItemImages& images = logic_.Images();
        for (int i = 0; i < images.SlotCount(); ++i) {
            const QImage& image = images.Image(i);
            const Rect& tile = images.Tile(i);
            // The controls above the tiles repaint the area under them too; only tiles in the
            // damaged region are drawn (and scaled).
            if (image.isNull() || tile.width <= 0 || tile.height <= 0 ||
                !event->region().intersects(QRect(tile.x, tile.y, tile.width, tile.height))) {
                continue;
            }
            // Scaled once per image and tile; a window repaint reuses it.
            Cached& cached = cache_[static_cast<std::size_t>(i)];
            if (cached.key != image.cacheKey() || cached.image.width() != tile.width ||
                cached.image.height() != tile.height) {
                cached.image = ScaleForTile(image, tile.width, tile.height);
                cached.key = image.cacheKey();
            }
            painter.drawImage(QPoint(tile.x, tile.y), cached.image);
            drawn_[static_cast<std::size_t>(i)] = QRect(tile.x, tile.y, tile.width, tile.height);
        }
    }

private:
    struct Cached {
        qint64 key = 0;
        QImage image;
    };
    const CaptureLogic& logic_;
    std::array<Cached, kMaxSlots> cache_;
    std::array<QRect, kMaxSlots> drawn_;
    QRegion changed_;
};

}  // namespace capture

using capture::BoxButtons;
using capture::BoxIcon;
using capture::BoxResult;

CCaptureDialog::CCaptureDialog(const std::string& controlClassId, QWidget* parent)
    : QDialog(parent), logic_(control_, *this) {
    setWindowTitle(QStringLiteral("Zelvar Flex Application"));
    // Resizable, with a minimize box and no maximize box.
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);
    setWindowIcon(CCaptureApp::ApplicationIcon());
    displayTimer_.setSingleShot(true);
    connect(&displayTimer_, &QTimer::timeout, this, [this] { ShowChanges(); });
    BuildWindow();
    control_.Create(controlClassId, site_, logic_);
}

CCaptureDialog::~CCaptureDialog() {
    // The control goes first: nothing it posted may reach a half-destroyed window.
    control_.Destroy();
}

QRect CCaptureDialog::Dlu(int x, int y, int width, int height) const {
    return QRect(x * baseX_ / 4, y * baseY_ / 8, width * baseX_ / 4, height * baseY_ / 8);
}

void CCaptureDialog::BuildWindow() {
    // Dialog units from the window font, as dialog templates measure them.
    const QFontMetrics metrics(font());
    const QString sample = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX_ = std::max(4, (metrics.horizontalAdvance(sample) / 26 + 1) / 2);
    baseY_ = std::max(8, metrics.height());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    startAction_ = file->addAction(QStringLiteral("Start Feeding"));
    stopAction_ = file->addAction(QStringLiteral("Stop Feeding"));
    file->addSeparator();
    QAction* exitAction = file->addAction(QStringLiteral("Exit"));
    QMenu* edit = menuBar->addMenu(QStringLiteral("&Edit"));
    QAction* generic = edit->addAction(QStringLiteral("Generic Options"));
    QAction* driver = edit->addAction(QStringLiteral("Driver Options"));
    // Linux windows have no system menu to carry the about item; it goes to a Help menu.
    QMenu* help = menuBar->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About Zelvar Flex..."));
    startAction_->setEnabled(false);
    stopAction_->setEnabled(false);
    startAction_->setObjectName(QStringLiteral("menuStartFeeding"));
    stopAction_->setObjectName(QStringLiteral("menuStopFeeding"));
    exitAction->setObjectName(QStringLiteral("menuExit"));
    generic->setObjectName(QStringLiteral("menuGenericOptions"));
    driver->setObjectName(QStringLiteral("menuDriverOptions"));
    about->setObjectName(QStringLiteral("menuAbout"));
    layout->setMenuBar(menuBar);

    client_ = new capture::CaptureClientArea(logic_, this);
    layout->addWidget(client_);

    auto tag = [](QWidget* w, const char* name, int id) {
        w->setObjectName(QLatin1String(name));
        w->setProperty("controlId", id);
    };
    startButton_ = new QPushButton(QStringLiteral("Start Feeding"), client_);
    startButton_->setGeometry(Dlu(7, 7, 50, 14));
    stopButton_ = new QPushButton(QStringLiteral("Stop Feeding"), client_);
    stopButton_->setGeometry(Dlu(7, 24, 50, 14));
    for (QPushButton* button : {startButton_, stopButton_}) {
        button->setEnabled(false);
        button->setAutoDefault(false);
    }
    tag(startButton_, "startButton", IDC_START);
    tag(stopButton_, "stopButton", IDC_STOP);

    auto label = [this](const char* text, QRect where) {
        auto* l = new QLabel(QLatin1String(text), client_);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(where);
        return l;
    };
    label("Item Count:", Dlu(58, 17, 45, 12));
    label("Item Info:", Dlu(143, 7, 38, 12))->setProperty("controlId", 1009);
    label("More Info:", Dlu(143, 24, 38, 12))->setProperty("controlId", 1010);

    auto readOnlyEdit = [this](QRect where) {
        auto* e = new QLineEdit(client_);
        e->setReadOnly(true);
        e->setGeometry(where);
        return e;
    };
    itemNumber_ = readOnlyEdit(Dlu(108, 7, 31, 12));
    pocketCount_ = readOnlyEdit(Dlu(108, 24, 31, 12));
    itemInfo_ = readOnlyEdit(Dlu(189, 7, 264, 12));
    moreInfo_ = readOnlyEdit(Dlu(189, 24, 264, 12));
    tag(itemNumber_, "itemNumber", IDC_ITEMNUMBER);
    tag(pocketCount_, "pocketCount", IDC_POCKETCOUNT);
    tag(itemInfo_, "itemInfo", IDC_ITEMINFO);
    tag(moreInfo_, "moreInfo", IDC_MOREINFO);

    rate_ = new QPlainTextEdit(client_);
    rate_->setReadOnly(true);
    rate_->setFrameShape(QFrame::NoFrame);
    rate_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rate_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rate_->setBackgroundVisible(false);
    rate_->viewport()->setAutoFillBackground(false);
    rate_->setGeometry(Dlu(457, 7, 68, 35));
    tag(rate_, "rate", IDC_RATE);

    const QRect window = Dlu(0, 0, 532, 294);
    resize(window.width(), window.height() + menuBar->sizeHint().height());

    connect(startButton_, &QPushButton::clicked, this, [this] { logic_.OnStartFeeding(); });
    connect(startAction_, &QAction::triggered, this, [this] { logic_.OnStartFeeding(); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { logic_.OnStopFeeding(); });
    connect(stopAction_, &QAction::triggered, this, [this] { logic_.OnStopFeeding(); });
    connect(exitAction, &QAction::triggered, this,
            [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); });
    connect(generic, &QAction::triggered, this,
            [this] { capture::RunGenericOptionsDialog(control_, this); });
    connect(driver, &QAction::triggered, this,
            [this] { capture::RunDriverOptionsDialog(control_, this); });
    connect(about, &QAction::triggered, this, [this] { capture::RunAboutBox(control_, this); });
}

void CCaptureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        if (const QScreen* screen = this->screen()) {
            move(screen->availableGeometry().center() - rect().center());
        }
        logic_.OnInitDialog();
        ShowChanges();
    }
}

void CCaptureDialog::closeEvent(QCloseEvent* event) {
    if (closeAllowed_) {
        event->accept();
        return;
    }
    event->ignore();
    logic_.OnCloseRequest();
}

void CCaptureDialog::reject() {
    // Escape asks to close like the close box does, so the transport is always shut down.
    if (closeAllowed_) {
        QDialog::reject();
        return;
    }
    logic_.OnCloseRequest();
}

void CCaptureDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (started_) {
        logic_.OnSize();
    }
}

namespace {

// A box is given a text only when it differs from the one it shows: every new text lays the
// box out again.
void ShowText(QLineEdit* box, const QString& text) {
    if (box->text() != text) {
        box->setText(text);
    }
}

}  // namespace

void CCaptureDialog::SetItemInfo(const std::string& text) {
    itemInfoText_.Set(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    DisplayChanged();
}

void CCaptureDialog::SetMoreInfo(const std::string& text) {
    moreInfoText_.Set(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    DisplayChanged();
}

void CCaptureDialog::PushCounters(const std::string& itemNumber, const std::string& pocketCount) {
    itemNumberText_.Set(QString::fromStdString(itemNumber));
    pocketCountText_.Set(QString::fromStdString(pocketCount));
    DisplayChanged();
}

void CCaptureDialog::SetRateText(const std::string& text) {
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    rateText_.Set(std::move(shown));
    DisplayChanged();
}

void CCaptureDialog::DisplayChanged() {
    displayChanged_ = true;
    if (displayTimer_.isActive()) {
        return;
    }
    // Shown once the handler at work has returned, so that what it changed appears together.
    const qint64 since = sinceShown_.isValid() ? sinceShown_.elapsed() : capture::kDisplayInterval;
    displayTimer_.start(static_cast<int>(std::max<qint64>(0, capture::kDisplayInterval - since)));
}

void CCaptureDialog::ShowChanges() {
    displayTimer_.stop();
    if (!displayChanged_) {
        return;
    }
    displayChanged_ = false;
    for (auto [box, text] : {std::pair{itemInfo_, &itemInfoText_},
                             {moreInfo_, &moreInfoText_},
                             {itemNumber_, &itemNumberText_},
                             {pocketCount_, &pocketCountText_}}) {
        if (text->changed) {
            text->changed = false;
            ShowText(box, text->text);
        }
    }
    if (rateText_.changed) {
        rateText_.changed = false;
        if (rate_->toPlainText() != rateText_.text) {
            rate_->setPlainText(rateText_.text);
        }
    }
    client_->RepaintChangedTiles();
    sinceShown_.start();
}

// Commands, messages and closing are not frequent: what is shown with them is the newest.
void CCaptureDialog::EnableStart(bool enable) {
    ShowChanges();
    startButton_->setEnabled(enable);
    startAction_->setEnabled(enable);
}

void CCaptureDialog::EnableStop(bool enable) {
    ShowChanges();
    stopButton_->setEnabled(enable);
    stopAction_->setEnabled(enable);
}

BoxResult CCaptureDialog::ShowMessage(const std::string& text, const std::string& caption,
                                      BoxButtons buttons, BoxIcon icon) {
    ShowChanges();
    if (messageHandler_) {
        return messageHandler_(text, caption, buttons, icon);
    }
    QMessageBox box(this);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
    box.setIcon(icon == BoxIcon::Exclamation ? QMessageBox::Warning
                : icon == BoxIcon::Question  ? QMessageBox::Question
                                             : QMessageBox::NoIcon);
    if (buttons == BoxButtons::YesNo) {
        // A Yes/No box defaults to its first button, as the platform's message box does when
        // nothing else is asked for; Escape answers No.
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? BoxResult::Yes : BoxResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return BoxResult::Ok;
}

void CCaptureDialog::PostQuit() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            closeAllowed_ = true;
            done(QDialog::Rejected);
            QApplication::quit();
        },
        Qt::QueuedConnection);
}

void CCaptureDialog::CloseNow() {
    ShowChanges();
    closeAllowed_ = true;
    done(QDialog::Accepted);
}

void CCaptureDialog::RepaintAll() {
    ShowChanges();
    client_->repaint();
}

void CCaptureDialog::ImageChanged(int slot) {
    client_->TileChanged(slot);
    DisplayChanged();
}

capture::Rect CCaptureDialog::ClientRect() const {
    return capture::Rect{0, 0, client_->width(), client_->height()};
}

int CCaptureDialog::StartButtonTop() const {
    return startButton_->geometry().top();
}

int CCaptureDialog::StopButtonBottom() const {
    // Edge as the platform counts it: one past the last row.
    return stopButton_->geometry().bottom() + 1;
}
