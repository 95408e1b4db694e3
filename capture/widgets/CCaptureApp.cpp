#include "widgets/CCaptureApp.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "control/ControlChoice.h"
#include "widgets/CCaptureDialog.h"
#include "widgets/ProblemNotice.h"

CCaptureApp::CCaptureApp() : resolve_(true) {}

CCaptureApp::CCaptureApp(std::string controlClassId) : classId_(std::move(controlClassId)) {}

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

namespace {

// Write end of the pipe that carries a termination signal into the event loop.
int g_signalPipe = -1;

void OnTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe, &byte, 1);
    errno = saved;
}

}  // namespace

int CCaptureApp::Run() {
    // Ended by the session (log-out, kill, Ctrl+C in a terminal): leave the window's loop so the
    // control is shut down and released as on a normal exit, and its live log channels go with
    // it, instead of dying with them left behind for the log viewer to show as current. Set up
    // before the window and its control exist: a signal may come while the control starts.
    int pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_signalPipe = pipe[1];
        notifier = std::make_unique<QSocketNotifier>(pipe[0], QSocketNotifier::Read);
        // Every event loop ends, a message box's included, so no question holds the exit up.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [] { QCoreApplication::exit(0); });
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(sig, &action, nullptr);
        }
    }
    {
        // Set up before the control exists: it reports what it cannot write as it starts.
        ProblemNotice notice;
        if (resolve_) {
            // The installation's controls and the administrator's choice. A choice that cannot
            // be had leaves no class id: the window then reports a failed start-up and ends.
            classId_ = zelvar::ResolveHostedControl(zelvar::InstalledControlFolder(),
                                                    zelvar::InstalledControlConfig());
        }
        CCaptureDialog dialog(classId_);
        notice.SetWindow(&dialog);
        dialog.exec();
    }
    if (notifier) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            ::sigaction(sig, &action, nullptr);
        }
        notifier.reset();
        ::close(pipe[0]);
        ::close(pipe[1]);
        g_signalPipe = -1;
    }
    return 0;
}
