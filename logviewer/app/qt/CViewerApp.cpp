/*
 * Starts the program with a socket check, then runs the main log window modally through ModalHost
 * until it closes.
 */
#include "CViewerApp.h"

#include <sys/socket.h>
#include <unistd.h>

#include "CLogViewerDlg.h"
#include "ModalHost.h"
#include "ViewerTexts.h"

namespace scentra {

bool StartSockets() {
    // This is only a probe: a TCP socket is opened and closed at once, and nothing is kept.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    ::close(probe);
    return true;
}

bool RunViewer(ModalHost& host, const ViewerOptions& options,
               const std::function<bool()>& startSockets) {
    const QString name = QString::fromLatin1(texts::kProgramName.data(),
                                             static_cast<qsizetype>(texts::kProgramName.size()));
    // The check is passed in so it can be replaced. On failure the box carries the program name as
    // its caption.
    if (!startSockets()) {
        host.Message(nullptr,
                     QString::fromLatin1(texts::kSocketsFailed.data(),
                                         static_cast<qsizetype>(texts::kSocketsFailed.size())),
                     name, MessageIcon::kNone, MessageButtons::kOk);
        return false;
    }
    CLogViewerDlg window(host, options);
    window.Initialize();
    // The window lives on this stack frame for the whole modal run, and Exec's result is not used.
    host.Exec(window);
    return false;
}

CViewerApp::CViewerApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Scentra"));
    setDesktopFileName(QStringLiteral("scentra"));
}

bool CViewerApp::InitInstance() {
    return RunViewer(ModalHost::Default(), ViewerOptions{});
}

}  // namespace scentra
