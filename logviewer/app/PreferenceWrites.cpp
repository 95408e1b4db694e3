#include "PreferenceWrites.h"

#include <cerrno>
#include <string>

namespace scentra {

bool PreferenceWrites::WriteString(const PreferenceKey& entry, std::string_view value) {
    if (timedOut_) {
        errno = EWOULDBLOCK;
        return false;
    }
    errno = 0;
    if (file_.WriteString(entry, value)) {
        return true;
    }
    // The folder's lock was not had within the wait.
    timedOut_ = errno == EWOULDBLOCK;
    return false;
}

bool PreferenceWrites::WriteInt(const PreferenceKey& entry, int value) {
    return WriteString(entry, std::to_string(value));
}

}  // namespace scentra
