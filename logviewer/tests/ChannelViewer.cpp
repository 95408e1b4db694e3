// The log viewer's side of a live channel and a log file, in a process of its own so that the
// tests can run it as another user. One command per run:
//   scentra_channel_viewer read <channel>   "global <0|1> count <n>", then each entry oldest first,
//                                           or "no channel"
//   scentra_channel_viewer clear <channel>  "cleared" or "failed"
//   scentra_channel_viewer file <path>      "count <n>", then each entry, or "no file"
// Reports (a channel that cannot be used) go to standard error as the viewer makes them.
#include <iostream>
#include <string>

#include "Logging/LocalLog.h"
#include "Logging/LogFile.h"
#include "Logging/SharedMemLog.h"

using namespace scentra;

namespace {

void PrintEntries(LocalLog& log) {
    const int count = log.Count();
    std::cout << "count " << count << std::endl;
    for (int i = 0; i < count; ++i) {
        std::string entry = i == 0 ? log.First() : log.Next();
        while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) {
            entry.pop_back();  // a file's chunk keeps its line end
        }
        std::cout << entry << std::endl;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: scentra_channel_viewer read|clear|file <name>" << std::endl;
        return 2;
    }
    const std::string command = argv[1];
    const std::string name = argv[2];
    LocalLog log;
    if (command == "read") {
        SharedMemLog probe(name);
        const bool global = probe.OpenForRead() && probe.IsGlobal();
        probe.Close();
        if (!ReadLiveChannel(log, name)) {
            std::cout << "no channel" << std::endl;
            return 0;
        }
        std::cout << "global " << (global ? 1 : 0) << " ";
        PrintEntries(log);
        return 0;
    }
    if (command == "clear") {
        std::cout << (ClearLiveChannel(name) ? "cleared" : "failed") << std::endl;
        return 0;
    }
    if (command == "file") {
        if (!LoadLogFile(log, name)) {
            std::cout << "no file" << std::endl;
            return 0;
        }
        PrintEntries(log);
        return 0;
    }
    return 2;
}
