/*
 * Sets the Qt application's name and window icon, then hands control to CCaptureApp::Run.
 */
#include <QApplication>

#include "widgets/CCaptureApp.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelvarFlex"));
    QApplication::setWindowIcon(CCaptureApp::ApplicationIcon());
    CCaptureApp app;
    return app.Run();
}
