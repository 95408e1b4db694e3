#pragma once

#include <string_view>

#include "PreferencesFile.h"

namespace scentra {

// The writes of one command to the preferences file. Each write waits at most a second for the
// lock of the file's folder, which another process may hold; once one write has given up waiting,
// the command's other writes fail at once, so that a command holds up the window for one such wait
// at most, not one per value.
class PreferenceWrites {
public:
    explicit PreferenceWrites(CPreferencesFile& file) : file_(file) {}

    // As CPreferencesFile's; false, without trying, after a write of this command timed out.
    bool WriteString(const PreferenceKey& entry, std::string_view value);
    bool WriteInt(const PreferenceKey& entry, int value);
    bool TimedOut() const { return timedOut_; }

private:
    CPreferencesFile& file_;
    bool timedOut_ = false;
};

}  // namespace scentra
