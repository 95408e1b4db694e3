// The other process of the cross-process platform tests. Each command does one thing, prints
// what it saw on standard output, one fact per line, and waits for a line on standard input
// where the test needs to hold it at a point. It runs with the umask 077, so what it makes shows
// that modes do not depend on the umask. Some tests run it as another user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <fstream>
#include <sstream>

#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectAccess.h"
#include "platform/ObjectNames.h"
#include "platform/ProfileFile.h"
#include "platform/SharedFolder.h"
#include "platform/SharedMemory.h"
#include "platform/SharedSegment.h"

using namespace platform;

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

void WaitForGo() {
    std::string line;
    std::getline(std::cin, line);
}

// How an opening ended: "created", "existed", "refused <why>" or "error <errno> <why>".
template <typename Object>
std::string Outcome(bool ok, bool created, const Object& object) {
    if (ok) {
        return created ? "created" : "existed";
    }
    if (object.LastError() == EPERM) {
        return "refused " + object.LastErrorText();
    }
    return "error " + std::to_string(object.LastError()) + " " + object.LastErrorText();
}

ObjectKind KindNamed(const std::string& kind) {
    return kind == "sem"   ? ObjectKind::Semaphore
           : kind == "mtx" ? ObjectKind::Mutex
           : kind == "seg" ? ObjectKind::Segment
                           : ObjectKind::SharedMemory;
}

// The objects of the four kinds one opening holds.
struct Objects {
    SharedMemory block;
    NamedSemaphore semaphore;
    NamedMutex mutex;
    SharedSegment segment;
};

// Opens or creates an object of the kind as the programs do and uses it as they do (writes
// through its mapping, takes and gives back the semaphore or mutex); says how it went.
std::string OpenAndUse(Objects& objects, const std::string& kind, const std::string& name) {
    SharedMemory& block = objects.block;
    NamedSemaphore& semaphore = objects.semaphore;
    NamedMutex& mutex = objects.mutex;
    SharedSegment& segment = objects.segment;
    std::string outcome;
    switch (KindNamed(kind)) {
        case ObjectKind::SharedMemory: {
            const bool ok = block.CreateOrOpen(name, 64);
            outcome = Outcome(ok, block.Created(), block);
            if (ok) {
                auto* bytes = static_cast<unsigned char*>(block.Map());
                if (bytes != nullptr) {
                    bytes[0] = 'S';
                } else {
                    outcome += " but unusable: " + block.LastErrorText();
                }
            }
            break;
        }
        case ObjectKind::Semaphore: {
            const bool ok = semaphore.CreateOrOpen(name, 1);
            outcome = Outcome(ok, semaphore.Created(), semaphore);
            if (ok && semaphore.WaitFor(std::chrono::seconds(5)) ==
                          NamedSemaphore::WaitResult::Acquired) {
                semaphore.Release();
            } else if (ok) {
                outcome += " but unusable";
            }
            break;
        }
        case ObjectKind::Mutex: {
            const bool ok = mutex.Open(name);
            outcome = Outcome(ok, mutex.Created(), mutex);
            if (ok && mutex.Lock(std::chrono::seconds(5)) == NamedMutex::LockResult::Acquired) {
                mutex.Unlock();
            } else if (ok) {
                outcome += " but unusable";
            }
            break;
        }
        case ObjectKind::Segment: {
            const bool ok = segment.Attach(name, 64);
            outcome = Outcome(ok, segment.StartedFresh(), segment);
            if (ok) {
                static_cast<unsigned char*>(segment.Data())[0] = 'S';
            }
            break;
        }
    }
    return outcome;
}

// Opens an object as the programs do, says how, and holds it until told.
int OpenObject(const std::string& kind, const std::string& name) {
    Objects objects;
    Say(OpenAndUse(objects, kind, name));
    WaitForGo();
    return 0;
}

// In a /dev/shm of its own (a small tmpfs in a private mount namespace): makes an object, fills
// the file system, opens the object again and makes a second one. Each said as OpenAndUse says.
int OnAFullFileSystem(const std::string& kind, const std::string& name) {
    Objects first;
    Say("before " + OpenAndUse(first, kind, name + "A"));
    const std::string fill = std::string(kObjectFolder) + "/fill";
    const int fd = ::open(fill.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    static const std::string page(4096, 'F');
    while (fd >= 0 && ::write(fd, page.data(), page.size()) > 0) {
    }
    Say(errno == ENOSPC ? "full" : "not full " + std::to_string(errno));
    Objects again;
    Say("again " + OpenAndUse(again, kind, name + "A"));
    Objects second;
    Say("new " + OpenAndUse(second, kind, name + "B"));
    return 0;
}

// Holds the object file at `path` open as one of its users would (a shared lock on its presence
// byte) without checking it, until told: a live process that has an object open.
int HoldAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPresenceByte;
    lock.l_len = 1;
    if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        Say("error " + std::to_string(errno));
        return 1;
    }
    Say("holding");
    WaitForGo();
    return 0;
}

// Takes the object file's gate at `path` and keeps it until told, as a process stuck in it would.
int GateAt(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
        Say("error " + std::to_string(errno));
        return 1;
    }
    Say("locked");
    WaitForGo();
    return 0;
}

// What an intruder does: puts a file of its own at an object's path, 64 bytes of 'P'.
int PlantAt(const std::string& path, const std::string& mode) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::fchmod(fd, static_cast<mode_t>(std::stoul(mode, nullptr, 8))) != 0 ||
        ::write(fd, std::string(64, 'P').data(), 64) != 64) {
        Say("error " + std::to_string(errno));
        return 1;
    }
    ::close(fd);
    Say("planted");
    return 0;
}

int Plant(const std::string& kind, const std::string& name, const std::string& mode) {
    return PlantAt(std::string(kObjectFolder) + "/" + ObjectFileName(name, KindNamed(kind)), mode);
}

int FileCommand(const std::string& command, const std::string& path, char** rest) {
    if (command == "append") {  // file text
        const int fd = OpenForAppend(path);
        const std::string line = std::string(rest[0]) + "\n";
        if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            Say("error " + std::to_string(errno));
            return 1;
        }
        ::close(fd);
        Say("appended");
        return 0;
    }
    if (command == "mkdirs") {  // folder
        Say(CreateFolders(path) ? "made" : "error " + std::to_string(errno));
        return 0;
    }
    if (command == "profile") {  // file key value: section "S"
        Say(WriteProfileString(path, "S", rest[0], rest[1]) ? "written"
                                                            : "error " + std::to_string(errno));
        return 0;
    }
    // cat file
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Say("error " + std::to_string(errno));
        return 0;
    }
    std::ostringstream content;
    content << in.rdbuf();
    Say("content " + content.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s command name [args]\n", argv[0]);
        return 2;
    }
    ::umask(077);
    const std::string command = argv[1];
    const std::string name = argv[2];

    if (command == "shm-cycle" && argc >= 6) {  // name size cycles ms
        // Makes and removes a block again and again, each filled with 0xAB slowly and kept as
        // long: nobody may ever find one of them not yet filled.
        const std::size_t size = std::stoul(argv[3]);
        const int pause = std::stoi(argv[5]);
        for (int cycle = 0; cycle < std::stoi(argv[4]); ++cycle) {
            SharedMemory block;
            const bool made = block.CreateOrOpen(name, size, [pause](void* view, std::size_t n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                std::memset(view, 0xAB, n);
                return true;
            });
            // A reader that still has the last one open keeps it: then it is that one.
            if (!made) {
                Say("failed " + std::to_string(block.LastError()));
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        Say("done");
        return 0;
    }
    if (command == "open" && argc >= 4) {  // kind name
        return OpenObject(argv[2], argv[3]);
    }
    if (command == "full" && argc >= 4) {  // kind name
        return OnAFullFileSystem(argv[2], argv[3]);
    }
    if (command == "hold-at") {  // path
        return HoldAt(name);
    }
    if (command == "gate-at") {  // path
        return GateAt(name);
    }
    if (command == "path" && argc >= 4) {  // kind name: where the object is for this user
        Say(std::string(kObjectFolder) + "/" + ObjectFileName(argv[3], KindNamed(argv[2])));
        return 0;
    }
    if (command == "plant" && argc >= 5) {  // kind name mode (octal)
        return Plant(argv[2], argv[3], argv[4]);
    }
    if (command == "plant-at" && argc >= 4) {  // path mode (octal)
        return PlantAt(argv[2], argv[3]);
    }
    if ((command == "append" && argc >= 4) || command == "mkdirs" ||
        (command == "profile" && argc >= 5) || command == "cat") {
        return FileCommand(command, name, argv + 3);
    }

    if (command == "shm-create") {  // name size byte
        SharedMemory block;
        if (!block.CreateOrOpen(name, std::stoul(argv[3]))) {
            Say("failed " + std::to_string(block.LastError()));
            return 1;
        }
        auto* data = static_cast<unsigned char*>(block.Map());
        std::memset(data, std::stoi(argv[4]), block.MappedLength());
        Say(block.Created() ? "created" : "existed");
        WaitForGo();
        return 0;
    }
    if (command == "shm-read") {  // name: prints size and the sum of the bytes
        SharedMemory block;
        if (!block.OpenExisting(name, SharedMemory::Access::ReadOnly)) {
            Say("absent");
            return 0;
        }
        const auto* data = static_cast<const unsigned char*>(block.Map());
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < block.MappedLength(); ++i) {
            sum += data[i];
        }
        Say("size " + std::to_string(block.MappedLength()) + " sum " + std::to_string(sum));
        return 0;
    }
    if (command == "sem-take") {  // name: creates or opens it with 1, takes one, holds it
        NamedSemaphore sem;
        if (!sem.CreateOrOpen(name, 1) ||
            sem.WaitFor(std::chrono::seconds(5)) != NamedSemaphore::WaitResult::Acquired) {
            Say("failed");
            return 1;
        }
        Say("held");
        WaitForGo();
        return 0;
    }
    if (command == "sem-hold") {  // name: takes one count, holds it until told
        NamedSemaphore sem;
        if (!sem.OpenExisting(name)) {
            Say("absent");
            return 1;
        }
        sem.Wait();
        Say("held");
        WaitForGo();
        sem.Release();
        Say("released");
        return 0;
    }
    if (command == "mutex-hold") {  // name: locks, then either waits for a line or gets killed
        NamedMutex mutex;
        if (!mutex.Open(name)) {
            Say("failed");
            return 1;
        }
        const auto result = mutex.Lock();
        Say(result == NamedMutex::LockResult::Abandoned ? "abandoned" : "held");
        WaitForGo();
        mutex.Unlock();
        Say("released");
        return 0;
    }
    if (command == "mutex-try") {  // name ms: one timed wait
        NamedMutex mutex;
        if (!mutex.Open(name)) {
            Say("failed");
            return 1;
        }
        switch (mutex.Lock(std::chrono::milliseconds(std::stoi(argv[3])))) {
            case NamedMutex::LockResult::Acquired:
                Say("acquired");
                mutex.Unlock();
                break;
            case NamedMutex::LockResult::Abandoned:
                Say("abandoned");
                mutex.Unlock();
                break;
            case NamedMutex::LockResult::TimedOut:
                Say("timeout");
                break;
            case NamedMutex::LockResult::Failed:
                Say("failed");
                break;
        }
        return 0;
    }
    if (command == "seg-attach") {  // name: attaches, adds 1 to the first word, holds until told
        SharedSegment segment;
        if (!segment.Attach(name, 64)) {
            Say("failed");
            return 1;
        }
        auto* word = static_cast<std::uint32_t*>(segment.Data());
        *word += 1;
        Say(std::string(segment.StartedFresh() ? "fresh" : "joined") + " " + std::to_string(*word));
        WaitForGo();
        segment.Detach();
        Say("detached");
        return 0;
    }
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
}
