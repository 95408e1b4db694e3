#pragma once

class CZelvar;
class QWidget;

namespace options {

// The Edit menu's two option dialogs, each shown modally over `parent` and given the control.
// They return the dialog's result, which the menu does not use.
int ShowGenericOptions(QWidget* parent, CZelvar& control);
int ShowDriverOptions(QWidget* parent, CZelvar& control);

}  // namespace options
