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
//         header <capacity> <count> <oldest> <newest> <slotSize>
//                       overwrites those header fields             -> "header"
//         quit          closes and ends
//   ChannelWriter raw <name> <blockSize> <totalSize> <slotSize> <capacity> <count> <oldest>
//                     <newest> <fill>
//       creates a block by hand (header as given, slots filled with the byte <fill>), without a
//       semaphore, answers "raw" and keeps it until a line arrives.
#include <poll.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>

#include "ChannelPattern.h"
#include "Logging/SharedMemLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"

using namespace scentra;

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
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
                pollfd input{0, POLLIN, 0};
                if (::poll(&input, 1, 0) > 0) {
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
        } else if (command == "header") {
            LogBufferHeader h = channel.Header();
            in >> h.capacity >> h.count >> h.oldest >> h.newest >> h.slotSize;
            // Written through a second mapping, as another writer would.
            platform::SharedMemory block;
            block.OpenExisting(
                channel.IsGlobal() ? channel.GlobalBlockName() : channel.LocalBlockName(),
                platform::SharedMemory::Access::ReadWrite);
            LogBuffer::WriteHeader(static_cast<std::byte*>(block.Map()), h);
            Say("header");
        } else if (command == "quit") {
            break;
        }
    }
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
    block.SetUnlinkOnClose(true);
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
    std::cerr << "usage: see the comment at the top of ChannelWriter.cpp\n";
    return 2;
}
