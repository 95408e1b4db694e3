#pragma once

class CZelvar;
class QWidget;

// The dialogs the capture window opens from its menus, each shown modally over `parent` and
// given the control.
namespace capture {

void RunGenericOptionsDialog(CZelvar& control, QWidget* parent);
void RunDriverOptionsDialog(CZelvar& control, QWidget* parent);
void RunAboutBox(CZelvar& control, QWidget* parent);

}  // namespace capture
