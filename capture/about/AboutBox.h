#pragma once

class CZelvar;
class QWidget;

namespace about {

// The Help menu's "&About Zelvar Flex..." item: the about box, modal over `parent`, given the
// control. Returns the box's result, which the menu does not use.
int ShowAboutBox(QWidget* parent, CZelvar& control);

}  // namespace about
