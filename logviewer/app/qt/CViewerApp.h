#pragma once

#include <QApplication>
#include <functional>

namespace scentra {

class ModalHost;
struct ViewerOptions;

// What the program needs of the system's sockets before any window opens: the mail client's
// TCP sockets must be available. True when a TCP socket can be had.
bool StartSockets();

// The program's start-up: the sockets (a box and the end on failure), then the main window, run
// modally; its life is the program's. Returns false in every case, so the program then ends.
bool RunViewer(ModalHost& host, const ViewerOptions& options,
               const std::function<bool()>& startSockets = StartSockets);

// The application object: one per program, its start-up step runs the viewer.
class CViewerApp : public QApplication {
public:
    CViewerApp(int& argc, char** argv);
    bool InitInstance();
};

}  // namespace scentra
