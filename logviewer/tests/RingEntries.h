#pragma once

#include <string>
#include <vector>

#include "Logging/LogBuffer.h"

// The entries of a ring, oldest first, read the way the viewer reads them.
inline std::vector<std::string> ReadAll(scentra::LogBuffer& ring) {
    std::vector<std::string> out;
    for (int i = 0; i < ring.Count(); ++i) {
        out.push_back(i == 0 ? ring.First() : ring.Next());
    }
    return out;
}
