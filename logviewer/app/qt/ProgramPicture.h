#pragma once

#include <QImage>

namespace scentra {

// The program's picture (window icon, splash, About box, desktop icon): a log sheet with rows in
// the three source tints under a magnifying glass. Drawn, so it needs no image plugin; the same
// drawing as resources/scentra.svg.
QImage ProgramPicture(int size);

}  // namespace scentra
