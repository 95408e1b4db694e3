// A second process on a live log channel, driven by the tests:
//   LiveLogPeer write <channel> <count> <tag>  appends "<tag> <i>" for i = 0..count-1, prints
//                                              "done" and waits for a line on its input (or
//                                              "open failed" and a line "problem <what>" each)
//   LiveLogPeer read <channel>                 prints "count <n>" and then each entry, oldest
//                                              first, taking the channel's semaphore per entry
//   LiveLogPeer hold <channel>                 takes the channel's semaphore, prints "held" and
//                                              keeps it until a line comes on its input (or it
//                                              is killed, as a reader dying inside an entry)
//   LiveLogPeer log <file> <channel> <count> <tag>
//                                              the control's log (file and channel): writes
//                                              "<tag> <i>" entries, prints "logged", then takes
//                                              "more <count> <tag>" lines until "quit"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <sstream>

#include "ControlLog.h"
#include "LiveLogWriter.h"
#include "platform/NamedSemaphore.h"
#include "platform/SharedMemory.h"

int main(int argc, char** argv) {
    if (argc >= 5 && std::string(argv[1]) == "write") {
        simscanner::LiveLogWriter writer(argv[2]);
        if (!writer.Open()) {
            std::cout << "open failed" << std::endl;
            for (const auto& problem : writer.Problems()) {
                std::cout << "problem " << problem.object << ": " << problem.reason << std::endl;
            }
            return 1;
        }
        const int count = std::stoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            writer.Append(std::string(argv[4]) + " " + std::to_string(i));
        }
        std::cout << "done" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        return 0;
    }
    if (argc >= 6 && std::string(argv[1]) == "log") {
        simscanner::ControlLog log(argv[2], argv[3]);
        log.Open();
        int count = std::stoi(argv[4]);
        std::string tag = argv[5];
        for (std::string line = "go"; line != "quit" && std::cin; std::getline(std::cin, line)) {
            std::istringstream words(line);
            std::string command;
            words >> command;
            if (command == "more") {
                words >> count >> tag;
            }
            for (int i = 0; i < count; ++i) {
                log.Write(simscanner::kSourceControl, tag + " " + std::to_string(i));
            }
            std::cout << "logged" << std::endl;
        }
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "read") {
        platform::SharedMemory block;
        if (!block.OpenExisting(argv[2], platform::SharedMemory::Access::ReadOnly)) {
            std::cout << "no channel" << std::endl;
            return 1;
        }
        const auto size = block.ActualSize();
        const auto* base = static_cast<const unsigned char*>(block.Map(size.value_or(0)));
        if (base == nullptr || *size < 24) {
            std::cout << "no channel" << std::endl;
            return 1;
        }
        std::int32_t header[6];
        std::memcpy(header, base, sizeof header);
        const std::int32_t slot = header[1];
        const std::int32_t capacity = header[2];
        const std::int32_t count = header[3];
        if (slot <= 0 || capacity <= 0 ||
            24 + static_cast<std::uint64_t>(slot) * static_cast<std::uint64_t>(capacity) > *size ||
            count < 0 || count > capacity || header[4] < 0 || header[4] >= capacity) {
            std::cout << "bad header" << std::endl;
            return 1;
        }
        platform::NamedSemaphore lock;
        const bool locked = lock.OpenExisting(std::string(argv[2]) + "Semaphore");
        std::cout << "count " << count << std::endl;
        std::int32_t cursor = header[4];
        for (std::int32_t i = 0; i < count; ++i) {
            if (locked) {
                lock.Wait();
            }
            const char* text = reinterpret_cast<const char*>(
                base + 24 + static_cast<std::size_t>(cursor) * static_cast<std::size_t>(slot));
            std::cout << std::string(text, strnlen(text, static_cast<std::size_t>(slot)))
                      << std::endl;
            if (locked) {
                lock.Release();
            }
            cursor = cursor + 1 >= capacity ? 0 : cursor + 1;
        }
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "hold") {
        platform::NamedSemaphore lock;
        if (!lock.OpenExisting(std::string(argv[2]) + "Semaphore") ||
            lock.Wait() != platform::NamedSemaphore::WaitResult::Acquired) {
            std::cout << "no semaphore" << std::endl;
            return 1;
        }
        std::cout << "held" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        lock.Release();
        return 0;
    }
    std::cerr
        << "usage: LiveLogPeer write <channel> <count> <tag> | read <channel> | hold <channel>"
        << std::endl;
    return 2;
}
