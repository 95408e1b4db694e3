#pragma once

#include <QIcon>

#include <string>

// The application object: creates the capture window on the scanning control of the given
// class and runs it modally; the program's life is the window's.
class CCaptureApp {
public:
    explicit CCaptureApp(std::string controlClassId);
    // Returns the program's exit code.
    int Run();

    // Class id of the control the program hosts unless told otherwise.
    static const char* DefaultControlClassId();
    static QIcon ApplicationIcon();

private:
    std::string classId_;
};
