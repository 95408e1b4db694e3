/*
 * Runs the viewer application; the process always exits with zero.
 */
#include "CViewerApp.h"

int main(int argc, char** argv) {
    scentra::CViewerApp app(argc, argv);
    app.InitInstance();
    return 0;
}
