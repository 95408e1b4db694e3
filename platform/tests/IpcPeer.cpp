// The other process of the cross-process platform tests. Each command does one thing, prints
// what it saw on standard output, one fact per line, and waits for a line on standard input
// where the test needs to hold it at a point.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/NamedMutex.h"
#include "platform/NamedSemaphore.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s command name [args]\n", argv[0]);
        return 2;
    }
    const std::string command = argv[1];
    const std::string name = argv[2];

    if (command == "shm-create") {  // name size byte
        SharedMemory block;
        if (!block.CreateOrOpen(name, std::stoul(argv[3]))) {
            Say("failed " + std::to_string(block.LastError()));
            return 1;
        }
        block.SetUnlinkOnClose(true);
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
