/*
 * Each entry point builds its options dialog as a local, hands it the control, and runs it modally
 * inside a DHtmlWindow over the parent, returning the window's modal result.
 */
#include "options/OptionDialogs.h"

#include "options/CGenericOptionsDialog.h"
#include "options/DHtmlWindow.h"
#include "options/_K300OptionsDialog.h"

namespace options {

namespace {

int ShowModal(COptionsDialog& dialog, QWidget* parent, CZelvar& control) {
    dialog.SetControl(&control);
    DHtmlWindow window(dialog, parent);
    return window.DoModal();
}

}  // namespace

int ShowGenericOptions(QWidget* parent, CZelvar& control) {
    CGenericOptionsDialog dialog;
    return ShowModal(dialog, parent, control);
}

int ShowDriverOptions(QWidget* parent, CZelvar& control) {
    _K300OptionsDialog dialog;
    return ShowModal(dialog, parent, control);
}

}  // namespace options
