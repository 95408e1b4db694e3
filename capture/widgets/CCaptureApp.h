#pragma once

#include <QIcon>

#include <string>

// The application object: creates the capture window on a scanning control and runs it
// modally; the program's life is the window's. The program hosts the control the installation's
// configuration chooses from its control plug-ins (control/ControlChoice.h); tests name one.
class CCaptureApp {
public:
    CCaptureApp();
    explicit CCaptureApp(std::string controlClassId);
    // Returns the program's exit code.
    int Run();

    static QIcon ApplicationIcon();

private:
    std::string classId_;
    bool resolve_ = false;
};
