// The other program of the shared-file tests, run as another user: it uses a file in a shared
// folder as the programs do, or plants something under a file's name as an intruding member
// would. It prints one line: what became of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "platform/ProfileFile.h"
#include "platform/SharedFolder.h"

using namespace platform;

namespace {

int Say(const std::string& line) {
    std::cout << line << std::endl;
    return 0;
}

// "refused <why>" or "error <errno>".
int Failed(const std::string& why) {
    if (IsRefusal(why)) {
        return Say("refused " + why);
    }
    return Say("error " + std::to_string(errno));
}

int Written(int fd, const std::string& text, const char* done, const std::string& why) {
    if (fd < 0) {
        return Failed(why);
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return Say(ok ? done : "error " + std::to_string(errno));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string command = argv[1];
    const std::string path = argv[2];
    const std::string text = argc > 3 ? argv[3] : "";
    std::string why;
    // What the programs do with their files.
    if (command == "append") {  // a control log
        return Written(OpenForAppend(path, &why), text, "appended", why);
    }
    if (command == "save") {  // a saved copy of a log
        return Written(OpenForSaving(path, &why), text, "saved", why);
    }
    if (command == "seed") {  // an option file made once
        return CreateFileOnce(path, text, &why) ? Say("seeded") : Failed(why);
    }
    if (command == "replace") {  // an option saved, key "Key" of section "S"
        return WriteProfileString(path, "S", "Key", text, &why) ? Say("replaced") : Failed(why);
    }
    if (command == "read") {  // key "Key" of section "S"
        const std::string value = GetProfileString(path, "S", "Key", "absent", &why);
        return why.empty() ? Say("read " + value) : Failed(why);
    }
    // What an intruding member does.
    if (command == "plant-link") {  // at target
        return Say(::symlink(text.c_str(), path.c_str()) == 0 ? "planted"
                                                              : "error " + std::to_string(errno));
    }
    if (command == "plant-hardlink") {  // at target
        return Say(::link(text.c_str(), path.c_str()) == 0 ? "planted"
                                                           : "error " + std::to_string(errno));
    }
    if (command == "plant-fifo") {  // at
        return Say(::mkfifo(path.c_str(), 0660) == 0 ? "planted"
                                                     : "error " + std::to_string(errno));
    }
    if (command == "plant-file") {  // at gid: a file of ours, of another group
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        const bool ok =
            fd >= 0 && ::write(fd, "[S]\nKey=planted\n", 16) == 16 &&
            ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(std::stoul(text))) == 0 &&
            ::fchmod(fd, 0666) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return Say(ok ? "planted" : "error " + std::to_string(errno));
    }
    return 2;
}
