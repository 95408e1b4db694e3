// The other process of the live channel tests: it plays the scanning control's part and writes
// a channel, driven by commands on its standard input, one per line, each answered with one line.
//
//   ChannelWriter open <name> <capacity> <slotSize>
//       OpenForWrite, then answers "open global=<0|1>" and takes commands:
//         fill <n>      appends the next n pattern entries         -> "filled <last seq>"
//         append <text> appends the text                          -> "appended"
//         stream        appends pattern entries without pause until a line arrives
//                                                                   -> "streamed <last seq>"
//         hold          takes the channel's semaphore, keeps it   -> "held"
//         release       lets a held semaphore go                  -> "released"
//         set <slot> <text>
//                       writes the slot's text as it stands, without the semaphore (as a writer
//                       in the middle of an entry leaves it)      -> "set"
//         truncate <bytes>
//                       shrinks (or grows) the block to that size and leaves it so
//                                                                   -> "truncated"
//         header <capacity> <count> <oldest> <newest> <slotSize>
//                       overwrites those header fields             -> "header"
//         shrink        shrinks the block (to nothing, to its header, to part of its slots) and
//                       grows it back with its contents, over and over, until a line arrives
//                                                                   -> "shrinking", then
//                                                                      "shrunk <times>"
//         rewrite <ms> [<first> <last>]
//                       takes the channel's semaphore and, for <ms> milliseconds, keeps
//                       overwriting the first half of every entry (or of those in the slots
//                       <first> to <last>) with that of a new entry (so they are half-written all
//                       the while), then puts every entry back as it was and lets the semaphore
//                       go
//                                                                   -> "rewriting", then
//                                                                      "rewrote <rounds>"
//         quit          closes and ends
//   ChannelWriter raw <name> <blockSize> <totalSize> <slotSize> <capacity> <count> <oldest>
//                     <newest> <fill>
//       creates a block by hand (header as given, slots filled with the byte <fill>), without a
//       semaphore, answers "raw" and keeps it until a line arrives.
//   ChannelWriter hold-semaphore <name>
//       creates (or opens) the channel's semaphore alone and takes it, answers "held", and lets it
//       go when a line arrives ("released").
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ChannelPattern.h"
#include "Logging/SharedMemLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/ObjectNames.h"
#include "platform/SharedMemory.h"

using namespace scentra;

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

bool LineWaiting() {
    pollfd input{0, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

// Shrinks and regrows the block through a descriptor of its own, as any process allowed to write
// the block can; the contents are put back after each regrowth.
long ShrinkAndRegrow(const SharedMemLog& channel) {
    const std::string& name =
        channel.IsGlobal() ? channel.GlobalBlockName() : channel.LocalBlockName();
    const int fd = ::shm_open(
        platform::PosixObjectName(name, platform::ObjectKind::SharedMemory).c_str(), O_RDWR, 0);
    if (fd < 0) {
        return -1;
    }
    const auto full = static_cast<std::size_t>(channel.Header().totalSize);
    std::vector<char> contents(full);
    if (::pread(fd, contents.data(), full, 0) != static_cast<ssize_t>(full)) {
        ::close(fd);
        return -1;
    }
    const std::size_t sizes[] = {
        0, 2, LogBuffer::kHeaderSize, LogBuffer::kHeaderSize + 1000, 4096 + 7, full / 2, full - 1};
    long times = 0;
    while (!LineWaiting()) {
        const std::size_t size = sizes[static_cast<std::size_t>(times) % std::size(sizes)];
        bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        ok = ::ftruncate(fd, static_cast<off_t>(full)) == 0 && ok;
        ok = ::pwrite(fd, contents.data(), full, 0) == static_cast<ssize_t>(full) && ok;
        if (!ok) {
            ::close(fd);
            return -1;
        }
        ++times;
    }
    ::close(fd);
    return times;
}

// Holds the semaphore while it keeps the entries half-written: the first half of each is that of
// a new entry, different every round, the second half the old one's.
long RewriteHoldingTheSemaphore(SharedMemLog& channel, long& seq, int milliseconds, int first,
                                int last) {
    platform::NamedSemaphore semaphore;
    semaphore.OpenExisting(channel.IsGlobal() ? channel.GlobalSemaphoreName()
                                              : channel.LocalSemaphoreName());
    semaphore.Wait();
    Say("rewriting");
    platform::SharedMemory block;
    block.OpenExisting(channel.IsGlobal() ? channel.GlobalBlockName() : channel.LocalBlockName(),
                       platform::SharedMemory::Access::ReadWrite);
    auto* data = static_cast<char*>(block.Map());
    const LogBufferHeader h = channel.Header();
    const auto slotSize = static_cast<std::size_t>(h.slotSize);
    char* slots = data + LogBuffer::kHeaderSize;
    const std::vector<char> before(slots, slots + slotSize * static_cast<std::size_t>(h.capacity));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    long rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        for (int slot = std::max(first, 0); slot <= std::min(last, h.capacity - 1); ++slot) {
            const std::string next = PatternEntry(++seq, h.slotSize);
            std::memcpy(slots + static_cast<std::size_t>(slot) * slotSize, next.data(),
                        next.size() / 2);
        }
        ++rounds;
    }
    std::memcpy(slots, before.data(), before.size());
    semaphore.Release();
    return rounds;
}

// The block through a second mapping of its own, as another writer would reach it.
std::byte* SecondMapping(const SharedMemLog& channel, platform::SharedMemory& block) {
    block.OpenExisting(channel.IsGlobal() ? channel.GlobalBlockName() : channel.LocalBlockName(),
                       platform::SharedMemory::Access::ReadWrite);
    return static_cast<std::byte*>(block.Map());
}

// Sets the block's size through a descriptor of its own.
bool Truncate(const SharedMemLog& channel, off_t size) {
    const std::string& name =
        channel.IsGlobal() ? channel.GlobalBlockName() : channel.LocalBlockName();
    const int fd = ::shm_open(
        platform::PosixObjectName(name, platform::ObjectKind::SharedMemory).c_str(), O_RDWR, 0);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

int RunOpen(const std::string& name, int capacity, int slotSize) {
    SharedMemLog channel(name);
    if (!channel.OpenForWrite(capacity, slotSize)) {
        Say("failed");
        return 1;
    }
    Say(std::string("open global=") + (channel.IsGlobal() ? "1" : "0"));
    platform::NamedSemaphore held;
    long seq = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "fill") {
            long n = 0;
            in >> n;
            for (long i = 0; i < n; ++i) {
                channel.Append(PatternEntry(++seq, channel.SlotSize()));
            }
            Say("filled " + std::to_string(seq));
        } else if (command == "stream") {
            for (;;) {
                for (int i = 0; i < 256; ++i) {
                    channel.Append(PatternEntry(++seq, channel.SlotSize()));
                }
                if (LineWaiting()) {
                    break;
                }
            }
            std::getline(std::cin, line);
            Say("streamed " + std::to_string(seq));
        } else if (command == "append") {
            channel.Append(line.size() > 7 ? line.substr(7) : std::string());
            Say("appended");
        } else if (command == "hold") {
            held.OpenExisting(channel.IsGlobal() ? channel.GlobalSemaphoreName()
                                                 : channel.LocalSemaphoreName());
            held.Wait();
            Say("held");
        } else if (command == "release") {
            held.Release();
            Say("released");
        } else if (command == "header") {
            LogBufferHeader h = channel.Header();
            in >> h.capacity >> h.count >> h.oldest >> h.newest >> h.slotSize;
            platform::SharedMemory block;
            LogBuffer::WriteHeader(SecondMapping(channel, block), h);
            Say("header");
        } else if (command == "set") {
            int slot = 0;
            in >> slot;
            std::string text;
            std::getline(in >> std::ws, text);
            const auto size = static_cast<std::size_t>(channel.SlotSize());
            text.resize(size, '\0');
            platform::SharedMemory block;
            std::byte* data = SecondMapping(channel, block);
            std::memcpy(data + LogBuffer::kHeaderSize + static_cast<std::size_t>(slot) * size,
                        text.data(), size);
            Say("set");
        } else if (command == "truncate") {
            long long size = 0;
            in >> size;
            Say(Truncate(channel, static_cast<off_t>(size)) ? "truncated" : "failed");
        } else if (command == "shrink") {
            Say("shrinking");
            const long times = ShrinkAndRegrow(channel);
            std::getline(std::cin, line);
            Say("shrunk " + std::to_string(times));
        } else if (command == "rewrite") {
            int milliseconds = 0;
            in >> milliseconds;
            int first = 0;
            int last = channel.Capacity() - 1;
            if (int from = 0, to = 0; in >> from >> to) {
                first = from;
                last = to;
            }
            const long rounds = RewriteHoldingTheSemaphore(channel, seq, milliseconds, first, last);
            Say("rewrote " + std::to_string(rounds));
        } else if (command == "quit") {
            break;
        }
    }
    return 0;
}

int RunHoldSemaphore(const std::string& name) {
    platform::NamedSemaphore semaphore;
    if (!semaphore.CreateOrOpen(name + "Semaphore", 1) ||
        semaphore.Wait() != platform::NamedSemaphore::WaitResult::Acquired) {
        Say("failed");
        return 1;
    }
    Say("held");
    std::string line;
    std::getline(std::cin, line);
    semaphore.Release();
    Say("released");
    return 0;
}

int RunRaw(char** argv) {
    const std::string name = argv[2];
    const auto blockSize = std::stoul(argv[3]);
    const LogBufferHeader header{std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]),
                                 std::stoi(argv[7]), std::stoi(argv[8]), std::stoi(argv[9])};
    const int fill = std::stoi(argv[10]);
    platform::SharedMemory block;
    if (!block.CreateOrOpen(name, blockSize)) {
        Say("failed");
        return 1;
    }
    auto* data = static_cast<std::byte*>(block.Map());
    if (blockSize >= LogBuffer::kHeaderSize) {
        std::fill(data + LogBuffer::kHeaderSize, data + blockSize, static_cast<std::byte>(fill));
        LogBuffer::WriteHeader(data, header);
    } else {
        std::fill(data, data + blockSize, static_cast<std::byte>(fill));
    }
    Say("raw");
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "open" && argc == 5) {
        return RunOpen(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    }
    if (mode == "raw" && argc == 11) {
        return RunRaw(argv);
    }
    if (mode == "hold-semaphore" && argc == 3) {
        return RunHoldSemaphore(argv[2]);
    }
    std::cerr << "usage: see the comment at the top of ChannelWriter.cpp\n";
    return 2;
}
