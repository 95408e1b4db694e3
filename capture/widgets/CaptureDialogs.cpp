/*
 * Menu commands of the capture window: each passes the control and the parent window on to the
 * options or about module that shows its dialog.
 */
#include "widgets/CaptureDialogs.h"

#include "about/AboutBox.h"
#include "control/CZelvar.h"
#include "options/OptionDialogs.h"

namespace capture {

void RunGenericOptionsDialog(CZelvar& control, QWidget* parent) {
    options::ShowGenericOptions(parent, control);
}

void RunDriverOptionsDialog(CZelvar& control, QWidget* parent) {
    options::ShowDriverOptions(parent, control);
}

void RunAboutBox(CZelvar& control, QWidget* parent) {
    about::ShowAboutBox(parent, control);
}

}  // namespace capture
