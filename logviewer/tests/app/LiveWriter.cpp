// The writer's side of a live channel for the viewer's tests, driven through its standard input,
// one command a line, each answered with one line:
//   LiveWriter <channel> <capacity> <slotSize>   opens (or creates) the channel -> "open"
//   append <text>                                 appends the text              -> "ok"
//   count                                         entries the channel holds     -> "count <n>"
//   quit                                          closes and ends
#include <iostream>
#include <string>

#include "Logging/SharedMemLog.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cout << "usage" << std::endl;
        return 2;
    }
    scentra::SharedMemLog channel(argv[1]);
    if (!channel.OpenForWrite(std::stoi(argv[2]), std::stoi(argv[3]))) {
        std::cout << "failed" << std::endl;
        return 1;
    }
    std::cout << "open" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("append ", 0) == 0) {
            channel.Append(line.substr(7));
            std::cout << "ok" << std::endl;
        } else if (line == "count") {
            std::cout << "count " << channel.Count() << std::endl;
        } else if (line == "quit") {
            break;
        } else {
            std::cout << "unknown" << std::endl;
        }
    }
    return 0;
}
