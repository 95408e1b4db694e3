/*
 * Builds the about box for the control, modal over the parent, and returns its result.
 */
#include "about/AboutBox.h"

#include "about/CAboutDlg.h"

namespace about {

int ShowAboutBox(QWidget* parent, CZelvar& control) {
    CAboutDlg dialog(&control, parent);
    return dialog.DoModal();
}

}  // namespace about
