#include "widgets/CCaptureApp.h"

#include <QPainter>
#include <QPixmap>

#include "SimulatedScanner.h"
#include "widgets/CCaptureDialog.h"

CCaptureApp::CCaptureApp(std::string controlClassId) : classId_(std::move(controlClassId)) {}

const char* CCaptureApp::DefaultControlClassId() {
    // No other control exists on this platform; the simulated scanner stands in.
    simscanner::SimulatedScanner::Register();
    return simscanner::kSimulatedScannerClassId;
}

QIcon CCaptureApp::ApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const double u = size / 16.0;
        p.setPen(QPen(QColor(40, 60, 110), u));
        p.setBrush(QColor(225, 235, 215));
        p.drawRect(QRectF(1 * u, 4 * u, 14 * u, 8 * u));
        p.setPen(QPen(QColor(40, 60, 110), u * 0.8));
        p.drawLine(QPointF(3 * u, 7 * u), QPointF(9 * u, 7 * u));
        p.drawLine(QPointF(3 * u, 10 * u), QPointF(13 * u, 10 * u));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

int CCaptureApp::Run() {
    CCaptureDialog dialog(classId_);
    dialog.exec();
    return 0;
}
