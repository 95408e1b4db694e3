// The scanning control's side of a live channel for the viewer's tests: the simulated control's
// own channel writer, in a process of its own, driven through its standard input, one command a
// line, each answered with one line:
//   LiveWriter <channel> <capacity> <slotSize>   opens (or creates) the channel -> "open"
//   append <text>                                 appends the text              -> "ok"
//   count                                         entries the channel holds     -> "count <n>"
//   quit                                          closes and ends
#include <iostream>
#include <string>

#include "LiveLogWriter.h"
#include "Logging/SharedMemLog.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cout << "usage" << std::endl;
        return 2;
    }
    simscanner::LiveLogWriter channel(argv[1]);
    if (!channel.Open(std::stoi(argv[2]), std::stoi(argv[3]))) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    std::cout << "open" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("append ", 0) == 0) {
            std::cout << (channel.Append(line.substr(7)) ? "ok" : "failed") << std::endl;
        } else if (line == "count") {
            // Read back as any reader would, under the channel's semaphore.
            scentra::SharedMemLog reader(argv[1]);
            std::cout << "count " << (reader.OpenForRead() ? reader.Count() : -1) << std::endl;
        } else if (line == "quit") {
            break;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
