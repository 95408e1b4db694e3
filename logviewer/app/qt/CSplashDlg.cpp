/*
 * Builds the borderless splash window: a boxed frame with the program picture beside its name,
 * version line and maker lines. Each time it is shown, it centres itself on the primary screen and
 * starts a one-shot timer that accepts it after kShowMilliseconds.
 */
#include "CSplashDlg.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "CAboutDlg.h"
#include "ProgramPicture.h"

namespace scentra {

CSplashDlg::CSplashDlg(QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setLineWidth(1);
    auto* outer = new QVBoxLayout(this);
    // There are no outer margins, so the frame's one-pixel box is the window's edge.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(24, 20, 28, 20);
    layout->setSpacing(22);
    auto* picture = new QLabel(frame);
    picture->setPixmap(QPixmap::fromImage(ProgramPicture(96)));
    layout->addWidget(picture);
    auto* text = new QVBoxLayout;
    auto* name = new QLabel(QStringLiteral("Scentra - CVN Log Viewer"), frame);
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    name->setFont(big);
    text->addWidget(name);
    text->addWidget(new QLabel(VersionLine(), frame));
    for (const QString& line : MakerLines()) {
        text->addWidget(new QLabel(line, frame));
    }
    layout->addLayout(text);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        timer_->stop();
        accept();
    });
}

void CSplashDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window is moved so that the two centres match. For example, an area from 0,0 of
        // 1920x1040 (centre 959,519) and a 400x200 window (centre 199,99) give a position of
        // 760,420.
        move(area.center() - rect().center());
    }
    timer_->start(kShowMilliseconds);
}

}  // namespace scentra
