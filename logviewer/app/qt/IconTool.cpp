// Writes the program's picture as PNG files for the desktop icon theme: IconTool SIZE FILE ...
#include <cstdlib>
#include <string>

#include "ProgramPicture.h"

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || !scentra::ProgramPicture(size).save(QString::fromLocal8Bit(argv[i + 1]))) {
            return 1;
        }
    }
    return 0;
}
